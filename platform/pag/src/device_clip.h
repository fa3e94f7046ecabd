// A context's clip as device rectangles, and clips of whole device pixels.
#pragma once

#include "frame_budget.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace pag_standin {

// cr's clip within its target as device rectangles, and their extents in whole pixels.
struct DeviceClipShape {
  std::vector<cairo_rectangle_t> rectangles;
  DeviceBox extents;
};

// False when the clip is not a list of rectangles (a turned clip, or edges between pixels) or
// not bounded (cr draws into an unbounded recording); the extents are those of a bounded clip
// all the same.
inline bool deviceClipShape(cairo_t* cr, DeviceClipShape& shape) {
  cairo_save(cr);
  cairo_identity_matrix(cr);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const std::unique_ptr<cairo_rectangle_list_t, decltype(&cairo_rectangle_list_destroy)> list(
      cairo_copy_clip_rectangle_list(cr), cairo_rectangle_list_destroy);
  cairo_restore(cr);
  const bool listed = list->status == CAIRO_STATUS_SUCCESS;
  if (listed) shape.rectangles.assign(list->rectangles, list->rectangles + list->num_rectangles);
  constexpr double kLargest = 1 << 24;
  shape.extents = {};
  if (!(x1 > -kLargest && y1 > -kLargest && x2 < kLargest && y2 < kLargest)) return false;
  shape.extents.x = static_cast<int>(std::floor(x1));
  shape.extents.y = static_cast<int>(std::floor(y1));
  shape.extents.width = std::max(0, static_cast<int>(std::ceil(x2)) - shape.extents.x);
  shape.extents.height = std::max(0, static_cast<int>(std::ceil(y2)) - shape.extents.y);
  return listed;
}

// Whether the device box, with a pixel around it, lies within cr's clip, a convex region (as the
// clips of precompositions placed, scaled or turned are, rectangles under their matrices): its
// corners tell.
inline bool withinClip(cairo_t* cr, const DeviceBox& box) {
  cairo_save(cr);
  cairo_identity_matrix(cr);
  const double left = box.x - 1, top = box.y - 1, right = box.x + box.width + 1, bottom = box.y + box.height + 1;
  const bool within = cairo_in_clip(cr, left, top) && cairo_in_clip(cr, right, top) && cairo_in_clip(cr, left, bottom) &&
                      cairo_in_clip(cr, right, bottom);
  cairo_restore(cr);
  return within;
}

// Clips cr to the device rectangles (its matrix kept).
inline void clipToRectangles(cairo_t* cr, const std::vector<cairo_rectangle_t>& rectangles) {
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  cairo_identity_matrix(cr);
  for (const cairo_rectangle_t& r : rectangles) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  cairo_set_matrix(cr, &matrix);
}

// A context or surface that goes with its owner (drawing that throws leaves none behind).
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using OwnedContext = std::unique_ptr<cairo_t, CairoDestroy>;
using OwnedSurface = std::unique_ptr<cairo_surface_t, CairoDestroy>;

// A context that draws into the image surface as cr draws (its matrix, tolerance and
// antialiasing) under the clip's device rectangles, as into a group pushed on cr.
inline cairo_t* createDrawingAs(cairo_surface_t* surface, cairo_t* cr, const std::vector<cairo_rectangle_t>& clip) {
  cairo_t* c = cairo_create(surface);
  clipToRectangles(c, clip);
  cairo_set_tolerance(c, cairo_get_tolerance(cr));
  cairo_set_antialias(c, cairo_get_antialias(cr));
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  cairo_set_matrix(c, &matrix);
  return c;
}

// Limits cr's clip to the box (device pixels) and sets the identity matrix until destroyed.
class DeviceClip {
 public:
  DeviceClip(cairo_t* cr, const DeviceBox& box) : cr_(cr) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
  }
  ~DeviceClip() { cairo_restore(cr_); }
  DeviceClip(const DeviceClip&) = delete;
  DeviceClip& operator=(const DeviceClip&) = delete;

 private:
  cairo_t* cr_;
};

}  // namespace pag_standin
