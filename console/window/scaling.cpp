#include "console/window/scaling.h"

#include <algorithm>
#include <cstring>

namespace console::window {

Axis::Axis(int source_size, int offset, int size)
    : offset_(offset),
      source_of_(static_cast<std::size_t>(std::max(size, 0))),
      first_(static_cast<std::size_t>(source_size) + 1) {
  // Window pixel i's centre, i + 1/2, lies over picture pixel floor((i + 1/2) * source / size).
  const auto count = static_cast<std::int64_t>(source_of_.size());
  for (std::int64_t i = 0; i < count; ++i) {
    source_of_[static_cast<std::size_t>(i)] =
        static_cast<int>((2 * i + 1) * source_size / (2 * count));
  }
  // The first window pixel showing picture pixel s or a later one: where s begins when it is
  // shown, where the next shown one begins when it is not.
  std::size_t i = 0;
  for (int s = 0; s <= source_size; ++s) {
    while (i < source_of_.size() && source_of_[i] < s) ++i;
    first_[static_cast<std::size_t>(s)] = offset + static_cast<int>(i);
  }
}

Span Axis::showing(Span source) const {
  const auto last = static_cast<int>(first_.size()) - 1;
  const int begin = std::clamp(source.begin, 0, last);
  const int end = std::clamp(source.end, begin, last);
  return {first_[static_cast<std::size_t>(begin)], first_[static_cast<std::size_t>(end)]};
}

Scaling::Scaling(Rect target)
    : target_(target),
      columns_(vga::picture_width, target.x, target.width),
      rows_(vga::picture_height, target.y, target.height) {}

Rect Scaling::showing(Rect source) const {
  const Span x = columns_.showing({source.x, source.x + source.width});
  const Span y = rows_.showing({source.y, source.y + source.height});
  return {x.begin, y.begin, x.end - x.begin, y.end - y.begin};
}

void draw_scaled(const vga::Picture& picture, Rect source, const Scaling& scaling,
                 const Colours& colours, std::uint8_t* pixels, std::size_t pitch) {
  const Rect area = scaling.showing(source);
  if (area.width <= 0 || area.height <= 0) return;
  const Axis& columns = scaling.columns();
  const Axis& rows = scaling.rows();
  const std::size_t row_bytes = static_cast<std::size_t>(area.width) * sizeof(std::uint32_t);
  const std::uint8_t* previous = nullptr;  // the last window row drawn, and its picture row
  int previous_source = -1;
  for (int y = area.y; y < area.y + area.height; ++y) {
    auto* out = pixels + static_cast<std::size_t>(y) * pitch +
                static_cast<std::size_t>(area.x) * sizeof(std::uint32_t);
    const int source_row = rows.source_of(y);
    if (source_row == previous_source) {
      // Window rows showing the same picture row are alike: copy the one just made.
      std::memcpy(out, previous, row_bytes);
      continue;
    }
    const std::uint8_t* in =
        picture.data() + static_cast<std::size_t>(source_row) * vga::picture_width;
    auto* texel = reinterpret_cast<std::uint32_t*>(out);
    for (int x = area.x; x < area.x + area.width; ++x) {
      *texel++ = colours[in[columns.source_of(x)] & 0x0F];
    }
    previous = out;
    previous_source = source_row;
  }
}

}  // namespace console::window
