#pragma once
// The named moments of the show that a capture can stop at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace capture {

struct Point {
  enum class Kind {
    start,    // after the first clear
    wave,     // right after wave n returns, before its pause (n = 1..6)
    credits,  // after the third credit line, as the hold begins
    fire,     // after fire frame n has been shown (0: kindled, no frame yet)
    end,      // after the program has ended, the key waiting at the test after frame n
  };
  Kind kind = Kind::start;
  std::uint32_t n = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

inline constexpr std::string_view point_forms =
    "start, wave:K (K = 1..6), credits, fire:N, end or end:N";

std::optional<Point> parse_point(std::string_view text);

// For a fire:N or end:N whose N is too large to count: "N is at most 4294967295". Empty for
// any other text.
std::string count_too_large(std::string_view text);

// The canonical spelling, which parse_point reads back.
std::string to_string(const Point& point);

}  // namespace capture
