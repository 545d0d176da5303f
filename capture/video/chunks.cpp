/*
 * Cuts the frames into runs, encodes several at once and hands their packets on in frame order.
 * The caller's thread fills one run through add and repeat; when it is full, start_filled moves it
 * to the running_ queue, where its worker turns pictures into packets. Once the queue holds
 * parallel_ runs, the caller first waits for the oldest and writes it. A run's error reaches
 * error_ only at that point, and add and repeat then refuse frames.
 */
#include "capture/video/chunks.h"

#include <algorithm>
#include <new>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "capture/video/failure.h"
#include "capture/video/frames.h"
#include "capture/video/vp9_repeat.h"

namespace capture {

namespace {

// A picture of 16 colours kept two pixels a byte while it waits for its run's encoder: a run
// holds two seconds of the fire, each frame a new picture.
using PackedPicture = std::vector<std::uint8_t>;

// Even pixels go in the low four bits, odd ones in the high four: colours 3 and 10 become 0xA3.
PackedPicture packed(const console::vga::Picture& picture) {
  PackedPicture out(picture.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((picture[2 * i] & 0x0F) | (picture[2 * i + 1] << 4));
  }
  return out;
}

void unpack(const PackedPicture& in, console::vga::Picture& picture) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    picture[2 * i] = in[i] & 0x0F;
    picture[2 * i + 1] = static_cast<std::uint8_t>(in[i] >> 4);
  }
}

// packed halves the pixel count, so an odd count would lose the last pixel.
static_assert(console::vga::picture_width * console::vga::picture_height % 2 == 0);

}  // namespace

// The caller's thread fills pictures and picture_of; from then on the worker has the run to itself
// until it is joined, so no lock is needed.
struct ChunkedEncoder::Chunk {
  std::int64_t first = 0;                 // its first frame
  std::vector<PackedPicture> pictures;    // each new picture
  // Indices into pictures: a new picture, its repeat and another new one give 0, 0, 1.
  std::vector<std::uint32_t> picture_of;  // for each frame
  std::vector<AVPacket*> packets;
  std::string error;
  std::thread worker;

  ~Chunk() {
    // Join first, as the worker may still be using the members that go away here.
    if (worker.joinable()) worker.join();
    for (AVPacket*& packet : packets) av_packet_free(&packet);
  }

  void encode(const AVCodec* encoder, const VideoSettings& settings, const EncoderPlan& plan,
              int key_interval);
  // The same on a thread of its own, where running out of memory must not end the process.
  void encode_caught(const AVCodec* encoder, const VideoSettings& settings, const EncoderPlan& plan,
                     int key_interval) {
    try {
      encode(encoder, settings, plan, key_interval);
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    }
  }
};

void ChunkedEncoder::Chunk::encode(const AVCodec* encoder, const VideoSettings& settings,
                                   const EncoderPlan& plan, int key_interval) {
  AVCodecContext* codec = open_video_encoder(encoder, settings, plan, true, key_interval, error);
  VideoFrames frames;
  auto picture = std::make_unique<console::vga::Picture>();
  AVPacket* packet = av_packet_alloc();
  if (codec != nullptr && (packet == nullptr || !frames.open(settings))) error = "out of memory";
  Vp9Repeats repeats;
  // Empties the encoder after each send: EAGAIN means it wants more frames, EOF that the flush is
  // complete.
  const auto take = [&] {
    int got = 0;
    while ((got = avcodec_receive_packet(codec, packet)) == 0) {
      repeats.coded(packet->data, static_cast<std::size_t>(packet->size));
      packets.push_back(av_packet_clone(packet));
      av_packet_unref(packet);
      if (packets.back() == nullptr) got = AVERROR(ENOMEM);
    }
    if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) {
      error = video_failure("the video could not be encoded", got, plan.threads);
    }
  };
  for (std::size_t i = 0; error.empty() && i <= picture_of.size(); ++i) {
    AVFrame* frame = nullptr;  // after the last frame: flush
    if (i < picture_of.size()) {
      // Compares indices, not pixels: an identical picture given to add is encoded anew.
      const bool again = i > 0 && picture_of[i] == picture_of[i - 1];
      // The frame before shown again in one byte, once the encoder has given it.
      const std::int64_t pts = first + static_cast<std::int64_t>(i);
      // The one-byte packet must not overtake frames the encoder still holds. With first 140 and i
      // 5, pts is 145, so the last packet must be 144; a further repeat at 146 then finds 145
      // there.
      if (again && repeats.again() && !packets.empty() && packets.back()->pts == pts - 1) {
        AVPacket* shown = av_packet_alloc();
        if (shown == nullptr || av_new_packet(shown, 1) < 0) {
          av_packet_free(&shown);
          error = "out of memory";
          break;
        }
        shown->data[0] = *repeats.again();
        shown->pts = shown->dts = pts;
        shown->duration = 1;
        packets.push_back(shown);
        continue;
      }
      if (!again) unpack(pictures[picture_of[i]], *picture);
      frame = again ? frames.last() : frames.make(*picture);
      if (frame == nullptr) {
        error = "out of memory";
        break;
      }
      // Counted from the start of the video, not of the run, so that successive runs follow on in
      // time.
      frame->pts = first + static_cast<std::int64_t>(i);
    }
    if (const int sent = avcodec_send_frame(codec, frame); sent < 0) {
      error = video_failure("the video could not be encoded", sent, plan.threads);
      break;
    }
    take();
  }
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  // The pictures are not needed once encoded.
  pictures.clear();
}

// At least one run is allowed: with a limit of zero, start_filled would take from an empty queue.
ChunkedEncoder::ChunkedEncoder(const AVCodec* encoder, const VideoSettings& settings,
                               const EncoderPlan& plan, int chunk_frames,
                               std::function<bool(AVPacket*)> write)
    : encoder_(encoder),
      settings_(settings),
      plan_(plan),
      chunk_frames_(chunk_frames),
      parallel_(std::max(1u, plan.vp9_runs)),
      write_(std::move(write)) {}

ChunkedEncoder::~ChunkedEncoder() = default;

bool ChunkedEncoder::add(const console::vga::Picture& picture) {
  if (!error_.empty()) return false;
  if (!filling_) {
    filling_ = std::make_unique<Chunk>();
    filling_->first = frames_;
  }
  filling_->pictures.push_back(packed(picture));
  filling_->picture_of.push_back(static_cast<std::uint32_t>(filling_->pictures.size() - 1));
  // Kept outside the run, since repeat may need it after the run has been handed over.
  if (!last_) last_ = std::make_unique<console::vga::Picture>();
  *last_ = picture;
  ++frames_;
  if (filling_->picture_of.size() == static_cast<std::size_t>(chunk_frames_)) start_filled();
  return error_.empty();
}

bool ChunkedEncoder::repeat() {
  if (!error_.empty() || !last_) return false;
  if (!filling_) return add(*last_);  // a new run starts with its own copy
  filling_->picture_of.push_back(filling_->picture_of.back());
  ++frames_;
  if (filling_->picture_of.size() == static_cast<std::size_t>(chunk_frames_)) start_filled();
  return error_.empty();
}

void ChunkedEncoder::start_filled() {
  // With parallel_ at 3, a fourth run starts only after the first has been written.
  while (running_.size() >= parallel_ && write_oldest()) {
  }
  if (!error_.empty()) return;
  // The reference outlives the move into running_, which moves the pointer and not the Chunk.
  Chunk& chunk = *filling_;
  try {
    chunk.worker = std::thread(
        [&chunk, this] { chunk.encode_caught(encoder_, settings_, plan_, chunk_frames_); });
  } catch (const std::system_error&) {
    chunk.encode(encoder_, settings_, plan_, chunk_frames_);  // no thread to be had: here, then
  }
  running_.push_back(std::move(filling_));
}

bool ChunkedEncoder::write_oldest() {
  std::unique_ptr<Chunk> chunk = std::move(running_.front());
  running_.pop_front();
  // A later run may finish sooner but waits its turn in the queue. Joining also makes the worker's
  // packets and error visible to this thread.
  chunk->worker.join();
  if (!chunk->error.empty()) {
    error_ = chunk->error;
    return false;
  }
  for (AVPacket*& packet : chunk->packets) {
    if (!write_(packet)) {
      error_ = "the video could not be written";
      return false;
    }
  }
  return true;
}

bool ChunkedEncoder::finish() {
  // The last run may be shorter than chunk_frames_.
  if (filling_ && error_.empty()) start_filled();
  while (!running_.empty() && write_oldest()) {
  }
  running_.clear();  // after a failure: wait for the others and drop them
  return error_.empty();
}

}  // namespace capture
