#pragma once
// The files a capture writes, chosen by the file name's ending.

#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace capture {

enum class Format {
  bin,  // the 8000 bytes of screen memory, character then attribute, cell after cell
  txt,  // 50 lines of the characters as UTF-8, trailing spaces removed
  png,
  gif,
  mkv,   // FFV1 video in Matroska, lossless
  mp4,   // H.264 video
  webm,  // VP9 video
  cast,  // asciicast v2: what osmer writes to a terminal, refresh by refresh
};

// The formats that record the show as a video, one frame per refresh.
constexpr bool is_video(Format format) {
  return format == Format::mkv || format == Format::mp4 || format == Format::webm;
}

// By the ending, in any letter case; none for an ending we do not know.
std::optional<Format> format_of(std::string_view path);

std::string screen_text(const console::Memory& memory);

// Writes the whole file under a temporary name beside it, then renames it into place, so a
// failed write leaves no partial file. Returns an empty string, or what went wrong.
std::string write_file(const std::string& path, std::string_view bytes);

}  // namespace capture
