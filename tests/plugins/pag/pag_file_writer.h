// Writes small PAG files by hand, byte by byte as the format lays them out: a main vector
// composition of a given size, length and frame rate, optionally with one full-size solid layer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace pagtest {

using Bytes = std::vector<uint8_t>;

inline void putVarint(Bytes& out, uint64_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

// Sign and magnitude, not zigzag.
inline void putEncodedInt32(Bytes& out, int32_t value) {
  const uint64_t magnitude = static_cast<uint64_t>(std::llabs(value));
  putVarint(out, (magnitude << 1) | (value < 0 ? 1u : 0u));
}

inline void putFloat(Bytes& out, float value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

inline void putU16(Bytes& out, uint16_t value) {
  out.push_back(value & 0xFF);
  out.push_back(value >> 8);
}

inline void putU32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back((value >> (8 * i)) & 0xFF);
}

inline Bytes tag(uint16_t code, const Bytes& payload) {
  Bytes out;
  if (payload.size() < 63) {
    putU16(out, static_cast<uint16_t>((code << 6) | payload.size()));
  } else {
    putU16(out, static_cast<uint16_t>((code << 6) | 63));
    putU32(out, static_cast<uint32_t>(payload.size()));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A main vector composition of width x height, `frames` long at `fps`, empty.
inline Bytes vectorComposition(int32_t width, int32_t height, int64_t frames, float fps) {
  Bytes attributes;
  putEncodedInt32(attributes, width);
  putEncodedInt32(attributes, height);
  putVarint(attributes, static_cast<uint64_t>(frames));
  putFloat(attributes, fps);
  attributes.insert(attributes.end(), {0, 0, 0});  // background colour

  Bytes block;
  putVarint(block, 1);  // composition id
  append(block, tag(3, attributes));
  putU16(block, 0);

  Bytes body = tag(2, block);
  putU16(body, 0);

  Bytes file = {'P', 'A', 'G', 1};
  putU32(file, static_cast<uint32_t>(body.size()));
  file.push_back('U');
  append(file, body);
  return file;
}

inline std::string writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace pagtest
