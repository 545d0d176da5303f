/*
 * Writes text to standard output and, at closing, reports a failure as a message, preferring the
 * errno of the first write that failed.
 */
#include "capture/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capture {

namespace {
int first_error = 0;  // errno of the first write that failed
}  // namespace

void write_standard_output(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && first_error == 0) {
    first_error = errno;
  }
}

std::string close_standard_output() {
  errno = 0;
  const bool failed_earlier = std::ferror(stdout) != 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  // Read errno before fclose, which may change it; that call's own errno counts only if no reason
  // is known yet.
  int error = first_error != 0 ? first_error : errno;
  const bool close_failed = std::fclose(stdout) != 0;
  if (error == 0) error = errno;
  if (!failed_earlier && !flush_failed && !close_failed) return {};
  return error != 0 ? std::strerror(error) : "write error";
}

}  // namespace capture
