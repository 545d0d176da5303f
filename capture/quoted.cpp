#include "capture/quoted.h"

#include <cstdint>

namespace capture {

namespace {

// The length of the printable character at the start of `text` that may be shown as it is,
// or 0 for a byte that must be escaped: a control character, a byte that begins no valid
// UTF-8 sequence, or a C1 control (U+0080..U+009F, which some terminals obey as ESC ...).
std::size_t printable_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(0);
  if (first < 0x80) return first >= 0x20 && first != 0x7F ? 1 : 0;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past Unicode's end are not UTF-8.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  if (code <= 0x9F) return 0;
  return length;
}

void append_escape(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
  }
}

}  // namespace

std::string quoted(std::string_view name) {
  std::string out = "'";
  bool in_quotes = true;  // inside '...' rather than $'...'
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = printable_length(name.substr(i));
    if (length == 0) {
      // A run of escapes goes into one $'...'.
      if (in_quotes) out += "'$'";
      in_quotes = false;
      append_escape(out, static_cast<std::uint8_t>(name[i]));
      ++i;
      continue;
    }
    if (!in_quotes) out += "''";
    in_quotes = true;
    if (name[i] == '\'') {
      out += "'\\''";
    } else {
      out.append(name, i, length);
    }
    i += length;
  }
  out += '\'';
  return out;
}

std::string shown(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = printable_length(name.substr(i));
    if (length == 0 || name[i] == '\'' || name[i] == '\\') return quoted(name);
    i += length;
  }
  return std::string(name);
}

}  // namespace capture
