#pragma once
// What to tell the user when FFmpeg or an encoder fails. Memory that runs out is said so: in
// so many words when the library says ENOMEM, and also when an encoder library gives no reason
// of its own (libx264's "generic error", libvpx's "invalid argument" for settings that are
// always valid, or "invalid data" for frames of our own making) while the process runs under a
// limit on its memory (ulimit -v or -d), as those libraries report a failed allocation no better.
// A thread that could not be started (ulimit -u) they report no better either: where the
// encoder's threads cannot all be started, that is said instead.

#include <string>

namespace capture {

// "WHAT: REASON", "out of memory", or "cannot start the encoder's threads: REASON". threads:
// how many the encoder runs at once.
std::string video_failure(const std::string& what, int av_error, int threads = 1);

}  // namespace capture
