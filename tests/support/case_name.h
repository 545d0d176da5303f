// Names for the cases of parameterised tests: ctest and gtest's failure lines show these, so
// a case reads as what it tries ("xterm_256color", "r_70_merkki_238") instead of its bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testing_support {

// Text made into a test name: letters and digits kept, every other run of characters one
// underscore (gtest takes nothing else), none at the ends; "empty" for nothing at all.
inline std::string case_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "empty" : name;
}

// A name generator for cases that have a PrintTo: the case named as it prints.
struct PrintedName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return case_name(testing::PrintToString(info.param));
  }
};

}  // namespace testing_support
