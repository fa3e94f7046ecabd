// Evaluates an animatable property at a composition frame: hold, linear and bezier easing,
// per-axis easing of multi-dimensional values and spatial curves of positions.
#pragma once

#include <pag_standin/model.h>

#include <algorithm>
#include <cmath>

namespace pag_standin {

// y of the unit easing curve (0,0) c1 c2 (1,1) at x = p.
inline float bezierEase(float p, Point c1, Point c2) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  auto coordinate = [](float t, float a, float b) {
    const float u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
  };
  // x(t) is monotonic for control x in [0, 1]; bisection is exact enough and always ends.
  const float ax = std::clamp(c1.x, 0.0f, 1.0f);
  const float bx = std::clamp(c2.x, 0.0f, 1.0f);
  float lo = 0;
  float hi = 1;
  float t = p;
  for (int i = 0; i < 40; ++i) {
    t = (lo + hi) / 2;
    if (coordinate(t, ax, bx) < p) lo = t; else hi = t;
  }
  return coordinate(t, c1.y, c2.y);
}

inline float lerp(float a, float b, float q) { return a + (b - a) * q; }

inline uint8_t lerpByte(uint8_t a, uint8_t b, float q) {
  return static_cast<uint8_t>(std::clamp(lerp(a, b, q), 0.0f, 255.0f));
}

inline float interpolate(float a, float b, float q) { return lerp(a, b, q); }
inline uint8_t interpolate(uint8_t a, uint8_t b, float q) { return lerpByte(a, b, q); }
inline Point interpolate(Point a, Point b, float q) { return {lerp(a.x, b.x, q), lerp(a.y, b.y, q)}; }
inline Color interpolate(Color a, Color b, float q) {
  return {lerpByte(a.red, b.red, q), lerpByte(a.green, b.green, q), lerpByte(a.blue, b.blue, q)};
}
// Paths morph point by point when their records match; otherwise the first one holds.
inline Path interpolate(const Path& a, const Path& b, float q) {
  if (a.verbs != b.verbs || a.points.size() != b.points.size()) return a;
  Path out = a;
  for (size_t i = 0; i < out.points.size(); ++i) out.points[i] = interpolate(a.points[i], b.points[i], q);
  return out;
}
inline TextDocument interpolate(const TextDocument& a, const TextDocument&, float) { return a; }
// Stops pair by index; only colour and opacity move, positions and midpoints stay the earlier
// keyframe's, and stops without a partner keep their earlier value.
inline GradientColor interpolate(const GradientColor& a, const GradientColor& b, float q) {
  GradientColor out = a;
  for (size_t i = 0; i < std::min(a.alphaStops.size(), b.alphaStops.size()); ++i) {
    out.alphaStops[i].opacity = lerpByte(a.alphaStops[i].opacity, b.alphaStops[i].opacity, q);
  }
  for (size_t i = 0; i < std::min(a.colorStops.size(), b.colorStops.size()); ++i) {
    out.colorStops[i].color = interpolate(a.colorStops[i].color, b.colorStops[i].color, q);
  }
  return out;
}

// The point at arc-length fraction q of the cubic a, a + out, b + in, b.
inline Point spatialPoint(Point a, Point b, Point out, Point in, float q) {
  const Point c1{a.x + out.x, a.y + out.y};
  const Point c2{b.x + in.x, b.y + in.y};
  constexpr int kSteps = 64;
  Point samples[kSteps + 1];
  float lengths[kSteps + 1];
  lengths[0] = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const float t = static_cast<float>(i) / kSteps;
    const float u = 1 - t;
    samples[i] = {u * u * u * a.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * b.x,
                  u * u * u * a.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * b.y};
    if (i > 0) {
      lengths[i] = lengths[i - 1] + std::hypot(samples[i].x - samples[i - 1].x,
                                               samples[i].y - samples[i - 1].y);
    }
  }
  const float total = lengths[kSteps];
  if (!(total > 0)) return interpolate(a, b, q);
  const float target = std::clamp(q, 0.0f, 1.0f) * total;
  int i = 1;
  while (i < kSteps && lengths[i] < target) ++i;
  const float span = lengths[i] - lengths[i - 1];
  const float f = span > 0 ? (target - lengths[i - 1]) / span : 0;
  return interpolate(samples[i - 1], samples[i], f);
}

template <typename T>
T evaluate(const Property<T>& property, Frame frame) {
  const auto& keys = property.keyframes;
  if (keys.empty()) return property.value;
  if (frame <= keys.front().startTime) return keys.front().startValue;
  if (frame >= keys.back().endTime) return keys.back().endValue;
  auto it = std::find_if(keys.begin(), keys.end(),
                         [&](const Keyframe<T>& k) { return frame < k.endTime; });
  if (it == keys.end()) return keys.back().endValue;
  const Keyframe<T>& k = *it;
  if (frame < k.startTime) return k.startValue;
  if (k.interpolation == Interpolation::Hold || k.endTime <= k.startTime) return k.startValue;
  const float p = static_cast<float>((static_cast<double>(frame) - static_cast<double>(k.startTime)) /
                                     (static_cast<double>(k.endTime) - static_cast<double>(k.startTime)));
  auto eased = [&](size_t dimension) {
    if (k.interpolation != Interpolation::Bezier || k.bezierOut.empty()) return p;
    const size_t d = std::min(dimension, k.bezierOut.size() - 1);
    return bezierEase(p, k.bezierOut[d], k.bezierIn[d]);
  };
  if constexpr (std::is_same_v<T, Point>) {
    if (k.hasSpatial) return spatialPoint(k.startValue, k.endValue, k.spatialOut, k.spatialIn, eased(0));
    if (k.bezierOut.size() >= 2) {
      return {lerp(k.startValue.x, k.endValue.x, eased(0)), lerp(k.startValue.y, k.endValue.y, eased(1))};
    }
  }
  return interpolate(k.startValue, k.endValue, eased(0));
}

}  // namespace pag_standin
