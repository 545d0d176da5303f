#pragma once
// The screen memory at a point of the show, from osmer-capture (OSMER_CAPTURE names it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/screen.h"
#include "support/run_program.h"

namespace testing_support {

// The screen memory and where the VGA cursor stands, at a point of the show.
struct CapturedMoment {
  console::Memory memory{};
  console::Cursor cursor{};
};

inline CapturedMoment capture_moment(const std::string& point) {
  TempDir dir;
  const std::string file = dir.file("screen.bin");
  const auto result = run_program({OSMER_CAPTURE, "--info", point, file});
  EXPECT_EQ(result.status, 0) << result.err;
  CapturedMoment moment;
  const std::size_t found = result.out.find("cursor=");
  EXPECT_NE(found, std::string::npos) << result.out;
  if (found != std::string::npos) {
    std::sscanf(result.out.c_str() + found, "cursor=%d,%d", &moment.cursor.row,
                &moment.cursor.column);
  }
  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes.size(), moment.memory.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), moment.memory.size()), moment.memory.begin());
  return moment;
}

inline console::Memory capture_memory(const std::string& point) {
  return capture_moment(point).memory;
}

}  // namespace testing_support
