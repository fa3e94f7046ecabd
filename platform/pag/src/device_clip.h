// A context's clip as device rectangles, and clips of whole device pixels.
#pragma once

#include "frame_budget.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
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
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  cairo_restore(cr);
  const bool listed = list->status == CAIRO_STATUS_SUCCESS;
  if (listed) shape.rectangles.assign(list->rectangles, list->rectangles + list->num_rectangles);
  cairo_rectangle_list_destroy(list);
  constexpr double kLargest = 1 << 24;
  shape.extents = {};
  if (!(x1 > -kLargest && y1 > -kLargest && x2 < kLargest && y2 < kLargest)) return false;
  shape.extents.x = static_cast<int>(std::floor(x1));
  shape.extents.y = static_cast<int>(std::floor(y1));
  shape.extents.width = std::max(0, static_cast<int>(std::ceil(x2)) - shape.extents.x);
  shape.extents.height = std::max(0, static_cast<int>(std::ceil(y2)) - shape.extents.y);
  return listed;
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

// A clip as the steps that made it: the device rectangles it began with, then each rectangle
// clipped to since, in the user space of its time. Taken again in a context of a surface
// anywhere in device space, they make the same clip there.
struct ClipSteps {
  struct Step {
    cairo_matrix_t matrix;
    cairo_rectangle_t rectangle;
  };
  std::vector<cairo_rectangle_t> start;
  std::vector<Step> steps;

  // Clips c so (its matrix kept).
  void apply(cairo_t* c) const {
    clipToRectangles(c, start);
    if (steps.empty()) return;
    cairo_matrix_t matrix;
    cairo_get_matrix(c, &matrix);
    for (const Step& step : steps) {
      cairo_set_matrix(c, &step.matrix);
      cairo_rectangle(c, step.rectangle.x, step.rectangle.y, step.rectangle.width, step.rectangle.height);
      cairo_clip(c);
    }
    cairo_set_matrix(c, &matrix);
  }
};

// A context that draws into the image surface as cr draws (its matrix, tolerance and
// antialiasing) under the clip, as into a group pushed on cr.
inline cairo_t* createDrawingAs(cairo_surface_t* surface, cairo_t* cr, const ClipSteps& clip) {
  cairo_t* c = cairo_create(surface);
  clip.apply(c);
  cairo_set_tolerance(c, cairo_get_tolerance(cr));
  cairo_set_antialias(c, cairo_get_antialias(cr));
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  cairo_set_matrix(c, &matrix);
  return c;
}
inline cairo_t* createDrawingAs(cairo_surface_t* surface, cairo_t* cr, const std::vector<cairo_rectangle_t>& clip) {
  return createDrawingAs(surface, cr, ClipSteps{clip, {}});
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
