// osmer-capture's videos, decoded with libavformat and libavcodec and compared with the
// show's refreshes and the rasteriser's pictures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "console/screen.h"
#include "console/vga/palette.h"
#include "console/vga/raster.h"
#include "console/vga/timing.h"
#include "support/run_program.h"

namespace {

using console::vga::picture_height;
using console::vga::picture_width;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

constexpr std::int64_t rate_num = 28'322'000;  // frames a second: the refresh rate
constexpr std::int64_t rate_den = 900 * 449;
constexpr std::uint64_t hold_us = 3'000'000;  // the last screen stays this long

// Refreshes that begin before a moment: the index of the first frame that shows it.
std::uint64_t refreshes_before(std::uint64_t time_us) {
  return time_us == 0 ? 0 : console::vga::refresh_at(time_us - 1) + 1;
}

// --- Decoding ------------------------------------------------------------------------------

using Rgb = console::vga::Rgb;

struct Video {
  std::string codec;
  int width = 0;
  int height = 0;
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  AVRational time_base{0, 1};
  AVRational frame_rate{0, 1};
  AVRational pixel_aspect{0, 1};
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  std::vector<std::int64_t> pts;                   // of the frames decoded, in order
  std::map<std::uint64_t, std::vector<Rgb>> kept;  // the frames asked for, as RGB
};

// Decodes the frames up to `last`, keeping the ones whose indices are in `keep` as RGB (from
// BT.709 studio range for the 4:2:0 formats, which is what their streams say).
Video decode(const std::string& path, const std::set<std::uint64_t>& keep, std::uint64_t last) {
  Video video;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
    ADD_FAILURE() << "libavformat cannot read " << path;
    avformat_close_input(&format);
    return video;
  }
  const AVStream* stream = format->streams[0];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, stream->codecpar);
  codec->thread_count = 0;
  if (decoder == nullptr || avcodec_open2(codec, decoder, nullptr) < 0) {
    ADD_FAILURE() << "no decoder for " << path;
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return video;
  }
  video.codec = decoder->name;
  video.width = codec->width;
  video.height = codec->height;
  video.pixels = codec->pix_fmt;
  video.time_base = stream->time_base;
  video.frame_rate = stream->avg_frame_rate;
  video.pixel_aspect = stream->sample_aspect_ratio;
  video.colorspace = codec->colorspace;

  SwsContext* to_rgb = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(video.width * video.height * 3));
  const auto take = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      const std::uint64_t index = video.pts.size();
      video.pts.push_back(frame->best_effort_timestamp);
      if (keep.count(index) != 0) {
        if (to_rgb == nullptr) {
          to_rgb =
              sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                             frame->width, frame->height, AV_PIX_FMT_RGB24,
                             SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
          const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
          sws_setColorspaceDetails(to_rgb, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
        }
        std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {video.width * 3};
        sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
        std::vector<Rgb>& out = video.kept[index];
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
          out.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
        }
      }
      av_frame_unref(frame);
    }
  };
  while (video.pts.size() <= last && av_read_frame(format, packet) >= 0) {
    avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    take();
  }
  if (video.pts.size() <= last) {
    avcodec_send_packet(codec, nullptr);
    take();
  }
  sws_freeContext(to_rgb);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return video;
}

// The presentation times of every packet, in order: one packet a frame.
std::vector<std::int64_t> presentation_times(const std::string& path) {
  std::vector<std::int64_t> pts;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "libavformat cannot read " << path;
    return pts;
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    pts.push_back(packet->pts);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  std::sort(pts.begin(), pts.end());
  return pts;
}

AVRational time_base(const std::string& path) {
  AVFormatContext* format = nullptr;
  AVRational base{0, 1};
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) >= 0 &&
      format->nb_streams == 1) {
    base = format->streams[0]->time_base;
  }
  avformat_close_input(&format);
  return base;
}

// Decodes a file's first stream: each packet goes to on_packet before the decoder, and
// reading stops where on_packet returns false; each frame decoded goes to on_frame, in order,
// among them the frames still inside the decoder when reading stops.
void decode_each(const std::string& path, const std::function<bool(const AVPacket&)>& on_packet,
                 const std::function<void(const AVFrame&)>& on_frame) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0) {
    ADD_FAILURE() << "libavformat cannot read " << path;
    avformat_close_input(&format);
    return;
  }
  const AVCodec* decoder = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, format->streams[0]->codecpar);
  codec->thread_count = 0;
  avcodec_open2(codec, decoder, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      on_frame(*frame);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (!on_packet(*packet)) {
      av_packet_unref(packet);
      break;
    }
    avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    take();
  }
  avcodec_send_packet(codec, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
}

// A hash of every row of every plane of a frame, without the padding at the rows' ends.
std::uint64_t frame_hash(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(format);
  std::uint64_t hash = 0;
  for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
    const int shift_y = plane == 0 ? 0 : pixels->log2_chroma_h;
    const int bytes = av_image_get_linesize(format, frame.width, plane);
    for (int y = 0; y < (frame.height + (1 << shift_y) - 1) >> shift_y; ++y) {
      const std::string_view row(reinterpret_cast<const char*>(frame.data[plane]) +
                                     static_cast<std::ptrdiff_t>(y) * frame.linesize[plane],
                                 static_cast<std::size_t>(bytes));
      hash = hash * 1'099'511'628'211u ^ std::hash<std::string_view>{}(row);
    }
  }
  return hash;
}

// --- The show --------------------------------------------------------------------------------

struct Shot {
  console::Memory memory{};
  console::Cursor cursor{};
  std::uint64_t time_us = 0;
};

// The screen and time of a point, from osmer-capture --info and a .bin; fire and end points
// stand at the start of a refresh, which the whole milliseconds of --info find again.
Shot capture_shot(const std::string& point) {
  TempDir dir;
  const std::string bin = dir.file("screen.bin");
  const auto result = run_program({OSMER_CAPTURE, "--info", point, bin});
  EXPECT_EQ(result.status, 0) << result.err;
  Shot shot;
  const std::string bytes = read_file(bin);
  EXPECT_EQ(bytes.size(), shot.memory.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), shot.memory.size()), shot.memory.begin());
  unsigned long long ms = 0;
  const auto at = result.out.find("time_ms=");
  EXPECT_NE(at, std::string::npos) << result.out;
  if (at != std::string::npos) {
    std::sscanf(result.out.c_str() + at, "time_ms=%llu cursor=%d,%d", &ms, &shot.cursor.row,
                &shot.cursor.column);
  }
  shot.time_us = ms * 1000;
  if (point.rfind("fire:", 0) == 0 || point.rfind("end", 0) == 0) {
    shot.time_us = console::vga::refresh_start_us(refreshes_before(shot.time_us));
  }
  return shot;
}

// A moment of the show and the frame of the video that shows it.
struct Moment {
  const char* name;
  const char* point;        // the point whose screen the frame shows
  std::uint64_t later = 0;  // refreshes after the first that shows it
};

const std::array moments{
    Moment{"the first frame", "wave:1"},  // the first wave is drawn within the first refresh
    Moment{"wave 4", "wave:4"},
    Moment{"credits, blink hidden", "credits"},  // refresh 281
    // Refresh 303 is the last of 16 with blinking shown, 304 the first hidden.
    Moment{"credits, blink shown", "credits", 22},
    Moment{"credits, blink hidden again", "credits", 23},
    Moment{"fire frame 1", "fire:1"},
    Moment{"fire frame 350", "fire:350"},
    Moment{"the closing screen", OSMER_VIDEO_POINT},
};

struct Expected {
  const Moment* moment = nullptr;
  std::uint64_t frame = 0;
  std::unique_ptr<console::vga::Picture> picture;
  std::unique_ptr<console::vga::Picture> other_phase;  // the same screen, blinking the other way
};

std::vector<Expected> expected_frames() {
  std::vector<Expected> out;
  for (const Moment& moment : moments) {
    const Shot shot = capture_shot(moment.point);
    Expected e;
    e.moment = &moment;
    e.frame = refreshes_before(shot.time_us) + moment.later;
    const console::vga::BlinkPhase phase = console::vga::blink_phase(e.frame);
    e.picture = std::make_unique<console::vga::Picture>();
    e.other_phase = std::make_unique<console::vga::Picture>();
    console::vga::rasterise(shot.memory, shot.cursor, phase, *e.picture);
    console::vga::rasterise(shot.memory, shot.cursor, {!phase.characters, !phase.cursor},
                            *e.other_phase);
    out.push_back(std::move(e));
  }
  return out;
}

// The videos of the show up to OSMER_VIDEO_POINT, one a format, are made once by ctest's
// fixture (each takes seconds, under AddressSanitizer more).
std::string video_file(const std::string& ending) {
  return std::string(OSMER_VIDEO_FILES) + "/show." + ending;
}

class VideoFile : public ::testing::TestWithParam<std::string> {};

// --- Frames and their times ----------------------------------------------------------------

TEST_P(VideoFile, HasOneFramePerRefreshUpToThePointAndTheHold) {
  const std::uint64_t end_us = capture_shot(OSMER_VIDEO_POINT).time_us;
  const std::vector<std::int64_t> pts = presentation_times(video_file(GetParam()));
  // Every refresh that begins before the hold ends.
  const std::uint64_t frames = refreshes_before(end_us + hold_us);
  ASSERT_GT(frames, 1000u);
  ASSERT_EQ(pts.size(), frames);
  // Frame k stands at k refreshes: exactly in MP4, to the millisecond that Matroska keeps.
  const AVRational base = time_base(video_file(GetParam()));
  const std::int64_t tick_num = base.num * rate_num;  // frames a tick, as num/den
  const std::int64_t tick_den = base.den * rate_den;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const std::int64_t exact_twice = 2 * static_cast<std::int64_t>(k) * tick_den;
    const std::int64_t got_twice = 2 * pts[k] * tick_num;
    ASSERT_LE(std::abs(got_twice - exact_twice), tick_num) << "frame " << k;
  }
}

TEST(VideoRate, Mp4KeepsTheRefreshRateAsAnExactFraction) {
  const std::string path = video_file("mp4");
  const Video video = decode(path, {}, 0);
  EXPECT_EQ(av_cmp_q(video.frame_rate, AVRational{283'220, 4'041}), 0)
      << video.frame_rate.num << "/" << video.frame_rate.den;
  const AVRational base = time_base(path);
  const std::vector<std::int64_t> pts = presentation_times(path);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    ASSERT_EQ(pts[k] * base.num * 283'220, static_cast<std::int64_t>(k) * 4'041 * base.den) << k;
  }
}

TEST(VideoRate, MatroskaKeepsTheRefreshRateToTheNanosecond) {
  // Matroska counts a frame's length in whole nanoseconds: 14 268 060 for 14 268 060.19.
  for (const char* ending : {"mkv", "webm"}) {
    const Video video = decode(video_file(ending), {}, 0);
    ASSERT_GT(video.frame_rate.num, 0) << ending;
    const double period_ns = 1e9 * video.frame_rate.den / video.frame_rate.num;
    EXPECT_NEAR(period_ns, 1e9 * rate_den / rate_num, 1.0) << ending;
  }
}

// A browser plays an MP4 as it downloads only when the index (moov) comes before the frames.
TEST(VideoMp4, HasItsIndexBeforeItsFrames) {
  std::FILE* file = std::fopen(video_file("mp4").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> boxes;
  std::uint8_t head[16];
  long at = 0;
  while (boxes.size() < 8 && std::fseek(file, at, SEEK_SET) == 0 &&
         std::fread(head, 1, 8, file) == 8) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | head[i];
    if (size == 1 && std::fread(head + 8, 1, 8, file) == 8) {  // a 64-bit size follows
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    }
    boxes.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
    if (size < 8) break;
    at += static_cast<long>(size);
  }
  std::fclose(file);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

// --- What the frames show ------------------------------------------------------------------

struct Shape {
  const char* codec;
  int width, height;
  AVRational pixel_aspect;
  AVPixelFormat pixels;
};

Shape shape_of(const std::string& ending) {
  if (ending == "mkv") return {"ffv1", 720, 400, {20, 27}, AV_PIX_FMT_BGR0};  // shown at 4:3
  if (ending == "mp4") return {"h264", 1440, 1080, {1, 1}, AV_PIX_FMT_YUV420P};
  return {"vp9", 1440, 1080, {1, 1}, AV_PIX_FMT_YUV420P};
}

std::vector<Rgb> colours_of(const console::vga::Picture& picture) {
  std::vector<Rgb> out;
  for (const std::uint8_t index : picture) out.push_back(console::vga::palette[index]);
  return out;
}

// The nearest-neighbour block of each 9x8 cell at the video's size.
struct Span {
  int begin = 0, end = 0;
};
int source_of(int out, int out_size, int in_size) {
  return static_cast<int>((2LL * out + 1) * in_size / (2LL * out_size));
}
std::vector<Span> cell_spans(int out_size, int in_size, int cell) {
  std::vector<Span> spans(static_cast<std::size_t>(in_size / cell));
  for (int out = 0; out < out_size; ++out) {
    Span& span = spans[static_cast<std::size_t>(source_of(out, out_size, in_size) / cell)];
    if (span.end == 0) span.begin = out;
    span.end = out + 1;
  }
  return spans;
}

// How far each cell's mean colour in the frame is from the picture's, scaled alike: the
// largest difference in a channel, for the worst cell and for the median one.
struct CellError {
  double worst = 0;
  double median = 0;
};
CellError cell_error(const std::vector<Rgb>& frame, const console::vga::Picture& picture, int width,
                     int height) {
  const auto columns = cell_spans(width, picture_width, console::vga::cell_width);
  const auto rows = cell_spans(height, picture_height, console::vga::cell_height);
  std::vector<double> cells;
  for (const Span& row : rows) {
    for (const Span& column : columns) {
      std::array<double, 3> got{}, want{};
      for (int y = row.begin; y < row.end; ++y) {
        const int sy = source_of(y, height, picture_height);
        for (int x = column.begin; x < column.end; ++x) {
          const int sx = source_of(x, width, picture_width);
          const Rgb& g = frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)];
          const Rgb& w =
              console::vga::palette[picture[static_cast<std::size_t>(sy * picture_width + sx)]];
          got[0] += g.r, got[1] += g.g, got[2] += g.b;
          want[0] += w.r, want[1] += w.g, want[2] += w.b;
        }
      }
      const double pixels = (row.end - row.begin) * (column.end - column.begin);
      double cell = 0;
      for (std::size_t c = 0; c < 3; ++c)
        cell = std::max(cell, std::abs(got[c] - want[c]) / pixels);
      cells.push_back(cell);
    }
  }
  if (cells.empty()) return {};
  std::sort(cells.begin(), cells.end());
  return {cells[cells.size() - 1], cells[cells.size() / 2]};
}

// How far a cell's mean colour may be off in a lossy frame, in steps of 0..255, chosen from
// measurement at the default quality: the worst cell of these frames comes to 24 (the fire,
// in H.264), of which 18 is 4:2:0 itself (a lossless encoding of the same frames: where a
// glyph's rows straddle a pair of chroma rows, its colours mix and clip); the median cell to
// 5.2. Most cells hold a glyph, so the median is bound by 4:2:0 too.
constexpr double worst_cell_tolerance = 32;
constexpr double median_cell_tolerance = 8;

TEST_P(VideoFile, ShowsTheRasterisersPicturesAtEachMoment) {
  const std::string ending = GetParam();
  const std::vector<Expected> expected = expected_frames();
  std::set<std::uint64_t> wanted;
  for (const Expected& e : expected) wanted.insert(e.frame);
  const Video video = decode(video_file(ending), wanted, *wanted.rbegin());
  const Shape shape = shape_of(ending);
  EXPECT_EQ(video.codec, shape.codec);
  ASSERT_EQ(video.width, shape.width);
  ASSERT_EQ(video.height, shape.height);
  EXPECT_EQ(video.pixels, shape.pixels);
  EXPECT_EQ(av_cmp_q(video.pixel_aspect, shape.pixel_aspect), 0)
      << video.pixel_aspect.num << ":" << video.pixel_aspect.den;
  if (ending != "mkv") {
    EXPECT_EQ(video.colorspace, AVCOL_SPC_BT709);
  }

  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.moment->name) + ", frame " + std::to_string(e.frame));
    ASSERT_EQ(video.kept.count(e.frame), 1u);
    const std::vector<Rgb>& frame = video.kept.at(e.frame);
    if (ending == "mkv") {
      // Lossless: the rasteriser's picture, pixel for pixel, in the frame's own blink phase.
      EXPECT_TRUE(frame == colours_of(*e.picture));
      if (*e.picture != *e.other_phase) {
        EXPECT_FALSE(frame == colours_of(*e.other_phase));
      }
    } else {
      const CellError error = cell_error(frame, *e.picture, video.width, video.height);
      std::printf("%s, %s: worst cell %.2f, median %.2f\n", ending.c_str(), e.moment->name,
                  error.worst, error.median);
      EXPECT_LE(error.worst, worst_cell_tolerance);
      EXPECT_LE(error.median, median_cell_tolerance);
      if (*e.picture != *e.other_phase) {
        EXPECT_GT(cell_error(frame, *e.other_phase, video.width, video.height).worst,
                  worst_cell_tolerance);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoFile, ::testing::Values("mkv", "mp4", "webm"),
                         [](const auto& test) { return test.param; });

// 64 frames in a row of a held screen in the lossless video, each matched against the four
// pictures of that screen (characters shown or hidden, cursor drawn or not). Frame k is
// refresh k of the show: blinking characters are shown in the first 16 of every 32, the
// cursor is drawn in the first 8 of every 16. The credits hold has blinking cells and the
// cursor; the closing screen is cleared in a steady attribute, so it has the cursor alone.
struct HeldScreen {
  const char* name;
  const char* point;
  bool blinking_cells;
};

TEST(VideoBlink, FrameByFrameTheCursorBlinks8On8OffAndTheCharacters16On16Off) {
  for (const HeldScreen held : {HeldScreen{"the credits", "credits", true},
                                HeldScreen{"the closing screen", OSMER_VIDEO_POINT, false}}) {
    SCOPED_TRACE(held.name);
    const Shot shot = capture_shot(held.point);
    bool blinking_cells = false;
    for (std::size_t i = 1; i < shot.memory.size(); i += 2) {
      blinking_cells = blinking_cells || console::vga::blinks(shot.memory[i]);
    }
    ASSERT_EQ(blinking_cells, held.blinking_cells);

    std::map<std::pair<bool, bool>, std::vector<Rgb>> pictures;  // (characters, cursor)
    for (const bool characters : {true, false}) {
      for (const bool cursor : {true, false}) {
        console::vga::Picture picture{};
        console::vga::rasterise(shot.memory, shot.cursor, {characters, cursor}, picture);
        pictures[{characters, cursor}] = colours_of(picture);
      }
    }
    const std::uint64_t first = refreshes_before(shot.time_us);
    std::set<std::uint64_t> keep;
    for (std::uint64_t k = first; k < first + 64; ++k) keep.insert(k);
    const Video video = decode(video_file("mkv"), keep, first + 63);

    std::string characters_seen;
    std::string cursor_seen;
    std::string characters_expected;
    std::string cursor_expected;
    for (std::uint64_t k = first; k < first + 64; ++k) {
      ASSERT_EQ(video.kept.count(k), 1u) << "frame " << k;
      const std::vector<Rgb>& frame = video.kept.at(k);
      std::set<bool> characters;
      std::set<bool> cursor;
      for (const auto& [phase, picture] : pictures) {
        if (frame != picture) continue;
        characters.insert(phase.first);
        cursor.insert(phase.second);
      }
      ASSERT_EQ(cursor.size(), 1u) << "frame " << k << " shows one of the screen's pictures";
      cursor_seen += *cursor.begin() ? '#' : '.';
      cursor_expected += (k / 8) % 2 == 0 ? '#' : '.';
      if (held.blinking_cells) {
        ASSERT_EQ(characters.size(), 1u) << "frame " << k;
        characters_seen += *characters.begin() ? '#' : '.';
        characters_expected += (k / 16) % 2 == 0 ? '#' : '.';
      }
    }
    EXPECT_EQ(cursor_seen, cursor_expected) << "from frame " << first;
    EXPECT_EQ(characters_seen, characters_expected) << "from frame " << first;
  }
}

// --scale and --aspect size every format as they size a PNG.
struct SizeCase {
  const char* name;
  std::vector<std::string> options;
  const char* ending;
  int width, height;
  AVRational pixel_aspect;
};

class VideoSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(VideoSize, FollowsScaleAndAspect) {
  const SizeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(std::string("x.") + c.ending);
  std::vector<std::string> argv{OSMER_CAPTURE};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.insert(argv.end(), {"wave:1", path});
  const auto result = run_program(argv);
  ASSERT_EQ(result.status, 0) << result.err;
  const Video video = decode(path, {0}, 0);
  EXPECT_EQ(video.width, c.width);
  EXPECT_EQ(video.height, c.height);
  // WebM states the shape as a display size in whole pixels: 533x400 for 720x400 at 4:3.
  EXPECT_NEAR(av_q2d(video.pixel_aspect), av_q2d(c.pixel_aspect),
              std::string(c.ending) == "webm" ? 1.0 / 720 : 0.0)
      << video.pixel_aspect.num << ":" << video.pixel_aspect.den;
  ASSERT_EQ(video.kept.count(0), 1u);
  // Nearest neighbour: in the lossless file every pixel is its source pixel's colour.
  if (std::string(c.ending) == "mkv") {
    const Shot shot = capture_shot("wave:1");
    console::vga::Picture picture{};
    console::vga::rasterise(shot.memory, shot.cursor, {}, picture);
    const std::vector<Rgb>& frame = video.kept.at(0);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const auto source =
            static_cast<std::size_t>(source_of(y, c.height, picture_height) * picture_width +
                                     source_of(x, c.width, picture_width));
        ASSERT_EQ(frame[static_cast<std::size_t>(y * c.width + x)],
                  console::vga::palette[picture[source]])
            << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, VideoSize,
    ::testing::Values(SizeCase{"mkv_scale_2", {"--scale", "2"}, "mkv", 1440, 800, {20, 27}},
                      SizeCase{"mkv_aspect", {"--aspect"}, "mkv", 1440, 1080, {1, 1}},
                      SizeCase{
                          "mkv_aspect_scale_1", {"--aspect", "--scale=1"}, "mkv", 720, 540, {1, 1}},
                      SizeCase{"mp4_scale_1", {"--scale", "1"}, "mp4", 720, 400, {20, 27}},
                      SizeCase{"webm_scale_1", {"--scale", "1"}, "webm", 720, 400, {20, 27}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Errors --------------------------------------------------------------------------------

bool empty_dir(const std::string& path) {
  return std::filesystem::is_empty(path);
}

TEST(VideoErrors, BadQualityIsRefusedWithOneLineAndNoFile) {
  TempDir dir;
  const std::string mp4 = dir.file("x.mp4");
  const std::vector<std::vector<std::string>> bad{{"--quality", "-1", "start", mp4},
                                                  {"--quality", "101", "start", mp4},
                                                  {"--quality", "high", "start", mp4},
                                                  {"--quality", "50.5", "start", mp4},
                                                  {"--quality", "start", mp4},
                                                  {"--quality", "50", "start", dir.file("x.mkv")},
                                                  {"--quality=50", "start", dir.file("x.png")},
                                                  {"--blink", "on", "start", mp4}};
  for (const auto& args : bad) {
    std::vector<std::string> argv{OSMER_CAPTURE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_program(argv);
    EXPECT_EQ(result.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("osmer-capture: ", 0), 0u) << result.err;
  }
  EXPECT_TRUE(empty_dir(dir.path()));
}

TEST(VideoErrors, QualityWithinItsRangeIsTaken) {
  TempDir dir;
  for (const char* quality : {"0", "100"}) {
    const auto result =
        run_program({OSMER_CAPTURE, "--quality", quality, "wave:1", dir.file("x.mp4")});
    EXPECT_EQ(result.status, 0) << quality << result.err;
  }
}

struct FailingPlace {
  const char* name;
  const char* ending;
};

class VideoWriteFailure : public ::testing::TestWithParam<FailingPlace> {};

TEST_P(VideoWriteFailure, AnUnwritablePlaceFailsWithStatus1AndLeavesNoFile) {
  TempDir dir;
  const std::string target = dir.file(std::string("missing/x.") + GetParam().ending);
  const auto result = run_program({OSMER_CAPTURE, "credits", target});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A disk that fills up part-way: the file size limit makes every write past 1 MB fail (the
// shell ignores SIGXFSZ for it, as a full disk sends no signal).
TEST_P(VideoWriteFailure, AWriteThatFailsPartWayLeavesNoFile) {
  TempDir dir;
  const std::string target = dir.file(std::string("show.") + GetParam().ending);
  const auto result = run_program({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2048; exec \"$@\"",
                                   "sh", OSMER_CAPTURE, "fire:200", target});
  EXPECT_EQ(result.status, 1);
  // The last line says why (progress lines may come before it).
  EXPECT_NE(result.err.find("osmer-capture: cannot write '" + target + "': File too large\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(empty_dir(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoWriteFailure,
                         ::testing::Values(FailingPlace{"mkv", "mkv"}, FailingPlace{"mp4", "mp4"},
                                           FailingPlace{"webm", "webm"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(VideoFanOut, AGifAndVideosFromOneRunAgree) {
  TempDir dir;
  const auto result = run_program(
      {OSMER_CAPTURE, "credits", dir.file("a.gif"), dir.file("a.mkv"), dir.file("b.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(read_file(dir.file("a.gif")).empty());
  EXPECT_EQ(read_file(dir.file("a.mkv")), read_file(dir.file("b.mkv")));
  EXPECT_EQ(presentation_times(dir.file("a.mkv")).size(), refreshes_before(6 * 666'000 + hold_us));
}

// --- Other frame rates ----------------------------------------------------------------------

namespace rates {

// A hash of each decoded frame's pixels, in order.
std::vector<std::uint64_t> frame_hashes(const std::string& path) {
  std::vector<std::uint64_t> hashes;
  decode_each(
      path, [](const AVPacket&) { return true; },
      [&](const AVFrame& frame) { hashes.push_back(frame_hash(frame)); });
  return hashes;
}

__extension__ typedef unsigned __int128 Wide;

struct RateCase {
  const char* name;
  const char* fps;
  std::int64_t num, den;  // the rate, in lowest terms
};

// The refresh on screen at frame k's time k * den / num seconds: the last that began at or
// before it, refresh j beginning at j * 900 * 449 / 28 322 000 seconds.
std::uint64_t refresh_at_frame(const RateCase& rate, std::uint64_t k) {
  return static_cast<std::uint64_t>(Wide{k} * static_cast<std::uint64_t>(rate.den) * 28'322'000 /
                                    (Wide{static_cast<std::uint64_t>(rate.num)} * 900 * 449));
}

class VideoAtRate : public ::testing::TestWithParam<RateCase> {};

// Lossless, so each frame is compared with the frame of its refresh in the video made at the
// refresh rate (every refresh a frame): at 60 and 50 a second, and at half the refresh rate,
// where every frame's time is exactly the start of a refresh, which it must show (the fire
// changes at every refresh, so a frame one refresh off differs).
TEST_P(VideoAtRate, EachFrameIsTheRefreshOnScreenAtItsTime) {
  const RateCase& rate = GetParam();
  TempDir dir;
  const std::string path = dir.file("rate.mkv");
  const auto result = run_program({OSMER_CAPTURE, "--fps", rate.fps, OSMER_VIDEO_POINT, path});
  ASSERT_EQ(result.status, 0) << result.err;

  // Matroska states the rate as a frame's length in whole nanoseconds.
  const Video video = decode(path, {}, 0);
  ASSERT_GT(video.frame_rate.num, 0);
  EXPECT_NEAR(1e9 * video.frame_rate.den / video.frame_rate.num,
              1e9 * static_cast<double>(rate.den) / static_cast<double>(rate.num), 1.0);

  // Every frame that stands before the hold ends, in the whole microseconds of the show's
  // clock: k * den / num seconds at or before its last microsecond.
  const std::uint64_t end_us = capture_shot(OSMER_VIDEO_POINT).time_us + hold_us;
  const std::vector<std::uint64_t> frames = frame_hashes(path);
  const std::vector<std::uint64_t> refreshes = frame_hashes(video_file("mkv"));
  std::uint64_t count = 0;
  while (Wide{count} * static_cast<std::uint64_t>(rate.den) * 1'000'000 <=
         Wide{end_us - 1} * static_cast<std::uint64_t>(rate.num)) {
    ++count;
  }
  ASSERT_EQ(frames.size(), count);
  // Matroska keeps whole milliseconds: each frame within half of one of its exact time.
  const std::vector<std::int64_t> pts = presentation_times(path);
  const AVRational base = time_base(path);
  ASSERT_EQ(pts.size(), frames.size());
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const double exact_s =
        static_cast<double>(k) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
    ASSERT_NEAR(static_cast<double>(pts[k]) * av_q2d(base), exact_s, 0.0005) << "frame " << k;
  }

  std::uint64_t exact_starts = 0;
  std::uint64_t decisive = 0;  // of them, where the refresh before looks different
  for (std::uint64_t k = 0; k < frames.size(); ++k) {
    const std::uint64_t refresh = refresh_at_frame(rate, k);
    ASSERT_LT(refresh, refreshes.size());
    ASSERT_EQ(frames[k], refreshes[refresh]) << "frame " << k << ", refresh " << refresh;
    // A refresh that begins exactly at the frame's time.
    if (Wide{k} * static_cast<std::uint64_t>(rate.den) * 28'322'000 ==
        Wide{refresh} * static_cast<std::uint64_t>(rate.num) * 900 * 449) {
      ++exact_starts;
      if (refresh > 0 && refreshes[refresh] != refreshes[refresh - 1]) ++decisive;
    }
  }
  EXPECT_GE(exact_starts, 1u);  // frame 0 at least; every frame at half the refresh rate
  if (std::string(rate.name) == "half_refresh_rate") {
    EXPECT_EQ(exact_starts, frames.size());
    EXPECT_GT(decisive, 100u);  // the fire's frames
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, VideoAtRate,
    ::testing::Values(RateCase{"fps_60", "60", 60, 1}, RateCase{"fps_50", "50", 50, 1},
                      RateCase{"half_refresh_rate", "141610/4041", 141'610, 4'041}),
    [](const auto& test) { return std::string(test.param.name); });

// MP4 keeps any rate as its fraction: each frame at exactly k * den / num seconds.
TEST(VideoRate, Mp4KeepsAnyRateAsAnExactFraction) {
  TempDir dir;
  for (const auto& [fps, num, den] :
       {std::tuple{"60", 60, 1}, std::tuple{"60000/1001", 60'000, 1'001},
        std::tuple{"120/4", 30, 1}}) {
    SCOPED_TRACE(fps);
    const std::string path = dir.file("rate.mp4");
    const auto result = run_program({OSMER_CAPTURE, "--fps", fps, "wave:2", path});
    ASSERT_EQ(result.status, 0) << result.err;
    const Video video = decode(path, {}, 0);
    EXPECT_EQ(av_cmp_q(video.frame_rate, AVRational{num, den}), 0)
        << video.frame_rate.num << "/" << video.frame_rate.den;
    const AVRational base = time_base(path);
    const std::vector<std::int64_t> pts = presentation_times(path);
    // wave:2 stands at 666 ms; with the hold, frames up to 3.666 s.
    const auto expected =
        static_cast<std::size_t>((3'666'000LL * num - 1) / (1'000'000LL * den) + 1);
    EXPECT_EQ(pts.size(), expected);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      ASSERT_EQ(pts[k] * base.num * num, static_cast<std::int64_t>(k) * den * base.den) << k;
    }
  }
}

TEST(VideoErrors, BadRatesAndSizesAreRefusedBeforeTheShow) {
  TempDir dir;
  const std::string mp4 = dir.file("x.mp4");
  const std::string gif = dir.file("x.gif");
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Bad> bad{
      {{"--fps", "71", "start", mp4}, "refresh rate"},
      {{"--fps", "283221/4041", "start", mp4}, "refresh rate"},
      {{"--fps", "1/2", "start", mp4}, "refresh rate"},
      {{"--fps", "0", "start", mp4}, "whole number"},
      {{"--fps", "59.94", "start", mp4}, "whole number"},
      {{"--fps", "60/", "start", mp4}, "whole number"},
      {{"--fps", "60", "start", gif, mp4}, "for a .gif"},
      {{"--fps", "60", "start", dir.file("x.png")}, "none is named"},
      {{"--scale", "5", "end", mp4}, "2880x2160"},
      {{"--scale", "8", "--aspect", "end", dir.file("x.webm")}, "2880x2160"},
      {{"--scale", "8", "end", dir.file("x.mkv")}, "2880x1600"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> argv{OSMER_CAPTURE};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    const auto result = run_program(argv);
    EXPECT_EQ(result.status, 2) << b.args[1];
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(b.says), std::string::npos) << result.err;
  }
  EXPECT_TRUE(empty_dir(dir.path()));
}

// The README's recipe for video sites, 2880x2160 at 60 fps, is the largest size allowed: it is
// recorded, and one step beyond is refused with a line that names a size other than the
// largest it offers.
TEST(VideoErrors, TheLargestSizeIsRecordedAndTheNextRefusedPlainly) {
  TempDir dir;
  const std::string mp4 = dir.file("x.mp4");
  const auto largest =
      run_program({OSMER_CAPTURE, "--fps", "60", "--aspect", "--scale", "4", "start", mp4});
  EXPECT_EQ(largest.status, 0) << largest.err;
  EXPECT_EQ(decode(mp4, {}, 0).width, 2880);
  for (const auto& [options, size] :
       {std::pair{std::vector<std::string>{"--aspect", "--scale", "5"}, "3600x2700"},
        std::pair{std::vector<std::string>{"--scale", "5"}, "3600x2000"}}) {
    std::vector<std::string> argv{OSMER_CAPTURE, "--fps", "60"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"start", dir.file("y.mp4")});
    const auto refused = run_program(argv);
    EXPECT_EQ(refused.status, 2) << size;
    EXPECT_NE(refused.err.find(std::string("at ") + size + ";"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("the largest video is 2880x1600, or 2880x2160 with --aspect"),
              std::string::npos)
        << refused.err;
  }
}

// One --fps serves a GIF and a video alike when it suits both.
TEST(VideoRate, OneRateServesAGifAndAVideo) {
  TempDir dir;
  const auto result =
      run_program({OSMER_CAPTURE, "--fps", "25", "wave:1", dir.file("a.gif"), dir.file("a.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  const Video video = decode(dir.file("a.mkv"), {}, 0);
  EXPECT_EQ(av_cmp_q(video.frame_rate, AVRational{25, 1}), 0);
  EXPECT_EQ(presentation_times(dir.file("a.mkv")).size(), 75u);  // 3 s of hold at 25
}

// --- H.264 profile --------------------------------------------------------------------------

// Every --quality, the best included, gives High profile, 4:2:0, 8 bits, which hardware and
// browsers decode (x264's lossless mode would need High 4:4:4 Predictive).
TEST(VideoQuality, EveryH264IsHighProfile420EightBits) {
  TempDir dir;
  for (const char* quality : {"0", "65", "99", "100"}) {
    SCOPED_TRACE(quality);
    const std::string path = dir.file(std::string("q") + quality + ".mp4");
    const auto result = run_program({OSMER_CAPTURE, "--quality", quality, "wave:1", path});
    ASSERT_EQ(result.status, 0) << result.err;
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    const AVCodecParameters* stream = format->streams[0]->codecpar;
    EXPECT_EQ(stream->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(stream->profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(stream->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(stream->bits_per_raw_sample == 0 ? 8 : stream->bits_per_raw_sample, 8);
    avformat_close_input(&format);
  }
}

}  // namespace rates

// --- Repeated frames ------------------------------------------------------------------------

// Each decoded frame's hash, and each packet's size, in order.
struct Decoded {
  std::vector<std::uint64_t> frames;
  std::vector<int> packet_sizes;
  std::vector<bool> key;
};

// The first `limit` frames of a video.
Decoded decode_first(const std::string& path, std::size_t limit) {
  Decoded out;
  decode_each(
      path,
      [&](const AVPacket& packet) {
        if (out.packet_sizes.size() >= limit) return false;
        out.packet_sizes.push_back(packet.size);
        out.key.push_back((packet.flags & AV_PKT_FLAG_KEY) != 0);
        return true;
      },
      [&](const AVFrame& frame) {
        if (out.frames.size() < limit) out.frames.push_back(frame_hash(frame));
      });
  return out;
}

struct RepeatCase {
  const char* name;
  const char* file;  // made by a fixture, of the same show as show.mkv
};

class VideoRepeat : public ::testing::TestWithParam<RepeatCase> {};

// A refresh that shows the same picture as the one before (the lossless .mkv's frames say
// which; the waves and the credits hold many, between blinks) is, in a .webm, a frame of one
// byte that shows the frame before again: it decodes to exactly that frame, and costs a
// decoder nothing. Only a key frame, which starts a run, is coded anew.
TEST_P(VideoRepeat, AFrameEqualToTheOneBeforeIsThatFrameShownAgain) {
  constexpr std::size_t before_the_fire = 480;
  const Decoded lossless = decode_first(video_file("mkv"), before_the_fire);
  const Decoded webm =
      decode_first(std::string(OSMER_VIDEO_FILES) + "/" + GetParam().file, before_the_fire);
  ASSERT_EQ(lossless.frames.size(), before_the_fire);
  ASSERT_EQ(webm.frames.size(), before_the_fire);
  ASSERT_EQ(webm.packet_sizes.size(), before_the_fire);
  std::size_t repeats = 0;
  for (std::size_t k = 1; k < before_the_fire; ++k) {
    if (lossless.frames[k] != lossless.frames[k - 1] || webm.key[k]) continue;
    ++repeats;
    EXPECT_EQ(webm.frames[k], webm.frames[k - 1])
        << "frame " << k << " differs from the one before";
    EXPECT_EQ(webm.packet_sizes[k], 1) << "frame " << k;
  }
  EXPECT_GT(repeats, before_the_fire / 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoRepeat,
                         ::testing::Values(RepeatCase{"webm_1440x1080", "show.webm"},
                                           RepeatCase{"webm_720x400", "show_720x400.webm"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Into a pipe, Matroska and WebM are written as a stream that never goes back: every frame is
// there and the last one decodes as in a file.
class VideoStream : public ::testing::TestWithParam<std::string> {};

TEST_P(VideoStream, IntoAPipeDecodesToItsLastFrame) {
  TempDir dir;
  const std::string fifo = dir.file("pipe." + GetParam());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string streamed;
  std::thread reader([&] { streamed = read_file(fifo); });
  const auto result = run_program({OSMER_CAPTURE, "credits", fifo});
  reader.join();
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string copy = dir.file("copy." + GetParam());
  std::ofstream(copy, std::ios::binary) << streamed;
  const std::string file = dir.file("file." + GetParam());
  ASSERT_EQ(run_program({OSMER_CAPTURE, "credits", file}).status, 0);

  const std::uint64_t frames = refreshes_before(6 * 666'000 + hold_us);
  const Video from_pipe = decode(copy, {frames - 1}, frames);
  const Video from_file = decode(file, {frames - 1}, frames);
  EXPECT_EQ(from_pipe.pts.size(), frames);
  EXPECT_EQ(from_pipe.pts, from_file.pts);
  ASSERT_EQ(from_pipe.kept.count(frames - 1), 1u);
  EXPECT_TRUE(from_pipe.kept.at(frames - 1) == from_file.kept.at(frames - 1))
      << "the last frame differs";
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoStream, ::testing::Values("mkv", "webm"),
                         [](const auto& test) { return test.param; });

}  // namespace
