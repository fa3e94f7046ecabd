// The work one frame may do, counted in device pixels touched: layers drawn, paints filled or
// stroked, and the group, matte, mask and shadow images they need. A real file's frame uses a
// small part of it; a damaged or hostile one (precompositions that fan out into millions of
// layers, a repeater's copies each covering the frame) runs out, and what would be drawn after
// that is left out, so no frame costs more than a bounded amount of processor time and memory.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace pag_standin {

class FrameBudget {
 public:
  // Opens the budget of a frame drawn into `target` (an image surface) on this thread, until
  // the object is destroyed. Frames drawn inside another frame's budget share it.
  explicit FrameBudget(cairo_surface_t* target) : outer_(current_) {
    if (outer_ == nullptr) {
      const double area = double(cairo_image_surface_get_width(target)) * cairo_image_surface_get_height(target);
      left_ = kFramesOfWork * std::max(area, kSmallestArea);
      current_ = this;
    }
  }
  ~FrameBudget() {
    if (outer_ == nullptr) current_ = nullptr;
  }
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // Takes `pixels` from the frame's budget; false (and nothing taken) when it does not hold
  // them. Without an open budget everything is affordable.
  static bool spend(double pixels) {
    FrameBudget* budget = current_;
    if (budget == nullptr) return true;
    if (!(pixels >= 0)) pixels = 0;
    if (pixels > budget->left_) {
      budget->left_ = 0;  // once short, the rest of the frame is left out too
      return false;
    }
    budget->left_ -= pixels;
    return true;
  }
  static bool exhausted() { return current_ != nullptr && current_->left_ <= 0; }

  // The device pixels of cr's clip (within its target): what a group pushed now covers.
  static double clipArea(cairo_t* cr) {
    double x1, y1, x2, y2;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_restore(cr);
    return std::max(0.0, x2 - x1) * std::max(0.0, y2 - y1);
  }

  // The device pixels of a user-space box under cr's matrix, within cr's clip.
  static double boxArea(cairo_t* cr, double x1, double y1, double x2, double y2) {
    double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(cr, &xs[i], &ys[i]);
      left = std::min(left, xs[i]);
      right = std::max(right, xs[i]);
      top = std::min(top, ys[i]);
      bottom = std::max(bottom, ys[i]);
    }
    double cx1, cy1, cx2, cy2;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    cairo_restore(cr);
    const double w = std::min(right, cx2) - std::max(left, cx1);
    const double h = std::min(bottom, cy2) - std::max(top, cy1);
    if (!(w > 0) || !(h > 0)) return 0;
    return w * h;
  }

  // What drawing a layer costs besides its pixels (its transform, its place in the list).
  static constexpr double kLayerCost = 1024;

 private:
  // The budget in frames' worth of pixels, and the smallest frame it is counted for.
  static constexpr double kFramesOfWork = 48;
  static constexpr double kSmallestArea = 1 << 20;

  static inline thread_local FrameBudget* current_ = nullptr;
  FrameBudget* outer_;
  double left_ = 0;
};

}  // namespace pag_standin
