#include "gradient.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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

// The picture a sweep is worked out in: the extents at the output's resolution, at most 2048
// pixels a side, with a pixel's margin around them.
struct SweepSize {
  double scale = 0;  // picture pixels per unit
  int width = 0, height = 0;
};

SweepSize sweepSize(const double extents[4], double pixelsPerUnit) {
  const double width = extents[2] - extents[0], height = extents[3] - extents[1];
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return {};
  constexpr double kMaxSide = 2048;
  double scale = std::isfinite(pixelsPerUnit) && pixelsPerUnit > 0 ? pixelsPerUnit : 1;
  scale = std::min({scale, kMaxSide / width, kMaxSide / height});
  return {scale, std::max(1, int(std::ceil(width * scale)) + 2), std::max(1, int(std::ceil(height * scale)) + 2)};
}

// atan(k / 4096) for k = 0 .. 4097: the arc tangent of a ratio within [0, 1] is the linear mix of
// its two neighbours here, within 1e-8 of the exact angle (a sweep step is 1.5e-3).
struct ArcTangents {
  static constexpr int kSteps = 4096;
  double values[kSteps + 2];
  ArcTangents() {
    for (int k = 0; k <= kSteps + 1; ++k) values[k] = std::atan(double(k) / kSteps);
  }
  // The angle of (x, y) in (-pi, pi], as atan2 gives it.
  double angle(double x, double y) const {
    const double ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    const double larger = steep ? ay : ax;
    const double ratio = larger > 0 ? (steep ? ax : ay) / larger * kSteps : 0;
    const int k = int(ratio);
    double a = values[k] + (values[k + 1] - values[k]) * (ratio - k);
    if (steep) a = std::numbers::pi / 2 - a;
    if (x < 0) a = std::numbers::pi - a;
    return y < 0 ? -a : a;
  }
};

// A sweep around the centre, worked out pixel by pixel into a picture of the extents (see
// sweepSize). Angles grow from the start angle the way the player's angles do (toward +y,
// clockwise on screen).
cairo_pattern_t* sweepPattern(double cx, double cy, double startAngle,
                              const std::vector<GradientStop>& stops, double opacity,
                              const double extents[4], double pixelsPerUnit) {
  const SweepSize size = sweepSize(extents, pixelsPerUnit);
  if (size.width == 0) return nullptr;
  const double scale = size.scale;
  const int w = size.width, h = size.height;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return nullptr;
  }
  // The premultiplied colour at 4096 steps around the circle, looked up per pixel (a step is a
  // 4096th of a turn, far finer than the stops' colours change between neighbouring pixels).
  constexpr int kSteps = 4096;
  std::vector<uint32_t> colours(kSteps + 1);
  for (int k = 0; k <= kSteps; ++k) {
    const GradientStop s = stopAt(stops, double(k) / kSteps);
    const double a = std::clamp(s.alpha * opacity, 0.0, 1.0);
    auto channel = [&](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * a * 255)); };
    colours[size_t(k)] = uint32_t(std::lround(a * 255)) << 24 | channel(s.red) << 16 | channel(s.green) << 8 |
                         channel(s.blue);
  }
  static const ArcTangents arcTangents;
  // Pixel (0, 0) is one pixel before the extents' corner.
  const double x0 = extents[0] - 1 / scale, y0 = extents[1] - 1 / scale;
  uint8_t* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int j = 0; j < h; ++j) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(j) * size_t(stride));
    const double y = y0 + (j + 0.5) / scale - cy;
    for (int i = 0; i < w; ++i) {
      const double x = x0 + (i + 0.5) / scale - cx;
      double t = (arcTangents.angle(x, y) - startAngle) / (2 * std::numbers::pi);
      t -= std::floor(t);
      const double step = t * kSteps + 0.5;
      row[i] = colours[step >= 0 && step <= kSteps ? size_t(step) : 0];
    }
  }
  cairo_surface_mark_dirty(picture);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(picture);
  cairo_surface_destroy(picture);
  cairo_matrix_t toPicture;
  cairo_matrix_init_scale(&toPicture, scale, scale);
  cairo_matrix_translate(&toPicture, -x0, -y0);
  cairo_pattern_set_matrix(pattern, &toPicture);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  return pattern;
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

double sweepPixels(const double extents[4], double pixelsPerUnit) {
  const SweepSize size = sweepSize(extents, pixelsPerUnit);
  return double(size.width) * double(size.height);
}

cairo_pattern_t* gradientPattern(GradientType type, Point start, Point end,
                                 const std::vector<GradientStop>& stops, double opacity,
                                 const double extents[4], double pixelsPerUnit) {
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
                          opacity, extents, pixelsPerUnit);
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
