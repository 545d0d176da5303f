#pragma once
// The video encoders' libraries may write lines of their own to standard error: x264 says so
// when an allocation fails, through no log callback osmer-capture can reach, and a library
// that fails an assertion says which before it aborts. While videos are made, standard error
// (descriptor 2) is a pipe that a thread of osmer-capture's reads: known noise (x264's failed
// allocations, which the capture says in one line of its own) is dropped, and every other
// line passed on to the standard error osmer-capture was given, where its own messages go.
// Before the process ends, by a signal too, what is left in the pipe is passed on, so that a
// crash's last words are seen.

#include <cstdio>
#include <string_view>

namespace capture {

// From here on, standard error (file descriptor 2) leads into the pipe, and messages() to
// what it was. Once is enough; where it cannot be done, both stay as they are.
void quiet_libraries();

// Puts standard error back, once all the libraries wrote has been passed on.
void restore_library_output();

// For a handler of a signal that ends the process: passes on what the libraries wrote and
// is still in the pipe, waiting a moment for it. Safe in a signal handler.
void pass_on_library_output();

// Where osmer-capture's own messages go.
std::FILE* messages();

// The descriptor of the standard error osmer-capture was given: 2, or its copy while the
// libraries' lines go into the pipe.
int given_standard_error();

// Whether a library's line is known noise, dropped.
bool is_library_noise(std::string_view line);

}  // namespace capture
