#include "group_surfaces.h"

#include <algorithm>
#include <new>

namespace pag_standin {

GroupSurfaces::~GroupSurfaces() {
  for (Lent& lent : lent_) {
    cairo_surface_finish(lent.surface);
    cairo_surface_destroy(lent.surface);
  }
}

void GroupSurfaces::clear(cairo_surface_t* surface) {
  // Cleared through Cairo, which then knows the surface is clear, as a group it makes: drawing
  // over nothing is then drawing the source (the same pixels, but where a clip or an edge covers
  // a pixel in part, Cairo rounds the two differently).
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
}

cairo_surface_t* GroupSurfaces::take(const DeviceBox& box, cairo_format_t format, bool cleared) {
  if (box.empty() || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_A8)) return nullptr;
  const int stride = cairo_format_stride_for_width(format, box.width);
  if (stride <= 0) return nullptr;
  const size_t size = size_t(stride) * size_t(box.height);
  Pixels pixels;
  {
    // The smallest kept pixels that hold the box, unless they are far more than it needs (they
    // wait for a larger group).
    const std::lock_guard lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->size >= size && it->size <= 2 * size + kSlack && (best == free_.end() || it->size < best->size)) best = it;
    }
    if (best != free_.end()) {
      pixels = std::move(*best);
      free_.erase(best);
      freeBytes_ -= pixels.size;
    } else {
      ++allocations_;
    }
  }
  if (!pixels.bytes) {
    // A quarter more than asked, in whole pages, so that a group growing from frame to frame
    // keeps its pixels.
    const size_t kept = (size + size / 4 + 0xFFF) & ~size_t(0xFFF);
    pixels.bytes.reset(new (std::nothrow) unsigned char[kept]);
    if (!pixels.bytes) return nullptr;
    pixels.size = kept;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(pixels.bytes.get(), format, box.width, box.height, stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    keep(std::move(pixels));
    return nullptr;
  }
  cairo_surface_set_device_offset(surface, -box.x, -box.y);
  if (cleared) clear(surface);
  const std::lock_guard lock(mutex_);
  try {
    lent_.push_back({surface, std::move(pixels), size});
  } catch (...) {
    cairo_surface_destroy(surface);
    throw;
  }
  lentBytes_ += size;
  lentPeak_ = std::max(lentPeak_, lentBytes_);
  return surface;
}

void GroupSurfaces::give(cairo_surface_t* surface) {
  Pixels pixels;
  {
    const std::lock_guard lock(mutex_);
    auto lent = std::find_if(lent_.rbegin(), lent_.rend(), [&](const Lent& entry) { return entry.surface == surface; });
    if (lent == lent_.rend()) return;
    pixels = std::move(lent->pixels);
    lentBytes_ -= lent->bytes;
    lent_.erase(std::next(lent).base());
  }
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  keep(std::move(pixels));
}

void GroupSurfaces::keep(Pixels pixels) {
  const std::lock_guard lock(mutex_);
  if (freeBytes_ + pixels.size > kKeptBytes) return;
  try {
    free_.push_back(std::move(pixels));
  } catch (const std::bad_alloc&) {  // given back from a destructor: let go of the pixels instead
    return;
  }
  freeBytes_ += free_.back().size;
}

}  // namespace pag_standin
