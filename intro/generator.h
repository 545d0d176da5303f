#pragma once
// The run-time's pseudo-random generator: one 32-bit state for the whole run, starting at 1
// and never reseeded, so every run draws the same numbers.

#include <cstdint>

namespace intro {

// state <- state * 22695477 + 1 (mod 2^32); returns bits 16-30 of the new state, 0..32767.
int rand();

// 0..n-1, as (rand() * n) / 32768 in 32-bit signed arithmetic.
int random(int n);

// How many numbers have been drawn since start-up; for diagnostics, the intro never asks.
std::uint64_t draws();

}  // namespace intro
