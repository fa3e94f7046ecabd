// Pixel descriptions: colour type, alpha type and dimensions.
#pragma once

#include <cstddef>
#include <cstdint>

// Only the byte order the image and slideshow sources use: R, G, B, A in memory.
enum SkColorType : int {
  kUnknown_SkColorType,
  kRGBA_8888_SkColorType,
};

enum SkAlphaType : int {
  kUnknown_SkAlphaType,
  kOpaque_SkAlphaType,    // every pixel is taken as opaque; stored alpha is ignored
  kPremul_SkAlphaType,    // colour values are multiplied by alpha
  kUnpremul_SkAlphaType,  // colour values are independent of alpha
};

int SkColorTypeBytesPerPixel(SkColorType colorType);

struct SkISize {
  int32_t fWidth = 0;
  int32_t fHeight = 0;

  static constexpr SkISize Make(int32_t w, int32_t h) { return {w, h}; }
  int32_t width() const { return fWidth; }
  int32_t height() const { return fHeight; }
  bool isEmpty() const { return fWidth <= 0 || fHeight <= 0; }
  bool operator==(const SkISize&) const = default;
};

class SkColorInfo {
 public:
  SkColorInfo() = default;
  SkColorInfo(SkColorType colorType, SkAlphaType alphaType) : colorType_(colorType), alphaType_(alphaType) {}

  SkColorType colorType() const { return colorType_; }
  SkAlphaType alphaType() const { return alphaType_; }
  bool isOpaque() const { return alphaType_ == kOpaque_SkAlphaType; }
  int bytesPerPixel() const { return SkColorTypeBytesPerPixel(colorType_); }

 private:
  SkColorType colorType_ = kUnknown_SkColorType;
  SkAlphaType alphaType_ = kUnknown_SkAlphaType;
};

class SkImageInfo {
 public:
  SkImageInfo() = default;

  static SkImageInfo Make(int width, int height, SkColorType colorType, SkAlphaType alphaType);
  static SkImageInfo Make(SkISize size, SkColorType colorType, SkAlphaType alphaType) {
    return Make(size.width(), size.height(), colorType, alphaType);
  }

  int width() const { return dimensions_.width(); }
  int height() const { return dimensions_.height(); }
  SkISize dimensions() const { return dimensions_; }
  SkColorType colorType() const { return colorInfo_.colorType(); }
  SkAlphaType alphaType() const { return colorInfo_.alphaType(); }
  const SkColorInfo& colorInfo() const { return colorInfo_; }
  bool isEmpty() const { return dimensions_.isEmpty(); }
  bool isOpaque() const { return colorInfo_.isOpaque(); }
  int bytesPerPixel() const { return colorInfo_.bytesPerPixel(); }

  // width x bytes per pixel.
  size_t minRowBytes() const;
  // Bytes that height rows of rowBytes span (the last row only its pixels); SIZE_MAX when that
  // does not fit in size_t.
  size_t computeByteSize(size_t rowBytes) const;
  size_t computeMinByteSize() const { return computeByteSize(minRowBytes()); }
  // At least the minimum and a whole number of pixels.
  bool validRowBytes(size_t rowBytes) const;

 private:
  SkImageInfo(SkISize dimensions, SkColorInfo colorInfo) : dimensions_(dimensions), colorInfo_(colorInfo) {}

  SkISize dimensions_;
  SkColorInfo colorInfo_;
};
