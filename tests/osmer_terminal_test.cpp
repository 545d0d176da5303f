// build/osmer end to end, in an 80x50 pseudo-terminal read by a real terminal emulator.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "support/capture_memory.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/terminal_bytes.h"
#include "support/vga_expectation.h"

namespace {

using console::terminal::ColourMode;
using testing_support::asks_the_terminal;
using testing_support::PtyOptions;
using testing_support::PtySession;
using testing_support::sets_cursor_shape;

constexpr const char* last_closing_line = "wähä mää oon guru";

bool shows(PtySession& session, const console::Memory& memory, ColourMode mode) {
  return testing_support::mismatches_in_either_phase(session.screen(), memory, mode).empty();
}

bool shows_closing(PtySession& session) {
  return session.screen().row_text(26).find(last_closing_line) != std::string::npos;
}

// Where the synchronized updates osmer sends go wrong: one begun while another is open, or
// one left open at the end (the terminal would then stop showing what it is sent).
std::string synchronized_update_faults(const std::string& output) {
  const std::string begin = "\x1b[?2026h", end = "\x1b[?2026l";
  bool open = false;
  int updates = 0;
  for (std::size_t at = output.find("\x1b[?2026"); at != std::string::npos;
       at = output.find("\x1b[?2026", at + 1)) {
    if (output.compare(at, begin.size(), begin) == 0) {
      if (open) return "update " + std::to_string(updates) + " begins before the last ended";
      open = true;
      ++updates;
    } else if (output.compare(at, end.size(), end) == 0) {
      open = false;
    }
  }
  if (updates == 0) return "no synchronized update";
  return open ? "the last update is left open" : "";
}

struct ShowCase {
  const char* name;
  std::vector<std::string> environment;
  ColourMode mode;
  bool input_from_null;
};

class WholeShow : public testing::TestWithParam<ShowCase> {};

// Credits as the screen memory dictates, a key ends the fire, the closing screen stays, and
// the terminal is as it was with the key still waiting for the shell.
TEST_P(WholeShow, ShowsTheIntroAndLeavesTheTerminalAsItWas) {
  const ShowCase& c = GetParam();
  const console::Memory credits = testing_support::capture_memory("credits");
  const console::Memory end = testing_support::capture_memory("end");
  PtySession session({{OSMER_PROGRAM}, c.environment, 50, 80, c.input_from_null});

  ASSERT_TRUE(session.pump_until([&] { return shows(session, credits, c.mode); }, 15000, 50))
      << testing_support::mismatches_in_either_phase(session.screen(), credits, c.mode);
  const auto credits_at = std::chrono::steady_clock::now();
  // Well inside the hold, between two blink-phase changes.
  session.pump_for(1000);
  ASSERT_TRUE(session.pump_until_quiet(40, 2000));
  EXPECT_EQ(testing_support::mismatches_in_either_phase(session.screen(), credits, c.mode), "");

  // The fire begins 6.666 s after the credits.
  session.pump_until(
      [&] {
        return std::chrono::steady_clock::now() - credits_at > std::chrono::milliseconds(7200);
      },
      8000);
  EXPECT_FALSE(shows(session, credits, c.mode)) << "no fire";
  session.type("x");
  const auto key_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.pump_until([&] { return shows_closing(session); }, 2000));
  const auto shown_after = std::chrono::steady_clock::now() - key_at;
  EXPECT_LT(shown_after, std::chrono::milliseconds(250)) << "the closing screen was slow";

  ASSERT_EQ(session.wait_exit(3000), 0);
  session.pump_for(50);
  EXPECT_EQ(testing_support::screen_mismatches(session.screen(), end, c.mode, true), "");
  EXPECT_EQ(session.screen().cursor_row(), 35);
  EXPECT_EQ(session.screen().cursor_column(), 0);
  EXPECT_TRUE(session.screen().cursor_visible());
  EXPECT_EQ(session.screen().lines_scrolled(), 0);
  EXPECT_EQ(session.stty(), session.stty_before());
  EXPECT_EQ(session.waiting_input(), "x") << "the key (and nothing else) waits for the shell";
  EXPECT_FALSE(asks_the_terminal(session.output()));
  EXPECT_FALSE(sets_cursor_shape(session.output()));
  EXPECT_EQ(session.screen().cursor_shape(),
            testing_support::TerminalEmulator(50, 80).cursor_shape());
  EXPECT_EQ(synchronized_update_faults(session.output()), "");
  // Autowrap is back: what the shell prints past the last column goes on in the next row.
  session.screen().feed(std::string(85, 'w'));
  EXPECT_EQ(session.screen().row_text(36), "wwwww") << "autowrap left off";
  // The tty turns the shell's line feeds into CR LF again: each line starts its own row.
  EXPECT_EQ(session.output_modes(), session.output_modes_before());
  session.screen().feed("\x1b[38;1H");
  session.shell_writes("$ one\n$ two\n");
  EXPECT_EQ(session.screen().row_text(37), "$ one");
  EXPECT_EQ(session.screen().row_text(38), "$ two");
  EXPECT_EQ(session.screen().cursor_column(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, WholeShow,
                         testing::Values(ShowCase{"truecolor",
                                                  {"TERM=xterm-256color", "COLORTERM=truecolor"},
                                                  ColourMode::truecolor,
                                                  false},
                                         ShowCase{"ansi16_keys_from_dev_tty",
                                                  {"TERM=xterm", "COLORTERM="},
                                                  ColourMode::ansi16,
                                                  true}),
                         [](const testing::TestParamInfo<ShowCase>& param) {
                           return std::string(param.param.name);
                         });

// ---- Keys are the shell's ----------------------------------------------------------------

// Keys typed at once, during the waves and during the hold all stay in the terminal's input,
// in order: the fire finds them waiting and ends before its first frame, and the shell gets
// every one of them. Nothing else arrives there, since nothing is asked of the terminal.
TEST(KeysForTheShell, KeysTypedBeforeTheFireAllWaitInOrder) {
  const console::Memory credits = testing_support::capture_memory("credits");
  const console::Memory end = testing_support::capture_memory("end");
  PtySession session(
      {{OSMER_PROGRAM}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, 50, 80, false});
  session.type("a");  // in the first milliseconds, perhaps before osmer has the terminal
  session.pump_for(1500);
  EXPECT_FALSE(shows(session, credits, ColourMode::truecolor)) << "not in the waves";
  session.type("b\x1b[A");  // a letter, then an arrow key's three bytes
  ASSERT_TRUE(session.pump_until([&] { return shows(session, credits, ColourMode::truecolor); },
                                 15000, 50));
  session.pump_for(1000);
  session.type("c");
  const auto typed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.pump_until([&] { return shows_closing(session); }, 12000));
  // The fire ended on its first key test, when the 6.666 s hold was over.
  EXPECT_LT(std::chrono::steady_clock::now() - typed_at, std::chrono::milliseconds(7500));
  ASSERT_EQ(session.wait_exit(3000), 0);
  session.pump_for(50);
  EXPECT_EQ(testing_support::screen_mismatches(session.screen(), end, ColourMode::truecolor, true),
            "")
      << "the fire drew a frame";
  EXPECT_EQ(session.waiting_input(), "ab\x1b[Ac");
  EXPECT_EQ(session.stty(), session.stty_before());
}

// ---- A terminal that falls behind --------------------------------------------------------

// The terminal takes nothing for a while (a stalled link): osmer must skip frames rather than
// queue them, so once the terminal reads again the closing screen follows a key at once.
TEST(SlowTerminal, SkipsFramesSoAKeyShowsAtOnce) {
  const console::Memory credits = testing_support::capture_memory("credits");
  PtySession session(
      {{OSMER_PROGRAM}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, 50, 80, false});
  ASSERT_TRUE(session.pump_until([&] { return shows(session, credits, ColourMode::truecolor); },
                                 15000, 50));
  session.pump_for(7200);  // into the fire
  ::usleep(1'500'000);     // 105 frames' time without reading
  session.type("x");
  const std::size_t before = session.output().size();
  const auto resumed = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.pump_until([&] { return shows_closing(session); }, 2000));
  EXPECT_LT(std::chrono::steady_clock::now() - resumed, std::chrono::milliseconds(300));
  // What was queued: what the pty holds and at most a frame or two of osmer's own.
  EXPECT_LT(session.output().size() - before, 200'000u);
  EXPECT_EQ(session.wait_exit(3000), 0);
}

// ---- Refusals -----------------------------------------------------------------------------

TEST(Refusal, StandardOutputNotATerminal) {
  const auto result = testing_support::run_program({OSMER_PROGRAM});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("not a terminal"), std::string::npos) << result.err;
}

TEST(Refusal, DumbTerminalGetsOneLineAndNothingElse) {
  PtySession session({{OSMER_PROGRAM}, {"TERM=dumb"}, 50, 80, false});
  ASSERT_EQ(session.wait_exit(3000), 2);
  session.pump_for(50);
  const std::string& out = session.output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "escape sequences were sent";
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.rfind("osmer: ", 0), 0u) << out;
  EXPECT_EQ(session.stty(), session.stty_before());
}

// ---- Too small a terminal -----------------------------------------------------------------

TEST(SmallTerminal, WaitsWithANoticeUntilItIsLargeEnough) {
  PtySession session({{OSMER_PROGRAM}, {"TERM=xterm-256color"}, 24, 80, false});
  const std::string notice =
      "osmer needs 80x50, this is 80x24: enlarge it, smaller font (Ctrl -) or Ctrl-C";
  ASSERT_TRUE(session.pump_until([&] { return session.screen().row_text(0) == notice; }, 3000))
      << session.screen().row_text(0);
  session.pump_for(1500);
  EXPECT_EQ(session.screen().row_text(0), notice) << "the show went on";
  session.resize(50, 80);
  const console::Memory credits = testing_support::capture_memory("credits");
  EXPECT_TRUE(
      session.pump_until([&] { return shows(session, credits, ColourMode::palette256); }, 8000));
  session.type("\x03");
  EXPECT_EQ(session.wait_exit(2000), 128 + SIGINT);
  EXPECT_EQ(session.stty(), session.stty_before());
}

}  // namespace
