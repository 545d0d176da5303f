#pragma once
// An encoder that has no threads of its own beyond a few tiles (libvpx's VP9 at 1440x1080
// uses four) cannot keep up with 70 frames a second of the fire. So the frames are cut into
// runs of a fixed length, each starting with a key frame, and a few runs are encoded at once,
// each by its own encoder on its own thread; their packets are handed on in order. Memory
// stays bounded: a run's pictures and packets are let go once it is written.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/video/encoder.h"
#include "capture/video/resources.h"
#include "console/vga/raster.h"

struct AVCodec;
struct AVPacket;

namespace capture {

class ChunkedEncoder {
 public:
  // `write` takes each packet in order (time base: one tick a frame) and returns false to
  // stop; it runs on the caller's thread.
  // plan: the threads of each encoder and how many run at once.
  ChunkedEncoder(const AVCodec* encoder, const VideoSettings& settings, const EncoderPlan& plan,
                 int chunk_frames, std::function<bool(AVPacket*)> write);
  ~ChunkedEncoder();
  ChunkedEncoder(const ChunkedEncoder&) = delete;
  ChunkedEncoder& operator=(const ChunkedEncoder&) = delete;

  // The next frame: a picture, or the last picture again. False once anything has failed.
  bool add(const console::vga::Picture& picture);
  bool repeat();
  // Encodes what is left and writes it all.
  bool finish();

  // What went wrong in an encoder, if anything.
  const std::string& error() const { return error_; }

 private:
  struct Chunk;
  void start_filled();
  bool write_oldest();

  const AVCodec* encoder_;
  VideoSettings settings_;
  EncoderPlan plan_;
  int chunk_frames_;
  unsigned parallel_;
  std::function<bool(AVPacket*)> write_;
  std::unique_ptr<Chunk> filling_;
  std::deque<std::unique_ptr<Chunk>> running_;
  std::unique_ptr<console::vga::Picture> last_;
  std::int64_t frames_ = 0;
  std::string error_;
};

}  // namespace capture
