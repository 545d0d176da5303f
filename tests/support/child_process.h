#pragma once
// A program run as a child that a test can watch while it runs: signal it once its standard
// error says something, limit the size of the files it writes, run it as another user, and
// learn at the end its status and its peak memory.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support {

struct ChildSetup {
  std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE, in bytes
  std::optional<rlim_t> address_space_limit;  // RLIMIT_AS, in bytes (ulimit -v)
  std::string stdout_path;              // empty: a file of the child's own, read back at the end
  int stdout_fd = -1;                   // instead of stdout_path: this descriptor (a pipe's end)
  int stderr_fd = -1;                   // standard error into this descriptor instead of a file
  std::optional<rlim_t> process_limit;  // RLIMIT_NPROC (ulimit -u), with `user` as root
  std::vector<int> closed_fds;          // of 0, 1 and 2: closed, as 2>&- does
  std::optional<uid_t> user;            // run as this user and its group (the caller is root)
  std::vector<int> ignored_signals;     // started with these ignored, as nohup does
};

struct ChildEnd {
  int status = -1;  // the exit status, 128 + the signal that ended it, or -1 on timeout
  long max_rss_kb = 0;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Standard input is /dev/null; every signal starts at its default action and unblocked,
  // whatever the test runner was started with, but for setup.ignored_signals. No core file
  // is dumped.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup = {});
  ~ChildProcess();  // a child still running is killed
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void signal(int signal_number) const;
  pid_t pid() const { return pid_; }
  // What the child has written to standard error so far (nothing with setup.stderr_fd).
  std::string err_so_far() const;
  // Waits until standard error holds `text`; false if the child ended or time ran out first.
  bool wait_for_err(const std::string& text, std::chrono::seconds timeout) const;
  // Whether the child is still running.
  bool running();
  // Waits for the child to end; after `timeout` it is killed and status is -1.
  ChildEnd wait(std::chrono::seconds timeout);

 private:
  TempDir scratch_;
  pid_t pid_ = -1;
  bool own_stdout_ = true;
  bool reaped_ = false;
  int wait_status_ = 0;
  rusage usage_{};
};

}  // namespace testing_support
