#include "capture/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/vga/cp437.h"

namespace capture {

std::optional<Format> format_of(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string ending(path.substr(dot + 1));
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ending == "bin") return Format::bin;
  if (ending == "txt") return Format::txt;
  if (ending == "png") return Format::png;
  if (ending == "gif") return Format::gif;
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
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

namespace {

std::string failure(const std::string& path) {
  return "cannot write '" + path + "': " + std::strerror(errno);
}

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string write_file(const std::string& path, std::string_view bytes) {
  std::string temp_name = path + ".tmp-XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure(path);

  bool ok = ::fchmod(fd, creation_mode()) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.data(), path.c_str()) == 0;
  if (ok) return {};

  std::string error = failure(path);
  ::unlink(temp.data());
  return error;
}

}  // namespace capture
