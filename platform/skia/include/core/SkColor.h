// Colours: 32-bit ARGB values, alpha in the top byte, not premultiplied.
#pragma once

#include <cstdint>

using SkColor = uint32_t;
using SkAlpha = uint8_t;

// Each argument is cut to its low byte before shifting, so SkColorSetARGB(0x80, 0x12, 0x34, 0x56)
// gives 0x80123456 and an out-of-range 0x1FF counts as 0xFF.
constexpr SkColor SkColorSetARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
  return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}
// The getters undo the packing: SkColorGetA(0x80123456) is 0x80 and SkColorGetB of it is 0x56.
constexpr unsigned SkColorGetA(SkColor c) { return (c >> 24) & 0xFF; }
constexpr unsigned SkColorGetR(SkColor c) { return (c >> 16) & 0xFF; }
constexpr unsigned SkColorGetG(SkColor c) { return (c >> 8) & 0xFF; }
constexpr unsigned SkColorGetB(SkColor c) { return c & 0xFF; }

constexpr SkColor SK_ColorTRANSPARENT = 0x00000000;
constexpr SkColor SK_ColorBLACK = 0xFF000000;
constexpr SkColor SK_ColorWHITE = 0xFFFFFFFF;
