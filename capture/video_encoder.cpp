#include "capture/video_encoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "capture/nearest.h"
#include "capture/video_timing.h"
#include "console/vga/palette.h"

namespace capture {

namespace {

using console::vga::picture_height;
using console::vga::picture_width;

// One tick of the time base is one refresh.
constexpr AVRational refresh_period{video_rate_den, video_rate_num};
constexpr AVRational refresh_rate{video_rate_num, video_rate_den};
// 720x400 fills a 4:3 screen, so its pixels are 20/27 as wide as they are tall.
constexpr AVRational vga_pixel_aspect{20, 27};
constexpr AVRational square_pixels{1, 1};
// A key frame every 4 seconds or so, so players can seek in a lossy file.
constexpr int lossy_key_interval = 280;
constexpr int io_buffer_size = 1 << 16;

struct Codec {
  const char* muxer;
  const char* encoder;
  AVPixelFormat pixels;
};

Codec codec_for(Format format) {
  switch (format) {
    case Format::mp4:
      return {"mp4", "libx264", AV_PIX_FMT_YUV420P};
    case Format::webm:
      return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P};
    default:
      return {"matroska", "ffv1", AV_PIX_FMT_BGR0};
  }
}

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// libavformat writes through these, so the bytes go to the AtomicFile's temporary file.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_to_file(void* opaque, const std::uint8_t* bytes, int size) {
#else
int write_to_file(void* opaque, std::uint8_t* bytes, int size) {
#endif
  auto* file = static_cast<AtomicFile*>(opaque);
  const std::string_view data(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  return file->write(data) ? size : AVERROR(EIO);
}

// The MP4 and Matroska muxers go back to fill in sizes and the index once the frames are in.
std::int64_t seek_in_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<AtomicFile*>(opaque)->fd();
  if (fd < 0) return AVERROR(EIO);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return AVERROR(errno);
    return status.st_size;
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  return at < 0 ? AVERROR(errno) : at;
}

// The lossy formats' --quality, 0..100, as the encoders' constant-quality numbers (lower is
// better): x264's CRF 51..0 and VP9's 63..0.
double x264_crf(int quality) {
  return 51.0 * (max_video_quality - quality) / max_video_quality;
}
int vp9_crf(int quality) {
  return static_cast<int>(std::lround(63.0 * (max_video_quality - quality) / max_video_quality));
}

}  // namespace

struct VideoEncoder::Av {
  bool lossless = false;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* to_yuv = nullptr;
  AVFrame* rgb = nullptr;      // the picture at the output size
  AVFrame* yuv = nullptr;      // and as 4:2:0, for the lossy formats
  AVPacket* packet = nullptr;  // what the encoder gives
  AVPacket* last = nullptr;    // the lossless format's last frame, to repeat it unchanged
  bool started = false;        // the container's header is written
  std::vector<int> source_x;   // the picture's pixel for each output column
  std::vector<int> source_y;   // and row

  ~Av() {
    sws_freeContext(to_yuv);
    av_frame_free(&rgb);
    av_frame_free(&yuv);
    av_packet_free(&packet);
    av_packet_free(&last);
    avcodec_free_context(&codec);
    avformat_free_context(format);  // custom I/O: our context is left to us
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

VideoEncoder::VideoEncoder(AtomicFile& file, const VideoSettings& settings)
    : file_(file), av_(std::make_unique<Av>()) {
  if (!file_.ok()) return;
  // Failures reach the user as one line of ours; the libraries' own chatter would bury it.
  av_log_set_level(AV_LOG_QUIET);
  const Codec codec = codec_for(settings.format);
  Av& av = *av_;
  av.lossless = settings.format == Format::mkv;
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
  if (encoder == nullptr) {
    file_.fail(std::string("this FFmpeg has no ") + codec.encoder + " encoder");
    return;
  }
  int error = avformat_alloc_output_context2(&av.format, nullptr, codec.muxer, nullptr);
  auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
  if (buffer != nullptr) {
    av.io = avio_alloc_context(buffer, io_buffer_size, 1, &file_, nullptr, write_to_file,
                               seek_in_file);
    if (av.io == nullptr) av_free(buffer);
  }
  if (error < 0 || av.io == nullptr) {
    file_.fail("cannot set up the " + std::string(codec.muxer) + " container");
    return;
  }
  av.format->pb = av.io;
  // Bit-exact: no random identifiers or dates, so the same capture makes the same file.
  av.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

  const int width = png_width(settings.layout);
  const int height = png_height(settings.layout);
  av.stream = avformat_new_stream(av.format, nullptr);
  av.codec = avcodec_alloc_context3(encoder);
  if (av.stream == nullptr || av.codec == nullptr) {
    file_.fail("out of memory");
    return;
  }
  AVCodecContext& c = *av.codec;
  c.width = width;
  c.height = height;
  c.pix_fmt = codec.pixels;
  c.time_base = refresh_period;
  c.framerate = refresh_rate;
  c.sample_aspect_ratio = settings.layout.aspect ? square_pixels : vga_pixel_aspect;
  c.thread_count = 0;  // as many as the machine has
  if ((av.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVDictionary* options = nullptr;
  if (av.lossless) {
    // Every frame a key frame, so a repeated frame can be written as the same packet again;
    // level 3 for slice threads and a checksum on every slice.
    c.gop_size = 1;
    av_dict_set(&options, "level", "3", 0);
    av_dict_set(&options, "slicecrc", "1", 0);
    av_dict_set(&options, "slices", "12", 0);
  } else {
    // The RGB of the VGA as BT.709 studio range, stated in the stream so players agree.
    c.color_range = AVCOL_RANGE_MPEG;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.gop_size = lossy_key_interval;
    if (settings.format == Format::mp4) {
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set(&options, "crf", std::to_string(x264_crf(settings.quality)).c_str(), 0);
    } else {
      c.bit_rate = 0;  // constant quality
      av_dict_set(&options, "crf", std::to_string(vp9_crf(settings.quality)).c_str(), 0);
      av_dict_set(&options, "deadline", "realtime", 0);
      av_dict_set(&options, "cpu-used", "8", 0);
      av_dict_set(&options, "row-mt", "1", 0);
      av_dict_set(&options, "tile-columns", "2", 0);
    }
  }
  error = avcodec_open2(av.codec, encoder, &options);
  av_dict_free(&options);
  if (error < 0) {
    file_.fail(std::string("cannot start the ") + codec.encoder + " encoder: " + av_error(error));
    return;
  }
  avcodec_parameters_from_context(av.stream->codecpar, av.codec);
  av.stream->time_base = refresh_period;
  av.stream->avg_frame_rate = refresh_rate;
  av.stream->r_frame_rate = refresh_rate;
  av.stream->sample_aspect_ratio = c.sample_aspect_ratio;
  error = avformat_write_header(av.format, nullptr);
  if (error < 0) {
    file_.fail("cannot start the " + std::string(codec.muxer) + " file: " + av_error(error));
    return;
  }

  av.packet = av_packet_alloc();
  av.last = av_packet_alloc();
  av.rgb = av_frame_alloc();
  if (av.rgb != nullptr) {
    av.rgb->format = AV_PIX_FMT_BGR0;
    av.rgb->width = width;
    av.rgb->height = height;
    error = av_frame_get_buffer(av.rgb, 0);
  }
  if (!av.lossless) {
    av.yuv = av_frame_alloc();
    if (av.yuv != nullptr) {
      av.yuv->format = AV_PIX_FMT_YUV420P;
      av.yuv->width = width;
      av.yuv->height = height;
      av.yuv->color_range = c.color_range;
      av.yuv->color_primaries = c.color_primaries;
      av.yuv->color_trc = c.color_trc;
      av.yuv->colorspace = c.colorspace;
      if (error >= 0) error = av_frame_get_buffer(av.yuv, 0);
    }
    // Same size: only the colours change, and each 2x2 block's chroma is their mean.
    av.to_yuv = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (av.to_yuv != nullptr) {
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(av.to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
  }
  if (av.packet == nullptr || av.last == nullptr || av.rgb == nullptr || error < 0 ||
      (!av.lossless && (av.yuv == nullptr || av.to_yuv == nullptr))) {
    file_.fail("out of memory");
    return;
  }
  for (int x = 0; x < width; ++x) av.source_x.push_back(nearest_source(x, width, picture_width));
  for (int y = 0; y < height; ++y) {
    av.source_y.push_back(nearest_source(y, height, picture_height));
  }
  av.started = true;
}

VideoEncoder::~VideoEncoder() = default;

// Records an FFmpeg error in the file; true if there was none.
bool VideoEncoder::write(const char* what, int error) {
  if (error >= 0) return true;
  file_.fail(std::string(what) + ": " + av_error(error));
  return false;
}

// Hands everything the encoder has ready to the muxer.
bool VideoEncoder::drain() {
  Av& av = *av_;
  for (;;) {
    int error = avcodec_receive_packet(av.codec, av.packet);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
    if (error >= 0 && av.lossless) {
      av_packet_unref(av.last);
      error = av_packet_ref(av.last, av.packet);
    }
    if (error >= 0) {
      av.packet->stream_index = av.stream->index;
      if (av.packet->duration == 0) av.packet->duration = 1;
      av_packet_rescale_ts(av.packet, av.codec->time_base, av.stream->time_base);
      error = av_interleaved_write_frame(av.format, av.packet);
    }
    if (!write("the video could not be encoded", error)) return false;
  }
}

bool VideoEncoder::send(AVFrame* frame) {
  return write("the video could not be encoded", avcodec_send_frame(av_->codec, frame)) && drain();
}

void VideoEncoder::add(const console::vga::Picture& picture) {
  if (!av_->started || !file_.ok()) return;
  Av& av = *av_;
  if (av_frame_make_writable(av.rgb) < 0) {
    file_.fail("out of memory");
    return;
  }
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
  const std::size_t row_bytes = av.source_x.size() * 4;
  for (std::size_t y = 0; y < av.source_y.size(); ++y) {
    std::uint8_t* out = av.rgb->data[0] + static_cast<std::ptrdiff_t>(y) * av.rgb->linesize[0];
    if (y > 0 && av.source_y[y] == av.source_y[y - 1]) {
      std::memcpy(out, out - av.rgb->linesize[0], row_bytes);
      continue;
    }
    const std::uint8_t* source =
        picture.data() + static_cast<std::ptrdiff_t>(av.source_y[y]) * picture_width;
    for (const int x : av.source_x) {
      std::memcpy(out, colours[source[x] & 0x0F], 4);
      out += 4;
    }
  }
  AVFrame* frame = av.rgb;
  if (!av.lossless) {
    if (av_frame_make_writable(av.yuv) < 0) {
      file_.fail("out of memory");
      return;
    }
    sws_scale(av.to_yuv, av.rgb->data, av.rgb->linesize, 0, av.rgb->height, av.yuv->data,
              av.yuv->linesize);
    frame = av.yuv;
  }
  frame->pts = static_cast<std::int64_t>(frames_);
  if (send(frame)) ++frames_;
}

void VideoEncoder::repeat() {
  if (!av_->started || !file_.ok() || frames_ == 0) return;
  Av& av = *av_;
  if (!av.lossless) {
    // The encoder codes an unchanged frame in a few bytes; it only needs its time.
    av.yuv->pts = static_cast<std::int64_t>(frames_);
    if (send(av.yuv)) ++frames_;
    return;
  }
  // Every lossless frame stands alone, so the last one's bytes serve again at the next time.
  if (av.last->size == 0) {  // the encoder has not given it yet: encode it again
    av.rgb->pts = static_cast<std::int64_t>(frames_);
    if (send(av.rgb)) ++frames_;
    return;
  }
  int error = av_packet_ref(av.packet, av.last);
  if (error >= 0) {
    av.packet->pts = av.packet->dts = static_cast<std::int64_t>(frames_);
    av.packet->duration = 1;
    av.packet->stream_index = av.stream->index;
    av_packet_rescale_ts(av.packet, av.codec->time_base, av.stream->time_base);
    error = av_interleaved_write_frame(av.format, av.packet);
  }
  if (write("the video could not be encoded", error)) ++frames_;
}

void VideoEncoder::finish() {
  if (!av_->started || !file_.ok()) return;
  Av& av = *av_;
  if (!send(nullptr)) return;
  const int error = av_write_trailer(av.format);
  write("the video could not be finished", error < 0 ? error : av.io->error);
}

}  // namespace capture
