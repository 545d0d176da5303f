#include "capture/signal_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "capture/library_output.h"
#include "console/ending_signals.h"

namespace capture {

namespace {

// One slot for each file a capture may write at once.
struct Slot {
  volatile std::sig_atomic_t used = 0;
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};
std::array<Slot, max_tracked_files> slots;

// Signals that a fault of the program's own raises in the thread at fault: blocking them
// would not hold them off, only make the kernel end the process without its handler.
constexpr std::array<int, 6> fault_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Every other signal whose default action ends the process, beside the ones that every
// program here catches: an abort, and those that only another process sends.
constexpr std::array<int, 4> other_ending_signals{SIGABRT, SIGIO, SIGPWR, SIGSTKFLT};

// The signals a temporary file must not be left behind by, and that can be held off.
sigset_t held_off_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal_number : console::ending_signals) ::sigaddset(&set, signal_number);
  for (const int signal_number : other_ending_signals) ::sigaddset(&set, signal_number);
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) ::sigaddset(&set, real_time);
  return set;
}

// How many threads are between creating or removing a file and tracking or releasing it,
// with the signals held off. A handler running on another thread waits for them.
std::atomic<int> changing{0};
std::atomic<bool> ending{false};  // a handler is removing the files: none may be made now
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The handler's own stack, so that a stack that overflowed still has its files removed.
alignas(16) char handler_stack[64 * 1024];

// A write to a pipe without a reader raises SIGPIPE in the writing thread as if the process
// had sent it to itself; kill(2) from anyone else, or raise(3), says so in si_code or si_pid.
bool raised_by_own_write(int signal_number, const siginfo_t* info) {
  return signal_number == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
         info->si_pid == ::getpid();
}

extern "C" void remove_tracked_and_die(int signal_number, siginfo_t* info, void*) {
  if (raised_by_own_write(signal_number, info)) return;  // the write fails with EPIPE
  // A signal sent to the process may be taken by any thread: one that is making or removing
  // a file has it held off, and gets to the end of that (a few system calls) first.
  ending = true;
  constexpr timespec moment{0, 1'000'000};
  for (int waited = 0; waited < 1000 && changing.load() > 0; ++waited) {
    ::nanosleep(&moment, nullptr);
  }
  for (const Slot& slot : slots) {
    if (slot.used != 0) ::unlinkat(slot.folder_fd, slot.name, 0);
  }
  pass_on_library_output();  // a library's last words before an abort, say
  console::end_by_signal_default(signal_number);
}

}  // namespace

void install_cleanup_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A file-size limit makes a write fail, which the capture reports, instead of ending it;
  // being ignored now, the loop below leaves it so.
  std::signal(SIGXFSZ, SIG_IGN);
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  ::sigaltstack(&stack, nullptr);
  const sigset_t held_off = held_off_signals();
  std::vector<int> caught(fault_signals.begin(), fault_signals.end());
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (::sigismember(&held_off, signal_number) == 1) caught.push_back(signal_number);
  }
  for (const int signal_number : caught) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // the user asked for it to be ignored
    struct sigaction action {};
    action.sa_sigaction = remove_tracked_and_die;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    ::sigfillset(&action.sa_mask);  // one ending at a time
    ::sigaction(signal_number, &action, nullptr);
  }
}

bool TrackedPath::track(int folder_fd, const std::string& name) {
  release();
  install_cleanup_handlers();
  if (name.size() > NAME_MAX) return false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    if (slot.used != 0) continue;
    slot.folder_fd = folder_fd;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    // The handler must never see the slot in use before its name is whole.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    slot_ = static_cast<int>(i);
    return true;
  }
  return false;
}

void TrackedPath::release() {
  if (slot_ < 0) return;
  slots[static_cast<std::size_t>(slot_)].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot_ = -1;
}

// The signals of a fault are held off too: what runs meanwhile is a few system calls, which
// raise none, and one sent by kill then waits like the others.
CleanupSignalsBlocked::CleanupSignalsBlocked() {
  sigset_t blocked = held_off_signals();
  for (const int signal_number : fault_signals) ::sigaddset(&blocked, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  ++changing;
  // Once a handler has begun to remove the files, no more are made: the process is ending.
  while (ending) {
    --changing;
    ::pause();
  }
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  --changing;
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace capture
