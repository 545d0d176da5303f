/*
 * Writes an animated GIF through giflib, one picture at a time. Each picture is scaled to the
 * file's size and compared with the canvas, the picture a viewer has on screen by then, and only
 * the rectangle that changed is encoded. The bytes giflib produces gather in a block that goes to
 * the sink when it is full. A failure clears a flag that is not set again, so later pictures are
 * skipped and finish, which must come last, reports it.
 */
#include "capture/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "capture/nearest.h"
#include "console/vga/palette.h"

namespace capture {

namespace {

using console::vga::picture_height;
using console::vga::picture_width;

// The 16 VGA colours, then one more index that marks a pixel left as it was; a GIF colour
// table has a power-of-two size, so it holds 32 entries.
constexpr int transparent = 16;
constexpr int table_size = 32;
// The table's size as a power of two: 2^5 = 32. The 17 indices in use do not fit in 4 bits.
constexpr int colour_bits = 5;

// giflib hands over a few hundred bytes at a time; they are gathered into blocks this large.
constexpr std::size_t block_bytes = 64 * 1024;

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The smallest rectangle holding every pixel where the two pictures of width x height differ
// (width 0 when none does).
Rect changed(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
             int width, int height) {
  // The bounds start inside out, so the first differing row sets them all; bottom is still -1 if
  // no row differs.
  int top = height;
  int bottom = -1;
  int left = width;
  int right = -1;
  for (int y = 0; y < height; ++y) {
    const auto* a = before.data() + static_cast<std::ptrdiff_t>(y) * width;
    const auto* b = after.data() + static_cast<std::ptrdiff_t>(y) * width;
    if (std::equal(a, a + width, b)) continue;
    top = std::min(top, y);
    bottom = y;
    // The two scans need no bounds check, since this row is known to hold a differing pixel.
    int x = 0;
    while (a[x] == b[x]) ++x;
    left = std::min(left, x);
    x = width - 1;
    while (a[x] == b[x]) --x;
    right = std::max(right, x);
  }
  if (bottom < 0) return {};
  // Both edges are inclusive, hence the + 1: left 3 and right 5 make a width of 3.
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

struct GifEncoder::Gif {
  Sink sink;
  std::string block;
  GifFileType* file = nullptr;
  bool ok = true;

  // Hands the gathered bytes to the sink. After a failure the block is emptied without being sent,
  // so it cannot grow.
  bool drain() {
    if (ok && !block.empty()) ok = sink(block);
    block.clear();
    return ok;
  }

  // Called by giflib for each piece it writes; UserData is the pointer given to EGifOpen.
  static int append(GifFileType* gif, const GifByteType* data, int length) {
    auto* self = static_cast<Gif*>(gif->UserData);
    self->block.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    if (self->block.size() >= block_bytes && !self->drain()) return 0;  // giflib: write failed
    return length;
  }
};

GifEncoder::GifEncoder(Sink sink, const PngLayout& layout)
    : gif_(std::make_unique<Gif>()), width_(png_width(layout)), height_(png_height(layout)) {
  // The source column of each output column is worked out once, as it is the same for every
  // picture.
  for (int x = 0; x < width_; ++x) source_x_.push_back(nearest_source(x, width_, picture_width));
  for (int y = 0; y < height_; ++y) {
    source_y_.push_back(nearest_source(y, height_, picture_height));
  }
  const auto pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  scaled_.resize(pixels);
  canvas_.resize(pixels);
  gif_->sink = std::move(sink);
  // The extra room takes the piece that carries the block past its limit.
  gif_->block.reserve(block_bytes + 1024);
  int error = 0;
  gif_->file = EGifOpen(gif_.get(), Gif::append, &error);
  if (gif_->file == nullptr) {
    gif_->ok = false;
    return;
  }
  // Has to come before the screen descriptor, which writes the header with the version. Delays and
  // transparency need GIF89a.
  EGifSetGifVersion(gif_->file, true);
  std::array<GifColorType, table_size> colours{};
  for (std::size_t i = 0; i < console::vga::palette.size(); ++i) {
    const auto& rgb = console::vga::palette[i];
    colours[i] = GifColorType{rgb.r, rgb.g, rgb.b};
  }
  ColorMapObject* map = GifMakeMapObject(table_size, colours.data());
  gif_->ok = map != nullptr &&
             EGifPutScreenDesc(gif_->file, width_, height_, colour_bits, 0, map) == GIF_OK;
  // giflib keeps its own copy of the map, so this one is freed whether or not the call succeeded.
  GifFreeMapObject(map);
  // Loop forever (the Netscape application extension, count 0).
  static const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block number 1, then the loop count as two bytes, low byte first.
  static const GifByteType loop_forever[] = {1, 0, 0};
  gif_->ok = gif_->ok && EGifPutExtensionLeader(gif_->file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif_->file, sizeof netscape, netscape) == GIF_OK &&
             EGifPutExtensionBlock(gif_->file, sizeof loop_forever, loop_forever) == GIF_OK &&
             EGifPutExtensionTrailer(gif_->file) == GIF_OK;
}

GifEncoder::~GifEncoder() {
  // An unfinished file is abandoned: nothing more goes to the sink.
  gif_->ok = false;
  // Closing still writes a trailer through append, so the flag has to be cleared before this.
  // After finish the pointer is null and nothing is closed twice.
  if (gif_->file != nullptr) EGifCloseFile(gif_->file, nullptr);
}

namespace {

// The picture at the file's size: each row a source row, each pixel a source pixel.
void scale(const console::vga::Picture& picture, const std::vector<int>& source_x,
           const std::vector<int>& source_y, std::vector<std::uint8_t>& out) {
  const std::size_t width = source_x.size();
  for (std::size_t y = 0; y < source_y.size(); ++y) {
    std::uint8_t* row = out.data() + y * width;
    // Enlarging repeats source rows, and a repeat is copied from the output row just above, which
    // is already filled.
    if (y > 0 && source_y[y] == source_y[y - 1]) {
      std::copy_n(row - width, width, row);
      continue;
    }
    const std::uint8_t* source =
        picture.data() + static_cast<std::ptrdiff_t>(source_y[y]) * picture_width;
    for (std::size_t x = 0; x < width; ++x) row[x] = source[source_x[x]];
  }
}

}  // namespace

void GifEncoder::add(const console::vga::Picture& picture, std::uint16_t delay_cs) {
  if (!gif_->ok) return;
  scale(picture, source_x_, source_y_, scaled_);
  Rect rect{0, 0, width_, height_};
  const bool first = frames_ == 0;
  // The first picture is sent whole, as there is nothing on the canvas to compare it with.
  if (!first) {
    rect = changed(canvas_, scaled_, width_, height_);
    // An unchanged picture still needs a frame to carry its delay: one pixel.
    if (rect.width == 0) rect = Rect{0, 0, 1, 1};
  }

  GraphicsControlBlock control{};
  // The old picture stays under the new frame, which is what lets transparent pixels show it.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay_cs;
  control.TransparentColor = first ? NO_TRANSPARENT_COLOR : transparent;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  bool ok = EGifPutExtension(gif_->file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                             extension) == GIF_OK &&
            EGifPutImageDesc(gif_->file, rect.left, rect.top, rect.width, rect.height, false,
                             nullptr) == GIF_OK;

  std::vector<GifPixelType> line(static_cast<std::size_t>(rect.width));
  for (int y = rect.top; ok && y < rect.top + rect.height; ++y) {
    const auto offset = static_cast<std::ptrdiff_t>(y) * width_ + rect.left;
    const std::uint8_t* now = scaled_.data() + offset;
    const std::uint8_t* was = canvas_.data() + offset;
    for (int x = 0; x < rect.width; ++x) {
      // Unchanged pixels inside the rectangle all become one index, and such runs compress well.
      line[static_cast<std::size_t>(x)] =
          !first && now[x] == was[x] ? GifPixelType{transparent} : now[x];
    }
    ok = EGifPutLine(gif_->file, line.data(), rect.width) == GIF_OK;
  }
  gif_->ok = gif_->ok && ok;
  // The new picture becomes the canvas without a copy; the old one is overwritten in full by the
  // next scale.
  std::swap(canvas_, scaled_);
  ++frames_;
}

bool GifEncoder::ok() const {
  return gif_->ok;
}

bool GifEncoder::finish() {
  // Null when opening failed or finish has already run.
  if (gif_->file == nullptr) return false;
  int error = 0;
  const bool closed = EGifCloseFile(gif_->file, &error) == GIF_OK;
  gif_->file = nullptr;
  // Drained after closing, because closing adds the last bytes to the block.
  return closed && gif_->drain();
}

}  // namespace capture
