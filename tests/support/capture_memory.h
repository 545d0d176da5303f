#pragma once
// The screen memory at a point of the show, from osmer-capture (OSMER_CAPTURE names it).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/screen.h"
#include "support/run_program.h"

namespace testing_support {

inline console::Memory capture_memory(const std::string& point) {
  TempDir dir;
  const std::string file = dir.file("screen.bin");
  const auto result = run_program({OSMER_CAPTURE, point, file});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string bytes = read_file(file);
  console::Memory memory{};
  EXPECT_EQ(bytes.size(), memory.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), memory.size()), memory.begin());
  return memory;
}

}  // namespace testing_support
