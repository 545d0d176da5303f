/*
 * Runs a terminal emulator in a Node.js child and talks to it over two pipes: commands go down
 * one, JSON lines come back on the other. Terminal output is fed in as length-prefixed blocks, and
 * a screen request brings back the cells, which are unpacked into a grid for the VGA checks to
 * read. Answers meant for the pty share the return pipe with the screens, so whichever call takes
 * a line stores the answers it meets until they are collected. A child that has died or stalled
 * shows up as no screen.
 */
#include "support/xterm_js.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The one code point of a cell's characters; a space for an empty cell, U+FFFD for more than
// one code point (a combining mark: never what a VGA cell shows) or broken UTF-8.
char32_t glyph_of(const std::string& text) {
  if (text.empty()) return U' ';
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() != length) return U'\uFFFD';
  if (length == 1) return lead;
  // The lead byte keeps its low bits and each later byte adds six. For the bytes C3 A9 the length
  // is 2 and the mask 0x1F, so the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return code;
}

// A string is taken as it stands, because dump() would put quotes round it; the boolean true
// becomes "true".
std::string as_text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

XtermScreen parse_screen(const nlohmann::json& json) {
  XtermScreen screen;
  screen.buffer = json.at("buffer").get<std::string>();
  screen.cursor_row = json.at("cursor").at("row").get<int>();
  screen.cursor_column = json.at("cursor").at("column").get<int>();
  screen.lines_scrolled = json.at("baseY").get<int>();
  for (const auto& [name, value] : json.at("modes").items()) screen.modes[name] = as_text(value);
  const std::string cells = json.at("cells").get<std::string>();
  // The bound is <= so that the last record, with no newline after it, ends the loop cleanly: end
  // is then cells.size() and start moves one past it.
  for (std::size_t start = 0; start <= cells.size();) {
    const std::size_t end = std::min(cells.find('\n', start), cells.size());
    // width|foreground|background|attributes|characters
    std::string_view record(cells.data() + start, end - start);
    std::string_view fields[4];
    for (std::string_view& field : fields) {
      // The characters are whatever is left after four bars, so a cell showing a bar itself
      // survives: "1|a|b|||" leaves "|" as the text.
      const std::size_t bar = std::min(record.find('|'), record.size());
      field = record.substr(0, bar);
      record.remove_prefix(std::min(bar + 1, record.size()));
    }
    XtermCell parsed;
    parsed.width = fields[0] == "1" ? 1 : fields[0] == "2" ? 2 : fields[0] == "0" ? 0 : -1;
    parsed.look.foreground = fields[1];
    parsed.look.background = fields[2];
    parsed.attributes = fields[3];
    parsed.look.underline = fields[3].find("Underline") != std::string_view::npos;
    parsed.look.glyph = glyph_of(std::string(record));
    screen.cells.push_back(std::move(parsed));
    start = end + 1;
  }
  return screen;
}

}  // namespace

const XtermCell& XtermScreen::at(int row, int column) const {
  static const XtermCell missing{{U'\uFFFD', "missing", "missing", false}, 1, ""};
  // Row 2, column 5 is index 165. A negative index turns into a huge unsigned one, so it gets the
  // missing cell just as one past the end does.
  const auto index = static_cast<std::size_t>(row * 80 + column);
  return index < cells.size() ? cells[index] : missing;
}

CellReader XtermScreen::reader() const {
  // The reader holds a pointer to this screen, not a copy, so the screen must outlive it and stay
  // where it is.
  return [this](int row, int column) { return at(row, column).look; };
}

XtermJs::XtermJs(const std::string& node, const std::string& host_script,
                 const std::string& modules, bool unicode11) {
  int to_host[2];
  int from_host[2];
  // Close-on-exec keeps these descriptors out of the host; dup2 clears the flag on the copies it
  // makes as 0 and 1.
  if (::pipe2(to_host, O_CLOEXEC) != 0 || ::pipe2(from_host, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string errors = scratch_.file("stderr");
  std::vector<std::string> env_text = {"NODE_PATH=" + modules};
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "NODE_PATH=", 10) != 0) env_text.emplace_back(*entry);
  }
  std::vector<std::string> arg_text = {node, host_script};
  if (unicode11) arg_text.emplace_back("--unicode11");
  // The pointers are taken only once both string lists are complete, as growing a list would move
  // its strings. All of this happens before the fork, which leaves the child nothing but system
  // calls to make.
  std::vector<char*> argv;
  std::vector<char*> env;
  for (auto& arg : arg_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& text : env_text) env.push_back(text.data());
  env.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_host[0], 0);
    ::dup2(from_host[1], 1);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(to_host[0]);
  ::close(from_host[1]);
  to_host_ = to_host[1];
  // Only the parent's ends become non-blocking. The host's ends are separate open files and keep
  // blocking as usual.
  from_host_ = from_host[0];
  ::fcntl(to_host_, F_SETFL, ::fcntl(to_host_, F_GETFL) | O_NONBLOCK);
  ::fcntl(from_host_, F_SETFL, ::fcntl(from_host_, F_GETFL) | O_NONBLOCK);
  // A host that has gone must fail the test, not end it.
  ::signal(SIGPIPE, SIG_IGN);
}

XtermJs::~XtermJs() {
  if (to_host_ >= 0) ::close(to_host_);
  if (from_host_ >= 0) ::close(from_host_);
  // Without this test a pid_ of -1 would make kill() signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Node.js quotes the line a script failed at, and xterm.js is minified into one long line: the
// last lines only, each cut short.
std::string XtermJs::error_output() const {
  std::istringstream text(read_file(scratch_.file("stderr")));
  std::deque<std::string> last;
  for (std::string line; std::getline(text, line);) {
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    last.push_back(line);
    if (last.size() > 12) last.pop_front();
  }
  std::string shown;
  for (const std::string& line : last) shown += line + "\n";
  return shown.empty() ? "(nothing on its standard error)" : shown;
}

// Waits up to timeout_ms for the first bytes, then reads until the pipe is dry. A timeout counts
// as a host still there; only end of file or a real read error gives false.
bool XtermJs::read_some(int timeout_ms) {
  pollfd ready{from_host_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from_host_, buffer, sizeof buffer);
    if (n > 0) {
      from_host_text_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
  }
}

// Hands out whole lines only: a line whose newline has not arrived stays in the buffer until a
// later read completes it.
std::optional<std::string> XtermJs::next_line() {
  const std::size_t end = from_host_text_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = from_host_text_.substr(0, end);
  from_host_text_.erase(0, end + 1);
  return line;
}

// Writes everything, reading what the host says meanwhile, so neither waits on the other.
void XtermJs::send(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready[2] = {{to_host_, POLLOUT, 0}, {from_host_, POLLIN, 0}};
    if (::poll(ready, 2, 1000) < 0 && errno != EINTR) return;
    if ((ready[1].revents & POLLIN) != 0 && !read_some(0)) return;
    // The host has closed its input. The rest is dropped without an error, and the failure
    // surfaces when screen() gets no reply.
    if ((ready[0].revents & (POLLERR | POLLHUP)) != 0) return;
    if ((ready[0].revents & POLLOUT) == 0) continue;
    const ssize_t n = ::write(to_host_, bytes.data(), bytes.size());
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void XtermJs::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  // The byte count lets the data hold newlines of its own: five bytes go out as "W 5", a newline,
  // then the five bytes.
  send("W " + std::to_string(bytes.size()) + "\n");
  send(bytes);
}

std::string XtermJs::take_answers() {
  read_some(0);
  while (const auto line = next_line()) {
    // With exceptions off, broken JSON gives a discarded value in which contains() finds nothing,
    // so such a line is skipped.
    const nlohmann::json message = nlohmann::json::parse(*line, nullptr, false);
    if (message.contains("answer")) answers_ += message["answer"].get<std::string>();
  }
  return std::exchange(answers_, {});
}

std::optional<XtermScreen> XtermJs::screen(std::chrono::milliseconds patience) {
  send("S\n");
  const auto end = Clock::now() + patience;
  while (Clock::now() < end) {
    while (const auto line = next_line()) {
      const nlohmann::json message = nlohmann::json::parse(*line, nullptr, false);
      // Answers that come ahead of the screen are kept for the next take_answers().
      if (message.contains("answer")) answers_ += message["answer"].get<std::string>();
      if (message.contains("screen")) return parse_screen(message["screen"]);
    }
    if (!read_some(50)) break;
  }
  return std::nullopt;
}

}  // namespace testing_support
