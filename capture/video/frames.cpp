#include "capture/video/frames.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "capture/nearest.h"
#include "capture/video/failure.h"
#include "capture/video/limits.h"
#include "capture/video/timing.h"
#include "console/vga/palette.h"

namespace capture {

namespace {

using console::vga::picture_height;
using console::vga::picture_width;

// 720x400 fills a 4:3 screen, so its pixels are 20/27 as wide as they are tall.
constexpr AVRational vga_pixel_aspect{20, 27};
constexpr AVRational square_pixels{1, 1};

}  // namespace

const char* encoder_name(Format format) {
  if (format == Format::mp4) return "libx264";
  if (format == Format::webm) return "libvpx-vp9";
  return "ffv1";
}

const char* muxer_name(Format format) {
  if (format == Format::mp4) return "mp4";
  if (format == Format::webm) return "webm";
  return "matroska";
}

AVCodecContext* open_video_encoder(const AVCodec* encoder, const VideoSettings& settings,
                                   const EncoderPlan& plan, bool global_header, int key_interval,
                                   std::string& error) {
  AVCodecContext* codec = avcodec_alloc_context3(encoder);
  if (codec == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  AVCodecContext& c = *codec;
  c.width = png_width(settings.layout);
  c.height = png_height(settings.layout);
  // One tick of the time base is one frame.
  c.time_base = frame_period(settings.rate);
  c.framerate = frame_rate(settings.rate);
  c.sample_aspect_ratio = settings.layout.aspect ? square_pixels : vga_pixel_aspect;
  c.gop_size = key_interval;
  c.thread_count = plan.threads;
  if (global_header) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  const StreamLevel level =
      stream_level(settings.format, c.width, c.height, settings.rate, settings.quality);
  if (settings.format == Format::mkv) {
    // Level 3 for slice threads and a checksum on every slice; the range coder makes the
    // file about a third the size of the default Golomb-Rice coding, at the same speed.
    c.pix_fmt = AV_PIX_FMT_BGR0;
    av_dict_set(&options, "level", "3", 0);
    av_dict_set(&options, "coder", "range_def", 0);
    av_dict_set(&options, "slicecrc", "1", 0);
    av_dict_set(&options, "slices", "12", 0);
  } else {
    // The RGB of the VGA as BT.709 studio range, stated in the stream so players agree.
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.color_range = AVCOL_RANGE_MPEG;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    if (settings.format == Format::mp4) {
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set(&options, "profile", "high", 0);
      av_dict_set(&options, "crf", std::to_string(x264_crf(settings.quality)).c_str(), 0);
      av_dict_set(&options, "rc-lookahead", std::to_string(plan.lookahead).c_str(), 0);
      // The level stated, and x264's buffer model (VBV) held to its rate and buffer, which
      // lowers the quality of the few frames that would otherwise overrun it.
      c.level = level.number;
      c.rc_max_rate = static_cast<std::int64_t>(level.max_bitrate);
      c.rc_buffer_size = static_cast<int>(level.buffer_bits);
      // Two B-frames at most in a row, CABAC, and every key frame an IDR that nothing before
      // it refers past (closed GOPs): as video sites ask of an upload, and cheap everywhere.
      c.max_b_frames = 2;
      std::string x264 = "cabac=1:open-gop=0";
      // At a rate of one's own (--fps, for video sites) every GOP is exactly as long.
      if (!(settings.rate == refresh_rate)) {
        x264 += ":min-keyint=" + std::to_string(key_interval) + ":scenecut=0";
      }
      av_dict_set(&options, "x264-params", x264.c_str(), 0);
    } else {
      // Constrained quality: the CRF's, unless that would take more than the rate aimed at,
      // within the level's buffer.
      c.level = level.number;
      c.bit_rate = static_cast<std::int64_t>(level.target_bitrate);
      c.rc_buffer_size = static_cast<int>(level.buffer_bits);
      av_dict_set(&options, "crf", std::to_string(vp9_crf(settings.quality)).c_str(), 0);
      // libvpx's real-time mode, which keeps up with the show, tuned for screen content
      // (sharp-edged glyphs on flat colour: 7% fewer bytes at the same quality) at speed 5:
      // at 8 the same picture took 6% more bytes.
      av_dict_set(&options, "deadline", "realtime", 0);
      av_dict_set(&options, "tune-content", "screen", 0);
      av_dict_set(&options, "cpu-used", "5", 0);
      av_dict_set(&options, "row-mt", "1", 0);
      av_dict_set(&options, "tile-columns", std::to_string(vp9_tile_columns_log2).c_str(), 0);
      av_dict_set(&options, "lag-in-frames", "0", 0);  // no look-ahead: nothing to buffer
    }
  }
  const int opened = avcodec_open2(codec, encoder, &options);
  av_dict_free(&options);
  if (opened < 0) {
    error = video_failure(std::string("cannot start the ") + encoder->name + " encoder", opened,
                          plan.threads);
    avcodec_free_context(&codec);
  }
  return codec;
}

VideoFrames::~VideoFrames() {
  sws_freeContext(to_yuv_);
  av_frame_free(&rgb_);
  av_frame_free(&yuv_);
}

bool VideoFrames::open(const VideoSettings& settings) {
  const int width = png_width(settings.layout);
  const int height = png_height(settings.layout);
  const auto frame = [&](AVPixelFormat pixels) {
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) return f;
    f->format = pixels;
    f->width = width;
    f->height = height;
    if (pixels == AV_PIX_FMT_YUV420P) {
      f->color_range = AVCOL_RANGE_MPEG;
      f->color_primaries = AVCOL_PRI_BT709;
      f->color_trc = AVCOL_TRC_BT709;
      f->colorspace = AVCOL_SPC_BT709;
    }
    if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
    return f;
  };
  rgb_ = frame(AV_PIX_FMT_BGR0);
  if (settings.format != Format::mkv) {
    yuv_ = frame(AV_PIX_FMT_YUV420P);
    // Same size: only the colours change, and each 2x2 block's chroma is their mean.
    to_yuv_ = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (to_yuv_ != nullptr) {
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(to_yuv_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    if (yuv_ == nullptr || to_yuv_ == nullptr) return false;
  }
  for (int x = 0; x < width; ++x) source_x_.push_back(nearest_source(x, width, picture_width));
  for (int y = 0; y < height; ++y) source_y_.push_back(nearest_source(y, height, picture_height));
  return rgb_ != nullptr;
}

AVFrame* VideoFrames::make(const console::vga::Picture& picture) {
  if (av_frame_make_writable(rgb_) < 0) return nullptr;
  // Nearest neighbour: each output row is a source row, each pixel a source pixel, and rows
  // that repeat the one above are copied.
  std::uint8_t colours[16][4];
  for (std::size_t i = 0; i < 16; ++i) {
    const auto& rgb = console::vga::palette[i];
    colours[i][0] = rgb.b;
    colours[i][1] = rgb.g;
    colours[i][2] = rgb.r;
    colours[i][3] = 0;
  }
  const std::size_t row_bytes = source_x_.size() * 4;
  for (std::size_t y = 0; y < source_y_.size(); ++y) {
    std::uint8_t* out = rgb_->data[0] + static_cast<std::ptrdiff_t>(y) * rgb_->linesize[0];
    if (y > 0 && source_y_[y] == source_y_[y - 1]) {
      std::memcpy(out, out - rgb_->linesize[0], row_bytes);
      continue;
    }
    const std::uint8_t* source =
        picture.data() + static_cast<std::ptrdiff_t>(source_y_[y]) * picture_width;
    for (const int x : source_x_) {
      std::memcpy(out, colours[source[x] & 0x0F], 4);
      out += 4;
    }
  }
  if (yuv_ == nullptr) return rgb_;
  if (av_frame_make_writable(yuv_) < 0) return nullptr;
  sws_scale(to_yuv_, rgb_->data, rgb_->linesize, 0, rgb_->height, yuv_->data, yuv_->linesize);
  return yuv_;
}

}  // namespace capture
