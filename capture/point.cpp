/*
 * Converts between the text that names a capture point and its Point value. parse_point tries the
 * bare words first, then splits at the first colon and has parse_count read the rest.
 * count_too_large rereads text of the fire and end forms to tell an overflowing number from other
 * mistakes, and to_string writes the spelling that parse_point accepts.
 */
#include "capture/point.h"

#include <charconv>
#include <limits>

namespace capture {

namespace {

std::optional<std::uint32_t> parse_count(std::string_view digits) {
  std::uint32_t value = 0;
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be digits that fit 32 bits: "12x" stops early and is refused, as is
  // 4294967296.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Point> parse_point(std::string_view text) {
  using Kind = Point::Kind;
  if (text == "start") return Point{Kind::start, 0};
  if (text == "credits") return Point{Kind::credits, 0};
  if (text == "end") return Point{Kind::end, 0};

  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  const auto n = parse_count(text.substr(colon + 1));
  if (!n) return std::nullopt;
  if (name == "wave" && *n >= 1 && *n <= 6) return Point{Kind::wave, *n};
  if (name == "fire") return Point{Kind::fire, *n};
  // "end:0" gives the same Point as "end", so to_string writes it back without the number.
  if (name == "end") return Point{Kind::end, *n};
  return std::nullopt;
}

std::string count_too_large(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view name = text.substr(0, colon);
  const std::string_view digits = text.substr(colon + 1);
  if ((name != "fire" && name != "end") || digits.empty()) return {};
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // On overflow from_chars still moves past all the digits, so "fire:4294967296" gets the message
  // while "fire:4294967296x" does not.
  if (error != std::errc::result_out_of_range || end != digits.data() + digits.size()) return {};
  return "N is at most " + std::to_string(std::numeric_limits<std::uint32_t>::max());
}

std::string to_string(const Point& point) {
  switch (point.kind) {
    case Point::Kind::start:
      return "start";
    case Point::Kind::wave:
      return "wave:" + std::to_string(point.n);
    case Point::Kind::credits:
      return "credits";
    case Point::Kind::fire:
      return "fire:" + std::to_string(point.n);
    case Point::Kind::end:
      return point.n == 0 ? "end" : "end:" + std::to_string(point.n);
  }
  return {};
}

}  // namespace capture
