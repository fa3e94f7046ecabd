// Shape layers: rectangles, ellipses, polystars and paths; solid and gradient fills and
// strokes; groups; and the modifiers (merge, trim, repeater, round corners) in list order.
#include "shapes.h"

#include "device_clip.h"
#include "frame_budget.h"
#include "frame_workers.h"
#include "path_ops.h"
#include "property.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace pag_standin {

uint16_t shapeTagCode(const ShapeElement& element) {
  // In the order of the variant's alternatives.
  static constexpr uint16_t kCodes[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 15};
  static_assert(std::size(kCodes) == std::variant_size_v<ShapeElement>);
  return kCodes[element.index()];
}

namespace {

constexpr double kKappa = 0.5522847498307936;
constexpr int kMaxDepth = 64;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// a applied first, then b.
cairo_matrix_t then(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  cairo_matrix_t out;
  cairo_matrix_multiply(&out, &a, &b);
  return out;
}

bool invertible(const cairo_matrix_t& m) {
  if (!std::isfinite(m.xx) || !std::isfinite(m.yx) || !std::isfinite(m.xy) ||
      !std::isfinite(m.yy) || !std::isfinite(m.x0) || !std::isfinite(m.y0)) {
    return false;
  }
  cairo_matrix_t copy = m;
  return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

// --- path generators -----------------------------------------------------------------------

struct PathBuilder {
  Path path;
  void move(double x, double y) { add(Path::Verb::Move, {{float(x), float(y)}}); }
  void line(double x, double y) { add(Path::Verb::Line, {{float(x), float(y)}}); }
  void cubic(double x1, double y1, double x2, double y2, double x, double y) {
    add(Path::Verb::Cubic, {{float(x1), float(y1)}, {float(x2), float(y2)}, {float(x), float(y)}});
  }
  void close() { path.verbs.push_back(Path::Verb::Close); }
  void add(Path::Verb verb, std::initializer_list<Point> points) {
    path.verbs.push_back(verb);
    path.points.insert(path.points.end(), points);
  }
};

Path rectanglePath(const Rectangle& r, Frame f) {
  const Point size = evaluate(r.size, f);
  const Point c = evaluate(r.position, f);
  const double w = std::fabs(size.x), h = std::fabs(size.y);
  const double radius = std::clamp<double>(evaluate(r.roundness, f), 0, std::min(w, h) / 2);
  const double left = c.x - w / 2, right = c.x + w / 2, top = c.y - h / 2, bottom = c.y + h / 2;
  PathBuilder b;
  const double k = radius * (1 - kKappa);
  // Clockwise from the top-right corner.
  b.move(right, top + radius);
  b.line(right, bottom - radius);
  if (radius > 0) b.cubic(right, bottom - k, right - k, bottom, right - radius, bottom);
  b.line(left + radius, bottom);
  if (radius > 0) b.cubic(left + k, bottom, left, bottom - k, left, bottom - radius);
  b.line(left, top + radius);
  if (radius > 0) b.cubic(left, top + k, left + k, top, left + radius, top);
  b.line(right - radius, top);
  if (radius > 0) b.cubic(right - k, top, right, top + k, right, top + radius);
  b.close();
  return r.reversed ? reversedPath(b.path) : b.path;
}

Path ellipsePath(const Ellipse& e, Frame f) {
  const Point size = evaluate(e.size, f);
  const Point c = evaluate(e.position, f);
  const double rx = size.x / 2, ry = size.y / 2, kx = rx * kKappa, ky = ry * kKappa;
  PathBuilder b;
  // Clockwise from the top.
  b.move(c.x, c.y - ry);
  b.cubic(c.x + kx, c.y - ry, c.x + rx, c.y - ky, c.x + rx, c.y);
  b.cubic(c.x + rx, c.y + ky, c.x + kx, c.y + ry, c.x, c.y + ry);
  b.cubic(c.x - kx, c.y + ry, c.x - rx, c.y + ky, c.x - rx, c.y);
  b.cubic(c.x - rx, c.y - ky, c.x - kx, c.y - ry, c.x, c.y - ry);
  b.close();
  return e.reversed ? reversedPath(b.path) : b.path;
}

Path polyStarPath(const PolyStar& star, Frame f) {
  const double points = evaluate(star.points, f);
  const Point c = evaluate(star.position, f);
  const double s = star.reversed ? -1 : 1;
  double a = radians(evaluate(star.rotation, f) - 90);
  const double inner = evaluate(star.innerRadius, f);
  const double outer = evaluate(star.outerRadius, f);
  const double innerRound = evaluate(star.innerRoundness, f);
  const double outerRound = evaluate(star.outerRoundness, f);
  PathBuilder b;
  if (!(points > 0) || points > 1000) return b.path;
  const bool polygon = star.polyType == 1;
  const int n = polygon ? int(std::floor(points)) : 2 * int(std::ceil(points));
  if (n < 1) return b.path;
  const double step = polygon ? 2 * std::numbers::pi / n : std::numbers::pi / points;
  const double fraction = polygon ? 0 : points - std::floor(points);
  // A fractional star has two partial vertices, at list positions k and k + 1.
  int partial = -2;
  if (fraction != 0) {
    a -= 2 * step * fraction;
    partial = s > 0 ? 1 : n - 3;
  }
  const Point start{float(c.x + outer * std::cos(a)), float(c.y + outer * std::sin(a))};
  b.move(start.x, start.y);
  Point previous = start;
  bool previousOuter = true;
  const bool round = innerRound != 0 || outerRound != 0;
  for (int i = 0; i < n; ++i) {
    const bool isPartial = i == partial || i == partial + 1;
    const double delta = s * step * (isPartial ? fraction : 1);
    const bool isOuter = polygon || (i % 2 == 1);
    double radius = isOuter ? outer : inner;
    if (isPartial) radius = inner + fraction * (radius - inner);
    Point q = start;
    if (i != n - 1) {
      a += delta;
      q = {float(c.x + radius * std::cos(a)), float(c.y + radius * std::sin(a))};
    }
    if (!round) {
      b.line(q.x, q.y);
    } else {
      const double h = polygon ? delta / 4 : delta / 2;
      const double rp = previousOuter ? outerRound : innerRound;
      const double rq = isOuter ? outerRound : innerRound;
      const double px = previous.x - c.x, py = previous.y - c.y;
      const double qx = q.x - c.x, qy = q.y - c.y;
      b.cubic(c.x + px + rp * h * -py, c.y + py + rp * h * px, c.x + qx - rq * h * -qy,
              c.y + qy - rq * h * qx, q.x, q.y);
    }
    previous = q;
    previousOuter = isOuter;
  }
  b.close();
  return b.path;
}


// --- evaluation ------------------------------------------------------------------------------

cairo_matrix_t groupMatrix(const ShapeGroup& g, Frame f) {
  const Point position = evaluate(g.position, f);
  const Point anchor = evaluate(g.anchorPoint, f);
  const Point scale = evaluate(g.scale, f);
  const double skew = evaluate(g.skew, f);
  const double skewAxis = radians(evaluate(g.skewAxis, f));
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, position.x, position.y);
  cairo_matrix_rotate(&m, radians(evaluate(g.rotation, f)));
  if (skew != 0) {
    cairo_matrix_rotate(&m, skewAxis);
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 1, 0, std::tan(radians(-skew)), 1, 0, 0);
    cairo_matrix_multiply(&m, &shear, &m);
    cairo_matrix_rotate(&m, -skewAxis);
  }
  cairo_matrix_scale(&m, scale.x, scale.y);
  cairo_matrix_translate(&m, -anchor.x, -anchor.y);
  return m;
}

// Composite 1 puts a paint above the items before it, 0 below them.
void place(ShapeState& state, PaintItem paint, uint8_t composite) {
  if (composite == 1) {
    state.items.insert(state.items.begin(), std::move(paint));
  } else {
    state.items.push_back(std::move(paint));
  }
}

std::vector<double> dashList(const std::vector<Property<float>>& dashes, Frame f) {
  std::vector<double> out;
  for (const auto& dash : dashes) out.push_back(evaluate(dash, f));
  return out;
}

struct Evaluator {
  Frame f;
  double tolerance;  // layer units
  const std::set<uint16_t>& ignored;

  void run(const std::vector<ShapeElement>& elements, const cairo_matrix_t& matrix,
           ShapeState& state, int depth) {
    for (const ShapeElement& element : elements) {
      if (!ignored.empty() && ignored.count(shapeTagCode(element)) != 0) continue;
      std::visit([&](const auto& e) { add(e, matrix, state, depth); }, element);
    }
  }

  void addPath(Path path, const cairo_matrix_t& matrix, ShapeState& state) {
    state.paths.push_back(std::make_shared<Path>(transformed(std::move(path), matrix)));
  }
  void add(const Rectangle& r, const cairo_matrix_t& m, ShapeState& s, int) {
    addPath(rectanglePath(r, f), m, s);
  }
  void add(const Ellipse& e, const cairo_matrix_t& m, ShapeState& s, int) {
    addPath(ellipsePath(e, f), m, s);
  }
  void add(const PolyStar& p, const cairo_matrix_t& m, ShapeState& s, int) {
    addPath(polyStarPath(p, f), m, s);
  }
  void add(const ShapePath& p, const cairo_matrix_t& m, ShapeState& s, int) {
    addPath(evaluate(p.path, f), m, s);
  }

  void add(const Fill& fill, const cairo_matrix_t& m, ShapeState& s, int) {
    const uint8_t opacity = evaluate(fill.opacity, f);
    if (opacity == 0) return;
    PaintItem paint;
    paint.paths = s.paths;
    paint.color = evaluate(fill.color, f);
    paint.alpha = opacity / 255.0;
    paint.fillRule = fill.fillRule;
    paint.space = m;
    place(s, std::move(paint), fill.composite);
  }
  void add(const Stroke& stroke, const cairo_matrix_t& m, ShapeState& s, int) {
    const uint8_t opacity = evaluate(stroke.opacity, f);
    const double width = evaluate(stroke.strokeWidth, f);
    if (opacity == 0 || !(width > 0)) return;
    PaintItem paint;
    paint.stroke = true;
    paint.paths = s.paths;
    paint.color = evaluate(stroke.color, f);
    paint.alpha = opacity / 255.0;
    paint.space = m;
    paint.width = width;
    paint.cap = stroke.lineCap;
    paint.join = stroke.lineJoin;
    paint.miterLimit = evaluate(stroke.miterLimit, f);
    paint.dashes = dashList(stroke.dashes, f);
    paint.dashOffset = evaluate(stroke.dashOffset, f);
    place(s, std::move(paint), stroke.composite);
  }
  template <typename G>
  PaintItem gradientPaint(const G& g, uint8_t opacity, const cairo_matrix_t& m, ShapeState& s) {
    PaintItem paint;
    paint.paths = s.paths;
    paint.alpha = opacity / 255.0;
    paint.gradient = true;
    paint.gradientType = static_cast<GradientType>(g.fillType);
    paint.start = evaluate(g.startPoint, f);
    paint.end = evaluate(g.endPoint, f);
    paint.stops = mergedStops(evaluate(g.colors, f));
    paint.space = m;
    return paint;
  }
  void add(const GradientFill& fill, const cairo_matrix_t& m, ShapeState& s, int) {
    const uint8_t opacity = evaluate(fill.opacity, f);
    if (opacity == 0) return;
    PaintItem paint = gradientPaint(fill, opacity, m, s);
    paint.fillRule = fill.fillRule;
    place(s, std::move(paint), fill.composite);
  }
  void add(const GradientStroke& stroke, const cairo_matrix_t& m, ShapeState& s, int) {
    const uint8_t opacity = evaluate(stroke.opacity, f);
    const double width = evaluate(stroke.strokeWidth, f);
    if (opacity == 0 || !(width > 0)) return;
    PaintItem paint = gradientPaint(stroke, opacity, m, s);
    paint.stroke = true;
    paint.width = width;
    paint.cap = stroke.lineCap;
    paint.join = stroke.lineJoin;
    paint.miterLimit = evaluate(stroke.miterLimit, f);
    paint.dashes = dashList(stroke.dashes, f);
    paint.dashOffset = evaluate(stroke.dashOffset, f);
    place(s, std::move(paint), stroke.composite);
  }

  void add(const MergePaths& merge, const cairo_matrix_t&, ShapeState& s, int) {
    applyMergePaths(s, merge, tolerance);
  }
  void add(const TrimPaths& trim, const cairo_matrix_t&, ShapeState& s, int) {
    applyTrimPaths(s, trim, f, tolerance);
  }
  void add(const Repeater& repeater, const cairo_matrix_t& m, ShapeState& s, int) {
    applyRepeater(s, repeater, m, f);
  }
  void add(const RoundCorners& round, const cairo_matrix_t& m, ShapeState& s, int) {
    applyRoundCorners(s, round, m, f);
  }

  void add(const std::unique_ptr<ShapeGroup>& group, const cairo_matrix_t& m, ShapeState& s,
           int depth) {
    if (depth >= kMaxDepth) return;
    const ShapeGroup& g = *group;
    ShapeState sub;
    run(g.elements, then(groupMatrix(g, f), m), sub, depth + 1);
    s.paths.insert(s.paths.end(), sub.paths.begin(), sub.paths.end());
    auto item = std::make_unique<GroupItem>();
    item->items = std::move(sub.items);
    item->alpha = evaluate(g.opacity, f) / 255.0;
    s.items.push_back(std::move(item));  // a sub-group goes below the items before it
  }
};

// --- drawing ---------------------------------------------------------------------------------

void setStrokeStyle(cairo_t* cr, const PaintItem& paint) {
  cairo_set_line_width(cr, paint.width);
  cairo_set_line_cap(cr, paint.cap == 1   ? CAIRO_LINE_CAP_ROUND
                         : paint.cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                          : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, paint.join == 1   ? CAIRO_LINE_JOIN_ROUND
                          : paint.join == 2 ? CAIRO_LINE_JOIN_BEVEL
                                            : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, paint.miterLimit > 1 ? paint.miterLimit : 1);
}

// Dashes alternate on and off lengths in the group's space, from the offset into the
// pattern; an odd list is repeated once to make it even.
void setDashes(cairo_t* cr, const PaintItem& paint, const Path& path) {
  std::vector<double> dashes = paint.dashes;
  if (dashes.empty()) return;
  double total = 0;
  for (double d : dashes) {
    if (!(d >= 0) || !std::isfinite(d)) return;
    total += d;
  }
  if (!(total > 0)) return;
  if (dashes.size() % 2 == 1) dashes.insert(dashes.end(), paint.dashes.begin(), paint.dashes.end());
  // A pattern far finer than the path is long would make millions of dashes, and dashes far
  // narrower than the stroke is wide overlap their neighbours by the width over the pattern's
  // length (each crossing is work for the stroker): beyond a bound, drawn solid.
  const double groupScale = largestAxisScale(paint.space);
  if (!(groupScale > 0)) return;
  const double layerLength = pathLength(path, 1);
  const double dashCount = layerLength / groupScale / (2 * total);
  const double overlap = std::clamp(paint.width / (2 * total), 1.0, std::max(1.0, dashCount));
  if (!(dashCount * overlap <= 1e5) && FrameBudget::bounded()) {
    FrameBudget::bitten();
    return;
  }
  cairo_set_dash(cr, dashes.data(), int(dashes.size()),
                 std::isfinite(paint.dashOffset) ? paint.dashOffset : 0);
}

constexpr double kMaxStrokeWork = 1.5e5;

// The segments the stroker walks: a curve is flattened into as many as keep it within
// `tolerance` (layer units) of its polyline, by the bound on a cubic's second differences (at
// most 16; Cairo flattens within a tenth of a device pixel).
double strokeSegments(const Path& path, double tolerance) {
  double segments = 0;
  size_t i = 0;
  Point last{};
  for (Path::Verb verb : path.verbs) {
    const size_t count = verb == Path::Verb::Cubic ? 3 : verb == Path::Verb::Close ? 0 : 1;
    if (i + count > path.points.size()) break;
    if (verb == Path::Verb::Cubic) {
      const Point& a = path.points[i];
      const Point& b = path.points[i + 1];
      const Point& c = path.points[i + 2];
      const double bend = std::max(std::hypot(last.x - 2.0 * a.x + b.x, last.y - 2.0 * a.y + b.y),
                                   std::hypot(a.x - 2.0 * b.x + c.x, a.y - 2.0 * b.y + c.y));
      const double pieces = std::ceil(std::sqrt(0.75 * bend / tolerance));
      segments += pieces < 1 ? 1.0 : pieces <= 16 ? pieces : 16.0;  // none of no number: 16
    } else {
      segments += 1;
    }
    if (count > 0) last = path.points[i + count - 1];
    i += count;
  }
  return segments;
}

struct PointBounds {
  float left, top, right, bottom;
};

// The box of a path's points (inverted when it has none).
PointBounds pointBounds(const Path& path) {
  float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const Point& p : path.points) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {left, top, right, bottom};
}

// How far a stroke's outline reaches beyond its path, in the group's space, for a width there:
// half the width, or a miter join's tip (up to the miter limit times that) or a square cap's
// corner (the half diagonal).
double penReach(const PaintItem& paint, double width) {
  double reach = 1;
  if (paint.join == 0) reach = std::max(reach, paint.miterLimit);
  if (paint.cap == 2) reach = std::max(reach, std::numbers::sqrt2);
  return width * reach / 2;
}

// What a paint costs the frame: the device pixels of its outline's bounds (a stroke's grown by
// how far it can reach) and one for each point. `width` is the stroke's width as drawn.
double paintCost(cairo_t* cr, const PaintItem& paint, const Path& path, double width, double tolerance) {
  const auto [left, top, right, bottom] = pointBounds(path);
  const double grow = paint.stroke ? penReach(paint, width) * largestAxisScale(paint.space) : 0;
  if (!std::isfinite(grow)) return INFINITY;
  // A stroke's segments each cost about as much as a small patch of pixels, and so does each
  // pair of crossing segments of a long path (the tessellation's work grows with them).
  double segments = paint.stroke ? 64 * strokeSegments(path, tolerance) : double(path.points.size());
  if (paint.stroke) {
    // The scan converter steps every edge of the stroke's outline through each of its rows,
    // sixteen times a row, each step about three plain pixels' worth: the two sides run the
    // path's length, and each piece's ends and joins reach across the width (round ones, arcs
    // of many edges, about twice as much).
    cairo_matrix_t toDevice;
    cairo_get_matrix(cr, &toDevice);
    const double deviceScale = largestAxisScale(toDevice);
    const double widthDevice = width * largestAxisScale(paint.space) * deviceScale;
    const double endRows = widthDevice * (paint.join == 1 || paint.cap == 1 ? 4 : 2);
    const double edgeRows = 2 * pathLength(path, 1) * deviceScale + endRows * double(path.verbs.size());
    segments += 48 * edgeRows;
  }
  const double crossings = path.points.size() > 1000 ? 4 * crossingPairs({&path}) : 0;
  const double box = FrameBudget::boxArea(cr, left - grow, top - grow, right + grow, bottom + grow);
  return box + segments + crossings;
}

// Device pixels, from (left, top) to (right, bottom); empty when left > right.
struct DeviceRect {
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  void add(const DeviceRect& other) {
    left = std::min(left, other.left), top = std::min(top, other.top);
    right = std::max(right, other.right), bottom = std::max(bottom, other.bottom);
  }
};

// The device pixels a paint can touch under toDevice (layer space to device), not limited to
// the clip; false when a value is one Cairo cannot place exactly (no number, or beyond its
// fixed point's range), so that nothing tells where it lands. The box of the paths' points
// (a curve stays within its control points) is grown, for a stroke, by how far its outline
// reaches beyond the path: the pen (half the width; a miter join's tip up to the miter limit
// times that, a square cap's corner the half diagonal) mapped from the group's space to the
// device, which along each device axis spans the length of that axis's row of the matrix. A
// pixel more covers the flattening of curves and the rounding to Cairo's fixed point.
bool addPaintInk(const cairo_matrix_t& toDevice, const PaintItem& paint, DeviceRect& ink, double& points) {
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const PathRef& path : paint.paths) {
    points += double(path->points.size());
    for (const Point& p : path->points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      left = std::min(left, double(p.x)), right = std::max(right, double(p.x));
      top = std::min(top, double(p.y)), bottom = std::max(bottom, double(p.y));
    }
  }
  if (!(left <= right)) return true;
  DeviceRect box;
  for (auto [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
    cairo_matrix_transform_point(&toDevice, &x, &y);
    box.add({x, y, x, y});
  }
  double reachX = 1, reachY = 1;
  if (paint.stroke) {
    const double reach = penReach(paint, paint.width);
    cairo_matrix_t pen;
    cairo_matrix_multiply(&pen, &paint.space, &toDevice);
    reachX += reach * std::hypot(pen.xx, pen.xy);
    reachY += reach * std::hypot(pen.yx, pen.yy);
  }
  box = {box.left - reachX, box.top - reachY, box.right + reachX, box.bottom + reachY};
  // Cairo's fixed point holds +-2^23 device pixels; beyond, coordinates wrap round.
  constexpr double kPlaced = 1 << 22;
  if (!(box.left > -kPlaced && box.top > -kPlaced && box.right < kPlaced && box.bottom < kPlaced)) return false;
  ink.add(box);
  return true;
}

bool addInk(const cairo_matrix_t& toDevice, const std::vector<Item>& items, DeviceRect& ink, double& points) {
  for (const Item& item : items) {
    if (const auto* paint = std::get_if<PaintItem>(&item)) {
      if (!addPaintInk(toDevice, *paint, ink, points)) return false;
    } else if (!addInk(toDevice, std::get<std::unique_ptr<GroupItem>>(item)->items, ink, points)) {
      return false;
    }
  }
  return true;
}

}  // namespace

DeviceBox inkBox(cairo_t* cr, const std::vector<Item>& items, double* points) {
  cairo_matrix_t toDevice;
  cairo_get_matrix(cr, &toDevice);
  DeviceRect ink;
  double walked = 0;
  const bool placed = addInk(toDevice, items, ink, walked);
  if (points != nullptr) *points = walked;
  const DeviceBox clip = FrameBudget::clipBox(cr);
  if (!placed) return clip;
  // The whole pixels of the ink within the clip.
  const double left = std::max(std::floor(ink.left), double(clip.x));
  const double top = std::max(std::floor(ink.top), double(clip.y));
  const double right = std::min(std::ceil(ink.right), double(clip.x) + clip.width);
  const double bottom = std::min(std::ceil(ink.bottom), double(clip.y) + clip.height);
  if (!(right > left) || !(bottom > top)) return {};
  return {int(left), int(top), int(right - left), int(bottom - top)};
}

namespace {

// The stroker's work grows with the segments times how many other segments' outlines each
// one's outline crosses: about the segments times the share of the stroke's bounds that one
// outline covers. A stroke far wider than its path's detail, on many points, is narrowed until
// that stays within a bound. The path is in layer space, the width in the group's space.
double strokeWidthWithinWork(const PaintItem& paint, const Path& path, double tolerance) {
  const double segments = strokeSegments(path, tolerance);
  if (segments * segments <= kMaxStrokeWork) return paint.width;
  const double groupToLayer = largestAxisScale(paint.space);
  const PointBounds box = pointBounds(path);
  const double segmentLength = pathLength(path, 1) / std::max(1.0, segments);  // layer units
  if (!(groupToLayer > 0) || !std::isfinite(segmentLength)) return paint.width;
  auto work = [&](double width) {  // width in layer units
    const double outline = (segmentLength + width) * width;
    const double bounds = (double(box.right) - box.left + width) * (double(box.bottom) - box.top + width);
    return segments * (1 + segments * std::min(1.0, bounds > 0 ? outline / bounds : 1.0));
  };
  double width = paint.width * groupToLayer;
  if (!std::isfinite(width)) width = std::numeric_limits<double>::max();
  if (!(work(width) > kMaxStrokeWork) || !FrameBudget::bounded()) return paint.width;
  FrameBudget::bitten();
  for (int i = 0; i < 200 && width > 0 && work(width) > kMaxStrokeWork; ++i) width /= 2;
  return width / groupToLayer;
}

void drawPaint(cairo_t* cr, const PaintItem& paint) {
  std::vector<const Path*> parts;
  for (const PathRef& p : paint.paths) parts.push_back(p.get());
  const Path path = concatenated(parts);
  if (path.empty()) return;
  cairo_matrix_t toDevice;
  cairo_get_matrix(cr, &toDevice);
  const double deviceScale = largestAxisScale(toDevice);
  const double tolerance = deviceScale > 0 ? 0.1 / deviceScale : 0.1;  // Cairo's, in layer units
  const double width = paint.stroke ? strokeWidthWithinWork(paint, path, tolerance) : 0;
  // Looking at the path (its bounds, length and crossings) is work done whether it is drawn.
  if (!FrameBudget::spend(paintCost(cr, paint, path, width, tolerance),
                          FrameBudget::kElementCost + double(path.points.size()))) {
    return;
  }
  if (!paint.stroke && !paint.gradient) {
    cairo_new_path(cr);
    appendPath(cr, path);
    cairo_set_source_rgba(cr, paint.color.red / 255.0, paint.color.green / 255.0,
                          paint.color.blue / 255.0, paint.alpha);
    cairo_set_fill_rule(cr, paint.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    return;
  }
  // Strokes and gradients are worked out in the holding group's space.
  if (!invertible(paint.space)) return;
  cairo_save(cr);
  cairo_new_path(cr);
  appendPath(cr, path);
  cairo_transform(cr, &paint.space);  // the path stays where it is
  cairo_matrix_t spaceToDevice;
  cairo_get_matrix(cr, &spaceToDevice);
  if (nearlyFlat(spaceToDevice)) {
    cairo_new_path(cr);
    cairo_restore(cr);
    return;
  }
  cairo_set_fill_rule(cr, paint.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  if (paint.stroke) {
    setStrokeStyle(cr, paint);
    cairo_set_line_width(cr, width);
    setDashes(cr, paint, path);
  }
  cairo_pattern_t* source = nullptr;
  if (paint.gradient) {
    double extents[4];
    if (paint.stroke) {
      cairo_stroke_extents(cr, &extents[0], &extents[1], &extents[2], &extents[3]);
    } else {
      cairo_fill_extents(cr, &extents[0], &extents[1], &extents[2], &extents[3]);
    }
    // What can show is inside the clip too (a sweep's wedges need reach no further).
    double clip[4];
    cairo_clip_extents(cr, &clip[0], &clip[1], &clip[2], &clip[3]);
    extents[0] = std::max(extents[0], clip[0]);
    extents[1] = std::max(extents[1], clip[1]);
    extents[2] = std::min(extents[2], clip[2]);
    extents[3] = std::min(extents[3], clip[3]);
    if (!(extents[2] > extents[0] && extents[3] > extents[1])) {
      cairo_new_path(cr);
      cairo_restore(cr);
      return;
    }
    cairo_matrix_t toDevice;
    cairo_get_matrix(cr, &toDevice);
    const double pixelsPerUnit = largestAxisScale(toDevice);
    // An angle gradient is worked out pixel by pixel first, each pixel an arc tangent and a
    // look-up: about ten plain pixels' worth.
    constexpr double kSweepCost = 10;
    if (paint.gradientType == GradientType::Angle &&
        !FrameBudget::spend(kSweepCost * sweepPixels(extents, pixelsPerUnit))) {
      cairo_new_path(cr);
      cairo_restore(cr);
      return;
    }
    source = gradientPattern(paint.gradientType, paint.start, paint.end, paint.stops,
                             paint.alpha, extents, pixelsPerUnit);
  } else {
    source = cairo_pattern_create_rgba(paint.color.red / 255.0, paint.color.green / 255.0,
                                       paint.color.blue / 255.0, paint.alpha);
  }
  if (source != nullptr) {
    cairo_set_source(cr, source);
    cairo_pattern_destroy(source);
    if (paint.stroke) cairo_stroke(cr); else cairo_fill(cr);
  }
  cairo_new_path(cr);
  cairo_restore(cr);
}

bool holdsGradient(const std::vector<Item>& items) {
  return std::any_of(items.begin(), items.end(), [](const Item& item) {
    const auto* paint = std::get_if<PaintItem>(&item);
    return paint != nullptr ? paint->gradient : holdsGradient(std::get<std::unique_ptr<GroupItem>>(item)->items);
  });
}

class GroupsAhead;
void drawItems(cairo_t* cr, const std::vector<Item>& items, const ShapesDrawing& drawing, GroupsAhead* ahead);
void drawGroupItems(cairo_t* cr, const std::vector<Item>& items, const ShapesDrawing& drawing);

// A group's image, composited at its alpha over `ink` (beyond it the image stays clear, and
// compositing clear pixels changes nothing).
void compositeGroup(cairo_t* cr, cairo_surface_t* image, const DeviceBox& ink, double alpha) {
  const DeviceClip limit(cr, ink);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint_with_alpha(cr, alpha);
}

// A group below full opacity: its items drawn into an image of their own, composited at its
// alpha. The image spans `image`, within the clip, and holds all the group's items can touch,
// `ink`: only that part is composited. Drawn into an image under a clip of rectangles, the group
// takes kept pixels and draws there under the same clip.
void drawTranslucent(cairo_t* cr, const GroupItem& group, const DeviceBox& ink, const DeviceBox& image,
                     const ShapesDrawing& drawing) {
  DeviceClipShape clip;
  if (cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE && deviceClipShape(cr, clip)) {
    const GroupSurface surface(drawing.surfaces, image);
    if (surface.get() != nullptr) {
      const OwnedContext g(createDrawingAs(surface.get(), cr, clip.rectangles));
      drawGroupItems(g.get(), group.items, drawing);
      compositeGroup(cr, surface.get(), ink, group.alpha);
      return;
    }
  }
  // Otherwise a Cairo group of the clip, narrowed to the image unless the image crosses the edges
  // of a turned clip: Cairo works such crossings out again, and a pixel or two along those edges
  // rounds otherwise than in a group of the clip alone (upright edges cross the image's exactly).
  // The group is charged for what it spans beyond the image.
  const double clipArea = FrameBudget::clipArea(cr);
  const bool narrowed = image.area() < clipArea && (!drawing.turnedClip || withinClip(cr, image));
  if (!narrowed && clipArea > image.area() && !FrameBudget::spend(clipArea - image.area(), 0)) return;
  const FrameBudget::ImageRoom room(4 * (narrowed ? image.area() : clipArea));
  if (!room.held()) return;
  cairo_save(cr);
  if (narrowed) clipToRectangles(cr, {{double(image.x), double(image.y), double(image.width), double(image.height)}});
  cairo_push_group(cr);
  drawItems(cr, group.items, {drawing.surfaces, nullptr, drawing.turnedClip}, nullptr);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, group.alpha);
  cairo_restore(cr);
}

// What a group below full opacity covers: what its items can touch within the clip (`ink`, for
// `points` path points looked at) and its image. Cairo samples a gradient by the extents of
// what it draws into (a sweep's picture most of all), so an image holding one spans the whole
// clip, which keeps its pixels.
struct GroupBoxes {
  DeviceBox ink, image;
  double points = 0;
};
GroupBoxes groupBoxes(cairo_t* cr, const GroupItem& group) {
  GroupBoxes boxes;
  boxes.ink = inkBox(cr, group.items, &boxes.points);
  boxes.image = boxes.ink.empty() || !holdsGradient(group.items) ? boxes.ink : FrameBudget::clipBox(cr);
  return boxes;
}

// With the frame's worker threads, under a clip of rectangles of an image: the images of the
// groups below full opacity that the items hold (through groups at full opacity, which draw
// into cr as it is), in the order they are drawn, are drawn by the workers ahead of their turn,
// each under a budget of its own, while the frame's images ahead fit in FrameBudget::kAheadBytes;
// each is composited at its turn when its budget fits there, and drawn there otherwise.
class GroupsAhead {
 public:
  GroupsAhead(cairo_t* cr, const std::vector<Item>& items, const DeviceClipShape& clip, const ShapesDrawing& drawing)
      : cr_(cr), clip_(clip), drawing_(drawing) {
    collect(items);
  }
  // Its drawings are waited for before their images go.
  ~GroupsAhead() {
    for (Group& group : groups_) {
      if (group.drawing == nullptr) continue;
      try {
        group.drawing->finish();
      } catch (...) {  // the image is given back unused
      }
    }
  }
  GroupsAhead(const GroupsAhead&) = delete;
  GroupsAhead& operator=(const GroupsAhead&) = delete;

  // At the group's turn: composites its image drawn ahead, first handing the next groups'
  // images to the workers while there is room; false when it was not drawn ahead, or its drawing
  // did not fit (it is drawn at its turn, here, over `boxes`, as found when it was looked at).
  bool draw(const GroupItem& item, std::optional<GroupBoxes>& boxes) {
    startAhead();
    if (turn_ >= groups_.size() || groups_[turn_].item != &item) return false;
    Group& group = groups_[turn_++];
    if (next_ < turn_) next_ = turn_;
    boxes = group.boxes;
    if (group.drawing == nullptr) return false;
    std::exchange(group.drawing, nullptr)->finish();
    const bool kept = group.budget->settle();
    if (kept) compositeGroup(cr_, group.surface.get(), group.boxes.ink, item.alpha);
    group.surface = GroupSurface();
    group.budget.reset();
    return kept;
  }

 private:
  struct Group {
    const GroupItem* item;
    GroupBoxes boxes;
    size_t bytes = 0;
    std::unique_ptr<FrameBudget::Ahead> budget;  // what its drawing ahead spends
    GroupSurface surface;
    std::shared_ptr<FrameWorkers::Drawing> drawing;
  };

  void collect(const std::vector<Item>& items) {
    for (size_t i = items.size(); i-- > 0;) {
      const auto* group = std::get_if<std::unique_ptr<GroupItem>>(&items[i]);
      if (group == nullptr || (*group)->alpha <= 0) continue;
      if ((*group)->alpha >= 1) {
        collect((*group)->items);
        continue;
      }
      Group& added = groups_.emplace_back(Group{group->get(), groupBoxes(cr_, **group)});
      added.bytes = size_t(added.boxes.image.area() * 4);
    }
  }

  void startAhead() {
    for (; next_ < groups_.size() && FrameBudget::handsOut(); ++next_) {
      Group& group = groups_[next_];
      if (group.boxes.ink.empty()) continue;
      if (!FrameBudget::roomAhead(double(group.bytes))) return;  // looked at again at the next turn
      // Charged as at its turn, under its own budget.
      group.budget = std::make_unique<FrameBudget::Ahead>();
      {
        const FrameBudget::Ahead::Spending spending(*group.budget);
        if (FrameBudget::spend(group.boxes.image.area(), FrameBudget::kElementCost + group.boxes.points)) {
          group.surface = GroupSurface(drawing_.surfaces, group.boxes.image, CAIRO_FORMAT_ARGB32, false);
        }
      }
      if (group.surface.get() == nullptr) {  // drawn at its turn, here
        group.budget.reset();
        continue;
      }
      const std::shared_ptr<cairo_t> g(createDrawingAs(group.surface.get(), cr_, clip_.rectangles), cairo_destroy);
      group.drawing = drawing_.workers->start(
          [g, surface = group.surface.get(), item = group.item, drawing = drawing_, budget = group.budget.get()] {
            budget->draw(
                [&] {
                  GroupSurfaces::clear(surface);
                  drawGroupItems(g.get(), item->items, drawing);
                },
                FrameWorkers::onWorker());
          });
    }
  }

  cairo_t* cr_;
  const DeviceClipShape clip_;
  const ShapesDrawing drawing_;
  std::vector<Group> groups_;  // in the order they are drawn
  size_t next_ = 0;            // the first not yet looked at for drawing ahead
  size_t turn_ = 0;            // the next to be drawn
};

void drawItems(cairo_t* cr, const std::vector<Item>& items, const ShapesDrawing& drawing, GroupsAhead* ahead) {
  for (size_t i = items.size(); i-- > 0 && !FrameBudget::exhausted();) {
    if (const auto* paint = std::get_if<PaintItem>(&items[i])) {
      drawPaint(cr, *paint);
      continue;
    }
    const GroupItem& group = *std::get<std::unique_ptr<GroupItem>>(items[i]);
    if (group.alpha <= 0) continue;
    if (group.alpha >= 1) {
      drawItems(cr, group.items, drawing, ahead);
      continue;
    }
    std::optional<GroupBoxes> found;
    if (ahead != nullptr && ahead->draw(group, found)) continue;
    // The group's image is what its content can touch within the clip.
    const GroupBoxes boxes = found ? *found : groupBoxes(cr, group);
    if (boxes.ink.empty() || !FrameBudget::spend(boxes.image.area(), FrameBudget::kElementCost + boxes.points)) continue;
    if (!FrameBudget::bounded()) {  // as the file asks: a group of the whole clip
      cairo_push_group(cr);
      drawItems(cr, group.items, drawing, nullptr);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, group.alpha);
      continue;
    }
    drawTranslucent(cr, group, boxes.ink, boxes.image, drawing);
  }
}

// The items, their groups below full opacity drawn ahead by the frame's workers when it has them.
void drawGroupItems(cairo_t* cr, const std::vector<Item>& items, const ShapesDrawing& drawing) {
  DeviceClipShape clip;
  if (drawing.workers != nullptr && FrameBudget::bounded() &&
      cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE && deviceClipShape(cr, clip)) {
    GroupsAhead ahead(cr, items, clip, drawing);
    drawItems(cr, items, drawing, &ahead);
    return;
  }
  drawItems(cr, items, drawing, nullptr);
}

}  // namespace

ShapeState evaluateShapes(cairo_t* cr, const std::vector<ShapeElement>& shapes, Frame frame,
                          const RenderOptions& options) {
  // Curves become polylines (for boolean operations and lengths) within a twentieth of an
  // output pixel.
  cairo_matrix_t toDevice;
  cairo_get_matrix(cr, &toDevice);
  const double deviceScale = largestAxisScale(toDevice);
  const double tolerance =
      std::clamp(deviceScale > 0 ? 0.05 / deviceScale : 0.05, 1e-4, 1e4);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  ShapeState state;
  Evaluator{frame, tolerance, options.ignoredTags}.run(shapes, identity, state, 0);
  return state;
}

void drawShapes(cairo_t* cr, const ShapeState& shapes, const ShapesDrawing& drawing) {
  drawGroupItems(cr, shapes.items, drawing);
}

}  // namespace pag_standin
