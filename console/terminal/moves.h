#pragma once
// The shortest byte sequence that moves a terminal's cursor from where the encoder believes
// it is to a cell, with autowrap off and nothing below the picture assumed.

#include <string>

namespace console::terminal {

// Where the encoder believes the terminal cursor stands. A column is unknown after the last
// column was written (autowrap off leaves the cursor there) or after a glyph whose width the
// terminal may choose; a row is unknown before the first move.
struct TerminalCursor {
  int row = 0;
  int column = 0;
  bool row_known = false;
  bool column_known = false;
  bool at(int r, int c) const { return row_known && column_known && row == r && column == c; }
};

// Appends the cheapest of: nothing, CR, BS, CR LF, CUF, CUB, CHA, CUP; and updates `cursor`.
void append_move(std::string& out, TerminalCursor& cursor, int row, int column);

// How many bytes append_move would append.
int move_length(const TerminalCursor& cursor, int row, int column);

}  // namespace console::terminal
