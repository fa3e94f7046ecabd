/*
 * Computes row and buffer sizes for pixel descriptions. Only RGBA 8888 has a nonzero pixel size,
 * so any other colour type gives zero row bytes and fails validRowBytes.
 */
#include "include/core/SkImageInfo.h"

#include <cstdint>
#include <limits>

int SkColorTypeBytesPerPixel(SkColorType colorType) { return colorType == kRGBA_8888_SkColorType ? 4 : 0; }

SkImageInfo SkImageInfo::Make(int width, int height, SkColorType colorType, SkAlphaType alphaType) {
  return SkImageInfo(SkISize::Make(width, height), SkColorInfo(colorType, alphaType));
}

size_t SkImageInfo::minRowBytes() const {
  if (width() <= 0) return 0;
  return static_cast<size_t>(width()) * static_cast<size_t>(bytesPerPixel());
}

size_t SkImageInfo::computeByteSize(size_t rowBytes) const {
  if (height() <= 0 || width() <= 0) return 0;
  // Every row but the last counts in full: width 10, height 3 and rowBytes 48 give 2 x 48 + 40 =
  // 136. The check returns SIZE_MAX before the product could wrap.
  const size_t rows = static_cast<size_t>(height()) - 1;
  if (rowBytes != 0 && rows > (std::numeric_limits<size_t>::max() - minRowBytes()) / rowBytes) {
    return std::numeric_limits<size_t>::max();
  }
  return rows * rowBytes + minRowBytes();
}

bool SkImageInfo::validRowBytes(size_t rowBytes) const {
  const int bpp = bytesPerPixel();
  return bpp > 0 && rowBytes >= minRowBytes() && rowBytes % static_cast<size_t>(bpp) == 0;
}
