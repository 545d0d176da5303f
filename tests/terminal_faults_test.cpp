// build/osmer interrupted, stopped or cut off in each phase of the show: the terminal is put
// back, the program ends promptly, and the closing texts never appear.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/capture_memory.h"
#include "support/pty_session.h"
#include "support/terminal_bytes.h"
#include "support/vga_expectation.h"

namespace {

using testing_support::PtySession;
using testing_support::sets_cursor_shape;
using Clock = std::chrono::steady_clock;

enum class Fault {
  ctrl_c,
  sigterm,
  sighup,
  ctrl_z_then_continue,
  terminal_closed,
  kill_when_stopped,      // Ctrl-Z, then `kill %1`
  kill_hup_when_stopped,  // Ctrl-Z, then `kill -HUP %1`
  sigusr1,
  sigalrm,
  sigpipe,
};
enum class Phase { waves, hold, fire };

struct FaultCase {
  Fault fault;
  Phase phase;
};

std::string name_of(const FaultCase& c) {
  const char* faults[] = {"ctrl_c",
                          "sigterm",
                          "sighup",
                          "ctrl_z_then_fg",
                          "terminal_closed",
                          "kill_when_stopped",
                          "kill_hup_when_stopped",
                          "sigusr1",
                          "sigalrm",
                          "sigpipe"};
  const char* phases[] = {"waves", "hold", "fire"};
  return std::string(faults[static_cast<int>(c.fault)]) + "_in_" +
         phases[static_cast<int>(c.phase)];
}

std::string credits_mismatches(PtySession& session) {
  static const console::Memory credits = testing_support::capture_memory("credits");
  return testing_support::mismatches_in_either_phase(session.screen(), credits,
                                                     console::terminal::ColourMode::truecolor);
}

bool shows_credits(PtySession& session) {
  return credits_mismatches(session).empty();
}

// Somewhere inside the phase: 1.5 s into the waves, 1 s into the hold, 1 s into the fire.
void run_into(PtySession& session, Phase phase) {
  if (phase == Phase::waves) {
    session.pump_for(1500);
    ASSERT_FALSE(shows_credits(session));
    return;
  }
  ASSERT_TRUE(session.pump_until([&] { return shows_credits(session); }, 15000, 50))
      << credits_mismatches(session);
  session.pump_for(phase == Phase::hold ? 1000 : 7700);
}

int cells_drawn(PtySession& session) {
  int drawn = 0;
  for (int row = 0; row < 50; ++row) {
    for (int column = 0; column < 80; ++column) {
      const auto cell = session.screen().cell(row, column);
      if (cell.glyph != U' ' || cell.background != "default") ++drawn;
    }
  }
  return drawn;
}

// The terminal as the shell gets it back: modes, and the last word on each mode osmer set.
void expect_restored(PtySession& session) {
  EXPECT_EQ(session.output_modes(), session.output_modes_before())
      << "the output modes (OPOST, ONLCR) are not as they were";
  EXPECT_EQ(session.stty(), session.stty_before());
  const std::string& out = session.output();
  const auto last = [&](const char* sequence) { return out.rfind(sequence); };
  EXPECT_NE(last("\x1b[?7h"), std::string::npos) << "autowrap left off";
  EXPECT_GT(last("\x1b[?7h"), last("\x1b[?7l"));
  EXPECT_GT(last("\x1b[?25h"), last("\x1b[?25l")) << "cursor left hidden";
  EXPECT_FALSE(sets_cursor_shape(out)) << "the cursor's shape was set";
  // Set last after the reset (never set counts as before it).
  const auto after_reset = [&](const char* sequence) {
    const std::size_t at = last(sequence);
    return at != std::string::npos && at > last("\x1b[0m");
  };
  EXPECT_FALSE(after_reset("\x1b[38;")) << "colours left set";
  EXPECT_FALSE(after_reset("\x1b[4;") || after_reset("\x1b[4m")) << "underline left set";
  EXPECT_TRUE(session.screen().cursor_visible());
}

void expect_no_closing_texts(PtySession& session) {
  for (int row = 0; row < 50; ++row) {
    const std::string text = session.screen().row_text(row);
    EXPECT_EQ(text.find("joohh"), std::string::npos) << "row " << row;
    EXPECT_EQ(text.find("guru"), std::string::npos) << "row " << row;
  }
  EXPECT_EQ(session.output().find("guru"), std::string::npos);
}

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, RestoreTheTerminalAndEndPromptly) {
  const FaultCase c = GetParam();
  PtySession session(
      {{OSMER_PROGRAM}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, 50, 80, false});
  run_into(session, c.phase);
  if (HasFatalFailure()) return;

  int expected_status = 0;
  switch (c.fault) {
    case Fault::ctrl_c:
      session.type("\x03");
      expected_status = 128 + SIGINT;
      break;
    case Fault::sigterm:
      session.send_signal(SIGTERM);
      expected_status = 128 + SIGTERM;
      break;
    case Fault::sighup:
      session.send_signal(SIGHUP);
      expected_status = 128 + SIGHUP;
      break;
    // Any other signal whose default action ends the program, as `kill -USR1` sends it.
    case Fault::sigusr1:
    case Fault::sigalrm:
    case Fault::sigpipe: {
      const int signal_number = c.fault == Fault::sigusr1   ? SIGUSR1
                                : c.fault == Fault::sigalrm ? SIGALRM
                                                            : SIGPIPE;
      session.send_signal(signal_number);
      expected_status = 128 + signal_number;
      break;
    }
    case Fault::ctrl_z_then_continue: {
      session.type("\x1a");
      ASSERT_TRUE(session.wait_stopped(2000)) << "Ctrl-Z did not stop osmer";
      session.pump_for(100);
      expect_restored(session);
      // Wipe the emulator's screen, as a shell's output would: continuing must redraw it all,
      // with the terminal's cursor hidden first.
      session.screen().feed("\x1b[0m\x1b[2J");
      const std::size_t stopped_at = session.output().size();
      session.job_control(testing_support::JobCommand::fg);
      EXPECT_TRUE(session.pump_until([&] { return cells_drawn(session) > 2000; }, 2000))
          << "no full redraw after continuing";
      const std::string after = session.output().substr(stopped_at);
      EXPECT_LT(after.find("\x1b[?25l"), after.find("\x1b[2J")) << "cursor shown in the redraw";
      EXPECT_FALSE(session.screen().cursor_visible());
      EXPECT_NE(session.stty(), session.stty_before()) << "the show's modes are not back";
      EXPECT_EQ(session.output_modes() & OPOST, 0u) << "output processing is on in the show";
      session.type("\x03");
      expected_status = 128 + SIGINT;
      break;
    }
    case Fault::kill_when_stopped:
    case Fault::kill_hup_when_stopped: {
      session.type("\x1a");
      ASSERT_TRUE(session.wait_stopped(2000)) << "Ctrl-Z did not stop osmer";
      session.pump_for(100);
      const bool hup = c.fault == Fault::kill_hup_when_stopped;
      session.job_control(hup ? testing_support::JobCommand::kill_hup
                              : testing_support::JobCommand::kill);
      expected_status = 128 + (hup ? SIGHUP : SIGTERM);
      break;
    }
    case Fault::terminal_closed:
      session.close_terminal();
      break;
  }

  const auto fault_at = Clock::now();
  const auto status = session.wait_exit(3000);
  ASSERT_TRUE(status.has_value()) << "osmer did not end";
  EXPECT_LT(Clock::now() - fault_at, std::chrono::milliseconds(1000));
  if (c.fault == Fault::terminal_closed) {
    EXPECT_NE(*status, 0);
    EXPECT_NE(*status, 128 + SIGKILL);
    return;
  }
  EXPECT_EQ(*status, expected_status);
  session.pump_for(50);
  expect_restored(session);
  expect_no_closing_texts(session);
}

std::vector<FaultCase> all_cases() {
  std::vector<FaultCase> cases;
  for (const Fault fault :
       {Fault::ctrl_c, Fault::sigterm, Fault::sighup, Fault::ctrl_z_then_continue,
        Fault::terminal_closed, Fault::kill_when_stopped, Fault::kill_hup_when_stopped,
        Fault::sigusr1, Fault::sigalrm, Fault::sigpipe}) {
    for (const Phase phase : {Phase::waves, Phase::hold, Phase::fire}) {
      cases.push_back({fault, phase});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FaultsAndPhases, Faults, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                           return name_of(param.param);
                         });

// ---- A job sent to the background ----------------------------------------------------------

// Ctrl-Z, then `bg`: the show goes on out of sight, and a line typed to the shell meanwhile is
// the shell's, not a key for the show. Brought back with `fg`, the show is drawn afresh and a
// key ends it as usual.
TEST(Background, ALineTypedToTheShellDoesNotEndTheShow) {
  PtySession session(
      {{OSMER_PROGRAM}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, 50, 80, false});
  run_into(session, Phase::fire);
  if (HasFatalFailure()) return;
  session.type("\x1a");
  ASSERT_TRUE(session.wait_stopped(2000)) << "Ctrl-Z did not stop osmer";
  session.job_control(testing_support::JobCommand::bg);
  session.pump_for(300);
  session.type("ls\n");
  EXPECT_FALSE(session.wait_exit(1500).has_value()) << "the typed line ended the show";
  expect_no_closing_texts(session);
  EXPECT_EQ(session.stty(), session.stty_before()) << "the terminal is the shell's meanwhile";
  EXPECT_EQ(session.waiting_input(), "ls\n");  // which the shell reads

  session.screen().feed("\x1b[0m\x1b[2J");
  session.job_control(testing_support::JobCommand::fg);
  EXPECT_TRUE(session.pump_until([&] { return cells_drawn(session) > 2000; }, 2000))
      << "no full redraw after fg";
  session.type("x");
  EXPECT_EQ(session.wait_exit(3000), 0);
  session.pump_for(50);
  expect_restored(session);
}

// ---- A terminal that stops reading ------------------------------------------------------

enum class Ending { key, key_in_waves, ctrl_c, sigterm };

class StalledTerminal : public testing::TestWithParam<Ending> {};

// The terminal takes nothing more (a frozen link, a reader that stopped): what it has not
// taken is thrown away, so the restore reaches it once it reads again, and osmer ends. A key
// in the waves waits for the fire, which ends at its first look for a key, with the pty full
// of the waves since.
TEST_P(StalledTerminal, IsRestoredWhenTheShowEnds) {
  const Ending ending = GetParam();
  PtySession session(
      {{OSMER_PROGRAM}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, 50, 80, false});
  run_into(session, ending == Ending::key_in_waves ? Phase::waves : Phase::fire);
  if (HasFatalFailure()) return;
  if (ending != Ending::key_in_waves) ::usleep(500'000);  // the pty fills up with frames
  int expected = 0;
  switch (ending) {
    case Ending::key:
    case Ending::key_in_waves:
      session.type("x");
      break;
    case Ending::ctrl_c:
      session.type("\x03");
      expected = 128 + SIGINT;
      break;
    case Ending::sigterm:
      session.send_signal(SIGTERM);
      expected = 128 + SIGTERM;
      break;
  }
  const auto status = session.wait_exit_without_reading(30000);
  ASSERT_TRUE(status.has_value()) << "osmer did not end on a stalled terminal";
  EXPECT_EQ(*status, expected);
  session.pump_for(100);  // the terminal reads again
  expect_restored(session);
  EXPECT_EQ(session.output().substr(session.output().size() - 6), "\x1b[?25h")
      << "the restore is not the last word";
  if (ending == Ending::key || ending == Ending::key_in_waves) {
    EXPECT_EQ(session.waiting_input(), "x");
  }
}

std::string ending_name(const testing::TestParamInfo<Ending>& param) {
  const char* names[] = {"key", "key_in_waves", "ctrl_c", "sigterm"};
  return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Endings, StalledTerminal,
                         testing::Values(Ending::key, Ending::key_in_waves, Ending::ctrl_c,
                                         Ending::sigterm),
                         ending_name);

// ---- Ctrl-Z while the terminal is too small -------------------------------------------------

// The show's clock stands still while the notice is up; a stop meanwhile is left out once, not
// twice. After `fg` the notice is shown again over whatever the shell drew.
TEST(SmallTerminal, AStopDuringTheNoticeIsCountedOnce) {
  PtySession session(
      {{OSMER_PROGRAM}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, 24, 80, false});
  const auto notice_shown = [&] {
    return session.screen().row_text(0).rfind("osmer needs 80x50", 0) == 0;
  };
  ASSERT_TRUE(session.pump_until(notice_shown, 3000)) << session.screen().row_text(0);
  session.type("\x1a");
  ASSERT_TRUE(session.wait_stopped(2000)) << "Ctrl-Z did not stop osmer";
  session.pump_for(3000);  // stopped for three seconds
  session.screen().feed("\x1b[0m\x1b[2J\x1b[H$ fg");
  session.job_control(testing_support::JobCommand::fg);
  EXPECT_TRUE(session.pump_until(notice_shown, 2000)) << "no notice after fg";
  session.resize(50, 80);
  const auto resized_at = Clock::now();
  // The credits come 6 x 666 ms of show time after the start; counting the stop twice would
  // hold them three seconds longer.
  ASSERT_TRUE(session.pump_until([&] { return shows_credits(session); }, 15000, 20));
  const auto credits_after = Clock::now() - resized_at;
  EXPECT_GT(credits_after, std::chrono::milliseconds(3500));
  EXPECT_LT(credits_after, std::chrono::milliseconds(6000)) << "the stop was counted twice";
  session.type("\x03");
  EXPECT_EQ(session.wait_exit(2000), 128 + SIGINT);
  EXPECT_EQ(session.stty(), session.stty_before());
}

}  // namespace
