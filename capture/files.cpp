/*
 * Maps a file name to the format its ending asks for, turns screen memory into plain text, and
 * writes finished bytes through an AtomicFile.
 */
#include "capture/files.h"

#include <algorithm>
#include <cctype>

#include "capture/atomic_file.h"
#include "console/vga/cp437.h"

namespace capture {

std::optional<Format> format_of(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "shots.d/out" has no ending.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string ending(path.substr(dot + 1));
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ending == "bin") return Format::bin;
  if (ending == "txt") return Format::txt;
  if (ending == "png") return Format::png;
  if (ending == "gif") return Format::gif;
  if (ending == "mkv") return Format::mkv;
  if (ending == "mp4") return Format::mp4;
  if (ending == "webm") return Format::webm;
  if (ending == "cast") return Format::cast;
  return std::nullopt;
}

std::string screen_text(const console::Memory& memory) {
  std::string out;
  for (int row = 0; row < console::rows; ++row) {
    std::string line;
    for (int column = 0; column < console::columns; ++column) {
      const std::uint8_t code = memory[console::cell_offset(row, column)];
      console::vga::append_utf8(line, console::vga::cp437_to_unicode(code));
    }
    // On a row of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
    // goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

std::string write_file(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  // A failure in any step is read from error() afterwards.
  file.commit();
  return file.error();
}

}  // namespace capture
