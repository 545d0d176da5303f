/*
 * Turns an FFmpeg error code into a message for the user, and for codes that explain little looks
 * at the process itself for a cause. The checks run from cheap to costly: the code, the memory
 * limits, then a trial start of threads. The first to find a cause decides the message, and
 * FFmpeg's own text is the fallback.
 */
#include "capture/video/failure.h"

#include <sys/resource.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

namespace capture {

namespace {

bool memory_limited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    // The soft limit is the one enforced, so it counts even when the hard limit is infinite.
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

// Whether `count` threads can be running at once, as the encoder's would be; 0, or why not.
// Each waits for the end of a pipe, which comes once all are started (or one could not be).
int threads_refused(int count) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return 0;  // no telling
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 * 1024);
  std::vector<pthread_t> started;
  int refused = 0;
  for (int i = 0; i < count && refused == 0; ++i) {
    pthread_t thread{};
    refused = ::pthread_create(
        &thread, &attributes,
        [](void* fd) -> void* {
          char byte = 0;
          // Retrying after a signal keeps the thread alive until end of file, so that all of them
          // overlap.
          while (::read(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), &byte, 1) < 0 &&
                 errno == EINTR) {
          }
          return nullptr;
        },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(ends[0])));
    if (refused == 0) started.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
  ::close(ends[1]);
  // Joining before the write end is closed would hang, and the read end stays open until no thread
  // reads it.
  for (const pthread_t thread : started) ::pthread_join(thread, nullptr);
  ::close(ends[0]);
  return refused;
}

}  // namespace

std::string video_failure(const std::string& what, int av_error, int threads) {
  if (av_error == AVERROR(ENOMEM)) return "out of memory";
  const bool no_reason = av_error == AVERROR_EXTERNAL || av_error == AVERROR(EINVAL) ||
                         av_error == AVERROR_INVALIDDATA || av_error == AVERROR_UNKNOWN ||
                         av_error == AVERROR_BUG;
  if (no_reason && memory_limited()) return "out of memory (under a limit on its memory)";
  if (no_reason) {
    // A count of 0 starts nothing and so reports no refusal.
    if (const int refused = threads_refused(threads); refused != 0) {
      return "cannot start the encoder's threads: " + std::string(std::strerror(refused));
    }
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(av_error, text, sizeof text);
  return what + ": " + text;
}

}  // namespace capture
