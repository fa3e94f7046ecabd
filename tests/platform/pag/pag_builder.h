// Writes small PAG files by hand, from the format's layouts, for the reader and renderer tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <cmath>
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

// Transform2D (13), every value static.
inline Bytes transform2D(const Transform& t) {
  Writer w;
  w.flag(true).flag(false);   // anchor
  w.flag(true).flag(false);   // position
  w.flag(false).flag(false);  // x, y
  w.flag(true).flag(false);   // scale
  w.flag(true).flag(false);   // rotation
  w.flag(true).flag(false);   // opacity
  w.align();
  w.point(t.anchorX, t.anchorY).point(t.x, t.y).point(t.scaleX, t.scaleY).f32(t.rotation).u8(t.opacity);
  return tag(13, w.bytes());
}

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


// --- masks and drop shadows ------------------------------------------------------------------

// One Path record: its code (0 close, 1 move, 2 line, ...) and its coordinates.
struct PathRecord {
  uint8_t code;
  std::vector<float> coordinates;
};

// A Path value: the record codes, then every coordinate as SBits of the smallest width, x 0.05.
inline Writer& path(Writer& w, const std::vector<PathRecord>& records) {
  w.encU32(static_cast<uint32_t>(records.size()));
  if (records.empty()) return w;
  std::vector<int32_t> units;
  for (const PathRecord& r : records) {
    w.bits(r.code, 3);
    for (float c : r.coordinates) units.push_back(static_cast<int32_t>(std::lround(c / 0.05f)));
  }
  int n = 1;
  for (int32_t u : units) {
    while (u < -(int64_t{1} << (n - 1)) || u > (int64_t{1} << (n - 1)) - 1) ++n;
  }
  w.bits(static_cast<uint32_t>(n - 1), 5);
  for (int32_t u : units) w.bits(static_cast<uint32_t>(u), n);
  return w;
}

// The outline of a rectangle, clockwise, closed unless asked otherwise.
inline std::vector<PathRecord> rectangleOutline(float left, float top, float right, float bottom,
                                                bool closed = true) {
  std::vector<PathRecord> records = {
      {1, {left, top}}, {2, {right, top}}, {2, {right, bottom}}, {2, {left, bottom}}};
  if (closed) records.push_back({0, {}});
  return records;
}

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
  if (!m.outline.empty()) path(w, m.outline);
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

}  // namespace pag_test
