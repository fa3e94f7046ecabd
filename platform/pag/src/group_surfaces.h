// The pixels of the groups a file's frames composite (translucent shape groups, layers below
// full opacity or matted, luma mattes), kept from frame to frame.
#pragma once

#include "frame_budget.h"

#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pag_standin {

// Each group takes a cleared image surface of its box's size and gives it back once it is
// composited, so that once a file's frames have met the sizes they need, their groups allocate
// no pixels (fresh pixels cost the system a page fault each 4 KB, far more than clearing kept
// ones does). At most kKeptBytes of pixels wait between uses. Groups drawn on a frame's
// worker threads take and give surfaces at the same time as the frame's own thread.
class GroupSurfaces {
 public:
  GroupSurfaces() = default;
  ~GroupSurfaces();
  GroupSurfaces(const GroupSurfaces&) = delete;
  GroupSurfaces& operator=(const GroupSurfaces&) = delete;

  // A cleared image surface (ARGB32 or A8) whose pixels cover the device box (its device
  // offset puts the box's corner on its first pixel), known to Cairo as clear (or, not
  // `cleared`, to be cleared with clear() where it is drawn); null when the box is empty or the
  // pixels cannot be had. Give it back with give() once nothing draws from it any more.
  cairo_surface_t* take(const DeviceBox& box, cairo_format_t format = CAIRO_FORMAT_ARGB32, bool cleared = true);
  // Clears a surface taken uncleared (where it is to be drawn), through Cairo.
  static void clear(cairo_surface_t* surface);
  // Finishes and destroys the surface (Cairo copies what still refers to its pixels first) and
  // keeps the pixels for a later take().
  void give(cairo_surface_t* surface);
  // How many times take() had to allocate pixels.
  size_t allocations() const {
    const std::lock_guard lock(mutex_);
    return allocations_;
  }
  // The most bytes of images lent at once since the last call, and then the bytes lent now.
  size_t takeLentPeak() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lentPeak_, lentBytes_);
  }
  // The bytes of pixels waiting for a take(): at most kKeptBytes.
  size_t keptBytes() const {
    const std::lock_guard lock(mutex_);
    return freeBytes_;
  }

  static constexpr size_t kKeptBytes = size_t(64) << 20;

 private:
  // What a group may take beyond twice its pixels.
  static constexpr size_t kSlack = size_t(64) << 10;

  struct Pixels {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
  };
  // Keeps the pixels for a later take(), unless kKeptBytes already wait.
  void keep(Pixels pixels);

  mutable std::mutex mutex_;  // over what follows
  std::vector<Pixels> free_;
  struct Lent {
    cairo_surface_t* surface;
    Pixels pixels;
    size_t bytes;  // of its image
  };
  std::vector<Lent> lent_;
  size_t freeBytes_ = 0;
  size_t lentBytes_ = 0, lentPeak_ = 0;
  size_t allocations_ = 0;
};

// A surface of GroupSurfaces (or none, when none was to be had) for a scope, given back when
// it ends. Taken for a drawing ahead of its turn, it holds room among the frame's images ahead,
// and there is none without it.
class GroupSurface {
 public:
  GroupSurface() = default;
  GroupSurface(GroupSurfaces& surfaces, const DeviceBox& box, cairo_format_t format = CAIRO_FORMAT_ARGB32,
               bool cleared = true)
      : room_(double(std::max(cairo_format_stride_for_width(format, box.width), 0)) * std::max(box.height, 0)),
        surfaces_(&surfaces),
        surface_(room_.held() ? surfaces.take(box, format, cleared) : nullptr) {}
  ~GroupSurface() {
    if (surface_ != nullptr) surfaces_->give(surface_);
  }
  GroupSurface(GroupSurface&& other) noexcept
      : room_(std::move(other.room_)), surfaces_(other.surfaces_), surface_(std::exchange(other.surface_, nullptr)) {}
  GroupSurface& operator=(GroupSurface&& other) noexcept {
    std::swap(room_, other.room_);
    std::swap(surfaces_, other.surfaces_);
    std::swap(surface_, other.surface_);
    return *this;
  }

  cairo_surface_t* get() const { return surface_; }

 private:
  FrameBudget::ImageRoom room_{0};
  GroupSurfaces* surfaces_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace pag_standin
