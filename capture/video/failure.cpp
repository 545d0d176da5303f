#include "capture/video/failure.h"

#include <sys/resource.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace capture {

namespace {

bool memory_limited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

}  // namespace

std::string video_failure(const std::string& what, int av_error) {
  if (av_error == AVERROR(ENOMEM)) return "out of memory";
  const bool no_reason = av_error == AVERROR_EXTERNAL || av_error == AVERROR(EINVAL) ||
                         av_error == AVERROR_INVALIDDATA || av_error == AVERROR_UNKNOWN ||
                         av_error == AVERROR_BUG;
  if (no_reason && memory_limited()) return "out of memory (under a limit on its memory)";
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(av_error, text, sizeof text);
  return what + ": " + text;
}

}  // namespace capture
