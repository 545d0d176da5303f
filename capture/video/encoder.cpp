#include "capture/video/encoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "capture/video/chunks.h"
#include "capture/video/failure.h"
#include "capture/video/frames.h"
#include "capture/video/timing.h"
#include "capture/video/vp9_level.h"
#include "capture/video/vp9_repeat.h"
#include "capture/video/webm_codec_private.h"

namespace capture {

namespace {

// H.264 at one frame a refresh, the file for browsers and keeping, has a key frame every 4
// seconds or so, often enough to seek and rare enough that the fire keeps most of the level's
// rate for itself (a key frame of the fire costs several times another frame). At a rate of
// one's own (--fps, the recipe for video sites) a closed GOP of half a second, as the sites
// ask: 30 frames at 60 a second, 25 at 50. VP9 has a key frame every 2 s, as each of its runs
// (encoded side by side) starts with one.
constexpr std::uint64_t x264_key_seconds = 4;
constexpr std::uint64_t vp9_run_seconds = 2;

int frames_in(FrameRate rate, std::uint64_t seconds) {
  return static_cast<int>(std::max<std::uint64_t>(1, seconds * rate.num / rate.den));
}

int h264_key_interval(FrameRate rate) {
  if (rate == refresh_rate) return frames_in(rate, x264_key_seconds);
  return static_cast<int>(std::max<std::uint64_t>(1, (rate.num + rate.den) / (2 * rate.den)));
}
constexpr int io_buffer_size = 1 << 16;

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

// For an MP4 that a browser can play while it downloads, the muxer moves its index to the
// front once the frames are in: it reads the file back through a second context, which these
// give it, reading the temporary file with pread.
struct ReadBack {
  int fd = -1;
  std::int64_t at = 0;
};

int read_back(void* opaque, std::uint8_t* bytes, int size) {
  auto& back = *static_cast<ReadBack*>(opaque);
  const ssize_t n = ::pread(back.fd, bytes, static_cast<std::size_t>(size), back.at);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  back.at += n;
  return static_cast<int>(n);
}

std::int64_t seek_back(void* opaque, std::int64_t offset, int whence) {
  auto& back = *static_cast<ReadBack*>(opaque);
  struct stat status {};
  if (::fstat(back.fd, &status) != 0) return AVERROR(errno);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return status.st_size;
    case SEEK_SET:
      back.at = offset;
      break;
    case SEEK_CUR:
      back.at += offset;
      break;
    case SEEK_END:
      back.at = status.st_size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  return back.at;
}

int open_back(AVFormatContext* format, AVIOContext** io, const char*, int flags, AVDictionary**) {
  const int fd = static_cast<AtomicFile*>(format->opaque)->fd();
  if ((flags & AVIO_FLAG_WRITE) != 0 || fd < 0) return AVERROR(EPERM);
  auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
  auto* back = new ReadBack{fd, 0};
  *io = buffer == nullptr
            ? nullptr
            : avio_alloc_context(buffer, io_buffer_size, 0, back, read_back, nullptr, seek_back);
  if (*io == nullptr) {
    av_free(buffer);
    delete back;
    return AVERROR(ENOMEM);
  }
  return 0;
}

int close_back(AVFormatContext*, AVIOContext* io) {
  if (io == nullptr) return 0;
  delete static_cast<ReadBack*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return 0;
}

// libav's log, and x264's and libvpx's through it.
void drop_log_line(void*, int, const char*, std::va_list) {}

}  // namespace

struct VideoEncoder::Av {
  Format format_kind = Format::mkv;
  AVRational period{1, 1};  // of one frame: the packets' time base
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;  // the encoder (for VP9 the one that heads the file)
  AVStream* stream = nullptr;
  VideoFrames frames;
  AVPacket* packet = nullptr;              // what the encoder gives
  AVPacket* last = nullptr;                // the lossless format's last frame, to repeat it
  std::unique_ptr<ChunkedEncoder> vp9;     // VP9's runs, encoded side by side
  std::optional<Vp9LevelMeter> vp9_level;  // what the VP9 stream's frames need
  Vp9Repeats vp9_repeats;                  // the last VP9 frame coded, to show it again
  std::int64_t next_pts = 0;               // of the next packet the file takes
  int stated_level = 0;                    // in the WebM header
  std::int64_t header_bytes = 0;           // the container's header, up to the first frame
  bool started = false;                    // the container's header is written

  ~Av() {
    vp9.reset();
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
  av_log_set_callback(drop_log_line);
  Av& av = *av_;
  av.format_kind = settings.format;
  av.period = frame_period(settings.rate);
  const char* name = encoder_name(settings.format);
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  if (encoder == nullptr) {
    file_.fail(std::string("this FFmpeg has no ") + name + " encoder");
    return;
  }
  const char* muxer = muxer_name(settings.format);
  int error = avformat_alloc_output_context2(&av.format, nullptr, muxer, nullptr);
  if (settings.format == Format::mp4 && !file_.seekable()) {
    file_.fail("an .mp4 needs a file it can go back into to write its index");
    return;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
  if (buffer != nullptr) {
    // Into a pipe, Matroska and WebM are written as a stream that never goes back.
    av.io = avio_alloc_context(buffer, io_buffer_size, 1, &file_, nullptr, write_to_file,
                               file_.seekable() ? seek_in_file : nullptr);
    if (av.io == nullptr) av_free(buffer);
  }
  if (error == AVERROR(ENOMEM) || av.io == nullptr) {
    file_.fail("out of memory");
    return;
  }
  if (error < 0) {
    file_.fail("cannot set up the " + std::string(muxer) + " container");
    return;
  }
  av.format->pb = av.io;
  // Bit-exact: no random identifiers or dates, so the same capture makes the same file.
  av.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

  // Every lossless frame a key frame, so a repeated frame can be written as the same packet.
  const int vp9_run_frames = frames_in(settings.rate, vp9_run_seconds);
  const int key_interval = settings.format == Format::mkv   ? 1
                           : settings.format == Format::mp4 ? h264_key_interval(settings.rate)
                                                            : vp9_run_frames;
  const bool global_header = (av.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  std::string reason;
  const EncoderPlan plan = plan_encoder(settings.format, png_width(settings.layout),
                                        png_height(settings.layout), this_machine());
  av.codec = open_video_encoder(encoder, settings, plan, global_header, key_interval, reason);
  av.stream = avformat_new_stream(av.format, nullptr);
  if (av.codec == nullptr || av.stream == nullptr) {
    file_.fail(reason.empty() ? "out of memory" : reason);
    return;
  }
  avcodec_parameters_from_context(av.stream->codecpar, av.codec);
  if (settings.format == Format::webm) {
    av.stated_level = av.codec->level;
    av.vp9_level.emplace(av.codec->width, av.codec->height, settings.rate,
                         vp9_tile_columns(av.codec->width, vp9_tile_columns_log2));
    if (!state_vp9_level(av.stream->codecpar, av.stated_level)) {
      file_.fail("out of memory");
      return;
    }
  }
  av.stream->time_base = frame_period(settings.rate);
  av.stream->avg_frame_rate = frame_rate(settings.rate);
  av.stream->r_frame_rate = frame_rate(settings.rate);
  av.stream->sample_aspect_ratio = av.codec->sample_aspect_ratio;
  // The only track, so the one players pick (Matroska's FlagDefault, as MP4 has it).
  av.stream->disposition = AV_DISPOSITION_DEFAULT;
  AVDictionary* muxer_options = nullptr;
  if (settings.format == Format::mp4) {
    av.format->opaque = &file_;
    av.format->io_open = open_back;
    av.format->io_close2 = close_back;
    // The index before the frames (fast start). The first frame is presented at time 0
    // without an edit list, which video sites ask an upload not to have: B-frames are
    // decoded before they are shown, so a frame's composition time may come before its
    // decoding time (version 1 of the ctts box, signed offsets), and the first frame is
    // decoded and shown at 0.
    av_dict_set(&muxer_options, "movflags", "+faststart+negative_cts_offsets", 0);
    av_dict_set(&muxer_options, "use_editlist", "0", 0);
  }
  error = avformat_write_header(av.format, &muxer_options);
  av_dict_free(&muxer_options);
  if (error < 0) {
    file_.fail(video_failure("cannot start the " + std::string(muxer) + " file", error));
    return;
  }
  avio_flush(av.io);
  av.header_bytes = avio_tell(av.io);
  av.packet = av_packet_alloc();
  av.last = av_packet_alloc();
  if (av.packet == nullptr || av.last == nullptr || !av.frames.open(settings)) {
    file_.fail("out of memory");
    return;
  }
  // VP9 in runs side by side when the budget holds more than one encoder; else one encoder,
  // whose frames go straight to the file.
  if (settings.format == Format::webm && plan.vp9_runs > 1) {
    avcodec_free_context(&av.codec);  // each run has its own
    av.vp9 = std::make_unique<ChunkedEncoder>(encoder, settings, plan, vp9_run_frames,
                                              [this](AVPacket* packet) { return mux(packet); });
  }
  av.started = true;
}

VideoEncoder::~VideoEncoder() = default;

// Records an FFmpeg error in the file; true if there was none.
bool VideoEncoder::write(const char* what, int error) {
  if (error >= 0) return true;
  file_.fail(video_failure(what, error));
  return false;
}

// Hands a packet, timed in frames, to the container.
bool VideoEncoder::mux(AVPacket* packet) {
  Av& av = *av_;
  packet->stream_index = av.stream->index;
  if (packet->duration == 0) packet->duration = 1;
  if (av.vp9_level) av.vp9_level->add(packet->data, static_cast<std::size_t>(packet->size));
  av.next_pts = packet->pts + 1;
  av_packet_rescale_ts(packet, av.period, av.stream->time_base);
  return write("the video could not be written", av_interleaved_write_frame(av.format, packet));
}

// Hands everything the encoder has ready to the container.
bool VideoEncoder::drain() {
  Av& av = *av_;
  for (;;) {
    int error = avcodec_receive_packet(av.codec, av.packet);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
    if (error >= 0 && av.format_kind == Format::mkv) {
      av_packet_unref(av.last);
      error = av_packet_ref(av.last, av.packet);
    }
    if (error >= 0 && av.format_kind == Format::webm) {
      av.vp9_repeats.coded(av.packet->data, static_cast<std::size_t>(av.packet->size));
    }
    if (!write("the video could not be encoded", error) || !mux(av.packet)) return false;
  }
}

bool VideoEncoder::send(AVFrame* frame) {
  return write("the video could not be encoded", avcodec_send_frame(av_->codec, frame)) && drain();
}

bool VideoEncoder::ready() const {
  return av_->started && file_.ok();
}

void VideoEncoder::fail_chunks() {
  if (file_.ok()) file_.fail(av_->vp9->error());
}

void VideoEncoder::add(const console::vga::Picture& picture) {
  if (!ready()) return;
  Av& av = *av_;
  if (av.vp9) {
    if (av.vp9->add(picture)) {
      ++frames_;
    } else {
      fail_chunks();
    }
    return;
  }
  AVFrame* frame = av.frames.make(picture);
  if (frame == nullptr) {
    file_.fail("out of memory");
    return;
  }
  frame->pts = static_cast<std::int64_t>(frames_);
  if (send(frame)) ++frames_;
}

void VideoEncoder::repeat() {
  if (!ready() || frames_ == 0) return;
  Av& av = *av_;
  if (av.vp9) {
    if (av.vp9->repeat()) {
      ++frames_;
    } else {
      fail_chunks();
    }
    return;
  }
  // VP9 shows the frame before again in one byte, once the encoder has given every frame
  // before this one.
  const std::optional<std::uint8_t> again = av.vp9_repeats.again();
  if (av.format_kind == Format::webm && again &&
      av.next_pts == static_cast<std::int64_t>(frames_)) {
    const int error = av_new_packet(av.packet, 1);
    if (error < 0) {
      write("out of memory", error);
      return;
    }
    av.packet->data[0] = *again;
    av.packet->pts = av.packet->dts = static_cast<std::int64_t>(frames_);
    av.packet->duration = 1;
    if (mux(av.packet)) ++frames_;
    av_packet_unref(av.packet);
    return;
  }
  if (av.format_kind != Format::mkv || av.last->size == 0) {
    // The encoder codes an unchanged frame in a few bytes; it only needs its time.
    AVFrame* frame = av.frames.last();
    frame->pts = static_cast<std::int64_t>(frames_);
    if (send(frame)) ++frames_;
    return;
  }
  // Every lossless frame stands alone, so the last one's bytes serve again at the next time.
  int error = av_packet_ref(av.packet, av.last);
  if (error >= 0) {
    av.packet->pts = av.packet->dts = static_cast<std::int64_t>(frames_);
    av.packet->duration = 1;
    if (mux(av.packet)) ++frames_;
    return;
  }
  write("out of memory", error);
}

void VideoEncoder::finish() {
  if (!ready()) return;
  Av& av = *av_;
  if (av.vp9) {
    if (!av.vp9->finish()) {
      fail_chunks();
      return;
    }
  } else if (!send(nullptr)) {
    return;
  }
  const int error = av_write_trailer(av.format);
  if (!write("the video could not be finished", error < 0 ? error : av.io->error)) return;
  // A file can be gone back into: its header now states the lowest level the frames keep (a
  // pipe keeps the level the encoder was held to). Where none holds them, that one stays.
  const int level = av.vp9_level ? av.vp9_level->lowest_level() : 0;
  if (level != 0 && level != av.stated_level && file_.seekable() &&
      !restate_vp9_level(file_.fd(), static_cast<std::uint64_t>(av.header_bytes), av.stated_level,
                         level)) {
    file_.fail("the video's level could not be stated");
  }
}

}  // namespace capture
