// Pixels in memory of their own, with the info that describes them.
#pragma once

#include "include/core/SkColor.h"
#include "include/core/SkImageInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class SkBitmap {
 public:
  SkBitmap() = default;
  SkBitmap(SkBitmap&&) noexcept = default;
  SkBitmap& operator=(SkBitmap&&) noexcept = default;

  // Allocates rows of info.minRowBytes() (contents undefined). False, leaving the bitmap empty,
  // when the info is not RGBA 8888, a side is negative or above 2^29, or the memory cannot be
  // had.
  bool tryAllocPixels(const SkImageInfo& info);
  // As tryAllocPixels; throws std::bad_alloc when it fails.
  void allocPixels(const SkImageInfo& info);
  void reset();

  const SkImageInfo& info() const { return info_; }
  int width() const { return info_.width(); }
  int height() const { return info_.height(); }
  SkColorType colorType() const { return info_.colorType(); }
  SkAlphaType alphaType() const { return info_.alphaType(); }
  int bytesPerPixel() const { return info_.bytesPerPixel(); }
  size_t rowBytes() const { return rowBytes_; }
  void* getPixels() const { return pixels_.get(); }
  size_t computeByteSize() const { return info_.computeByteSize(rowBytes_); }
  bool drawsNothing() const { return pixels_ == nullptr; }

  // Sets every pixel to the colour, premultiplied unless the bitmap is unpremultiplied.
  void eraseColor(SkColor color) const;

 private:
  SkImageInfo info_;
  size_t rowBytes_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;
};
