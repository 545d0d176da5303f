// build/osmer in xterm.js, the terminal inside VS Code, JupyterLab and most web IDEs: osmer
// runs in an 80x50 pseudo-terminal as a shell's job, and everything it writes goes into
// @xterm/headless in Node.js, whose answers go back through the pty. Its screen, read through
// xterm.js's own buffer API, must show the credits through the hold and the closing screen at
// the end cell for cell (glyph, colours, the drawn VGA cursor); xterm.js's modes must be back
// to their defaults, and the key that ended the fire left for the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "support/capture_memory.h"
#include "support/case_name.h"
#include "support/pty_session.h"
#include "support/vga_expectation.h"
#include "support/xterm_js.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using console::terminal::ColourMode;
using testing_support::CapturedMoment;
using testing_support::PtySession;
using testing_support::XtermJs;
using testing_support::XtermScreen;

// The longest any one wait lasts (xterm.js up, the credits, the fire, the end). Each ends as
// soon as what it waits for is there, so a loaded machine makes the test slower, never failing.
constexpr auto patience = 60s;
constexpr int patience_ms = 60'000;

// The hold lasts 6.666 s from the credits to the fire's first frame.
constexpr auto hold = 6666ms;

struct XtermCase {
  const char* name;
  std::vector<std::string> environment;
  ColourMode mode;  // what osmer should choose from that environment
  bool unicode11;   // xterm.js with the Unicode 11 widths, as VS Code turns on by default
};

void PrintTo(const XtermCase& c, std::ostream* out) {
  *out << c.name;
}

// A frame is complete once its synchronized update has ended: only then is the screen a moment
// of the show rather than a frame half drawn.
bool frame_complete(const std::string& output) {
  constexpr std::string_view end = "\x1b[?2026l";
  return output.size() >= end.size() &&
         output.compare(output.size() - end.size(), end.size(), end.data(), end.size()) == 0;
}

// What xterm.js shows that no VGA cell can: attributes osmer never sends (a terminal's own
// bold, blink...; the underline is the drawn cursor's, judged with the cells), and glyphs that
// are not one column wide.
std::string cell_faults(const XtermScreen& screen) {
  std::ostringstream faults;
  int count = 0;
  for (int row = 0; row < console::rows; ++row) {
    for (int column = 0; column < console::columns; ++column) {
      const testing_support::XtermCell& cell = screen.at(row, column);
      std::string attributes = cell.attributes;
      if (const auto at = attributes.find("Underline"); at != std::string::npos) {
        attributes.erase(at, 9);
      }
      const bool extra = attributes.find_first_not_of(' ') != std::string::npos;
      if ((extra || cell.width != 1) && ++count <= 5) {
        faults << "row " << row << " column " << column << ": width " << cell.width
               << (extra ? ", attributes " + cell.attributes : "") << "\n";
      }
    }
  }
  if (count > 5) faults << "... " << count << " cells in all\n";
  return faults.str();
}

std::string modes_text(const XtermScreen& screen) {
  std::string text = "buffer=" + screen.buffer;
  for (const auto& [name, value] : screen.modes) text += " " + name + "=" + value;
  return text;
}

class XtermJsShow : public testing::TestWithParam<XtermCase> {
 protected:
  // The screen of xterm.js once it has parsed all osmer has written; a failure if it says
  // nothing in time.
  XtermScreen screen_now(XtermJs& xterm) {
    std::optional<XtermScreen> screen = xterm.screen(patience);
    if (!screen) {
      ADD_FAILURE() << "xterm.js did not show its screen: " << xterm.error_output();
      return {};
    }
    return *screen;
  }

  // Pumps osmer's output into xterm.js until a complete frame shows what `wanted` accepts
  // (an empty text), looking at most every `every`; the last refusal if none does in time.
  std::string pump_until_shown(PtySession& session, XtermJs& xterm,
                               const std::function<std::string(const XtermScreen&)>& wanted,
                               std::chrono::milliseconds wait,
                               std::chrono::milliseconds every = 50ms) {
    std::string refusal = "no complete frame";
    std::size_t looked_at = std::string::npos;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
      session.pump_for(static_cast<int>(every.count()));
      if (!frame_complete(session.output()) || session.output().size() == looked_at) continue;
      looked_at = session.output().size();
      refusal = wanted(screen_now(xterm));
      if (refusal.empty()) return "";
    }
    return refusal;
  }
};

// The credits through the hold, the closing screen after a key in the fire, cell for cell;
// then xterm.js's modes as they were before osmer, and the key waiting for the shell.
TEST_P(XtermJsShow, ShowsTheCreditsAndTheEndCellForCellAndLeavesTheTerminalAsItWas) {
  const XtermCase& c = GetParam();
  const CapturedMoment credits = testing_support::capture_moment("credits");
  const CapturedMoment end = testing_support::capture_moment("end");

  XtermJs xterm(OSMER_NODE, OSMER_XTERM_HOST, OSMER_XTERM_MODULES, c.unicode11);
  const XtermScreen fresh = screen_now(xterm);
  ASSERT_FALSE(fresh.cells.empty()) << "xterm.js did not start";
  PtySession session({{OSMER_PROGRAM}, c.environment, 50, 80, false, &xterm});
  SCOPED_TRACE(std::string("colours expected: ") + console::terminal::to_string(c.mode));

  const auto shows_credits = [&](const XtermScreen& screen) {
    return testing_support::mismatches_in_any_phase(screen.reader(), credits.memory, c.mode,
                                                    credits.cursor);
  };
  const std::string credits_refusal =
      pump_until_shown(session, xterm, shows_credits, patience, 20ms);
  ASSERT_EQ(credits_refusal, "") << "the credits never showed in xterm.js";
  const auto credits_at = Clock::now();

  // Every complete frame through the first second of the hold, as the cursor and the blinking
  // characters change: each one a moment of the credits, drawn by osmer alone.
  int frames_seen = 0;
  while (Clock::now() - credits_at < 1s) {
    session.pump_for(20);
    if (!frame_complete(session.output())) continue;
    const XtermScreen screen = screen_now(xterm);
    ++frames_seen;
    ASSERT_EQ(shows_credits(screen), "") << "in the hold";
    ASSERT_EQ(cell_faults(screen), "") << "in the hold";
    ASSERT_EQ(screen.modes.at("cursorVisible"), "reset") << "xterm.js's own cursor in the picture";
    ASSERT_EQ(screen.lines_scrolled, 0);
  }
  EXPECT_GT(frames_seen, 0);

  // The fire: the first complete frame that is no longer the credits, once the hold is over.
  const std::string fire_refusal = pump_until_shown(
      session, xterm,
      [&](const XtermScreen& screen) { return shows_credits(screen).empty() ? "the credits" : ""; },
      hold + patience);
  ASSERT_EQ(fire_refusal, "") << "the fire never began";
  session.pump_for(500);

  session.type("x");
  ASSERT_EQ(session.wait_exit(patience_ms), 0) << "osmer did not end after the key";
  session.pump_until_quiet(100, patience_ms);
  const XtermScreen last = screen_now(xterm);
  // The closing screen with its blinking characters shown and no cursor drawn in it.
  EXPECT_EQ(testing_support::screen_mismatches(last.reader(), end.memory, c.mode,
                                               console::vga::BlinkPhase{true, false}, end.cursor),
            "");
  EXPECT_EQ(cell_faults(last), "");
  EXPECT_EQ(last.cursor_row, end.cursor.row);
  EXPECT_EQ(last.cursor_column, end.cursor.column);
  EXPECT_EQ(last.lines_scrolled, 0) << "the screen scrolled";
  // Autowrap on, the cursor shown, no synchronized update open, the main buffer, and every
  // other mode as it was.
  EXPECT_EQ(modes_text(last), modes_text(fresh));
  EXPECT_EQ(last.modes.at("cursorVisible"), "set");
  EXPECT_EQ(last.buffer, "normal");

  // What the shell prints next comes in xterm.js's default colours, with no attribute left on.
  xterm.feed("$");
  const XtermScreen prompt = screen_now(xterm);
  const testing_support::XtermCell& dollar = prompt.at(end.cursor.row, end.cursor.column);
  EXPECT_EQ(dollar.look.glyph, U'$');
  EXPECT_EQ(dollar.look.foreground, "default");
  EXPECT_EQ(dollar.look.background, "default");
  EXPECT_EQ(dollar.attributes, "");

  EXPECT_EQ(session.stty(), session.stty_before());
  EXPECT_EQ(session.waiting_input(), "x") << "the key (and nothing else) waits for the shell";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, XtermJsShow,
    testing::Values(
        // VS Code's integrated terminal sets these, with its Unicode 11 widths.
        XtermCase{"vs_code",
                  {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=vscode"},
                  ColourMode::truecolor,
                  true},
        // ssh from VS Code's terminal forwards TERM and not COLORTERM.
        XtermCase{"vs_code_over_ssh", {"TERM=xterm-256color"}, ColourMode::palette256, true},
        // Plain TERM=xterm, in xterm.js as most web IDEs embed it (its own Unicode 6 widths).
        XtermCase{"plain_xterm", {"TERM=xterm"}, ColourMode::ansi16, false}),
    testing_support::PrintedName{});

}  // namespace
