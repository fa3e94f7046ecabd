#include "gradient.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pag_standin {

namespace {

struct Stop {
  double position;
  double value[3];  // a colour's three channels, or an alpha in [0]
};

// The list with an extra stop at each midpoint other than one half: the even mix of the two
// stops around it.
std::vector<Stop> withMidpoints(const std::vector<Stop>& stops, const std::vector<float>& midpoints) {
  std::vector<Stop> out;
  for (size_t i = 0; i < stops.size(); ++i) {
    out.push_back(stops[i]);
    if (i + 1 == stops.size() || midpoints[i] == 0.5f) continue;
    const Stop& a = stops[i];
    const Stop& b = stops[i + 1];
    Stop mid{a.position + (b.position - a.position) * midpoints[i], {}};
    for (int c = 0; c < 3; ++c) mid.value[c] = (a.value[c] + b.value[c]) / 2;
    out.push_back(mid);
  }
  return out;
}

// The value at a position: linear between the stops around it, the end values outside.
void valueAt(const std::vector<Stop>& stops, double position, double out[3]) {
  if (position <= stops.front().position) {
    std::copy_n(stops.front().value, 3, out);
    return;
  }
  if (position >= stops.back().position) {
    std::copy_n(stops.back().value, 3, out);
    return;
  }
  size_t i = 1;
  while (stops[i].position < position) ++i;
  const Stop& a = stops[i - 1];
  const Stop& b = stops[i];
  const double span = b.position - a.position;
  const double t = span > 0 ? (position - a.position) / span : 1;
  for (int c = 0; c < 3; ++c) out[c] = a.value[c] + (b.value[c] - a.value[c]) * t;
}

void addStops(cairo_pattern_t* pattern, const std::vector<GradientStop>& stops, double opacity,
              bool reflected) {
  for (const GradientStop& s : stops) {
    const double p = std::clamp(s.position, 0.0, 1.0);
    if (!reflected) {
      cairo_pattern_add_color_stop_rgba(pattern, p, s.red, s.green, s.blue, s.alpha * opacity);
    }
  }
  if (!reflected) return;
  // Mirrored about the middle: the first stop there, the last at both ends.
  for (size_t i = stops.size(); i-- > 0;) {
    const GradientStop& s = stops[i];
    cairo_pattern_add_color_stop_rgba(pattern, 0.5 - std::clamp(s.position, 0.0, 1.0) / 2, s.red,
                                      s.green, s.blue, s.alpha * opacity);
  }
  for (const GradientStop& s : stops) {
    cairo_pattern_add_color_stop_rgba(pattern, 0.5 + std::clamp(s.position, 0.0, 1.0) / 2, s.red,
                                      s.green, s.blue, s.alpha * opacity);
  }
}

GradientStop stopAt(const std::vector<GradientStop>& stops, double t) {
  if (t <= stops.front().position) return stops.front();
  if (t >= stops.back().position) return stops.back();
  size_t i = 1;
  while (stops[i].position < t) ++i;
  const GradientStop& a = stops[i - 1];
  const GradientStop& b = stops[i];
  const double span = b.position - a.position;
  const double f = span > 0 ? (t - a.position) / span : 1;
  auto mix = [&](double x, double y) { return x + (y - x) * f; };
  return {t, mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), mix(a.alpha, b.alpha)};
}

// A sweep around the centre as a mesh of thin wedges reaching past the extents. Angles grow
// from the start angle the way the player's angles do (toward +y, clockwise on screen).
cairo_pattern_t* sweepPattern(double cx, double cy, double startAngle,
                              const std::vector<GradientStop>& stops, double opacity,
                              const double extents[4]) {
  double reach = 1;
  for (double x : {extents[0], extents[2]}) {
    for (double y : {extents[1], extents[3]}) reach = std::max(reach, std::hypot(x - cx, y - cy));
  }
  if (!std::isfinite(reach) || reach > 1e7) return nullptr;
  reach = reach * 1.01 + 2;  // the wedges' outer edges are chords
  // Wedge borders every degree at most, and at every stop.
  std::vector<double> cuts;
  constexpr int kWedges = 360;
  for (int i = 0; i <= kWedges; ++i) cuts.push_back(double(i) / kWedges);
  for (const GradientStop& s : stops) {
    if (s.position > 0 && s.position < 1) cuts.push_back(s.position);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  auto at = [&](double t) {
    const double a = startAngle + t * 2 * std::numbers::pi;
    return std::pair{cx + reach * std::cos(a), cy + reach * std::sin(a)};
  };
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const double t0 = cuts[i], t1 = cuts[i + 1];
    // Just inside each border, so a stop on the border belongs to the wedge after it.
    const GradientStop a = stopAt(stops, t0 + (t1 - t0) * 1e-6);
    const GradientStop b = stopAt(stops, t1 - (t1 - t0) * 1e-6);
    const auto [x0, y0] = at(t0);
    const auto [x1, y1] = at(t1);
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, cx, cy);
    cairo_mesh_pattern_line_to(mesh, x0, y0);
    cairo_mesh_pattern_line_to(mesh, x1, y1);
    cairo_mesh_pattern_line_to(mesh, cx, cy);
    cairo_mesh_pattern_set_corner_color_rgba(mesh, 0, a.red, a.green, a.blue, a.alpha * opacity);
    cairo_mesh_pattern_set_corner_color_rgba(mesh, 1, a.red, a.green, a.blue, a.alpha * opacity);
    cairo_mesh_pattern_set_corner_color_rgba(mesh, 2, b.red, b.green, b.blue, b.alpha * opacity);
    cairo_mesh_pattern_set_corner_color_rgba(mesh, 3, b.red, b.green, b.blue, b.alpha * opacity);
    cairo_mesh_pattern_end_patch(mesh);
  }
  return mesh;
}

}  // namespace

std::vector<GradientStop> mergedStops(const GradientColor& colors) {
  if (colors.colorStops.empty()) return {};
  std::vector<Stop> colorList;
  std::vector<float> colorMidpoints;
  for (const ColorStop& s : colors.colorStops) {
    colorList.push_back({s.position, {s.color.red / 255.0, s.color.green / 255.0, s.color.blue / 255.0}});
    colorMidpoints.push_back(s.midpoint);
  }
  std::vector<Stop> alphaList;
  std::vector<float> alphaMidpoints;
  for (const AlphaStop& s : colors.alphaStops) {
    alphaList.push_back({s.position, {s.opacity / 255.0, 0, 0}});
    alphaMidpoints.push_back(s.midpoint);
  }
  colorList = withMidpoints(colorList, colorMidpoints);
  alphaList = withMidpoints(alphaList, alphaMidpoints);
  if (alphaList.empty()) alphaList.push_back({0, {1, 0, 0}});

  std::vector<GradientStop> out;
  auto add = [&](double position) {
    double color[3], alpha[3];
    valueAt(colorList, position, color);
    valueAt(alphaList, position, alpha);
    const GradientStop stop{position, color[0], color[1], color[2], alpha[0]};
    if (out.empty() || !(out.back() == stop)) out.push_back(stop);
  };
  // Both lists in position order; a colour stop before an alpha stop at the same place.
  size_t c = 0, a = 0;
  const bool alphaStored = !colors.alphaStops.empty();
  while (c < colorList.size() || (alphaStored && a < alphaList.size())) {
    const bool takeColor = c < colorList.size() &&
                           (!alphaStored || a >= alphaList.size() ||
                            colorList[c].position <= alphaList[a].position);
    if (takeColor) {
      add(colorList[c++].position);
    } else {
      add(alphaList[a++].position);
    }
  }
  return out;
}

cairo_pattern_t* gradientPattern(GradientType type, Point start, Point end,
                                 const std::vector<GradientStop>& stops, double opacity,
                                 const double extents[4]) {
  if (stops.empty()) return nullptr;
  const double sx = start.x, sy = start.y, ex = end.x, ey = end.y;
  const double distance = std::hypot(ex - sx, ey - sy);
  if (!std::isfinite(distance)) return nullptr;
  const GradientStop& last = stops.back();
  // Diamond is not drawn as a gradient, and a gradient of no length shows its end.
  if (type == GradientType::Diamond || distance < 1e-6 ||
      (type != GradientType::Linear && type != GradientType::Radial &&
       type != GradientType::Angle && type != GradientType::Reflected)) {
    return cairo_pattern_create_rgba(last.red, last.green, last.blue, last.alpha * opacity);
  }
  cairo_pattern_t* pattern = nullptr;
  switch (type) {
    case GradientType::Radial:
      pattern = cairo_pattern_create_radial(sx, sy, 0, sx, sy, distance);
      addStops(pattern, stops, opacity, false);
      break;
    case GradientType::Angle:
      return sweepPattern((sx + ex) / 2, (sy + ey) / 2, std::atan2(ey - sy, ex - sx), stops,
                          opacity, extents);
    case GradientType::Reflected:
      pattern = cairo_pattern_create_linear(sx, sy, ex, ey);
      addStops(pattern, stops, opacity, true);
      break;
    default:
      pattern = cairo_pattern_create_linear(sx, sy, ex, ey);
      addStops(pattern, stops, opacity, false);
      break;
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  return pattern;
}

}  // namespace pag_standin
