// A context's clip as device rectangles or as the steps that made it, and clips of whole
// device pixels.
#pragma once

#include "frame_budget.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pag_standin {

// The clip a frame's drawing is under, as the steps that made it: the device rectangles it
// started under, then each rectangle of user space clipped to under its matrix, in order (a
// precomposition's, placed or scaled by fractions of a pixel or turned, is not a list of device
// rectangles). Taken again in a fresh context they make the same clip. `known` is false when
// the drawing started under a clip that is not device rectangles.
struct ClipSteps {
  struct Step {
    cairo_matrix_t matrix;
    cairo_rectangle_t rectangle;
  };
  std::vector<cairo_rectangle_t> start;
  std::vector<Step> steps;
  bool known = false;
};

// Clips cr to the rectangle of its user space, and records the step, until destroyed.
class ClipStep {
 public:
  ClipStep(cairo_t* cr, ClipSteps& clip, double x, double y, double width, double height) : cr_(cr), clip_(clip) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    ClipSteps::Step step{{}, {x, y, width, height}};
    cairo_get_matrix(cr, &step.matrix);
    clip.steps.push_back(step);
  }
  ~ClipStep() {
    clip_.steps.pop_back();
    cairo_restore(cr_);
  }
  ClipStep(const ClipStep&) = delete;
  ClipStep& operator=(const ClipStep&) = delete;

 private:
  cairo_t* cr_;
  ClipSteps& clip_;
};

// cr's clip within its target as device rectangles, or (`steps`) the steps that made it, and
// its extents in whole pixels.
struct DeviceClipShape {
  std::vector<cairo_rectangle_t> rectangles;
  const ClipSteps* steps = nullptr;
  DeviceBox extents;
};

// False when the clip is not a list of rectangles (a turned clip) or not bounded (cr draws
// into an unbounded recording); the extents are those of a bounded clip all the same.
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

// cr's clip as device rectangles or, when it is not a list of them, as the steps that made it
// (which must be all cr has been clipped by); false when it is neither, or not bounded.
inline bool groupClip(cairo_t* cr, const ClipSteps& steps, DeviceClipShape& shape) {
  if (deviceClipShape(cr, shape)) return true;
  if (!steps.known || shape.extents.empty() || cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE) {
    return false;
  }
  shape.rectangles.clear();
  shape.steps = &steps;
  return true;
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

// A context that draws into the image surface as cr draws (its matrix, tolerance and
// antialiasing) under cr's clip, as into a group pushed on cr.
inline cairo_t* createDrawingAs(cairo_surface_t* surface, cairo_t* cr, const DeviceClipShape& clip) {
  cairo_t* c = cairo_create(surface);
  if (clip.steps == nullptr) {
    clipToRectangles(c, clip.rectangles);
  } else {
    clipToRectangles(c, clip.steps->start);
    for (const ClipSteps::Step& step : clip.steps->steps) {
      cairo_set_matrix(c, &step.matrix);
      cairo_rectangle(c, step.rectangle.x, step.rectangle.y, step.rectangle.width, step.rectangle.height);
      cairo_clip(c);
    }
  }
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
