// A shape layer's content: its shape tags evaluated at a frame into paths, paints and
// sub-groups, the modifiers applied on the way, then drawn.
#pragma once

#include "frame_budget.h"
#include "frame_workers.h"
#include "gradient.h"
#include "group_surfaces.h"
#include "render.h"

#include <pag_standin/model.h>

#include <cairo.h>

#include <memory>
#include <set>
#include <variant>
#include <vector>

namespace pag_standin {

// --- what a group holds while its elements are evaluated --------------------------------

// Paths are in layer space. A paint draws the paths met before it as they are when the
// whole list has been evaluated, so a modifier met later changes them for it too (a trim
// after a group trims the group's strokes); a merge takes the paints it replaces away.
using PathRef = std::shared_ptr<Path>;

struct PaintItem {
  bool stroke = false;
  std::vector<PathRef> paths;
  Color color;
  double alpha = 1;                // opacity / 255
  bool gradient = false;
  GradientType gradientType = GradientType::Linear;
  Point start, end;                // the gradient's points, in `space`
  std::vector<GradientStop> stops;
  uint8_t fillRule = 0;
  cairo_matrix_t space;            // the holding group's space to layer space
  double width = 0;
  uint8_t cap = 0, join = 0;
  double miterLimit = 4;
  std::vector<double> dashes;
  double dashOffset = 0;
};
struct GroupItem;
using Item = std::variant<PaintItem, std::unique_ptr<GroupItem>>;
struct GroupItem {
  std::vector<Item> items;  // the first on top
  double alpha = 1;
};

// The device pixels that drawing the items in cr's user space (the layer's space) can touch,
// within cr's clip: what a group of them needs to cover. `points`, when given, receives the
// number of path points looked at.
DeviceBox inkBox(cairo_t* cr, const std::vector<Item>& items, double* points = nullptr);

struct ShapeState {
  std::vector<PathRef> paths;  // every path so far, sub-groups' included, in list order
  std::vector<Item> items;     // paints and sub-groups, the first on top
};

// The shapes evaluated at the frame for drawing in cr's user space (the layer's space): curves
// flattened for cr's device matrix. Elements whose tag code is in the options' `ignoredTags` are
// left out, as if the file did not hold them.
ShapeState evaluateShapes(cairo_t* cr, const std::vector<ShapeElement>& shapes, Frame frame,
                          const RenderOptions& options);

// How evaluated shapes are drawn: groups below full opacity take their pixels from `surfaces`,
// and are drawn by the frame's `workers` when it has them; `turnedClip`: cr's clip has edges that
// are not upright (a precomposition's, turned or skewed).
struct ShapesDrawing {
  GroupSurfaces& surfaces;
  FrameWorkers* workers = nullptr;
  bool turnedClip = false;
};

// Draws evaluated shapes in cr's user space, under the device matrix they were evaluated for.
void drawShapes(cairo_t* cr, const ShapeState& shapes, const ShapesDrawing& drawing);

// The modifiers, acting on what the group holds so far. `matrix` maps the group's space to
// layer space; `tolerance` is the flattening tolerance in layer units.
void applyMergePaths(ShapeState& state, const MergePaths& merge, double tolerance);
void applyTrimPaths(ShapeState& state, const TrimPaths& trim, Frame frame, double tolerance);
void applyRepeater(ShapeState& state, const Repeater& repeater, const cairo_matrix_t& matrix,
                   Frame frame);
void applyRoundCorners(ShapeState& state, const RoundCorners& round, const cairo_matrix_t& matrix,
                       Frame frame);

}  // namespace pag_standin
