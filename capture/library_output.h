#pragma once
// The video encoders' libraries may write lines of their own to standard error: x264 says so
// when an allocation fails, through no log callback osmer-capture can reach. osmer-capture
// says what went wrong in one line of its own, so while it makes videos the libraries'
// standard error leads nowhere and its own messages go to the standard error it was given.

#include <cstdio>

namespace capture {

// From here on, standard error (file descriptor 2) leads to /dev/null, and messages() to
// what it was. Once is enough; where it cannot be done, both stay as they are.
void quiet_libraries();

// Where osmer-capture's own messages go.
std::FILE* messages();

}  // namespace capture
