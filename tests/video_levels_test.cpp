// The lossy videos keep the rules of the players and sites they go to: the level each stream
// states, and a decoder's buffer at that level that never runs dry; the recipe for video
// sites (closed GOPs of half a second, 2 B-frames, CABAC, High, 4:2:0, BT.709, fast start);
// the only track flagged as the default. Read back with libavformat from the files ctest's
// fixtures make once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/run_program.h"

namespace {

using testing_support::read_file;

std::string video_file(const std::string& name) {
  return std::string(OSMER_VIDEO_FILES) + "/" + name;
}

struct Packet {
  std::int64_t pts = 0, dts = 0;
  bool key = false;
  std::string data;
};

struct Stream {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int profile = 0, level = 0, width = 0, height = 0;
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVRational frame_rate{0, 1};
  int disposition = 0;
  std::string extradata;
  std::vector<Packet> packets;  // in decoding order
};

Stream read_stream(const std::string& path) {
  Stream stream;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
    ADD_FAILURE() << "libavformat cannot read " << path;
    avformat_close_input(&format);
    return stream;
  }
  const AVStream* s = format->streams[0];
  const AVCodecParameters* p = s->codecpar;
  stream.codec = p->codec_id;
  stream.profile = p->profile;
  stream.level = p->level;
  stream.width = p->width;
  stream.height = p->height;
  stream.pixels = static_cast<AVPixelFormat>(p->format);
  stream.primaries = p->color_primaries;
  stream.transfer = p->color_trc;
  stream.matrix = p->color_space;
  stream.frame_rate = s->avg_frame_rate;
  stream.disposition = s->disposition;
  stream.extradata.assign(reinterpret_cast<const char*>(p->extradata),
                          static_cast<std::size_t>(std::max(0, p->extradata_size)));
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    stream.packets.push_back({packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                              std::string(reinterpret_cast<const char*>(packet->data),
                                          static_cast<std::size_t>(packet->size))});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return stream;
}

// --- The decoder's buffer -------------------------------------------------------------------

// A leaky bucket: bits arrive at the level's rate into a buffer of the level's size, stopping
// while it is full; each frame's bits leave it at once at the frame's time, in decoding
// order. Decoding starts when the buffer is 90% full (x264's start, vbv-init). The first
// frame that finds too few bits in the buffer, if any.
std::optional<std::size_t> first_dry_frame(const std::vector<Packet>& packets, double bits_a_second,
                                           double buffer_bits, double frames_a_second) {
  double fill = 0.9 * buffer_bits;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const double bits = 8.0 * static_cast<double>(packets[k].data.size());
    if (bits > fill) return k;
    fill = std::min(buffer_bits, fill - bits + bits_a_second / frames_a_second);
  }
  return std::nullopt;
}

// The bits a second and buffer of a level, from the codecs' own tables: H.264's Table A-1
// (MaxBR, MaxCPB) with High profile's 5/4, and VP9's levels (max bitrate, max CPB size).
struct LevelLimits {
  int level;
  double bits_a_second, buffer_bits;
};

constexpr LevelLimits h264_high[] = {
    {31, 17.5e6, 17.5e6},   {32, 25e6, 25e6},         {40, 25e6, 31.25e6},  {41, 62.5e6, 78.125e6},
    {42, 62.5e6, 78.125e6}, {50, 168.75e6, 168.75e6}, {51, 300e6, 300e6},   {52, 300e6, 300e6},
    {60, 300e6, 300e6},     {61, 600e6, 600e6},       {62, 1000e6, 1000e6},
};
constexpr LevelLimits vp9[] = {
    {41, 30e6, 18e6}, {50, 60e6, 36e6}, {51, 120e6, 46e6}, {52, 180e6, 90e6}, {60, 180e6, 90e6},
};

std::optional<LevelLimits> limits_of(const LevelLimits* table, std::size_t n, int level) {
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i].level == level) return table[i];
  }
  return std::nullopt;
}

// WebM's CodecPrivate for VP9: features, each an ID, a length and the value; ID 2 the level.
// libavformat does not hand it on, so it is found in the file's header.
std::optional<int> webm_vp9_level(const std::string& path) {
  const std::string head = read_file(path).substr(0, 1 << 16);
  // The CodecPrivate element (ID 63 A2), 12 bytes long (size 8C), as the four features are.
  const std::string id("\x63\xA2\x8C", 3);
  const auto at = head.find(id);
  if (at == std::string::npos || at + id.size() + 12 > head.size()) return std::nullopt;
  const std::string features = head.substr(at + id.size(), 12);
  for (std::size_t i = 0; i + 2 < features.size();
       i += 2u + static_cast<unsigned char>(features[i + 1])) {
    if (features[i] == 2 && features[i + 1] == 1)
      return static_cast<unsigned char>(features[i + 2]);
  }
  return std::nullopt;
}

struct LevelCase {
  const char* name;
  const char* file;   // made by a fixture
  int level;          // the level it must state
  int width, height;  // the size
  double frames_a_second;
};

class StreamLevel : public ::testing::TestWithParam<LevelCase> {};

// The .mp4 and .webm of the show through the fire at their default 1440x1080 and 70 fps, and
// the recipe for video sites at 60 and 50 fps: each states its level, and a decoder's buffer of
// that level, fed at the level's rate, never runs dry.
TEST_P(StreamLevel, IsStatedAndItsBufferNeverRunsDry) {
  const LevelCase& c = GetParam();
  const std::string path = video_file(c.file);
  const Stream stream = read_stream(path);
  ASSERT_FALSE(stream.packets.empty());
  EXPECT_EQ(stream.width, c.width);
  EXPECT_EQ(stream.height, c.height);
  EXPECT_NEAR(av_q2d(stream.frame_rate), c.frames_a_second, 1e-3);
  std::optional<LevelLimits> limits;
  if (stream.codec == AV_CODEC_ID_H264) {
    EXPECT_EQ(stream.level, c.level);
    limits = limits_of(h264_high, std::size(h264_high), stream.level);
  } else {
    ASSERT_EQ(stream.codec, AV_CODEC_ID_VP9);
    const std::optional<int> level = webm_vp9_level(path);
    ASSERT_TRUE(level.has_value()) << "no level in the WebM's CodecPrivate";
    EXPECT_EQ(*level, c.level);
    limits = limits_of(vp9, std::size(vp9), *level);
  }
  ASSERT_TRUE(limits.has_value()) << "level " << c.level;
  const auto dry = first_dry_frame(stream.packets, limits->bits_a_second, limits->buffer_bits,
                                   c.frames_a_second);
  EXPECT_FALSE(dry.has_value()) << "the buffer runs dry at frame " << dry.value_or(0) << " of "
                                << stream.packets.size();
}

INSTANTIATE_TEST_SUITE_P(
    Videos, StreamLevel,
    ::testing::Values(LevelCase{"mp4", "show.mp4", 50, 1440, 1080, 70.0866},
                      LevelCase{"webm", "show.webm", 51, 1440, 1080, 70.0866},
                      LevelCase{"recipe_fps_60", "recipe_60.mp4", 52, 2880, 2160, 60.0},
                      LevelCase{"recipe_fps_50", "recipe_50.mp4", 52, 2880, 2160, 50.0}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The recipe for video sites ------------------------------------------------------------

// H.264 in an MP4: NAL units, each after its length in 4 bytes.
std::vector<std::string> nal_units(const std::string& sample) {
  std::vector<std::string> units;
  for (std::size_t at = 0; at + 4 <= sample.size();) {
    const std::size_t n = (std::size_t(static_cast<unsigned char>(sample[at])) << 24) |
                          (std::size_t(static_cast<unsigned char>(sample[at + 1])) << 16) |
                          (std::size_t(static_cast<unsigned char>(sample[at + 2])) << 8) |
                          std::size_t(static_cast<unsigned char>(sample[at + 3]));
    units.push_back(sample.substr(at + 4, n));
    at += 4 + n;
  }
  return units;
}

// Exp-Golomb codes and bits, read from the start of a NAL unit's payload (the headers read
// here come before any byte that would need an emulation-prevention byte).
class Bits {
 public:
  explicit Bits(const std::string& bytes) : bytes_(bytes) {}
  unsigned bit() {
    const std::size_t byte = at_ / 8;
    const unsigned b =
        byte < bytes_.size() ? (static_cast<unsigned char>(bytes_[byte]) >> (7 - at_ % 8)) & 1 : 0;
    ++at_;
    return b;
  }
  unsigned ue() {
    int zeros = 0;
    while (bit() == 0 && zeros < 32) ++zeros;
    unsigned value = 1;
    for (int i = 0; i < zeros; ++i) value = value << 1 | bit();
    return value - 1;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 8;  // past the NAL unit's header byte
};

enum class SliceType { p, b, i, other };

// The type of a frame's first slice and whether the frame is an IDR.
struct FrameKind {
  SliceType type = SliceType::other;
  bool idr = false;
};

FrameKind frame_kind(const std::string& sample) {
  for (const std::string& unit : nal_units(sample)) {
    if (unit.empty()) continue;
    const int type = unit[0] & 0x1F;
    if (type != 1 && type != 5) continue;
    Bits bits(unit);
    bits.ue();  // first_mb_in_slice
    const unsigned slice = bits.ue() % 5;
    return {slice == 0   ? SliceType::p
            : slice == 1 ? SliceType::b
            : slice == 2 ? SliceType::i
                         : SliceType::other,
            type == 5};
  }
  return {};
}

// CABAC: the picture parameter set's entropy_coding_mode_flag, in the avcC of the MP4.
std::optional<bool> uses_cabac(const std::string& avcc) {
  if (avcc.size() < 7) return std::nullopt;
  std::size_t at = 5;
  const int sps = static_cast<unsigned char>(avcc[at++]) & 0x1F;
  for (int i = 0; i < sps && at + 2 <= avcc.size(); ++i) {
    at += 2 + (std::size_t(static_cast<unsigned char>(avcc[at])) << 8 |
               static_cast<unsigned char>(avcc[at + 1]));
  }
  if (at + 3 > avcc.size() || static_cast<unsigned char>(avcc[at]) == 0) return std::nullopt;
  ++at;  // the number of picture parameter sets
  const std::size_t n = std::size_t(static_cast<unsigned char>(avcc[at])) << 8 |
                        static_cast<unsigned char>(avcc[at + 1]);
  const std::string pps = avcc.substr(at + 2, n);
  Bits bits(pps);
  bits.ue();  // pic_parameter_set_id
  bits.ue();  // seq_parameter_set_id
  return bits.bit() == 1;
}

struct RecipeCase {
  const char* name;
  const char* file;
  int gop;  // frames: half the frame rate
};

class VideoSiteRecipe : public ::testing::TestWithParam<RecipeCase> {};

// The README's recipe, `--fps 60 --aspect --scale 4` (and at 50), as video sites ask of an
// upload: a key frame every half second exactly, each an IDR that no frame after it in
// decoding order shows before (closed GOPs), runs of 2 B-frames at most (and some of 2),
// CABAC, High profile, 4:2:0, BT.709, the index before the frames, the track the default.
TEST_P(VideoSiteRecipe, KeepsTheSitesUploadGuidance) {
  const RecipeCase& c = GetParam();
  const std::string path = video_file(c.file);
  const Stream stream = read_stream(path);
  ASSERT_GT(stream.packets.size(), static_cast<std::size_t>(4 * c.gop));

  std::vector<std::int64_t> key_pts;
  std::int64_t last_key_pts = -1;
  for (std::size_t k = 0; k < stream.packets.size(); ++k) {
    const Packet& packet = stream.packets[k];
    const FrameKind kind = frame_kind(packet.data);
    if (packet.key) {
      EXPECT_TRUE(kind.idr) << "the key frame at decoding position " << k << " is no IDR";
      key_pts.push_back(packet.pts);
      last_key_pts = packet.pts;
    } else {
      EXPECT_FALSE(kind.idr) << k;
      EXPECT_GT(packet.pts, last_key_pts)
          << "frame " << k << " is shown before its GOP's key frame";
    }
  }
  std::sort(key_pts.begin(), key_pts.end());
  std::vector<std::int64_t> pts;
  for (const Packet& packet : stream.packets) pts.push_back(packet.pts);
  std::sort(pts.begin(), pts.end());
  // Key frames at frames 0, gop, 2 gop, ...: their positions in presentation order.
  std::vector<std::size_t> key_frames;
  for (const std::int64_t t : key_pts) {
    key_frames.push_back(
        static_cast<std::size_t>(std::lower_bound(pts.begin(), pts.end(), t) - pts.begin()));
  }
  std::vector<std::size_t> expected;
  for (std::size_t f = 0; f < pts.size(); f += static_cast<std::size_t>(c.gop)) {
    expected.push_back(f);
  }
  EXPECT_EQ(key_frames, expected);

  // B-frames in a row, in presentation order.
  std::vector<std::pair<std::int64_t, SliceType>> shown;
  for (const Packet& packet : stream.packets)
    shown.emplace_back(packet.pts, frame_kind(packet.data).type);
  std::sort(shown.begin(), shown.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  int run = 0, longest = 0;
  for (const auto& [time, type] : shown) {
    ASSERT_NE(type, SliceType::other) << "a frame with no slice read at " << time;
    run = type == SliceType::b ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_EQ(longest, 2);

  EXPECT_EQ(uses_cabac(stream.extradata), std::optional<bool>(true));
  EXPECT_EQ(stream.profile, FF_PROFILE_H264_HIGH);
  EXPECT_EQ(stream.pixels, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(stream.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(stream.transfer, AVCOL_TRC_BT709);
  EXPECT_EQ(stream.matrix, AVCOL_SPC_BT709);
  const std::string bytes = read_file(path);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "fast start: the index first";
  EXPECT_NE(stream.disposition & AV_DISPOSITION_DEFAULT, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoSiteRecipe,
                         ::testing::Values(RecipeCase{"fps_60", "recipe_60.mp4", 30},
                                           RecipeCase{"fps_50", "recipe_50.mp4", 25}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- The default track -----------------------------------------------------------------------

// Matroska and WebM flag their only track as the default one (FlagDefault), as MP4 does, so
// players that pick tracks by the flag pick it.
TEST(VideoTrack, TheOnlyTrackIsTheDefaultInEveryFormat) {
  for (const char* file : {"show.mkv", "show.webm", "show.mp4"}) {
    SCOPED_TRACE(file);
    const Stream stream = read_stream(video_file(file));
    EXPECT_NE(stream.disposition & AV_DISPOSITION_DEFAULT, 0);
  }
}

}  // namespace
