#include "capture/cast/cast.h"

#include <cinttypes>
#include <cstdio>

#include "console/terminal/tty.h"
#include "console/vga/palette.h"
#include "console/vga/timing.h"

namespace capture {

namespace {

constexpr std::size_t write_block = 1 << 16;

// Seconds with six decimals: the exact microsecond.
std::string seconds(std::uint64_t time_us) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, time_us / 1'000'000,
                time_us % 1'000'000);
  return text;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;  // UTF-8 as it is
    }
  }
  out += '"';
}

std::string hex(console::vga::Rgb rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.r, rgb.g, rgb.b);
  return text;
}

// The VGA colour that a terminal's ANSI colour n (0-15) shows: the two orders swap red and
// blue, and 8-15 are the bright ones in both.
std::uint8_t vga_of_ansi(std::uint8_t ansi) {
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    if (console::terminal::ansi_of_vga(vga) == (ansi & 7) && (vga & 8) == (ansi & 8)) return vga;
  }
  return 0;
}

}  // namespace

std::string cast_header(const CastSettings& settings) {
  // The theme: light grey on black, the PC's usual text, and the 16 colours in the order a
  // terminal numbers them, each the VGA's own.
  std::string palette;
  for (std::uint8_t ansi = 0; ansi < 16; ++ansi) {
    palette += (ansi == 0 ? "" : ":") + hex(console::vga::palette[vga_of_ansi(ansi)]);
  }
  std::string out = "{\"version\": 2, \"width\": " + std::to_string(console::columns) +
                    ", \"height\": " + std::to_string(console::rows) +
                    ", \"duration\": " + seconds(settings.end_us + hold_after_point_us) +
                    ", \"title\": ";
  append_json_string(out, settings.title);
  out += ", \"theme\": {\"fg\": \"" + hex(console::vga::palette[7]) + "\", \"bg\": \"" +
         hex(console::vga::palette[0]) + "\", \"palette\": \"" + palette + "\"}}";
  return out;
}

std::string cast_event(std::uint64_t time_us, std::string_view data) {
  std::string out = "[" + seconds(time_us) + ", \"o\", ";
  append_json_string(out, data);
  out += ']';
  return out;
}

CastRecorder::CastRecorder(std::string path, const CastSettings& settings)
    : file_(std::move(path)), encoder_(settings.mode) {
  pending_ = cast_header(settings) + '\n';
}

CastRecorder::~CastRecorder() = default;

Watcher CastRecorder::watcher() {
  return [this](const console::headless::Moment& moment, const console::Screen& screen) {
    see(screen, moment.time_us);
  };
}

// A moment's screen is on show from its time on: the refreshes that began before it show the
// screen of the moment before.
void CastRecorder::see(const console::Screen& screen, std::uint64_t time_us) {
  record_before(time_us);
  memory_ = screen.memory();
  cursor_ = screen.cursor();
}

// The terminal presenter draws at every refresh, in that refresh's blink phase, and writes
// nothing when nothing changed.
void CastRecorder::record_before(std::uint64_t time_us) {
  for (const std::uint64_t end = console::vga::refreshes_before(time_us);
       next_refresh_ < end && file_.ok(); ++next_refresh_) {
    frame_.clear();
    if (next_refresh_ == 0) frame_ = console::terminal::enter_sequence();
    encoder_.encode(memory_, cursor_, console::vga::blink_phase(next_refresh_), frame_);
    if (!frame_.empty()) emit(console::vga::refresh_start_us(next_refresh_), frame_);
  }
}

void CastRecorder::emit(std::uint64_t time_us, std::string_view data) {
  pending_ += cast_event(time_us, data);
  pending_ += '\n';
  if (pending_.size() >= write_block) flush();
}

void CastRecorder::flush() {
  if (file_.ok()) file_.write(pending_);
  pending_.clear();
}

std::string CastRecorder::finish(std::uint64_t end_us) {
  record_before(end_us);
  // As osmer leaves the terminal: the last screen, then its modes restored and the cursor
  // shown where the text left it.
  frame_.clear();
  if (next_refresh_ == 0) frame_ = console::terminal::enter_sequence();
  encoder_.encode_last(memory_, cursor_, frame_);
  frame_ += console::terminal::restore_sequence(cursor_.row, cursor_.column);
  emit(end_us, frame_);
  emit(end_us + hold_after_point_us, "");
  flush();
  file_.commit();
  return file_.error();
}

}  // namespace capture
