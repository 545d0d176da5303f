#pragma once
// Sorts a terminal byte stream into what the bytes do: colour (SGR), each kind of cursor
// move, glyphs, synchronized-output markers, and the rest (modes, erases).

#include <array>
#include <cstdint>
#include <string_view>

namespace bench {

enum class ByteKind {
  sgr,
  cup,  // CSI row;column H
  cha,  // CSI column G
  vpa,  // CSI row d
  cuf,  // CSI n C
  cub,  // CSI n D
  cud,  // CSI n B
  cuu,  // CSI n A
  cnl,  // CSI n E
  cpl,  // CSI n F
  ind,  // ESC D
  ri,   // ESC M
  cr,   // CR
  lf,   // LF
  bs,   // BS
  glyph,
  sync,  // CSI ? 2026 h / l
  other,
};

inline constexpr std::size_t byte_kinds = static_cast<std::size_t>(ByteKind::other) + 1;

const char* name_of(ByteKind kind);
bool is_move(ByteKind kind);

struct BytesByKind {
  std::array<std::uint64_t, byte_kinds> bytes{};
  std::uint64_t sgr_sequences = 0;
  std::uint64_t normal_intensity = 0;  // SGR sequences that carry 22
  std::uint64_t total() const;
  std::uint64_t moves() const;
  void add(std::string_view stream);
};

}  // namespace bench
