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

// A move's bytes, at most CUP with two three-digit numbers.
struct MoveBytes {
  char bytes[12] = {};
  int length = 0;
};

// The cheapest way from `cursor` to (row, column): nothing; CUP; or a move that keeps the
// column (LF, IND, CUD, RI, CUU, VPA) and one within the row (CR, BS, CUB, CUF, CHA); or
// CNL/CPL and one within the row. A bare LF only where `bare_line_feed`: the tty sends it
// as it is rather than as CR LF (output processing off). None of these moves past the
// picture's top or bottom row, so nothing scrolls.
MoveBytes plan_move(const TerminalCursor& cursor, int row, int column, bool bare_line_feed);

// Appends the cheapest move and updates `cursor`.
void append_move(std::string& out, TerminalCursor& cursor, int row, int column,
                 bool bare_line_feed = false);

// How many bytes append_move would append.
int move_length(const TerminalCursor& cursor, int row, int column, bool bare_line_feed = false);

}  // namespace console::terminal
