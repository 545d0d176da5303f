#pragma once
// The intro's state (the generator, the fire's buffer, the screen) is static and lives for the
// whole run, as on the original machine. A test that needs a fresh show runs it here, in a
// forked child, and gets back what the child computed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

namespace testing_support {

template <class Body>
auto in_fresh_process(Body body) -> decltype(body()) {
  using Result = decltype(body());
  static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe as bytes");
  Result result{};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const Result value = body();
    const auto* bytes = reinterpret_cast<const char*>(&value);
    for (std::size_t done = 0; done < sizeof value;) {
      const ssize_t n = ::write(pipe_fds[1], bytes + done, sizeof value - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&result);
  while (got < sizeof result) {
    const ssize_t n = ::read(pipe_fds[0], bytes + got, sizeof result - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  EXPECT_EQ(got, sizeof result) << "the child's result was cut short";
  return result;
}

}  // namespace testing_support
