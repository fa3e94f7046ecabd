// Drawing into a raster surface's pixels.
#pragma once

#include "include/core/SkBlendMode.h"
#include "include/core/SkColor.h"
#include "include/core/SkImage.h"
#include "include/core/SkPaint.h"
#include "include/core/SkRect.h"
#include "include/core/SkRefCnt.h"
#include "include/core/SkSamplingOptions.h"

#include <memory>

struct SkCanvasTarget;

class SkCanvas {
 public:
  explicit SkCanvas(std::unique_ptr<SkCanvasTarget> target);
  SkCanvas(const SkCanvas&) = delete;
  SkCanvas& operator=(const SkCanvas&) = delete;
  ~SkCanvas();

  // Fills every pixel with the colour under the blend mode.
  void drawColor(SkColor color, SkBlendMode mode = SkBlendMode::kSrcOver);
  // Draws the whole image scaled into dst, over what is there (source-over), its colours and
  // alpha multiplied by the paint's alpha. Pixels whose centres lie inside dst are drawn.
  void drawImageRect(const SkImage* image, const SkRect& dst, const SkSamplingOptions& sampling,
                     const SkPaint* paint = nullptr);
  void drawImageRect(const sk_sp<SkImage>& image, const SkRect& dst, const SkSamplingOptions& sampling,
                     const SkPaint* paint = nullptr) {
    drawImageRect(image.get(), dst, sampling, paint);
  }

 private:
  std::unique_ptr<SkCanvasTarget> target_;
};
