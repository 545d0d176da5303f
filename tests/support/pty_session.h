#pragma once
// Runs a program in a pseudo-terminal, as a shell would run a foreground job: its own process
// group in the foreground of a session whose leader waits for it (so Ctrl-Z stops it). Like an
// interactive shell, the leader takes the terminal back when the job stops, and gives it to
// the job again for `fg`. The
// test plays the terminal: everything the program writes goes into a terminal emulator, and
// the emulator's answers go back as the terminal's replies.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/terminal_emulator.h"

namespace testing_support {

// What the user can tell the shell to do with the job, and what the shell then does.
enum class JobCommand {
  fg,        // the terminal to the job, then SIGCONT
  bg,        // SIGCONT; the terminal stays the shell's
  kill,      // `kill %1`: SIGTERM, then SIGCONT (bash wakes a stopped job to let it die)
  kill_hup,  // `kill -HUP %1`: SIGHUP, then SIGCONT
};

// A terminal of another kind playing the terminal's side (xterm.js in Node.js): it sees every
// byte the program writes, and its answers, not the built-in emulator's, go back to the program.
class OtherTerminal {
 public:
  virtual ~OtherTerminal() = default;
  virtual void feed(std::string_view bytes) = 0;
  virtual std::string take_answers() = 0;  // what it has answered since the last call
};

struct PtyOptions {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // NAME=value, added to (or replacing in) ours
  int rows = 50;
  int columns = 80;
  bool input_from_null = false;       // standard input /dev/null, keys only from /dev/tty
  OtherTerminal* terminal = nullptr;  // none: the built-in emulator is the terminal
};

class PtySession {
 public:
  explicit PtySession(const PtyOptions& options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  TerminalEmulator& screen() { return emulator_; }
  const std::string& output() const { return output_; }  // every byte the program wrote
  pid_t pid() const { return pid_; }

  // Plays the terminal: reads the program's output into the emulator, sends answers back.
  void pump_for(int ms);
  // Until done() holds, asking it at most every check_every_ms.
  bool pump_until(const std::function<bool()>& done, int timeout_ms, int check_every_ms = 0);
  // Until the program has written nothing for quiet_ms.
  bool pump_until_quiet(int quiet_ms, int timeout_ms);

  void type(std::string_view keys);
  void send_signal(int signal_number);
  void job_control(JobCommand command);
  void resize(int rows, int columns);
  void close_terminal();  // the terminal goes away (the pty master is closed)

  // The exit status (128 + the signal that ended it), or none if it did not end in time.
  std::optional<int> wait_exit(int timeout_ms);
  // The same, without reading anything the program writes (a terminal that has stalled).
  std::optional<int> wait_exit_without_reading(int timeout_ms);
  bool wait_stopped(int timeout_ms);

  // `stty -g` on the pty, as the shell would see it; and as it was before the program ran.
  std::string stty() const;
  const std::string& stty_before() const { return stty_before_; }
  // The pty's output modes (c_oflag: OPOST, ONLCR, ...) now, and before the program ran.
  tcflag_t output_modes() const;
  tcflag_t output_modes_before() const { return output_modes_before_; }
  // Text written to the pty as the shell writes it after the program, through the tty's
  // output processing as it stands; then read into the emulator.
  void shell_writes(std::string_view text);
  // The bytes still waiting in the pty's input, as the shell would read them next.
  std::string waiting_input();

 private:
  void pump_once(int timeout_ms);
  void take_events();

  TerminalEmulator emulator_;
  OtherTerminal* terminal_ = nullptr;
  int master_ = -1;
  int slave_ = -1;  // kept open so the pty and its input queue outlive the program
  std::string slave_name_;
  int events_ = -1;    // the session leader reports the job's state changes here
  int commands_ = -1;  // and takes job-control commands here
  pid_t leader_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  std::string stty_before_;
  tcflag_t output_modes_before_ = 0;
  bool stopped_ = false;
  std::optional<int> status_;
};

}  // namespace testing_support
