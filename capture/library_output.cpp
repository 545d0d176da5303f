#include "capture/library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace capture {

namespace {

std::FILE* kept = nullptr;  // the standard error osmer-capture was given

}  // namespace

void quiet_libraries() {
  if (kept != nullptr) return;
  std::fflush(stderr);
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::FILE* file = null < 0 ? nullptr : ::fdopen(copy, "w");
  if (file == nullptr || ::dup2(null, STDERR_FILENO) < 0) {
    if (file != nullptr)
      std::fclose(file);
    else
      ::close(copy);
    if (null >= 0) ::close(null);
    return;
  }
  ::close(null);
  std::setvbuf(file, nullptr, _IONBF, 0);  // unbuffered, as standard error is
  kept = file;
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer's report still reaches the terminal.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copy)));
#endif
}

std::FILE* messages() {
  return kept != nullptr ? kept : stderr;
}

}  // namespace capture
