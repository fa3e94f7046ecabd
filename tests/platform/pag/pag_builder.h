// Writes small PAG files by hand, from the format's layouts, for the reader and renderer tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pag_test {

using Bytes = std::vector<uint8_t>;

// Byte and bit writer with the format's cursors: bits LSB first, byte writes start on the
// next whole byte.
class Writer {
 public:
  Writer& bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (bitPos_ / 8 >= out_.size()) out_.push_back(0);
      out_[bitPos_ / 8] |= static_cast<uint8_t>(((value >> i) & 1u) << (bitPos_ % 8));
      ++bitPos_;
    }
    return *this;
  }
  Writer& flag(bool b) { return bits(b ? 1 : 0, 1); }
  Writer& align() {
    bitPos_ = out_.size() * 8;
    return *this;
  }
  Writer& u8(uint8_t v) {
    align();
    out_.push_back(v);
    return align();
  }
  Writer& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Writer& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Writer& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Writer& encU64(uint64_t v) {
    do {
      uint8_t byte = v & 0x7F;
      v >>= 7;
      if (v != 0) byte |= 0x80;
      u8(byte);
    } while (v != 0);
    return *this;
  }
  Writer& encU32(uint32_t v) { return encU64(v); }
  Writer& encI32(int32_t v) {
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -int64_t(v) : v);
    return encU32((magnitude << 1) | (v < 0 ? 1u : 0u));
  }
  Writer& time(int64_t frames) { return encU64(static_cast<uint64_t>(frames)); }
  Writer& color(uint8_t r, uint8_t g, uint8_t b) { return u8(r).u8(g).u8(b); }
  Writer& point(float x, float y) { return f32(x).f32(y); }
  Writer& str(const std::string& s) {
    for (char c : s) u8(static_cast<uint8_t>(c));
    return u8(0);
  }
  Writer& raw(const Bytes& bytes) {
    align();
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return align();
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  size_t bitPos_ = 0;
};

inline Bytes tag(uint16_t code, const Bytes& payload) {
  Writer w;
  if (payload.size() < 63) {
    w.u16(static_cast<uint16_t>((code << 6) | payload.size()));
  } else {
    w.u16(static_cast<uint16_t>((code << 6) | 63)).u32(static_cast<uint32_t>(payload.size()));
  }
  w.raw(payload);
  return w.bytes();
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const Bytes kEnd = {0, 0};

inline Bytes pagFile(const Bytes& bodyTags) {
  const Bytes body = concat({bodyTags, kEnd});
  Writer w;
  w.u8('P').u8('A').u8('G').u8(1).u32(static_cast<uint32_t>(body.size())).u8('U').raw(body);
  return w.bytes();
}

inline Bytes compositionAttributes(int32_t width, int32_t height, int64_t duration, float fps) {
  return tag(3, Writer().encI32(width).encI32(height).time(duration).f32(fps).color(255, 255, 255).bytes());
}

inline Bytes vectorComposition(uint32_t id, const Bytes& attributes, const Bytes& layers) {
  return tag(2, concat({Writer().encU32(id).bytes(), attributes, layers, kEnd}));
}

// LayerAttributes (6): active, start time, track matte, duration; other attributes default.
inline Bytes layerAttributes(int64_t duration, int64_t startTime = 0, uint8_t trackMatte = 0,
                             bool active = true, uint32_t parent = 0) {
  Writer w;
  w.flag(active).flag(false);          // isActive, autoOrientation
  w.flag(parent != 0);                 // parent
  w.flag(false);                       // stretch
  w.flag(startTime != 0);              // startTime
  w.flag(false);                       // blendMode
  w.flag(trackMatte != 0);             // trackMatteType
  w.flag(false);                       // timeRemap
  w.align();
  if (parent != 0) w.encU32(parent);
  if (startTime != 0) w.time(startTime);
  if (trackMatte != 0) w.u8(trackMatte);
  w.time(duration);
  return tag(6, w.bytes());
}

struct Transform {
  float anchorX = 0, anchorY = 0, x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0;
  uint8_t opacity = 255;
};


inline Bytes solidColor(uint8_t r, uint8_t g, uint8_t b, int32_t width, int32_t height) {
  return tag(7, Writer().color(r, g, b).encI32(width).encI32(height).bytes());
}

inline Bytes layer(uint8_t type, uint32_t id, const Bytes& children) {
  return tag(5, concat({Writer().u8(type).encU32(id).bytes(), children, kEnd}));
}

// A file of one vector composition holding the given layers.
inline Bytes vectorFile(int32_t width, int32_t height, int64_t duration, float fps, const Bytes& layers) {
  return pagFile(vectorComposition(1, compositionAttributes(width, height, duration, fps), layers));
}

// --- attribute blocks and shape tags ----------------------------------------------------------

// An attribute block: every attribute's flag bits in one run from bit 0, then, from the next
// byte, the contents of the attributes present, in the same order.
class Block {
 public:
  using Content = std::function<void(Writer&)>;
  Block& bit(bool value) {  // BitFlag: the bit is the value
    flags_.flag(value);
    return *this;
  }
  Block& absent() {  // any kind but FixedValue and BitFlag, left at its default
    flags_.flag(false);
    return *this;
  }
  Block& value(const Content& content) {  // Value or Custom, present
    flags_.flag(true);
    content(content_);
    return *this;
  }
  Block& fixed(const Content& content) {  // FixedValue: no flag bit
    content(content_);
    return *this;
  }
  Block& constant(const Content& content) {  // an animatable property holding one value
    flags_.flag(true).flag(false);
    content(content_);
    return *this;
  }
  // An animatable property with linear keyframes at the given times (one value more than
  // keyframes); `values` writes the value list. Spatial properties carry no spatial tangents.
  Block& animated(const std::vector<int64_t>& times, const Content& values, bool spatial = false) {
    flags_.flag(true).flag(true);
    if (spatial) flags_.flag(false);
    const size_t keyframes = times.size() - 1;
    content_.encU32(uint32_t(keyframes));
    for (size_t i = 0; i < keyframes; ++i) content_.bits(1, 2);  // linear
    for (int64_t t : times) content_.time(t);
    values(content_);
    content_.bits(0, 5);  // no bezier easing follows
    return *this;
  }
  Bytes bytes() const {
    Writer flags = flags_;
    flags.align();
    return concat({flags.bytes(), content_.bytes()});
  }

 private:
  Writer flags_;
  Writer content_;
};

inline Block::Content f32Value(float v) { return [v](Writer& w) { w.f32(v); }; }
inline Block::Content u8Value(uint8_t v) { return [v](Writer& w) { w.u8(v); }; }
inline Block::Content pointValue(float x, float y) { return [x, y](Writer& w) { w.point(x, y); }; }
inline Block::Content colorValue(uint8_t r, uint8_t g, uint8_t b) {
  return [r, g, b](Writer& w) { w.color(r, g, b); };
}
// A keyframe value list of floats, and one of u8 values (bit-packed, 8 bits each).
inline Block::Content f32List(std::vector<float> values) {
  return [values](Writer& w) {
    for (float v : values) w.f32(v);
  };
}
inline Block::Content u8List(std::vector<uint8_t> values) {
  return [values](Writer& w) {
    w.bits(8 - 1, 5);
    for (uint8_t v : values) w.bits(v, 8);
  };
}

// A keyframe value list of points of a spatial property: one signed list of x0, y0, x1, y1, ...
// in multiples of 0.05.
inline Block::Content spatialList(std::vector<float> values) {
  return [values](Writer& w) {
    constexpr int kBits = 24;
    w.bits(kBits - 1, 5);
    for (float v : values) w.bits(uint32_t(int32_t(std::lround(v / 0.05f))) & ((1u << kBits) - 1), kBits);
  };
}
// A keyframe value list of points of a property that is not spatial (scale).
inline Block::Content pointList(std::vector<float> values) { return f32List(std::move(values)); }

// The values of an attribute block's properties (a transform, a group's) at given frames, one
// S per frame; a property whose value never changes is written constant.
template <typename S>
struct Keys {
  std::vector<int64_t> times;
  std::vector<S> specs;
  // One key at frame 0: every property constant.
  static Keys of(const S& spec) { return {{0}, {spec}}; }
  template <typename Get>
  bool constant(Get get) const {
    for (const S& s : specs) {
      if (!(get(s) == get(specs.front()))) return false;
    }
    return true;
  }
  // Writes a float or u8 property: constant when it does not change, else keyed linearly.
  template <typename Get>
  void f32(Block& b, Get get) const {
    scalar(b, get, f32Value, f32List);
  }
  template <typename Get>
  void u8(Block& b, Get get) const {
    scalar(b, get, u8Value, u8List);
  }
  template <typename Get, typename One, typename List>
  void scalar(Block& b, Get get, One one, List list) const {
    if (constant(get)) {
      b.constant(one(get(specs.front())));
      return;
    }
    std::vector<decltype(get(specs.front()))> values;
    for (const S& s : specs) values.push_back(get(s));
    b.animated(times, list(values));
  }
  // A point property from two getters; spatial ones (anchor, position) carry no tangents.
  template <typename GetX, typename GetY>
  void point(Block& b, GetX x, GetY y, bool spatial) const {
    if (constant(x) && constant(y)) { b.constant(pointValue(x(specs.front()), y(specs.front()))); return; }
    std::vector<float> values;
    for (const S& s : specs) values.insert(values.end(), {float(x(s)), float(y(s))});
    b.animated(times, spatial ? spatialList(values) : pointList(values), spatial);
  }
};

// Path records: each a code (1 move, 2 line, 0 close, 7 cubic) and its coordinates, stored as
// 20-bit signed multiples of 0.05.
struct PathRecord {
  int code;
  std::vector<float> coordinates;
};
inline void pathValue(Writer& w, const std::vector<PathRecord>& records) {
  w.encU32(uint32_t(records.size()));
  if (records.empty()) return;
  for (const PathRecord& r : records) w.bits(uint32_t(r.code), 3);
  constexpr int kBits = 20;
  w.bits(kBits - 1, 5);
  for (const PathRecord& r : records) {
    for (float c : r.coordinates) {
      const int32_t v = int32_t(std::lround(c / 0.05f));
      w.bits(uint32_t(v) & ((1u << kBits) - 1), kBits);
    }
  }
}
inline std::vector<PathRecord> polyline(const std::vector<std::pair<float, float>>& points, bool closed) {
  std::vector<PathRecord> records;
  for (size_t i = 0; i < points.size(); ++i) {
    records.push_back({i == 0 ? 1 : 2, {points[i].first, points[i].second}});
  }
  if (closed) records.push_back({0, {}});
  return records;
}

// The outline of a rectangle, clockwise, closed unless asked otherwise.
inline std::vector<PathRecord> rectangleOutline(float left, float top, float right, float bottom,
                                                bool closed = true) {
  std::vector<PathRecord> records = {
      {1, {left, top}}, {2, {right, top}}, {2, {right, bottom}}, {2, {left, bottom}}};
  if (closed) records.push_back({0, {}});
  return records;
}

// Transform2D (13): each value static, or keyed linearly where the keys differ.
inline Bytes keyedTransform2D(const Keys<Transform>& keys) {
  Block b;
  keys.point(b, [](const Transform& t) { return t.anchorX; }, [](const Transform& t) { return t.anchorY; }, true);
  keys.point(b, [](const Transform& t) { return t.x; }, [](const Transform& t) { return t.y; }, true);
  b.absent().absent();  // x, y
  keys.point(b, [](const Transform& t) { return t.scaleX; }, [](const Transform& t) { return t.scaleY; }, false);
  keys.f32(b, [](const Transform& t) { return t.rotation; });
  keys.u8(b, [](const Transform& t) { return t.opacity; });
  return tag(13, b.bytes());
}
inline Bytes transform2D(const Transform& t) { return keyedTransform2D(Keys<Transform>::of(t)); }

// --- masks and drop shadows ------------------------------------------------------------------

// MaskBlock (14), or MaskBlockV2 (84) when it has a feather; only the values given are stored.
struct MaskSpec {
  std::vector<PathRecord> outline;
  std::optional<uint8_t> mode;  // absent: the default, add
  bool inverted = false;
  std::optional<uint8_t> opacity;
  std::optional<float> expansion;
  bool v2 = false;
  std::optional<std::pair<float, float>> feather;  // V2 only
  uint32_t id = 0;
};

inline Bytes maskBlock(const MaskSpec& m) {
  Writer w;
  w.flag(m.inverted);
  w.flag(m.mode.has_value());
  w.flag(!m.outline.empty());
  if (!m.outline.empty()) w.flag(false);
  if (m.v2) {
    w.flag(m.feather.has_value());
    if (m.feather) w.flag(false);
  }
  w.flag(m.opacity.has_value());
  if (m.opacity) w.flag(false);
  w.flag(m.expansion.has_value());
  if (m.expansion) w.flag(false);
  w.align();
  w.encU32(m.id);
  if (m.mode) w.u8(*m.mode);
  if (!m.outline.empty()) pathValue(w, m.outline);
  if (m.v2 && m.feather) w.point(m.feather->first, m.feather->second);
  if (m.opacity) w.u8(*m.opacity);
  if (m.expansion) w.f32(*m.expansion);
  return tag(m.v2 ? 84 : 14, w.bytes());
}

// DropShadowStyle (29), or DropShadowStyleV2 (65); only the values given are stored. sizeKeys,
// when given, make size keyframed (value at each frame, held): discrete in 29, linear in 65.
struct ShadowSpec {
  bool v2 = false;
  std::optional<uint8_t> blendMode;
  std::optional<std::array<uint8_t, 3>> color;
  std::optional<uint8_t> opacity;
  std::optional<float> angle;
  std::optional<float> distance;
  std::optional<float> size;
  std::vector<std::pair<int64_t, float>> sizeKeys;
  std::optional<float> spread;  // V2 only
};

inline Bytes dropShadow(const ShadowSpec& d) {
  Writer w;
  auto flags = [&](bool exist, bool animated = false) {
    w.flag(exist);
    if (exist) w.flag(animated);
  };
  flags(d.blendMode.has_value());
  flags(d.color.has_value());
  flags(d.opacity.has_value());
  flags(d.angle.has_value());
  flags(d.distance.has_value());
  flags(d.size.has_value() || !d.sizeKeys.empty(), !d.sizeKeys.empty());
  if (d.v2) flags(d.spread.has_value());
  w.align();
  if (d.blendMode) w.u8(*d.blendMode);
  if (d.color) w.color((*d.color)[0], (*d.color)[1], (*d.color)[2]);
  if (d.opacity) w.u8(*d.opacity);
  if (d.angle) w.f32(*d.angle);
  if (d.distance) w.f32(*d.distance);
  if (!d.sizeKeys.empty()) {
    const size_t n = d.sizeKeys.size() - 1;  // keyframes between the given values
    w.encU32(static_cast<uint32_t>(n));
    if (d.v2) {
      for (size_t i = 0; i < n; ++i) w.bits(3, 2);  // hold
    }
    for (const auto& key : d.sizeKeys) w.time(key.first);
    for (const auto& key : d.sizeKeys) w.f32(key.second);
    w.bits(0, 5);  // the time-ease section: no bezier keyframes
  } else if (d.size) {
    w.f32(*d.size);
  }
  if (d.v2 && d.spread) w.f32(*d.spread);
  return tag(d.v2 ? 65 : 29, w.bytes());
}

// Gradient stops, positions and midpoints as fractions.
struct AlphaStopSpec {
  float position, midpoint;
  uint8_t opacity;
};
struct ColorStopSpec {
  float position, midpoint;
  uint8_t r, g, b;
};
inline Block::Content gradientValue(std::vector<AlphaStopSpec> alphas, std::vector<ColorStopSpec> colors) {
  return [alphas, colors](Writer& w) {
    auto fraction = [](float f) { return uint16_t(std::lround(f / 0.00002f)); };
    w.encU32(uint32_t(alphas.size())).encU32(uint32_t(colors.size()));
    for (const auto& a : alphas) w.u16(fraction(a.position)).u16(fraction(a.midpoint)).u8(a.opacity);
    for (const auto& c : colors) w.u16(fraction(c.position)).u16(fraction(c.midpoint)).color(c.r, c.g, c.b);
  };
}

// Rectangle (16) and Ellipse (17) centred at (x, y).
inline Bytes rectangle(float x, float y, float width, float height, float roundness = 0) {
  Block b;
  b.bit(false).constant(pointValue(width, height)).constant(pointValue(x, y));
  if (roundness != 0) b.constant(f32Value(roundness)); else b.absent();
  return tag(16, b.bytes());
}
inline Bytes ellipse(float x, float y, float width, float height) {
  return tag(17, Block().bit(false).constant(pointValue(width, height)).constant(pointValue(x, y)).bytes());
}
inline Bytes shapePath(const std::vector<PathRecord>& records) {
  return tag(19, Block().constant([records](Writer& w) { pathValue(w, records); }).bytes());
}

struct PolyStarSpec {
  bool reversed = false;
  uint8_t polyType = 0;  // 0 star, 1 polygon
  float points = 5, x = 0, y = 0, rotation = 0, innerRadius = 50, outerRadius = 100;
  float innerRoundness = 0, outerRoundness = 0;
};
inline Bytes polyStar(const PolyStarSpec& p) {
  return tag(18, Block()
                     .bit(p.reversed)
                     .value(u8Value(p.polyType))
                     .constant(f32Value(p.points))
                     .constant(pointValue(p.x, p.y))
                     .constant(f32Value(p.rotation))
                     .constant(f32Value(p.innerRadius))
                     .constant(f32Value(p.outerRadius))
                     .constant(f32Value(p.innerRoundness))
                     .constant(f32Value(p.outerRoundness))
                     .bytes());
}

// Fill (20): colour and opacity, composite and fill rule.
inline Bytes fill(uint8_t r, uint8_t g, uint8_t b, uint8_t opacity = 255, uint8_t composite = 0,
                  uint8_t fillRule = 0) {
  return tag(20, Block()
                     .absent()
                     .value(u8Value(composite))
                     .value(u8Value(fillRule))
                     .constant(colorValue(r, g, b))
                     .constant(u8Value(opacity))
                     .bytes());
}

// The dash list at the end of Stroke (21) and GradientStroke (23).
inline Block::Content dashList(float offset, std::vector<float> dashes) {
  return [offset, dashes](Writer& w) {
    w.align();
    w.bits(uint32_t(dashes.size() - 1), 3);
    w.flag(true).flag(false);
    for (size_t i = 0; i < dashes.size(); ++i) w.flag(true).flag(false);
    w.f32(offset);
    for (float d : dashes) w.f32(d);
  };
}

struct StrokeSpec {
  uint8_t r = 255, g = 255, b = 255, opacity = 255;
  float width = 2;
  uint8_t cap = 0, join = 0, composite = 0;
  std::vector<float> dashes;  // none when empty
  float dashOffset = 0;
};
inline Bytes stroke(const StrokeSpec& s) {
  Block b;
  b.absent().value(u8Value(s.composite)).value(u8Value(s.cap)).value(u8Value(s.join)).absent();
  b.constant(colorValue(s.r, s.g, s.b)).constant(u8Value(s.opacity)).constant(f32Value(s.width));
  if (s.dashes.empty()) b.absent(); else b.value(dashList(s.dashOffset, s.dashes));
  return tag(21, b.bytes());
}

struct GradientSpec {
  uint8_t type = 0;  // 0 linear, 1 radial, 2 angle, 3 reflected, 4 diamond
  float startX = 0, startY = 0, endX = 100, endY = 0;
  std::vector<AlphaStopSpec> alphas;
  std::vector<ColorStopSpec> colors;
  uint8_t opacity = 255;
};
inline Bytes gradientFill(const GradientSpec& g, uint8_t fillRule = 0) {
  return tag(22, Block()
                     .absent()
                     .absent()
                     .value(u8Value(fillRule))
                     .value(u8Value(g.type))
                     .constant(pointValue(g.startX, g.startY))
                     .constant(pointValue(g.endX, g.endY))
                     .constant(gradientValue(g.alphas, g.colors))
                     .constant(u8Value(g.opacity))
                     .bytes());
}
// GradientStroke (23): the width comes before cap, join and miter limit.
inline Bytes gradientStroke(const GradientSpec& g, float width, uint8_t cap = 0,
                            std::vector<float> dashes = {}) {
  Block b;
  b.absent().absent().value(u8Value(g.type));
  b.constant(pointValue(g.startX, g.startY)).constant(pointValue(g.endX, g.endY));
  b.constant(gradientValue(g.alphas, g.colors)).constant(u8Value(g.opacity));
  b.constant(f32Value(width)).value(u8Value(cap)).absent().absent();
  if (dashes.empty()) b.absent(); else b.value(dashList(0, dashes));
  return tag(23, b.bytes());
}

inline Bytes mergePaths(uint8_t mode) { return tag(24, Bytes{mode}); }

// TrimPaths (25); a negative end leaves the end attribute out (its default applies).
inline Bytes trimPaths(float start, float end, float offset = 0, uint8_t type = 0) {
  Block b;
  b.constant(f32Value(start));
  if (end >= 0) b.constant(f32Value(end)); else b.absent();
  b.constant(f32Value(offset)).value(u8Value(type));
  return tag(25, b.bytes());
}

struct RepeaterSpec {
  uint8_t composite = 0;
  float copies = 3, offset = 0, anchorX = 0, anchorY = 0, x = 100, y = 100;
  float scaleX = 1, scaleY = 1, rotation = 0;
  uint8_t startOpacity = 255, endOpacity = 255;
};
inline Bytes repeater(const RepeaterSpec& r) {
  return tag(26, Block()
                     .value(u8Value(r.composite))
                     .constant(f32Value(r.copies))
                     .constant(f32Value(r.offset))
                     .constant(pointValue(r.anchorX, r.anchorY))
                     .constant(pointValue(r.x, r.y))
                     .constant(pointValue(r.scaleX, r.scaleY))
                     .constant(f32Value(r.rotation))
                     .constant(u8Value(r.startOpacity))
                     .constant(u8Value(r.endOpacity))
                     .bytes());
}

inline Bytes roundCorners(float radius) { return tag(27, Block().constant(f32Value(radius)).bytes()); }

struct GroupSpec {
  float anchorX = 0, anchorY = 0, x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0;
  uint8_t opacity = 255;
};
// ShapeGroup (15) holding the given shape tags, its transform and opacity static or keyed
// linearly where the keys differ.
inline Bytes keyedShapeGroup(const Bytes& elements, const Keys<GroupSpec>& keys) {
  Block b;
  b.absent();  // blend mode
  keys.point(b, [](const GroupSpec& g) { return g.anchorX; }, [](const GroupSpec& g) { return g.anchorY; }, true);
  keys.point(b, [](const GroupSpec& g) { return g.x; }, [](const GroupSpec& g) { return g.y; }, true);
  keys.point(b, [](const GroupSpec& g) { return g.scaleX; }, [](const GroupSpec& g) { return g.scaleY; }, false);
  b.absent().absent();  // skew, skew axis
  keys.f32(b, [](const GroupSpec& g) { return g.rotation; });
  keys.u8(b, [](const GroupSpec& g) { return g.opacity; });
  b.value([elements](Writer& w) { w.raw(concat({elements, kEnd})); });
  return tag(15, b.bytes());
}
inline Bytes shapeGroup(const Bytes& elements, const GroupSpec& g = {}) {
  return keyedShapeGroup(elements, Keys<GroupSpec>::of(g));
}

// A text layer (type 3) of one static TextSource (8) document; only the values given are
// stored, the others keep their defaults.
struct TextSpec {
  std::string text;
  bool applyStroke = false, boxText = false;
  std::optional<float> fontSize, strokeWidth, leading, tracking, baselineShift, firstBaseLine;
  std::optional<std::pair<float, float>> boxTextPos, boxTextSize;
  std::optional<uint8_t> justification;
};
inline Bytes keyedTextLayer(uint32_t id, const TextSpec& t, const Keys<Transform>& transform, int64_t duration) {
  Block d;
  d.bit(true).bit(t.applyStroke).bit(t.boxText).bit(false).bit(false).bit(true);
  auto f32 = [&d](const std::optional<float>& v) {
    if (v) d.value(f32Value(*v)); else d.absent();
  };
  auto point = [&d](const std::optional<std::pair<float, float>>& v) {
    if (v) d.value(pointValue(v->first, v->second)); else d.absent();
  };
  f32(t.baselineShift);
  f32(t.firstBaseLine);
  point(t.boxTextPos);
  point(t.boxTextSize);
  d.value(colorValue(255, 0, 0));  // fill colour
  f32(t.fontSize);
  d.value(colorValue(0, 0, 255));  // stroke colour
  f32(t.strokeWidth);
  d.value([text = t.text](Writer& w) { w.str(text); });
  if (t.justification) d.value(u8Value(*t.justification)); else d.absent();
  f32(t.leading);
  f32(t.tracking);
  d.absent();  // font: the default family
  const Bytes document = d.bytes();
  const Bytes source = tag(8, Block().constant([document](Writer& w) { w.raw(document); }).bytes());
  return layer(3, id, concat({layerAttributes(duration), keyedTransform2D(transform), source}));
}
inline Bytes textLayer(uint32_t id, const TextSpec& t, const Transform& transform = {}) {
  return keyedTextLayer(id, t, Keys<Transform>::of(transform), 30);
}

// A shape layer (type 4) holding the given shape tags, untransformed.
inline Bytes shapeLayer(uint32_t id, const Bytes& shapes, int64_t duration = 30, const Transform& t = {}) {
  return layer(4, id, concat({layerAttributes(duration), transform2D(t), shapes}));
}

}  // namespace pag_test
