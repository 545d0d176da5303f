#pragma once
// Standard output that could not be written is an error like any other: a full disk, a closed
// descriptor or /dev/full must not end in a success status with the text lost.

#include <string>

namespace capture {

// Flushes and closes standard output. Empty when everything written to it went out, else
// what went wrong.
std::string close_standard_output();

}  // namespace capture
