/*
 * Runs a program in a forked child whose output goes, unless redirected, to files that can be read
 * while it still runs. The constructor prepares arguments and paths, forks, and in the child
 * applies the setup step by step before execve; a checked step that fails ends the child with
 * status 127. In the parent, running() and wait() collect the exit status and resource usage and
 * set reaped_, while wait_for_err() only peeks. Once reaped_ is set, running() and the destructor
 * leave the pid alone, since the system may give it to another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

constexpr std::chrono::milliseconds poll_interval{20};

// _exit flushes no stdio buffers, so output the parent had pending at the fork is not written a
// second time.
[[noreturn]] void child_fails() {
  ::_exit(127);
}

void redirect(int fd, const char* path, int flags) {
  const int opened = ::open(path, flags, 0600);
  if (opened < 0 || ::dup2(opened, fd) < 0) child_fails();
  // When open already returned fd, dup2 did nothing, and closing it would undo the redirection.
  if (opened != fd) ::close(opened);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup) {
  // Everything the child needs is made before fork: between fork and exec only plain system
  // calls run.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  own_stdout_ = setup.stdout_path.empty() && setup.stdout_fd < 0;
  const std::string out = own_stdout_ ? scratch_.file("out") : setup.stdout_path;
  const std::string err = scratch_.file("err");
  // Made before the child starts, so that it can be read at once.
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err_fd < 0) throw std::runtime_error("cannot make " + err);
  ::close(err_fd);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ > 0) return;

  redirect(0, "/dev/null", O_RDONLY);
  if (setup.stdout_fd >= 0) {
    if (::dup2(setup.stdout_fd, 1) < 0) child_fails();
  } else {
    redirect(1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  }
  if (setup.stderr_fd >= 0) {
    if (::dup2(setup.stderr_fd, 2) < 0) child_fails();
  } else {
    redirect(2, err.c_str(), O_WRONLY | O_TRUNC);
  }
  // Only the child's ends of any pipes stay open in it, so a reader sees the end of them.
  for (int fd = 3; fd < 256; ++fd) ::close(fd);
  // Ignored signals stay ignored across exec, so they are put back here; SIGKILL and SIGSTOP
  // cannot be changed.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) std::signal(signal_number, SIG_DFL);
  }
  // Must follow the loop above, which would undo it.
  for (const int signal_number : setup.ignored_signals) std::signal(signal_number, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (setup.address_space_limit) {
    const rlimit limit{*setup.address_space_limit, *setup.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) child_fails();
  }
  if (setup.file_size_limit) {
    const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fails();
  }
  if (setup.process_limit) {
    const rlimit limit{*setup.process_limit, *setup.process_limit};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) child_fails();
  }
  // Comes after the redirections, which would open these descriptors again.
  for (const int fd : setup.closed_fds) ::close(fd);
  if (setup.user) {
    const gid_t group = *setup.user;  // nobody's group has its number
    // setuid comes last because it gives up the privilege that the two calls before it need.
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*setup.user) != 0) {
      child_fails();
    }
  }
  ::execve(args[0], args.data(), environ);
  child_fails();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int signal_number) const {
  ::kill(pid_, signal_number);
}

std::string ChildProcess::err_so_far() const {
  return read_file(scratch_.file("err"));
}

bool ChildProcess::running() {
  if (reaped_) return false;
  const pid_t got = ::wait4(pid_, &wait_status_, WNOHANG, &usage_);
  if (got == pid_) reaped_ = true;
  return !reaped_;
}

bool ChildProcess::wait_for_err(const std::string& text, std::chrono::seconds timeout) const {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < give_up) {
    if (err_so_far().find(text) != std::string::npos) return true;
    // With WNOHANG, waitid succeeds even while the child runs, and si_pid is then 0; WNOWAIT keeps
    // the status and usage for a later wait().
    siginfo_t info{};  // the child's end, looked at without reaping it
    if (reaped_ ||
        (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_)) {
      // Read once more: the child may have written the text between the last look and its end.
      return err_so_far().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return false;
}

ChildEnd ChildProcess::wait(std::chrono::seconds timeout) {
  ChildEnd end;
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(poll_interval);
  }
  // Time ran out: the child is collected here, and end.status keeps its initial -1.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::wait4(pid_, &wait_status_, 0, &usage_);
    reaped_ = true;
  } else {
    // An end by SIGKILL (9) gives 137.
    end.status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : 128 + WTERMSIG(wait_status_);
  }
  end.max_rss_kb = usage_.ru_maxrss;
  if (own_stdout_) end.out = read_file(scratch_.file("out"));
  end.err = err_so_far();
  return end;
}

}  // namespace testing_support
