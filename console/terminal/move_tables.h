#pragma once
// The cheapest cursor move from table lookups: moves.cpp fills the tables once, and the
// encoder plans a move for each cell it draws, so the choice is inline.

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/terminal/moves.h"

namespace console::terminal::move_tables {

// Far enough for any move within the 80x50 picture.
inline constexpr int most_columns = 80;
inline constexpr int most_rows = 50;
inline constexpr int steps = 2 * most_rows + 1;  // a move between rows, by -49 .. 49, at 50 + step

enum class Vertical : std::uint8_t {
  none,
  newline,
  line_feed,
  index,
  cud,
  reverse_index,
  cuu,
  vpa,
  cnl,
  cpl
};
enum class Horizontal : std::uint8_t { none, carriage_return, backspace, cub, cuf, cha };

struct Tables {
  // Within a row, from a known column, and from an unknown one.
  std::array<std::array<std::uint8_t, most_columns>, most_columns> within{};
  std::array<std::array<Horizontal, most_columns>, most_columns> within_kind{};
  std::array<std::uint8_t, most_columns> within_unknown{};
  std::array<Horizontal, most_columns> within_unknown_kind{};
  // VPA to a row.
  std::array<std::uint8_t, most_rows> vpa{};
  // Between rows keeping the column, without and with bare line feeds.
  std::array<std::array<std::uint8_t, steps>, 2> keep{};
  std::array<std::array<Vertical, steps>, 2> keep_kind{};
  // Between rows to the row's start.
  std::array<std::uint8_t, steps> to_start{};
  std::array<Vertical, steps> to_start_kind{};
  // CUP to a cell.
  std::array<std::array<std::uint8_t, most_columns>, most_rows> cup{};
};

extern const Tables tables;

struct Plan {
  int length = 0;
  bool cup = false;
  Vertical vertical = Vertical::none;
  Horizontal horizontal = Horizontal::none;
  bool from_start = false;  // the move within the row starts from column 0
};

// The cheapest move inside the picture; see plan_move.
[[gnu::always_inline]] inline Plan best_plan(const TerminalCursor& cursor, int row, int column,
                                             bool bare_line_feed) {
  // (Already there: the move within the row from a known column to itself is empty.)
  Plan plan;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(column);
  plan.length = tables.cup[r][c];
  plan.cup = true;
  if (!cursor.row_known) return plan;
  const bool known = cursor.column_known;
  const auto from = static_cast<std::size_t>(cursor.column);
  const int within = known ? tables.within[from][c] : tables.within_unknown[c];
  const Horizontal within_kind =
      known ? tables.within_kind[from][c] : tables.within_unknown_kind[c];
  if (row == cursor.row) {
    if (within < plan.length) plan = {within, false, Vertical::none, within_kind, false};
    return plan;
  }
  const auto step = static_cast<std::size_t>(most_rows + row - cursor.row);
  const std::size_t bare = bare_line_feed ? 1 : 0;
  int vertical = tables.keep[bare][step];
  Vertical vertical_kind = tables.keep_kind[bare][step];
  if (tables.vpa[r] <= vertical) {
    vertical = tables.vpa[r];
    vertical_kind = Vertical::vpa;
  }
  if (vertical + within < plan.length) {
    plan = {vertical + within, false, vertical_kind, within_kind, false};
  }
  const int to_start = tables.to_start[step] + tables.within[0][c];
  if (to_start < plan.length) {
    plan = {to_start, false, tables.to_start_kind[step], tables.within_kind[0][c], true};
  }
  return plan;
}

// Writes a move planned by best_plan for the same cursor and cell (at most 12 bytes) and
// returns the end of what it wrote; updates `cursor`.
char* write_plan(char* at, TerminalCursor& cursor, int row, int column, const Plan& plan);

}  // namespace console::terminal::move_tables
