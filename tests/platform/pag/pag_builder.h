// Writes small PAG files by hand, from the format's layouts, for the reader and renderer tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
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

}  // namespace pag_test
