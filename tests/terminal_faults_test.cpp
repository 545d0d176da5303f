// build/osmer interrupted, stopped or cut off in each phase of the show: the terminal is put
// back, the program ends promptly, and the closing texts never appear.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/capture_memory.h"
#include "support/pty_session.h"
#include "support/vga_expectation.h"

namespace {

using testing_support::PtySession;
using Clock = std::chrono::steady_clock;

enum class Fault { ctrl_c, sigterm, sighup, ctrl_z_then_continue, terminal_closed };
enum class Phase { waves, hold, fire };

struct FaultCase {
  Fault fault;
  Phase phase;
};

std::string name_of(const FaultCase& c) {
  const char* faults[] = {"ctrl_c", "sigterm", "sighup", "ctrl_z_then_continue", "terminal_closed"};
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
  EXPECT_EQ(session.stty(), session.stty_before());
  const std::string& out = session.output();
  const auto last = [&](const char* sequence) { return out.rfind(sequence); };
  EXPECT_NE(last("\x1b[?7h"), std::string::npos) << "autowrap left off";
  EXPECT_GT(last("\x1b[?7h"), last("\x1b[?7l"));
  EXPECT_GT(last("\x1b[?25h"), last("\x1b[?25l")) << "cursor left hidden";
  EXPECT_GT(last("\x1b[0 q"), last("\x1b[4 q")) << "cursor shape left changed";
  EXPECT_GT(last("\x1b[0m"), last("\x1b[38;")) << "colours left set";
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
    case Fault::ctrl_z_then_continue: {
      session.type("\x1a");
      ASSERT_TRUE(session.wait_stopped(2000)) << "Ctrl-Z did not stop osmer";
      session.pump_for(100);
      expect_restored(session);
      // Wipe the emulator's screen, as a shell's output would: continuing must redraw it all.
      session.screen().feed("\x1b[0m\x1b[2J");
      session.send_signal(SIGCONT);
      EXPECT_TRUE(session.pump_until([&] { return cells_drawn(session) > 2000; }, 2000))
          << "no full redraw after continuing";
      EXPECT_NE(session.stty(), session.stty_before()) << "the show's modes are not back";
      session.type("\x03");
      expected_status = 128 + SIGINT;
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
  for (const Fault fault : {Fault::ctrl_c, Fault::sigterm, Fault::sighup,
                            Fault::ctrl_z_then_continue, Fault::terminal_closed}) {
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

}  // namespace
