#pragma once
// The show as an asciicast v2 recording (the format of asciinema's recorder and web player):
// what osmer writes to an 80x50 terminal, refresh by refresh. A header line names the size,
// the title and a theme with the VGA palette; then one output event for each refresh that
// changes what the terminal shows, at that refresh's virtual time to the microsecond, made by
// the terminal presenter's own encoder in the chosen colour mode; at the point the capture
// stops, the screen as osmer leaves it, held for hold_after_point_us by a last, empty event. Events
// are written as the show runs, so memory stays flat.

#include <cstdint>
#include <memory>
#include <string>

#include "capture/atomic_file.h"
#include "capture/show.h"
#include "console/screen.h"
#include "console/terminal/colour.h"
#include "console/terminal/encoder.h"

namespace capture {

struct CastSettings {
  console::terminal::ColourMode mode = console::terminal::ColourMode::truecolor;
  std::string title = "osmer";
  std::uint64_t end_us = 0;  // the point's time, for the header's duration
};

// The header line (without its newline) of a recording with these settings.
std::string cast_header(const CastSettings& settings);

// An output event's line (without its newline): [seconds, "o", data].
std::string cast_event(std::uint64_t time_us, std::string_view data);

class CastRecorder {
 public:
  CastRecorder(std::string path, const CastSettings& settings);
  ~CastRecorder();
  CastRecorder(const CastRecorder&) = delete;
  CastRecorder& operator=(const CastRecorder&) = delete;

  // What went wrong so far (the file could not be opened, say), or empty.
  const std::string& error() const { return file_.error(); }
  // Something worth saying once the file is in place, or empty.
  const std::string& warning() const { return file_.warning(); }

  // The watcher to give capture::run_to.
  Watcher watcher();

  // Ends the recording at end_us with the screen as it stands there, adds the hold and puts
  // the file in place. Returns what went wrong, or an empty string; on failure no file is left.
  std::string finish(std::uint64_t end_us);

 private:
  void see(const console::Screen& screen, std::uint64_t time_us);
  void record_before(std::uint64_t time_us);
  void emit(std::uint64_t time_us, std::string_view data);
  void flush();

  AtomicFile file_;
  console::terminal::Encoder encoder_;
  console::Memory memory_{};
  console::Cursor cursor_{};
  std::uint64_t next_refresh_ = 0;
  std::string frame_;
  std::string pending_;  // lines not yet written
};

}  // namespace capture
