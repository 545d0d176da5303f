#pragma once
// The 80x50 colour text screen: its 8000 bytes of memory, the cursor and teletype output.
// Pure data and arithmetic, no I/O: presenters read it, the console services write it.

#include <array>
#include <cstdint>
#include <string_view>

namespace console {

inline constexpr int columns = 80;
inline constexpr int rows = 50;
inline constexpr std::uint16_t memory_size = 2 * columns * rows;  // 8000 bytes
inline constexpr std::uint8_t default_clear_attribute = 0x07;     // light grey on black

using Memory = std::array<std::uint8_t, memory_size>;

struct Cursor {
  int row = 0;
  int column = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Screen offset of a cell's character byte; its attribute byte follows it.
constexpr std::uint16_t cell_offset(int row, int column) {
  return static_cast<std::uint16_t>(2 * (columns * row + column));
}

class Screen {
 public:
  // The clear attribute is taken with its blink bit cleared, as the PC run-time records it.
  explicit Screen(std::uint8_t clear_attribute = default_clear_attribute);

  // A store at offset 8000 or above lies off the screen and changes nothing.
  void poke(std::uint16_t offset, std::uint8_t value) {
    if (offset < memory_size) memory_[offset] = value;
  }

  // Every cell a space in the clear attribute, the cursor home.
  void clear();

  // Teletype output: "\n" to column 0 of the next row, a tab to the next multiple of 8,
  // any other byte replaces the character byte at the cursor and steps right, wrapping
  // after column 79. Moving below row 49 scrolls up one row and blanks the bottom row.
  void write(std::string_view text);

  const Memory& memory() const { return memory_; }
  Cursor cursor() const { return cursor_; }
  std::uint8_t clear_attribute() const { return clear_attribute_; }

 private:
  void next_row();
  void blank_row(int row);

  Memory memory_{};
  Cursor cursor_{};
  std::uint8_t clear_attribute_;
};

}  // namespace console
