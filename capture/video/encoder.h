#pragma once
// A video of VGA pictures through FFmpeg's libraries, one frame per refresh of the text mode:
//   .mkv   FFV1 in Matroska, RGB, lossless: every frame decodes to the picture exactly
//   .mp4   H.264 (libx264), 4:2:0, which every browser and video site plays
//   .webm  VP9 (libvpx), 4:2:0
// Pictures are scaled with nearest-neighbour pixels and encoded as they come, so memory stays
// the same however long the video. A frame equal to the one before is not converted again.

#include <cstdint>
#include <memory>

#include "capture/atomic_file.h"
#include "capture/files.h"
#include "capture/png.h"
#include "capture/video/levels.h"
#include "capture/video/timing.h"
#include "console/vga/raster.h"

struct AVFrame;
struct AVPacket;

namespace capture {

struct VideoSettings {
  Format format = Format::mkv;  // mkv, mp4 or webm
  PngLayout layout;             // size, as for a PNG
  int quality = default_video_quality;
  FrameRate rate = refresh_rate;
};

// The size a format takes when neither --scale nor --aspect is given: 720x400 with a 4:3
// display aspect stored for the lossless file; 1440x1080 for the subsampled ones, since 4:2:0
// at 720x400 smears the one-pixel strokes of the glyphs.
constexpr PngLayout default_video_layout(Format format) {
  return format == Format::mkv ? PngLayout{1, false} : PngLayout{2, true};
}

class VideoEncoder {
 public:
  // Writes to `file`, which must outlive the encoder; any failure is recorded there.
  VideoEncoder(AtomicFile& file, const VideoSettings& settings);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Appends the next frame.
  void add(const console::vga::Picture& picture);
  // Appends the last frame once more.
  void repeat();
  // Flushes the encoder and ends the container; the file is then ready to commit.
  void finish();

  std::uint64_t frames() const { return frames_; }

 private:
  struct Av;
  bool ready() const;
  bool send(AVFrame* frame);  // nullptr: flush
  bool drain();
  bool mux(AVPacket* packet);
  bool write(const char* what, int error);
  void fail_chunks();

  AtomicFile& file_;
  std::unique_ptr<Av> av_;
  std::uint64_t frames_ = 0;
};

}  // namespace capture
