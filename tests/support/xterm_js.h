#pragma once
// xterm.js (the terminal of VS Code, JupyterLab and most web IDEs) as the terminal of a
// PtySession: @xterm/headless in a Node.js child running tests/xterm_js/xterm_host.js. Bytes
// go in; its answers come back for the pty; its screen is read through its own buffer API.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/terminal_emulator.h"
#include "support/vga_expectation.h"

namespace testing_support {

struct XtermCell {
  EmulatorCell look;       // glyph (a space for an empty cell), colours, underline
  int width = 1;           // columns the glyph takes (0: the right half of a wide one)
  std::string attributes;  // the SGR attributes xterm.js has set on it, "Bold Blink"...
};

struct XtermScreen {
  std::vector<XtermCell> cells;  // row after row
  std::string buffer;            // "normal" or "alternate"
  int cursor_row = 0;
  int cursor_column = 0;
  int lines_scrolled = 0;  // lines pushed into the scrollback (the buffer's baseY)
  // terminal.modes as xterm.js reports them ("true", "false", "none"...), and cursorVisible
  // ("set" or "reset") as it answers a DECRQM for DECTCEM.
  std::map<std::string, std::string> modes;

  const XtermCell& at(int row, int column) const;
  CellReader reader() const;
};

class XtermJs final : public OtherTerminal {
 public:
  // unicode11: with the Unicode 11 widths that VS Code turns on by default.
  XtermJs(const std::string& node, const std::string& host_script, const std::string& modules,
          bool unicode11);
  ~XtermJs() override;
  XtermJs(const XtermJs&) = delete;
  XtermJs& operator=(const XtermJs&) = delete;

  void feed(std::string_view bytes) override;
  std::string take_answers() override;
  // The screen once xterm.js has parsed everything fed so far; none if it does not answer in
  // time (error_output() then says why).
  std::optional<XtermScreen> screen(std::chrono::milliseconds patience);
  std::string error_output() const;

 private:
  void send(std::string_view bytes);
  bool read_some(int timeout_ms);  // false when the host has gone
  std::optional<std::string> next_line();

  TempDir scratch_;
  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  std::string from_host_text_;  // read, not yet taken as lines
  std::string answers_;
};

}  // namespace testing_support
