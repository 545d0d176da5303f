// build/osmer in xterm.js, the terminal inside VS Code, JupyterLab and most web IDEs: osmer
// runs in an 80x50 pseudo-terminal as a shell's job, and everything it writes goes into
// @xterm/headless in Node.js, whose answers go back through the pty. Then every frame osmer
// wrote from the credits on is replayed into a fresh xterm.js one at a time, and its screen,
// read through xterm.js's own buffer API, must be a moment of the show cell for cell (glyph,
// colours, the drawn VGA cursor): the credits through the hold, fire frames in order, the
// closing screen. xterm.js's modes must be back to their defaults, and the key that ended the
// fire left for the shell.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/show.h"
#include "console/headless/headless.h"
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
constexpr auto hold_length = 6666ms;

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

// The fire frames kept to compare with: 20 s of the fire, far more than the test shows.
constexpr std::uint32_t fire_frames_kept = 1400;

// Fire frames 1 to `count`, each the screen memory and cursor as the headless show has them at
// the key test after it. The intro's state lives for the whole run, so the show runs in a child
// process, which writes them to a file.
std::vector<CapturedMoment> fire_frames(std::uint32_t count) {
  testing_support::TempDir dir;
  const std::string path = dir.file("frames");
  const pid_t child = ::fork();
  if (child == 0) {
    std::ofstream out(path, std::ios::binary);
    std::uint64_t written = 0;
    capture::run_to(capture::Point{capture::Point::Kind::fire, count},
                    [&](const console::headless::Moment& moment, const console::Screen& screen) {
                      using console::headless::Event;
                      if (moment.event != Event::key_test || moment.frames <= written) return;
                      written = moment.frames;
                      const std::int32_t cursor[2] = {screen.cursor().row, screen.cursor().column};
                      out.write(reinterpret_cast<const char*>(screen.memory().data()),
                                static_cast<std::streamsize>(screen.memory().size()));
                      out.write(reinterpret_cast<const char*>(cursor), sizeof cursor);
                    });
    out.close();
    ::_exit(out ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the headless show failed";
  const std::string bytes = testing_support::read_file(path);
  std::vector<CapturedMoment> frames;
  constexpr std::size_t record = console::memory_size + 2 * sizeof(std::int32_t);
  for (std::size_t at = 0; at + record <= bytes.size(); at += record) {
    CapturedMoment frame;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), console::memory_size,
                frame.memory.begin());
    std::int32_t cursor[2];
    std::memcpy(cursor, bytes.data() + at + console::memory_size, sizeof cursor);
    frame.cursor = {cursor[0], cursor[1]};
    frames.push_back(frame);
  }
  return frames;
}

// Whether each screen, in the order they come, is a moment of the show: the credits at any
// moment of the blink counter, until fire frames begin; fire frames in order (osmer skips those
// the terminal had no time for); then the closing screen, with its blinking glyphs shown and no
// cursor drawn, and nothing after it. Through each, xterm.js's own cursor stays hidden, nothing
// scrolls, and no cell has what no VGA cell can.
class MomentJudge {
 public:
  MomentJudge(const CapturedMoment& credits, const std::vector<CapturedMoment>& fire,
              const CapturedMoment& end, ColourMode mode)
      : credits_(credits), fire_(fire), end_(end), mode_(mode) {}

  // Empty when the screen is the next moment of the show; else what is wrong.
  std::string fault(const XtermScreen& screen) {
    const std::string where = stage_ == Stage::hold   ? "in the hold"
                              : stage_ == Stage::fire ? "in the fire"
                                                      : "after the closing screen";
    if (const std::string faults = cell_faults(screen); !faults.empty())
      return where + ":\n" + faults;
    if (screen.lines_scrolled != 0) return "the screen scrolled " + where;
    const auto closing = [&] {
      return testing_support::screen_mismatches(screen.reader(), end_.memory, mode_,
                                                console::vga::BlinkPhase{true, false}, end_.cursor)
          .empty();
    };
    // The closing screen stays (the restore closes any synchronized update once more).
    if (stage_ == Stage::ended) return closing() ? "" : "the closing screen changed";
    if (stage_ == Stage::hold) {
      const auto phases =
          testing_support::phases_shown(screen.reader(), credits_.memory, mode_, credits_.cursor);
      if (!phases.empty()) {
        // Where one moment alone fits, it is the one on the screen.
        const auto all = [&](auto holds) {
          return std::all_of(phases.begin(), phases.end(), holds);
        };
        cursor_lit_ |= all([](auto phase) { return phase.cursor; });
        cursor_dark_ |= all([](auto phase) { return !phase.cursor; });
        blink_shown_ |= all([](auto phase) { return phase.characters; });
        blink_hidden_ |= all([](auto phase) { return !phase.characters; });
        return hidden_cursor(screen, where);
      }
    }
    for (std::size_t i = next_fire_; i < fire_.size(); ++i) {
      if (!testing_support::phases_shown(screen.reader(), fire_[i].memory, mode_, fire_[i].cursor)
               .empty()) {
        stage_ = Stage::fire;
        next_fire_ = i;
        ++fire_frames_;
        return hidden_cursor(screen, where);
      }
    }
    if (closing()) {
      stage_ = Stage::ended;
      return "";
    }
    return "a frame " + where + " that is no moment of the show; nearest, " + nearest(screen);
  }

  // Empty when the moments a whole show must have were all seen; else those that were not. The
  // hold goes fourteen times round the blink counter: its cursor lit and dark, its blinking
  // glyphs shown and hidden, each must have been on the screen (a cursor never drawn, or
  // glyphs that never blink, would fit one moment of the counter throughout).
  std::string unseen() const {
    std::string missing;
    if (!cursor_lit_) missing += "the hold's drawn cursor lit\n";
    if (!cursor_dark_) missing += "the hold's drawn cursor dark\n";
    if (!blink_shown_) missing += "the hold's blinking glyphs shown\n";
    if (!blink_hidden_) missing += "the hold's blinking glyphs hidden\n";
    if (fire_frames_ < 2) missing += "two fire frames\n";
    if (stage_ != Stage::ended) missing += "the closing screen\n";
    return missing;
  }

 private:
  enum class Stage { hold, fire, ended };

  static std::string hidden_cursor(const XtermScreen& screen, const std::string& where) {
    if (screen.modes.at("cursorVisible") == "reset") return "";
    return "xterm.js's own cursor shown " + where + ", over the picture";
  }

  // The fire frame (or the credits) the screen comes nearest to, and how it differs.
  std::string nearest(const XtermScreen& screen) const {
    std::size_t nearest = next_fire_;
    int fewest = console::rows * console::columns + 1;
    for (std::size_t i = next_fire_; i < fire_.size(); ++i) {
      const int count = testing_support::fewest_mismatches(screen.reader(), fire_[i].memory, mode_,
                                                           fire_[i].cursor);
      if (count < fewest) {
        fewest = count;
        nearest = i;
      }
    }
    const CapturedMoment& moment =
        stage_ == Stage::hold && fewest > 0 &&
                testing_support::fewest_mismatches(screen.reader(), credits_.memory, mode_,
                                                   credits_.cursor) < fewest
            ? credits_
            : fire_[nearest];
    const std::string name =
        &moment == &credits_ ? "the credits" : "fire frame " + std::to_string(nearest + 1);
    return name + ":\n" +
           testing_support::mismatches_in_any_phase(screen.reader(), moment.memory, mode_,
                                                    moment.cursor);
  }

  const CapturedMoment& credits_;
  const std::vector<CapturedMoment>& fire_;
  const CapturedMoment& end_;
  ColourMode mode_;
  Stage stage_ = Stage::hold;
  std::size_t next_fire_ = 0;  // the index of the last fire frame seen, where the next may be
  int fire_frames_ = 0;
  bool cursor_lit_ = false, cursor_dark_ = false;
  bool blink_shown_ = false, blink_hidden_ = false;
};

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

// The show driven as a user would: the credits, the fire for a second, a key; every frame
// judged; then xterm.js's modes as they were before osmer, and the key waiting for the shell.
TEST_P(XtermJsShow, ShowsEveryMomentCellForCellAndLeavesTheTerminalAsItWas) {
  const XtermCase& c = GetParam();
  const CapturedMoment credits = testing_support::capture_moment("credits");
  const CapturedMoment end = testing_support::capture_moment("end");
  static const std::vector<CapturedMoment> fire = fire_frames(fire_frames_kept);
  ASSERT_EQ(fire.size(), fire_frames_kept);
  SCOPED_TRACE(std::string("colours expected: ") + console::terminal::to_string(c.mode));

  XtermJs xterm(OSMER_NODE, OSMER_XTERM_HOST, OSMER_XTERM_MODULES, c.unicode11);
  const XtermScreen fresh = screen_now(xterm);
  ASSERT_FALSE(fresh.cells.empty()) << "xterm.js did not start";
  PtySession session({{OSMER_PROGRAM}, c.environment, 50, 80, false, &xterm});

  const auto shows_credits = [&](const XtermScreen& screen) {
    return testing_support::mismatches_in_any_phase(screen.reader(), credits.memory, c.mode,
                                                    credits.cursor);
  };
  const std::string credits_refusal =
      pump_until_shown(session, xterm, shows_credits, patience, 20ms);
  ASSERT_EQ(credits_refusal, "") << "the credits never showed in xterm.js";
  const std::size_t credits_shown_at = session.output().size();
  const std::string fire_refusal = pump_until_shown(
      session, xterm,
      [&](const XtermScreen& screen) { return shows_credits(screen).empty() ? "the credits" : ""; },
      hold_length + patience);
  ASSERT_EQ(fire_refusal, "") << "the fire never began";
  session.pump_for(1000);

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

  // Every frame from the credits on, in a fresh xterm.js, one at a time.
  XtermJs replay(OSMER_NODE, OSMER_XTERM_HOST, OSMER_XTERM_MODULES, c.unicode11);
  MomentJudge judge(credits, fire, end, c.mode);
  const std::string& output = session.output();
  constexpr std::string_view frame_end = "\x1b[?2026l";
  std::size_t at = output.find(frame_end, credits_shown_at);
  ASSERT_NE(at, std::string::npos);
  replay.feed(std::string_view(output).substr(0, at));
  for (std::size_t next; (next = output.find(frame_end, at)) != std::string::npos; at = next) {
    next += frame_end.size();
    replay.feed(std::string_view(output).substr(at, next - at));
    const XtermScreen screen = screen_now(replay);
    const std::string fault = judge.fault(screen);
    ASSERT_EQ(fault, "") << "the frame that ends at byte " << next << " of " << output.size();
  }
  EXPECT_EQ(judge.unseen(), "");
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
