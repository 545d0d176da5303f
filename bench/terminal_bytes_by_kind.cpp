/*
 * Splits terminal output into escape sequences, control bytes and glyph bytes, and adds up the
 * length of each kind. add charges every byte to exactly one kind, so total grows by the length of
 * the stream. Counts build up over calls but no parse state does, so a sequence must lie whole
 * within one call.
 */
#include "bench/terminal_bytes_by_kind.h"

namespace bench {

const char* name_of(ByteKind kind) {
  // Indexed by enumerator value, so the order must follow ByteKind; a missing last name would be a
  // null pointer.
  constexpr std::array<const char*, byte_kinds> names = {
      "SGR", "CUP", "CHA", "VPA", "CUF", "CUB", "CUD",    "CUU",  "CNL",
      "CPL", "IND", "RI",  "CR",  "LF",  "BS",  "glyphs", "sync", "other"};
  return names[static_cast<std::size_t>(kind)];
}

// Defined by exclusion: a new ByteKind counts as a move unless it is listed here.
bool is_move(ByteKind kind) {
  return kind != ByteKind::sgr && kind != ByteKind::glyph && kind != ByteKind::sync &&
         kind != ByteKind::other;
}

std::uint64_t BytesByKind::total() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t n : bytes) sum += n;
  return sum;
}

std::uint64_t BytesByKind::moves() const {
  std::uint64_t sum = 0;
  for (std::size_t kind = 0; kind < byte_kinds; ++kind) {
    if (is_move(static_cast<ByteKind>(kind))) sum += bytes[kind];
  }
  return sum;
}

namespace {

ByteKind kind_of_csi(std::string_view parameters, char final_byte) {
  if (final_byte == 'm') return ByteKind::sgr;
  // The final byte is not compared, so the h that opens an update and the l that closes it both
  // count.
  if (parameters == "?2026") return ByteKind::sync;
  if (!parameters.empty() && parameters[0] == '?') return ByteKind::other;
  switch (final_byte) {
    case 'H':
      return ByteKind::cup;
    case 'G':
      return ByteKind::cha;
    case 'd':
      return ByteKind::vpa;
    case 'C':
      return ByteKind::cuf;
    case 'D':
      return ByteKind::cub;
    case 'B':
      return ByteKind::cud;
    case 'A':
      return ByteKind::cuu;
    case 'E':
      return ByteKind::cnl;
    case 'F':
      return ByteKind::cpl;
    default:
      return ByteKind::other;
  }
}

}  // namespace

void BytesByKind::add(std::string_view stream) {
  std::size_t at = 0;
  // Also advances the position, so each pass of the loop must call it once.
  const auto count = [&](ByteKind kind, std::size_t length) {
    bytes[static_cast<std::size_t>(kind)] += length;
    at += length;
  };
  while (at < stream.size()) {
    const char byte = stream[at];
    if (byte == '\x1b' && at + 1 < stream.size() && stream[at + 1] == '[') {
      // The first byte from 0x40 to 0x7E ends the sequence: for ESC [ 1 ; 3 1 m the parameters are
      // "1;31" and the length is 7.
      std::size_t end = at + 2;
      while (end < stream.size() && (stream[end] < 0x40 || stream[end] > 0x7E)) ++end;
      if (end == stream.size()) {
        count(ByteKind::other, end - at);
        continue;
      }
      const std::string_view parameters = stream.substr(at + 2, end - at - 2);
      const ByteKind kind = kind_of_csi(parameters, stream[end]);
      if (kind == ByteKind::sgr) {
        ++sgr_sequences;
        // Matches 22 alone, first, in the middle or last; the semicolons keep 122 from matching.
        if (parameters == "22" || parameters.starts_with("22;") ||
            parameters.find(";22;") != std::string_view::npos || parameters.ends_with(";22")) {
          ++normal_intensity;
        }
      }
      count(kind, end + 1 - at);
    } else if (byte == '\x1b' && at + 1 < stream.size()) {
      const char next = stream[at + 1];
      count(next == 'D' ? ByteKind::ind : next == 'M' ? ByteKind::ri : ByteKind::other, 2);
    } else if (byte == '\r') {
      count(ByteKind::cr, 1);
    } else if (byte == '\n') {
      count(ByteKind::lf, 1);
    } else if (byte == '\b') {
      count(ByteKind::bs, 1);
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      count(ByteKind::other, 1);
    } else {
      // UTF-8 bytes from 0x80 up arrive here because the test above is unsigned. Each byte counts,
      // so U+2588 adds 3.
      count(ByteKind::glyph, 1);
    }
  }
}

}  // namespace bench
