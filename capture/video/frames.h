#pragma once
// The pieces of a video encoder that every thread of it needs: an encoder opened with the
// format's settings, and VGA pictures made into frames for it.

#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "capture/video/encoder.h"
#include "capture/video/resources.h"
#include "capture/video/timing.h"
#include "console/vga/raster.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace capture {

// The encoder of a video format, by FFmpeg's name ("libx264"), and the muxer's ("mp4").
const char* encoder_name(Format format);
const char* muxer_name(Format format);

// A frame rate as FFmpeg keeps it (the command line keeps both parts within int), and its
// inverse, the time base of one tick a frame.
inline AVRational frame_rate(FrameRate rate) {
  return {static_cast<int>(rate.num), static_cast<int>(rate.den)};
}
inline AVRational frame_period(FrameRate rate) {
  return {static_cast<int>(rate.den), static_cast<int>(rate.num)};
}

// Opens `encoder` for the settings at the video's size; nullptr, and `error` set, on failure.
// key_interval: frames from one key frame to the next.
// plan: its threads and look-ahead.
AVCodecContext* open_video_encoder(const AVCodec* encoder, const VideoSettings& settings,
                                   const EncoderPlan& plan, bool global_header, int key_interval,
                                   std::string& error);

// Makes pictures into frames at the video's size, with nearest-neighbour pixels: RGB for the
// lossless format, 4:2:0 BT.709 studio range for the others.
class VideoFrames {
 public:
  VideoFrames() = default;
  ~VideoFrames();
  VideoFrames(const VideoFrames&) = delete;
  VideoFrames& operator=(const VideoFrames&) = delete;

  // False if out of memory.
  bool open(const VideoSettings& settings);
  // The frame of a picture (nullptr if out of memory); valid until the next call.
  AVFrame* make(const console::vga::Picture& picture);
  // The last frame made, to send again.
  AVFrame* last() const { return yuv_ != nullptr ? yuv_ : rgb_; }

 private:
  AVFrame* rgb_ = nullptr;
  AVFrame* yuv_ = nullptr;
  SwsContext* to_yuv_ = nullptr;
  std::vector<int> source_x_;  // the picture's pixel for each output column
  std::vector<int> source_y_;  // and row
};

}  // namespace capture
