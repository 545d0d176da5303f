/*
 * Scales the picture on the CPU into the window's surface and sends the display only the parts
 * redrawn. Updates merely collect changed rectangles; a draw fetches the current surface, rebuilds
 * the scaling and colour tables if it differs from the last one, then redraws either everything or
 * the collected areas. Surfaces whose pixels are not four bytes wide are served through a 32-bit
 * staging surface.
 */
#include "console/window/surface_output.h"

#include <SDL.h>

#include <stdexcept>
#include <string>

#include "console/vga/palette.h"
#include "console/window/damage.h"

namespace console::window {

namespace {
// More changed rectangles than this between two draws (the window hidden for a while): the
// next draw is whole instead.
constexpr std::size_t max_pending = 256;
}  // namespace

SurfaceOutput::SurfaceOutput(SDL_Window* window) : window_(window) {
  // Without this SDL may put the window's surface in a texture of its own renderer, which is
  // the cost this output avoids.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_GetWindowSurface(window_) == nullptr) {
    throw std::runtime_error(std::string("cannot draw in the window's surface: ") + SDL_GetError());
  }
}

SurfaceOutput::~SurfaceOutput() {
  if (staging_ != nullptr) SDL_FreeSurface(staging_);
}

void SurfaceOutput::update(const vga::Picture& picture, const std::vector<Rect>& changed) {
  // Only the address is kept, and draw reads through it later, so the picture must outlive that
  // draw.
  picture_ = &picture;
  if (pending_whole_) return;
  // With 250 rectangles waiting, 6 more still fit; 7 more make 257 and turn the next draw into a
  // whole one.
  if (pending_.size() + changed.size() > max_pending) {
    pending_whole_ = true;
    pending_.clear();
    return;
  }
  pending_.insert(pending_.end(), changed.begin(), changed.end());
}

bool SurfaceOutput::adopt(SDL_Surface* surface) {
  const Size size{surface->w, surface->h};
  // The address alone would not do, since a new surface may be allocated where the old one was.
  if (surface == surface_ && size == size_ && surface->format->format == format_) return false;
  surface_ = surface;
  size_ = size;
  format_ = surface->format->format;
  scaling_.emplace(letterbox(size));
  if (staging_ != nullptr) SDL_FreeSurface(staging_);
  // Draw picks its canvas by this pointer, so it must not keep pointing at the freed surface.
  staging_ = nullptr;
  SDL_PixelFormat* drawn_format = surface->format;
  if (surface->format->BytesPerPixel != 4) {
    staging_ =
        SDL_CreateRGBSurfaceWithFormat(0, size.width, size.height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (staging_ != nullptr) drawn_format = staging_->format;
  }
  for (std::size_t i = 0; i < colours_.size(); ++i) {
    const vga::Rgb c = vga::palette[i];
    colours_[i] = SDL_MapRGB(drawn_format, c.r, c.g, c.b);
  }
  return true;
}

void SurfaceOutput::draw(bool whole) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr || picture_ == nullptr) return;
  // A new surface (the window was resized) holds nothing yet.
  if (adopt(surface)) whole = true;
  if (surface->format->BytesPerPixel != 4 && staging_ == nullptr) return;
  whole = whole || pending_whole_;
  SDL_Surface* canvas = staging_ != nullptr ? staging_ : surface;

  sent_.clear();
  // Blackens the letterbox bars, which draw_scaled never touches.
  if (whole) SDL_FillRect(canvas, nullptr, SDL_MapRGB(canvas->format, 0, 0, 0));
  if (SDL_MUSTLOCK(canvas) && SDL_LockSurface(canvas) != 0) return;
  auto* pixels = static_cast<std::uint8_t*>(canvas->pixels);
  const auto pitch = static_cast<std::size_t>(canvas->pitch);
  if (whole) {
    draw_scaled(*picture_, whole_picture, *scaling_, colours_, pixels, pitch);
    sent_.push_back({0, 0, size_.width, size_.height});
  } else {
    for (const Rect& area : pending_) {
      draw_scaled(*picture_, area, *scaling_, colours_, pixels, pitch);
      // An area can vanish when the picture is shrunk; it then has nothing to send.
      const Rect shown = scaling_->showing(area);
      if (shown.width > 0 && shown.height > 0) {
        sent_.push_back({shown.x, shown.y, shown.width, shown.height});
      }
    }
  }
  // SDL does not blit surfaces that are locked, so this comes before the staging copy.
  if (SDL_MUSTLOCK(canvas)) SDL_UnlockSurface(canvas);
  if (staging_ != nullptr) {
    // Each rectangle is taken by value because SDL_BlitSurface writes the clipped result back into
    // its destination rectangle, and sent_ is still needed below.
    for (SDL_Rect rect : sent_) SDL_BlitSurface(staging_, &rect, surface, &rect);
  }
  pending_.clear();
  pending_whole_ = false;
  if (!sent_.empty()) SDL_UpdateWindowSurfaceRects(window_, sent_.data(), int(sent_.size()));
}

}  // namespace console::window
