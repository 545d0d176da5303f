// The lossy videos keep the rules of the players and sites they go to: the level each stream
// states, and a decoder's buffer at that level that never runs dry; the recipe for video
// sites (closed GOPs of half a second, 2 B-frames, CABAC, High, 4:2:0, BT.709, fast start);
// the only track flagged as the default. Read back with libavformat from the files ctest's
// fixtures make once.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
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

// --- VP9's lowest level ----------------------------------------------------------------------

// VP9's levels (webmproject.org/vp9/levels, libvpx's vp9_level_defs): luma samples a second and
// a picture, the longer side, bits a second (kbits) and the buffer, the least compression
// ratio, tile columns, frames between hidden frames, reference slots between key frames.
struct Vp9Limits {
  int level;
  double sample_rate, picture, side, kbits, buffer_kbits, compression;
  int tiles, altref_distance, slots;
};

constexpr Vp9Limits vp9_table[] = {
    {10, 829440, 36864, 512, 200, 400, 2, 1, 4, 8},
    {11, 2764800, 73728, 768, 800, 1000, 2, 1, 4, 8},
    {20, 4608000, 122880, 960, 1800, 1500, 2, 1, 4, 8},
    {21, 9216000, 245760, 1344, 3600, 2800, 2, 2, 4, 8},
    {30, 20736000, 552960, 2048, 7200, 6000, 2, 4, 4, 8},
    {31, 36864000, 983040, 2752, 12000, 10000, 2, 4, 4, 8},
    {40, 83558400, 2228224, 4160, 18000, 16000, 4, 4, 4, 8},
    {41, 160432128, 2228224, 4160, 30000, 18000, 4, 4, 5, 6},
    {50, 311951360, 8912896, 8384, 60000, 36000, 6, 8, 6, 4},
    {51, 588251136, 8912896, 8384, 120000, 46000, 8, 8, 10, 4},
    {52, 1176502272, 8912896, 8384, 180000, 90000, 8, 8, 10, 4},
    {60, 1176502272, 35651584, 16832, 180000, 90000, 8, 16, 10, 4},
    {61, 2353004544, 35651584, 16832, 240000, 180000, 8, 16, 10, 4},
    {62, 4706009088, 35651584, 16832, 480000, 360000, 8, 16, 10, 4},
};

// What FFmpeg's own VP9 header reader (the trace_headers filter) says of each frame of each
// packet, name by name.
using FrameFields = std::map<std::string, std::int64_t>;

std::vector<std::string>* trace_lines = nullptr;

void keep_trace_line(void*, int level, const char* format, std::va_list args) {
  if (trace_lines == nullptr || level > AV_LOG_INFO) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  trace_lines->emplace_back(line);
}

// For each packet, its frames' header fields.
std::vector<std::vector<FrameFields>> vp9_headers(const std::string& path) {
  std::vector<std::vector<FrameFields>> packets;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0) {
    ADD_FAILURE() << "libavformat cannot read " << path;
    avformat_close_input(&format);
    return packets;
  }
  AVBSFContext* trace = nullptr;
  const AVBitStreamFilter* filter = av_bsf_get_by_name("trace_headers");
  if (filter == nullptr || av_bsf_alloc(filter, &trace) < 0 ||
      avcodec_parameters_copy(trace->par_in, format->streams[0]->codecpar) < 0 ||
      av_bsf_init(trace) < 0) {
    ADD_FAILURE() << "no trace_headers filter";
    av_bsf_free(&trace);
    avformat_close_input(&format);
    return packets;
  }
  std::vector<std::string> lines;
  trace_lines = &lines;
  av_log_set_level(AV_LOG_INFO);
  av_log_set_callback(keep_trace_line);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    lines.clear();
    if (av_bsf_send_packet(trace, packet) < 0) break;
    while (av_bsf_receive_packet(trace, packet) == 0) av_packet_unref(packet);
    std::vector<FrameFields> frames;
    for (const std::string& line : lines) {
      // "POSITION  NAME  BITS = VALUE"
      std::istringstream words(line);
      std::string position, name, bits, equals;
      std::int64_t value = 0;
      if (!(words >> position >> name >> bits >> equals >> value) || equals != "=") continue;
      if (name == "frame_marker") frames.emplace_back();
      if (!frames.empty()) frames.back()[name] = value;
    }
    packets.push_back(std::move(frames));
  }
  av_log_set_callback(av_log_default_callback);
  trace_lines = nullptr;
  av_packet_free(&packet);
  av_bsf_free(&trace);
  avformat_close_input(&format);
  return packets;
}

std::int64_t field(const FrameFields& frame, const char* name) {
  const auto at = frame.find(name);
  return at == frame.end() ? -1 : at->second;
}

// Why a level does not hold a stream of width x height at a rate; empty if it holds it.
std::string vp9_misfit(const Vp9Limits& limits, const Stream& stream,
                       const std::vector<std::vector<FrameFields>>& headers,
                       double frames_a_second) {
  std::ostringstream why;
  const double samples = double(stream.width) * double(stream.height);
  if (samples > limits.picture || std::max(stream.width, stream.height) > limits.side)
    why << "the picture is too large; ";
  if (samples * frames_a_second > limits.sample_rate) why << "too many samples a second; ";
  const auto dry = first_dry_frame(stream.packets, 1000 * limits.kbits, 1000 * limits.buffer_kbits,
                                   frames_a_second);
  if (dry) why << "the buffer runs dry at frame " << *dry << "; ";
  double bits = 0, most_in_four = 0;
  for (std::size_t k = 0; k < stream.packets.size(); ++k) {
    bits += 8.0 * static_cast<double>(stream.packets[k].data.size());
    double four = 0;
    for (std::size_t j = k >= 3 ? k - 3 : 0; j <= k; ++j)
      four += 8.0 * static_cast<double>(stream.packets[j].data.size());
    most_in_four = std::max(most_in_four, four);
  }
  const double seconds = static_cast<double>(stream.packets.size()) / frames_a_second;
  if (bits > 1000 * limits.kbits * seconds) why << "too many bits a second on average; ";
  if (most_in_four > 1000 * limits.buffer_kbits) why << "4 frames take more than the buffer; ";
  int shown = 0, since_hidden = -1, closest_hidden = -1, most_tiles = 0, most_slots = 0;
  unsigned slots = 0;
  for (const auto& frames : headers) {
    for (const FrameFields& frame : frames) {
      if (field(frame, "show_existing_frame") == 1) {
        ++shown;
        if (since_hidden >= 0) ++since_hidden;
        continue;
      }
      const bool key = field(frame, "frame_type") == 0;
      if (field(frame, "show_frame") == 0) {
        if (since_hidden >= 0)
          closest_hidden =
              closest_hidden < 0 ? since_hidden : std::min(closest_hidden, since_hidden);
        since_hidden = 0;
      } else {
        ++shown;
        if (since_hidden >= 0) ++since_hidden;
      }
      most_tiles =
          std::max(most_tiles, 1 << std::max<std::int64_t>(0, field(frame, "tile_cols_log2")));
      if (key) {
        slots = 0;
      } else {
        slots |=
            static_cast<unsigned>(std::max<std::int64_t>(0, field(frame, "refresh_frame_flags")));
        most_slots = std::max(most_slots, __builtin_popcount(slots));
      }
    }
  }
  if (samples * 1.5 * 8 * shown < limits.compression * bits) why << "too little compression; ";
  if (most_tiles > limits.tiles) why << most_tiles << " tile columns; ";
  if (closest_hidden >= 0 && closest_hidden < limits.altref_distance)
    why << "hidden frames " << closest_hidden << " apart; ";
  if (most_slots > limits.slots) why << most_slots << " reference slots; ";
  return why.str();
}

struct Vp9Case {
  const char* name;
  const char* file;  // made by a fixture
  int width, height;
  int level;  // the lowest that holds it, which it must state
};

class Vp9StreamLevel : public ::testing::TestWithParam<Vp9Case> {};

// A .webm states the lowest VP9 level whose every limit its stream keeps: a decoder's buffer
// of that level, filled at its rate from 90% full, never runs dry, and the picture, samples
// a second, average rate, 4 frames' bits, compression, tile columns, hidden frames and
// reference slots are all within it; at the level below, something is not.
TEST_P(Vp9StreamLevel, IsTheLowestThatHoldsTheStream) {
  const Vp9Case& c = GetParam();
  const std::string path = video_file(c.file);
  const Stream stream = read_stream(path);
  ASSERT_FALSE(stream.packets.empty());
  ASSERT_EQ(stream.codec, AV_CODEC_ID_VP9);
  EXPECT_EQ(stream.width, c.width);
  EXPECT_EQ(stream.height, c.height);
  const double frames_a_second = av_q2d(stream.frame_rate);
  const auto headers = vp9_headers(path);
  ASSERT_EQ(headers.size(), stream.packets.size());
  int lowest = 0;
  std::string below;  // why each level below it does not hold
  for (const Vp9Limits& limits : vp9_table) {
    const std::string misfit = vp9_misfit(limits, stream, headers, frames_a_second);
    if (misfit.empty()) {
      lowest = limits.level;
      break;
    }
    below += "level " + std::to_string(limits.level) + ": " + misfit + "\n";
  }
  const std::optional<int> stated = webm_vp9_level(path);
  ASSERT_TRUE(stated.has_value()) << "no level in the WebM's CodecPrivate";
  EXPECT_EQ(*stated, lowest) << below;
  EXPECT_EQ(lowest, c.level) << below;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Vp9StreamLevel,
    ::testing::Values(Vp9Case{"webm_720x400", "show_720x400.webm", 720, 400, 41},
                      Vp9Case{"webm_1440x1080", "show.webm", 1440, 1080, 51},
                      Vp9Case{"webm_2880x2160", "show_2880x2160.webm", 2880, 2160, 52}),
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
    const unsigned b = byte < bytes_.size()
                           ? (static_cast<unsigned char>(bytes_[byte]) >> (7 - at_ % 8)) & 1u
                           : 0u;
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

// --- The presentation starts at zero ---------------------------------------------------------

// An MP4's boxes as far as the sample tables: each box's type, and the contents of the few
// read here.
struct Mp4Boxes {
  std::vector<std::string> types;  // every box, nested ones included
  std::string mdhd, stts, ctts;    // their contents past the size and type
};

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v = v << 8 | static_cast<unsigned char>(at + i < bytes.size() ? bytes[at + i] : 0);
  return v;
}

void read_boxes(const std::string& file, std::size_t begin, std::size_t end, Mp4Boxes& boxes) {
  for (std::size_t at = begin; at + 8 <= end;) {
    std::uint64_t size = be32(file, at);
    std::size_t header = 8;
    if (size == 1) {
      size = std::uint64_t(be32(file, at + 8)) << 32 | be32(file, at + 12);
      header = 16;
    }
    if (size == 0) size = end - at;
    if (size < header || at + size > end) {
      ADD_FAILURE() << "a box runs past its parent at " << at;
      return;
    }
    const std::string type = file.substr(at + 4, 4);
    boxes.types.push_back(type);
    const std::string contents = file.substr(at + header, size - header);
    if (type == "mdhd") boxes.mdhd = contents;
    if (type == "stts") boxes.stts = contents;
    if (type == "ctts") boxes.ctts = contents;
    for (const char* parent : {"moov", "trak", "edts", "mdia", "minf", "stbl"}) {
      if (type == parent) read_boxes(file, at + header, at + size, boxes);
    }
    at += size;
  }
}

struct StartCase {
  const char* name;
  const char* file;
  std::int64_t rate_num, rate_den;  // frames a second
};

class Mp4Start : public ::testing::TestWithParam<StartCase> {};

// Every .mp4, the default and the recipe for video sites, has no edit list (which video sites
// ask an upload not to have), and yet its first frame is presented at time 0: from the sample
// tables, each frame lasts exactly one frame at the rate and the frames' composition times
// are exactly 0, 1, 2, ... frames; libavformat reads the first frame at 0 too.
TEST_P(Mp4Start, HasNoEditListAndPresentsItsFirstFrameAtZero) {
  const StartCase& c = GetParam();
  const std::string path = video_file(c.file);
  const std::string file = read_file(path);
  Mp4Boxes boxes;
  read_boxes(file, 0, file.size(), boxes);
  const auto has = [&](const char* type) {
    return std::find(boxes.types.begin(), boxes.types.end(), type) != boxes.types.end();
  };
  ASSERT_TRUE(has("stbl"));
  EXPECT_FALSE(has("elst")) << "an edit list";
  EXPECT_FALSE(has("edts")) << "an edit box";

  // mdhd version 0: version and flags, two times, then the time scale.
  ASSERT_GE(boxes.mdhd.size(), 16u);
  ASSERT_EQ(boxes.mdhd[0], 0);
  const std::int64_t time_scale = be32(boxes.mdhd, 12);
  // Decoding times: runs of (count, duration), each frame's duration exactly 1 / rate.
  std::vector<std::int64_t> decode;
  std::int64_t t = 0;
  for (std::uint32_t i = 0, n = be32(boxes.stts, 4); i < n; ++i) {
    const std::uint32_t count = be32(boxes.stts, 8 + 8 * i);
    const std::int64_t duration = be32(boxes.stts, 12 + 8 * i);
    EXPECT_EQ(duration * c.rate_num, time_scale * c.rate_den) << "a frame of " << duration;
    for (std::uint32_t k = 0; k < count; ++k, t += duration) decode.push_back(t);
  }
  ASSERT_FALSE(decode.empty());
  // Composition offsets: runs of (count, offset), signed in version 1.
  std::vector<std::int64_t> composition;
  if (!boxes.ctts.empty()) {
    const bool is_signed = boxes.ctts[0] == 1;
    for (std::uint32_t i = 0, n = be32(boxes.ctts, 4); i < n; ++i) {
      const std::uint32_t count = be32(boxes.ctts, 8 + 8 * i);
      const std::uint32_t raw = be32(boxes.ctts, 12 + 8 * i);
      const std::int64_t offset =
          is_signed ? static_cast<std::int64_t>(static_cast<std::int32_t>(raw)) : raw;
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t sample = composition.size();
        composition.push_back((sample < decode.size() ? decode[sample] : 0) + offset);
      }
    }
  } else {
    composition = decode;
  }
  ASSERT_EQ(composition.size(), decode.size());
  EXPECT_EQ(composition.front(), 0) << "the first frame decoded is not the first shown at 0";
  std::sort(composition.begin(), composition.end());
  const std::int64_t frame = time_scale * c.rate_den / c.rate_num;
  for (std::size_t k = 0; k < composition.size(); ++k) {
    ASSERT_EQ(composition[k], static_cast<std::int64_t>(k) * frame) << "frame " << k;
  }

  // As a player reads it: the stream starts at 0 and so does its first frame.
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
  EXPECT_EQ(format->streams[0]->start_time, 0);
  std::int64_t first = INT64_MAX;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    first = std::min(first, packet->pts);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  EXPECT_EQ(first, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4Start,
                         ::testing::Values(StartCase{"default", "show.mp4", 283'220, 4'041},
                                           StartCase{"recipe_fps_60", "recipe_60.mp4", 60, 1},
                                           StartCase{"recipe_fps_50", "recipe_50.mp4", 50, 1}),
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
