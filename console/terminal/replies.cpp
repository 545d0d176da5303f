/*
 * Builds the probe and sorts input bytes into replies and keys: feed gathers an escape sequence in
 * sequence_, finish_sequence records its answer or hands it to keys, and once complete_ is set
 * every byte passes straight to keys.
 */
#include "console/terminal/replies.h"

#include <string_view>

namespace console::terminal {

namespace {

constexpr std::uint8_t escape = 0x1B;

bool final_byte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

}  // namespace

std::string probe_query() {
  return "\x1b[?2026$p\r\xCE\xB5\x1b[6n\x1b[c";
}

void ReplyParser::feed(std::uint8_t byte, std::string& keys) {
  if (complete_) {
    keys += static_cast<char>(byte);
    return;
  }
  if (sequence_.empty()) {
    if (byte == escape) {
      sequence_ += static_cast<char>(byte);
    } else {
      keys += static_cast<char>(byte);
    }
    return;
  }
  sequence_ += static_cast<char>(byte);
  if (sequence_.size() == 2) {
    if (byte != '[') {
      keys += sequence_;
      sequence_.clear();
    }
    return;
  }
  // If no final byte comes, the 33rd byte ends the sequence; it matches no reply's last letter, so
  // all 33 go to keys.
  if (final_byte(byte) || sequence_.size() > 32) finish_sequence(keys);
}

void ReplyParser::finish_sequence(std::string& keys) {
  // feed calls this with at least three bytes held, so body is never empty and back() is valid.
  const std::string_view body = std::string_view(sequence_).substr(2);  // after ESC [
  const char last = body.back();
  if (last == 'y' && starts_with(body, "?2026;") && !synchronized_) {
    // 1 set, 2 reset: the mode exists; 0 unknown, 4 permanently reset: it does not.
    const char state = body.size() > 6 ? body[6] : '0';
    // For ESC [?2026;2$y the body is ?2026;2$y, so body[6] is '2' and the result is true.
    synchronized_ = state == '1' || state == '2';
  } else if (last == 'R' && !ambiguous_narrow_ && body.find(';') != std::string_view::npos) {
    // The glyph went in at column 1; a narrow glyph leaves the cursor at column 2.
    ambiguous_narrow_ = body.substr(body.find(';') + 1, body.size() - body.find(';') - 2) == "2";
  } else if (last == 'c' && starts_with(body, "?")) {
    complete_ = true;
  } else {
    keys += sequence_;
  }
  sequence_.clear();
}

void ReplyParser::abandon(std::string& keys) {
  keys += sequence_;
  sequence_.clear();
  complete_ = true;
}

}  // namespace console::terminal
