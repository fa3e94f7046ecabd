/*
 * Connects image descriptions and SkColor values to pixman on RGBA 8888 memory. rasterizable
 * checks the limits that wrapRgba relies on: wrapRgba casts rowBytes to int and passes the sides
 * through unchecked. The two colour conversions widen 8-bit channels to pixman's 16-bit ones; one
 * premultiplies them first and the other keeps them straight. pixmanOp maps the blend modes.
 */
#include "src/pixman_raster.h"

#include <climits>
#include <cstdint>

namespace skia_standin {

// The INT_MAX bound matters because pixman takes the stride as an int.
bool rasterizable(const SkImageInfo& info, size_t rowBytes) {
  return info.colorType() == kRGBA_8888_SkColorType && info.width() > 0 && info.height() > 0 &&
         info.width() <= kMaxRasterSide && info.height() <= kMaxRasterSide && info.validRowBytes(rowBytes) &&
         rowBytes <= static_cast<size_t>(INT_MAX);
}

PixmanImage wrapRgba(void* pixels, int width, int height, size_t rowBytes, bool ignoreAlpha) {
  // On a little-endian machine pixman's a8b8g8r8 word holds bytes R, G, B, A in memory.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte order of the pixman formats");
  return PixmanImage(pixman_image_create_bits(ignoreAlpha ? PIXMAN_x8b8g8r8 : PIXMAN_a8b8g8r8, width, height,
                                              static_cast<uint32_t*>(pixels), static_cast<int>(rowBytes)));
}

namespace {

// 8-bit value to pixman's 16-bit channel, so that its 8-bit formats store it unchanged.
uint16_t channel16(unsigned value8) { return static_cast<uint16_t>(value8 * 257); }

// Multiplies two 8-bit values and divides by 255, rounding to nearest. For example, a = 200 and b
// = 128 give (25600 + 127) / 255 = 100, and 255 times 255 stays 255.
unsigned mulDiv255Round(unsigned a, unsigned b) { return (a * b + 127) / 255; }

}  // namespace

// Each colour channel is scaled by alpha before widening. For example, R = 128 and A = 200 give
// 100, stored as 25700; alpha itself is only widened.
pixman_color_t premultipliedColor(SkColor color) {
  const unsigned a = SkColorGetA(color);
  return {channel16(mulDiv255Round(SkColorGetR(color), a)), channel16(mulDiv255Round(SkColorGetG(color), a)),
          channel16(mulDiv255Round(SkColorGetB(color), a)), channel16(a)};
}

pixman_color_t straightColor(SkColor color) {
  return {channel16(SkColorGetR(color)), channel16(SkColorGetG(color)), channel16(SkColorGetB(color)),
          channel16(SkColorGetA(color))};
}

pixman_op_t pixmanOp(SkBlendMode mode) {
  switch (mode) {
    case SkBlendMode::kClear: return PIXMAN_OP_CLEAR;
    case SkBlendMode::kSrc: return PIXMAN_OP_SRC;
    case SkBlendMode::kDst: return PIXMAN_OP_DST;
    case SkBlendMode::kSrcOver: return PIXMAN_OP_OVER;
    case SkBlendMode::kDstOver: return PIXMAN_OP_OVER_REVERSE;
    case SkBlendMode::kSrcIn: return PIXMAN_OP_IN;
    case SkBlendMode::kDstIn: return PIXMAN_OP_IN_REVERSE;
    case SkBlendMode::kSrcOut: return PIXMAN_OP_OUT;
    case SkBlendMode::kDstOut: return PIXMAN_OP_OUT_REVERSE;
    case SkBlendMode::kSrcATop: return PIXMAN_OP_ATOP;
    case SkBlendMode::kDstATop: return PIXMAN_OP_ATOP_REVERSE;
    case SkBlendMode::kXor: return PIXMAN_OP_XOR;
    case SkBlendMode::kPlus: return PIXMAN_OP_ADD;
  }
  // Reached for any value outside the named cases; it draws as source-over.
  return PIXMAN_OP_OVER;
}

}  // namespace skia_standin
