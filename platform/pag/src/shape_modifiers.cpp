// The shape modifiers: merge paths, trim paths, repeater and round corners, each acting on
// what its group holds when the modifier is met.
#include "frame_budget.h"
#include "path_ops.h"
#include "property.h"
#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace pag_standin {

namespace {

// Copies of a repeater beyond these are not made (a damaged file could ask for billions).
constexpr double kMaxCopies = 1000;
constexpr size_t kMaxRepeatedItems = 100000;
// Nor more copies than make this many path points (what merges, trims, round corners and the
// stroker work through).
constexpr size_t kMaxRepeatedPoints = 1000000;
// What making a copy costs the frame for each item and point in it.
constexpr double kCopyCost = 16;
// A boolean merge of paths whose segments cross in more pairs than this (thousands of
// crossing points, as a damaged repeater makes them) appends them instead.
constexpr double kMaxMergedCrossings = 1e6;

using Range = std::pair<double, double>;

// The segments of a trim, as fractions of a length: clamped to [0, 1] and, where they overlap,
// one range, so no part of a path is kept twice.
std::vector<Range> fractions(std::vector<Range> segments) {
  std::vector<Range> out;
  for (auto [a, b] : segments) {
    a = std::clamp(a, 0.0, 1.0);
    b = std::clamp(b, 0.0, 1.0);
    if (b > a) out.push_back({a, b});
  }
  if (out.size() == 2 && out[0].first <= out[1].second && out[1].first <= out[0].second) {
    out = {{std::min(out[0].first, out[1].first), std::max(out[0].second, out[1].second)}};
  }
  return out;
}

size_t countItems(const std::vector<Item>& items) {
  size_t n = items.size();
  for (const Item& item : items) {
    if (const auto* group = std::get_if<std::unique_ptr<GroupItem>>(&item)) n += countItems((*group)->items);
  }
  return n;
}

// a applied first, then b.
cairo_matrix_t then(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  cairo_matrix_t out;
  cairo_matrix_multiply(&out, &a, &b);
  return out;
}

bool finite(const cairo_matrix_t& m) {
  return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
         std::isfinite(m.x0) && std::isfinite(m.y0);
}

// One repeater copy of the group's content, mapped by `copy` (layer space to layer space).
class Cloner {
 public:
  explicit Cloner(const cairo_matrix_t& copy) : copy_(copy) {}

  PathRef path(const PathRef& original) {
    auto found = paths_.find(original.get());
    if (found != paths_.end()) return found->second;
    PathRef clone = std::make_shared<Path>(transformed(*original, copy_));
    paths_.emplace(original.get(), clone);
    return clone;
  }

  std::vector<Item> items(const std::vector<Item>& originals) {
    std::vector<Item> out;
    out.reserve(originals.size());
    for (const Item& item : originals) {
      if (const auto* paint = std::get_if<PaintItem>(&item)) {
        PaintItem clone = *paint;
        for (PathRef& p : clone.paths) p = path(p);
        clone.space = then(paint->space, copy_);  // strokes and gradients move with the copy
        out.push_back(std::move(clone));
      } else {
        const GroupItem& group = *std::get<std::unique_ptr<GroupItem>>(item);
        auto clone = std::make_unique<GroupItem>();
        clone->items = items(group.items);
        clone->alpha = group.alpha;
        out.push_back(std::move(clone));
      }
    }
    return out;
  }

 private:
  cairo_matrix_t copy_;
  std::map<const Path*, PathRef> paths_;
};

}  // namespace

void applyMergePaths(ShapeState& state, const MergePaths& merge, double tolerance) {
  std::vector<const Path*> paths;
  size_t points = 0;
  for (const PathRef& p : state.paths) {
    paths.push_back(p.get());
    points += p->points.size();
  }
  const bool tooCrossed = points > 1000 && FrameBudget::bounded() && !(crossingPairs(paths) <= kMaxMergedCrossings);
  if (tooCrossed) FrameBudget::bitten();
  Path merged = mergedPaths(paths, tooCrossed ? 0 : merge.mode, tolerance);
  state.items.clear();
  state.paths.clear();
  if (!paths.empty()) state.paths.push_back(std::make_shared<Path>(std::move(merged)));
}

void applyTrimPaths(ShapeState& state, const TrimPaths& trim, Frame frame, double tolerance) {
  double u = evaluate(trim.start, frame);
  double v = evaluate(trim.end, frame);
  const double offset = evaluate(trim.offset, frame);
  if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(offset)) return;
  const double o = std::fmod(offset, 360.0) / 360.0;
  u += o;
  v += o;
  if (std::fabs(u - v) < 1.2e-7) {
    for (PathRef& p : state.paths) *p = Path{};
    return;
  }
  const bool reversed = u > v;
  if (reversed) {
    u = 1 - u;
    v = 1 - v;
    for (PathRef& p : state.paths) *p = reversedPath(*p);
  }
  if (u > 1 && v > 1) {
    u -= 1;
    v -= 1;
  } else if (u < 0 && v < 0) {
    u += 1;
    v += 1;
  }
  if (u == 0 && v == 1) return;
  std::vector<Range> segments;
  if (u < 0) {
    segments = {{u + 1, 1}, {0, v}};
  } else if (v > 1) {
    segments = {{u, 1}, {0, v - 1}};
  } else {
    segments = {{u, v}};
  }
  segments = fractions(segments);

  if (trim.trimType != 1) {
    // Simultaneously: each path along its own length.
    for (PathRef& p : state.paths) {
      const double length = pathLength(*p, tolerance);
      if (!(length > 0)) continue;
      std::vector<Range> ranges;
      for (const auto& [a, b] : segments) ranges.push_back({a * length, b * length});
      *p = trimmedPath(*p, ranges, tolerance);
    }
    return;
  }
  // Individually: the paths form one chain, reversed with the paths when the trim is.
  std::vector<PathRef> chain = state.paths;
  if (reversed) std::reverse(chain.begin(), chain.end());
  std::vector<double> lengths;
  double total = 0;
  for (const PathRef& p : chain) {
    lengths.push_back(pathLength(*p, tolerance));
    if (std::isfinite(lengths.back())) total += lengths.back();
  }
  double start = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const double length = std::isfinite(lengths[i]) ? lengths[i] : 0;
    std::vector<Range> local;
    for (const auto& [a, b] : segments) {
      const double from = std::max(a * total, start) - start;
      const double to = std::min(b * total, start + length) - start;
      if (to > from) local.push_back({from, to});
    }
    start += length;
    *chain[i] = local.empty() ? Path{} : trimmedPath(*chain[i], local, tolerance);
  }
}

void applyRepeater(ShapeState& state, const Repeater& repeater, const cairo_matrix_t& matrix,
                   Frame frame) {
  const double n = evaluate(repeater.copies, frame);
  if (!(n >= 0)) return;
  if (n == 0) {
    state = ShapeState{};
    return;
  }
  const size_t held = std::max<size_t>(1, state.paths.size() + countItems(state.items));
  size_t points = 1;
  for (const PathRef& p : state.paths) points += p->points.size();
  const bool bounded = FrameBudget::bounded();
  const double m = bounded ? std::min({std::ceil(n), kMaxCopies, double(std::max<size_t>(1, kMaxRepeatedItems / held)),
                                       double(std::max<size_t>(1, kMaxRepeatedPoints / points))})
                           : std::ceil(n);
  if (m < std::ceil(n)) FrameBudget::bitten();
  const bool partialLast = m == std::ceil(n) && n != std::floor(n);
  const double offset = evaluate(repeater.offset, frame);
  const Point anchor = evaluate(repeater.anchorPoint, frame);
  const Point position = evaluate(repeater.position, frame);
  const Point scale = evaluate(repeater.scale, frame);
  const double rotation = evaluate(repeater.rotation, frame);
  const uint8_t startOpacity = evaluate(repeater.startOpacity, frame);
  const uint8_t endOpacity = evaluate(repeater.endOpacity, frame);
  // Copies are placed in the group's space; the paths are in layer space.
  cairo_matrix_t toGroup = matrix;
  const bool mapped = finite(matrix) && cairo_matrix_invert(&toGroup) == CAIRO_STATUS_SUCCESS;

  ShapeState out;
  for (int i = 0; i < int(m); ++i) {
    // Each copy's items and points are work for what follows (modifiers, the paints that draw
    // them): out of the frame's budget, as many copies as it holds.
    if (!FrameBudget::spend(kCopyCost * double(held + points))) break;
    const double k = i + offset;
    cairo_matrix_t copy;
    cairo_matrix_init_translate(&copy, anchor.x + k * position.x, anchor.y + k * position.y);
    cairo_matrix_rotate(&copy, k * rotation * std::numbers::pi / 180.0);
    cairo_matrix_scale(&copy, std::pow(double(scale.x), k), std::pow(double(scale.y), k));
    cairo_matrix_translate(&copy, -anchor.x, -anchor.y);
    if (!finite(copy)) continue;
    if (mapped) {
      copy = then(then(toGroup, copy), matrix);
    } else {
      cairo_matrix_init_identity(&copy);
    }
    Cloner cloner(copy);
    auto group = std::make_unique<GroupItem>();
    group->items = cloner.items(state.items);
    for (const PathRef& p : state.paths) out.paths.push_back(cloner.path(p));
    // The opacity steps over k / m in whole units, so the last copy stops short of the end
    // opacity; a fractional count fades the last copy by its fraction.
    group->alpha = lerpByte(startOpacity, endOpacity, float(k / m)) / 255.0;
    if (partialLast && i == int(m) - 1) group->alpha *= n - (m - 1);
    if (repeater.composite == 1) {
      out.items.insert(out.items.begin(), std::move(group));
    } else {
      out.items.push_back(std::move(group));
    }
  }
  state = std::move(out);
}

void applyRoundCorners(ShapeState& state, const RoundCorners& round, const cairo_matrix_t& matrix,
                       Frame frame) {
  // The paths are in layer space already: the radius is scaled as the group's content is.
  const double radius = evaluate(round.radius, frame) * largestAxisScale(matrix);
  if (!(radius > 0) || !std::isfinite(radius)) return;
  for (PathRef& p : state.paths) *p = roundedCorners(*p, radius);
}

}  // namespace pag_standin
