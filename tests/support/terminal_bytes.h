#pragma once
// What a program's terminal output must never hold: sequences that change what cannot be put
// back, and queries whose answers would arrive on the input as if typed.

#include <string>

namespace testing_support {

// DECSCUSR (CSI Ps SP q): the cursor's shape, which cannot be put back as the user had it.
inline bool sets_cursor_shape(const std::string& out) {
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    if (out.compare(end, 2, " q") == 0) return true;
  }
  return false;
}

// Device attributes, cursor position, mode and string reports, OSC queries.
inline bool asks_the_terminal(const std::string& out) {
  for (const char* query :
       {"\x1b[c", "\x1b[0c", "\x1b[>c", "\x1b[6n", "\x1b[?6n", "$p", "\x1bP", "\x1b]"}) {
    if (out.find(query) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testing_support
