#include "capture/library_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace capture {

namespace {

std::FILE* kept = nullptr;  // the standard error osmer-capture was given
int kept_fd = STDERR_FILENO;
int read_end = -1;
pthread_t reader{};
std::atomic<bool> reader_done{false};
std::atomic<long> reader_thread_id{0};

// The reader's thread needs little: a fixed buffer, no allocation, so that it works on when
// memory has run out.
constexpr std::size_t reader_stack = 64 * 1024;
constexpr std::size_t line_room = 4096;
char held[line_room];

void write_all(int fd, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    done += static_cast<std::size_t>(n);
  }
}

void pass_on_unless_noise(const char* line, std::size_t size) {
  if (!is_library_noise({line, size})) write_all(kept_fd, line, size);
}

// Reads the pipe to its end, line by line. A line too long for the buffer is passed on as
// it comes; what follows the last newline at the end is judged as a line.
void* read_library_output(void*) {
  reader_thread_id = ::syscall(SYS_gettid);
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(read_end, held + size, line_room - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
    std::size_t start = 0;
    while (const void* newline = std::memchr(held + start, '\n', size - start)) {
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(newline) - held) + 1;
      pass_on_unless_noise(held + start, end - start);
      start = end;
    }
    std::memmove(held, held + start, size - start);
    size -= start;
    if (size == line_room) {
      write_all(kept_fd, held, size);
      size = 0;
    }
  }
  if (size > 0) pass_on_unless_noise(held, size);
  reader_done = true;
  return nullptr;
}

}  // namespace

bool is_library_noise(std::string_view line) {
  // x264 says so itself when an allocation fails; the capture's failure says it once.
  return line.starts_with("x264 [error]: malloc of size ");
}

void quiet_libraries() {
  if (kept != nullptr) return;
  std::fflush(stderr);
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  std::FILE* file = copy < 0 ? nullptr : ::fdopen(copy, "w");
  const auto give_up = [&] {
    if (file != nullptr) {
      std::fclose(file);
    } else if (copy >= 0) {
      ::close(copy);
    }
    ::close(ends[0]);
    ::close(ends[1]);
  };
  if (file == nullptr) return give_up();
  kept_fd = copy;
  read_end = ends[0];
  // The reader takes no signal sent to the process, so that the thread that handles one is
  // never the one it waits for, even while every other thread holds signals off; a fault of
  // its own it still takes (and abort(3) unblocks SIGABRT before it raises it).
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, reader_stack);
  sigset_t all;
  sigset_t saved;
  ::sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    ::sigdelset(&all, fault);
  }
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const int started = ::pthread_create(&reader, &attributes, read_library_output, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (started != 0) {
    // With no reader the pipe would fill: the libraries speak to the user as they are.
    kept_fd = STDERR_FILENO;
    read_end = -1;
    return give_up();
  }
  if (::dup2(ends[1], STDERR_FILENO) < 0) {
    // The reader sees the pipe's end and stops.
    ::close(ends[1]);
    ::pthread_join(reader, nullptr);
    kept_fd = STDERR_FILENO;
    read_end = -1;
    std::fclose(file);
    ::close(ends[0]);
    return;
  }
  ::close(ends[1]);                        // descriptor 2 is now the pipe's only writer
  std::setvbuf(file, nullptr, _IONBF, 0);  // unbuffered, as standard error is
  kept = file;
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer's report reaches the user straight, whatever happens to the reader.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copy)));
#endif
}

void restore_library_output() {
  if (kept == nullptr || read_end < 0) return;
  // The pipe's last writer closed, the reader reads what is left and stops.
  ::dup2(kept_fd, STDERR_FILENO);
  ::pthread_join(reader, nullptr);
  ::close(read_end);
  read_end = -1;
}

void pass_on_library_output() {
  if (read_end < 0 || reader_done) return;
  if (::syscall(SYS_gettid) == reader_thread_id) return;  // the reader itself failed
  ::dup2(kept_fd, STDERR_FILENO);
  constexpr timespec moment{0, 10'000'000};
  for (int waited = 0; waited < 200 && !reader_done; ++waited) ::nanosleep(&moment, nullptr);
}

std::FILE* messages() {
  return kept != nullptr ? kept : stderr;
}

int given_standard_error() {
  return kept_fd;
}

}  // namespace capture
