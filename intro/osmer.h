#pragma once
// The intro: its timeline, the scatter waves and the fire.

#include <cstdint>

namespace intro {

// The whole show: clear, six waves, the credits and their hold, the fire until a key is
// waiting, the closing lines. Returns 0 once the last text is printed.
int main();

// The timeline's pauses: one after each of the six waves, then the hold of the credits.
inline constexpr int wave_count = 6;
inline constexpr unsigned wave_pause_ms = 666;
inline constexpr unsigned credits_hold_ms = 6666;

// One wave: scatters the low byte of merkki 4000 times over the screen memory.
void fukken(std::int16_t merkki);

// The screen offset a scatter pass stores at, for a drawn base offset r: r shifted by
// 100 sin(merkki), truncated toward zero, its low 16 bits read as unsigned.
std::uint16_t scatter_offset(int r, std::int16_t merkki);

// Animates the fire on the attribute bytes of rows 3-49 until a key is waiting.
void fleimi();

// The fire's heat, 51 rows of 80 bytes read as one flat run: rows 0-49 lie under the screen's
// rows, row 50 is the hidden heat row. Zero at start-up and never cleared.
inline constexpr int fleimaus_size = 51 * 80;
extern std::uint8_t fleimaus[fleimaus_size];

}  // namespace intro
