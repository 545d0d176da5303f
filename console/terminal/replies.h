#pragma once
// The start-up probe and the terminal's answers to it. The answers arrive on the same input
// as the keys, so every byte read while they are expected goes through this parser: replies
// are taken out, anything else is a key the user typed.

#include <cstdint>
#include <optional>
#include <string>

namespace console::terminal {

// Asks for DEC mode 2026 (synchronized output), writes an ambiguous-width glyph at column 0
// and asks where the cursor went, then asks for the primary device attributes. Every
// terminal answers the last, so its answer marks the end of the replies.
std::string probe_query();

class ReplyParser {
 public:
  // Takes one input byte. Bytes that turn out not to belong to a reply are appended to `keys`.
  void feed(std::uint8_t byte, std::string& keys);

  // The end mark has arrived: nothing more is expected.
  bool complete() const { return complete_; }
  // Gives up on the replies: a half-read sequence counts as keys.
  void abandon(std::string& keys);

  std::optional<bool> synchronized_output() const { return synchronized_; }
  std::optional<bool> ambiguous_narrow() const { return ambiguous_narrow_; }

 private:
  void finish_sequence(std::string& keys);

  std::string sequence_;  // from ESC up to the byte just fed
  bool complete_ = false;
  std::optional<bool> synchronized_;
  std::optional<bool> ambiguous_narrow_;
};

}  // namespace console::terminal
