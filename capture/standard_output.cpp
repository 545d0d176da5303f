#include "capture/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capture {

std::string close_standard_output() {
  errno = 0;
  const bool failed_earlier = std::ferror(stdout) != 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  int error = errno;
  const bool close_failed = std::fclose(stdout) != 0;
  if (error == 0) error = errno;
  if (!failed_earlier && !flush_failed && !close_failed) return {};
  return error != 0 ? std::strerror(error) : "write error";
}

}  // namespace capture
