/*
 * Allocates packed RGBA 8888 rows for a bitmap and fills them with one colour through pixman.
 * Allocation resets first, so afterwards the bitmap either holds the new info with its memory or
 * is empty.
 */
#include "include/core/SkBitmap.h"

#include "src/pixman_raster.h"

#include <limits>
#include <new>

bool SkBitmap::tryAllocPixels(const SkImageInfo& info) {
  reset();
  // Sides beyond 2^29 are no valid image in Skia's terms.
  constexpr int kMaxDimension = 1 << 29;
  if (info.colorType() != kRGBA_8888_SkColorType || info.width() < 0 || info.height() < 0 ||
      info.width() > kMaxDimension || info.height() > kMaxDimension) {
    return false;
  }
  const size_t size = info.computeMinByteSize();
  // SIZE_MAX is computeByteSize's overflow signal, not a real size.
  if (size == std::numeric_limits<size_t>::max()) return false;
  // A zero side gives size 0, so no memory is allocated. The info is still stored, so the bitmap
  // has dimensions while drawsNothing is true.
  if (size != 0) {
    pixels_.reset(new (std::nothrow) uint8_t[size]);
    if (!pixels_) return false;
  }
  info_ = info;
  rowBytes_ = info.minRowBytes();
  return true;
}

void SkBitmap::allocPixels(const SkImageInfo& info) {
  if (!tryAllocPixels(info)) throw std::bad_alloc();
}

void SkBitmap::reset() {
  pixels_.reset();
  info_ = SkImageInfo();
  rowBytes_ = 0;
}

void SkBitmap::eraseColor(SkColor color) const {
  if (drawsNothing() || !skia_standin::rasterizable(info_, rowBytes_)) return;
  skia_standin::PixmanImage image = skia_standin::wrapRgba(pixels_.get(), width(), height(), rowBytes_, false);
  if (!image) return;
  // Unpremultiplied bitmaps store the colour as given, while opaque and premultiplied ones store
  // it multiplied by alpha. PIXMAN_OP_SRC then overwrites the pixels rather than blending.
  const pixman_color_t fill = alphaType() == kUnpremul_SkAlphaType ? skia_standin::straightColor(color)
                                                                   : skia_standin::premultipliedColor(color);
  const pixman_box32_t box = {0, 0, width(), height()};
  pixman_image_fill_boxes(PIXMAN_OP_SRC, image.get(), &fill, 1, &box);
}
