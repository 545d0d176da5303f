#include "capture/video/webm_codec_private.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace capture {

namespace {

constexpr std::size_t level_at = 5;  // the level's byte among the features

std::array<std::uint8_t, 12> features(int level) {
  return {1, 1, 0, 2, 1, static_cast<std::uint8_t>(level), 3, 1, 8, 4, 1, 0};
}

// The header is small (a few hundred bytes); this bounds the search in any case.
constexpr std::uint64_t most_header_bytes = 1 << 16;

}  // namespace

bool state_vp9_level(AVCodecParameters* stream, int level) {
  const auto bytes = features(level);
  auto* data = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (data == nullptr) return false;
  std::copy(bytes.begin(), bytes.end(), data);
  av_freep(&stream->extradata);
  stream->extradata = data;
  stream->extradata_size = static_cast<int>(bytes.size());
  stream->level = level;
  return true;
}

bool restate_vp9_level(int fd, std::uint64_t header_bytes, int stated, int level) {
  std::vector<char> head(std::min(header_bytes, most_header_bytes));
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return false;
  // The CodecPrivate element: its ID (63 A2), its size (12, as a 1-byte EBML number) and
  // the features stating the level the header was written with.
  std::vector<char> element{'\x63', '\xA2', '\x8C'};
  for (const std::uint8_t byte : features(stated)) element.push_back(static_cast<char>(byte));
  const std::string_view in(head.data(), static_cast<std::size_t>(got));
  const std::size_t at = in.find(std::string_view(element.data(), element.size()));
  if (at == std::string_view::npos) return false;
  const char byte = static_cast<char>(level);
  const auto offset = static_cast<off_t>(at + 3 + level_at);
  return ::pwrite(fd, &byte, 1, offset) == 1;
}

}  // namespace capture
