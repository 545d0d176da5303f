#pragma once
// The eight texts, as code page 437 byte strings: 0x84 is "ä", 0x94 is "ö".
// T1-T3 are the credits, T4-T8 the closing lines.

#include <cstddef>

namespace intro::texts {

inline constexpr char T1[] = " t\x84\x84 on virallinen introskabakompointro\n";
inline constexpr char T2[] = " koodannut by Hurmokki\n";
inline constexpr char T3[] =
    " kriittej\x84:kuvo tarmi pelkar haubrino miltek sorn ebra qod ja ool d\x94 rest\n";
inline constexpr char T4[] = "\n\n\n\t            joohh den suckade mutta huu keers\n\t\t\t";
inline constexpr char T5[] =
    "\n\n\n              voutatkaa kaikki t\x84t\x84 ni oootte lameja\n\t\t";
inline constexpr char T6[] =
    "\n\n\n              t\x84\x84 on niin paskaa ettei mit\x84\x84n rajaa\n\t\t";
inline constexpr char T7[] =
    "\n\n\n\t\t    jooh ja se fleimiki oli tarmin tekem\x84 ett\x84 terve vaan\n";
inline constexpr char T8[] =
    "\n\n\n\n\n\n\n\n\n\n\t\t    \t\tw\x84h\x84 m\x84\x84 oon guru\n\n\n\n\n\n\n\n\n";

template <std::size_t N>
constexpr std::size_t bytes(const char (&)[N]) {
  return N - 1;
}

static_assert(bytes(T1) == 40 && bytes(T2) == 23 && bytes(T3) == 74);
static_assert(bytes(T4) == 53 && bytes(T5) == 58 && bytes(T6) == 57);
static_assert(bytes(T7) == 63 && bytes(T8) == 44);

}  // namespace intro::texts
