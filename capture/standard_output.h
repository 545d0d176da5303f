#pragma once
// Standard output that could not be written is an error like any other: a full disk, a closed
// descriptor, a pipe nobody reads or /dev/full must not end in a success status with the text
// lost.

#include <string>
#include <string_view>

namespace capture {

// Writes text to standard output, remembering why the first write that failed did.
void write_standard_output(std::string_view text);

// Flushes and closes standard output. Empty when everything written to it went out, else
// what went wrong.
std::string close_standard_output();

}  // namespace capture
