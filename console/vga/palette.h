#pragma once
// The 16 colours of the VGA text modes and how an attribute byte picks from them.

#include <array>
#include <cstdint>

namespace console::vga {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Index 6 is brown (AA5500): the card halves green there, it is not dark yellow.
inline constexpr std::array<Rgb, 16> palette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// With blinking enabled, bits 0-3 are the foreground, bits 4-6 the background (8 colours)
// and bit 7 makes the character blink.
constexpr std::uint8_t foreground(std::uint8_t attribute) {
  return static_cast<std::uint8_t>(attribute & 0x0F);
}
constexpr std::uint8_t background(std::uint8_t attribute) {
  return static_cast<std::uint8_t>((attribute >> 4) & 0x07);
}
constexpr bool blinks(std::uint8_t attribute) {
  return (attribute & 0x80) != 0;
}

}  // namespace console::vga
