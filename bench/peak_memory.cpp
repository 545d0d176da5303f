// peak-memory: runs a command and prints its wall time and its peak resident memory, the
// figures of a long capture. Usage: build/peak-memory PROGRAM [ARGS...]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: peak-memory PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ);
      error != 0) {
    std::fprintf(stderr, "peak-memory: cannot run %s\n", argv[1]);
    return 1;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%.2f s, peak %.1f MB\n", seconds, static_cast<double>(usage.ru_maxrss) / 1024);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
