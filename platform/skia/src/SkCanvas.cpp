// The raster canvas, its surfaces over caller memory and the images it draws, on pixman.
#include "include/core/SkCanvas.h"
#include "include/core/SkImage.h"
#include "include/core/SkPaint.h"
#include "include/core/SkSurface.h"

#include "src/pixman_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

struct SkCanvasTarget {
  skia_standin::PixmanImage image;
  int width = 0;
  int height = 0;
};

namespace {

bool drawableAlphaType(SkAlphaType alphaType) {
  return alphaType == kOpaque_SkAlphaType || alphaType == kPremul_SkAlphaType;
}

// The device pixel edge that a float edge rounds to (pixel centres at + 0.5), kept in 0..limit.
int deviceEdge(double edge, int limit) { return static_cast<int>(std::clamp(std::floor(edge + 0.5), 0.0, double(limit))); }

}  // namespace

void SkPaint::setAlphaf(float alpha) { alpha_ = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f); }

SkCanvas::SkCanvas(std::unique_ptr<SkCanvasTarget> target) : target_(std::move(target)) {}

SkCanvas::~SkCanvas() = default;

void SkCanvas::drawColor(SkColor color, SkBlendMode mode) {
  const pixman_color_t fill = skia_standin::premultipliedColor(color);
  const pixman_box32_t box = {0, 0, target_->width, target_->height};
  pixman_image_fill_boxes(skia_standin::pixmanOp(mode), target_->image.get(), &fill, 1, &box);
}

void SkCanvas::drawImageRect(const SkImage* image, const SkRect& dst, const SkSamplingOptions& sampling,
                             const SkPaint* paint) {
  if (image == nullptr || dst.isEmpty() || !std::isfinite(dst.width()) || !std::isfinite(dst.height())) return;
  const unsigned alpha = paint == nullptr ? 255u : static_cast<unsigned>(std::lround(paint->getAlphaf() * 255.0f));
  if (alpha == 0) return;

  // The pixels whose centres lie inside dst, within the surface.
  const int x0 = deviceEdge(dst.fLeft, target_->width);
  const int x1 = deviceEdge(dst.fRight, target_->width);
  const int y0 = deviceEdge(dst.fTop, target_->height);
  const int y1 = deviceEdge(dst.fBottom, target_->height);
  if (x0 >= x1 || y0 >= y1) return;

  const bool opaque = image->imageInfo().isOpaque();
  const double dstWidth = double(dst.fRight) - double(dst.fLeft);
  const double dstHeight = double(dst.fBottom) - double(dst.fTop);
  skia_standin::PixmanImage source;
  std::unique_ptr<uint32_t[]> sampled;
  if (sampling.filter == SkFilterMode::kNearest) {
    // Destination pixel x0 + i takes the image pixel whose area holds its centre's place in the
    // image, (x0 + i + 0.5 - left) x width / dst width; a centre on an edge between two pixels
    // takes the one right of (or below) the edge. Worked out here in double precision, where these
    // quotients of small floats are exact at every scale, rather than in pixman's 16.16 steps,
    // whose rounded scale moves ties to either side. The sampled pixels then go through pixman
    // unscaled.
    const int w = x1 - x0, h = y1 - y0;
    const auto sourceIndex = [](int pixel, double edge, double extent, int count) {
      const double at = std::floor((pixel + 0.5 - edge) * count / extent);
      return static_cast<int>(std::clamp(at, 0.0, double(count - 1)));
    };
    std::vector<int> columns(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) columns[size_t(i)] = sourceIndex(x0 + i, dst.fLeft, dstWidth, image->width());
    sampled.reset(new (std::nothrow) uint32_t[size_t(w) * size_t(h)]);
    if (!sampled) return;
    const auto* pixels = static_cast<const uint8_t*>(image->pixels());
    int previousRow = -1;
    for (int j = 0; j < h; ++j) {
      uint32_t* out = sampled.get() + size_t(j) * size_t(w);
      const int row = sourceIndex(y0 + j, dst.fTop, dstHeight, image->height());
      if (row == previousRow) {
        std::copy_n(out - w, w, out);
        continue;
      }
      const uint8_t* in = pixels + size_t(row) * image->rowBytes();
      for (int i = 0; i < w; ++i) std::memcpy(&out[i], in + size_t(columns[size_t(i)]) * 4, 4);
      previousRow = row;
    }
    source = skia_standin::wrapRgba(sampled.get(), w, h, size_t(w) * 4, opaque);
    if (!source) return;
  } else {
    source = skia_standin::wrapRgba(const_cast<void*>(image->pixels()), image->width(), image->height(),
                                    image->rowBytes(), opaque);
    if (!source) return;
    // Destination pixel x0 + i samples the image at (x0 + i + 0.5 - left) x scale; pixman adds
    // the half pixel itself.
    const double scaleX = image->width() / dstWidth;
    const double scaleY = image->height() / dstHeight;
    pixman_f_transform mapping;
    pixman_f_transform_init_identity(&mapping);
    mapping.m[0][0] = scaleX;
    mapping.m[0][2] = (x0 - double(dst.fLeft)) * scaleX;
    mapping.m[1][1] = scaleY;
    mapping.m[1][2] = (y0 - double(dst.fTop)) * scaleY;
    pixman_transform fixedMapping;
    if (!pixman_transform_from_pixman_f_transform(&fixedMapping, &mapping)) return;
    pixman_image_set_transform(source.get(), &fixedMapping);
    pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
  }

  skia_standin::PixmanImage mask;
  if (alpha < 255) {
    const pixman_color_t maskColor = {0, 0, 0, static_cast<uint16_t>(alpha * 257)};
    mask.reset(pixman_image_create_solid_fill(&maskColor));
    if (!mask) return;
  }
  // The transformed source is read from its origin, the sampled one is the destination's size.
  pixman_image_composite32(PIXMAN_OP_OVER, source.get(), mask.get(), target_->image.get(), 0, 0, 0, 0, x0, y0,
                           x1 - x0, y1 - y0);
}

sk_sp<SkSurface> SkSurfaces::WrapPixels(const SkImageInfo& info, void* pixels, size_t rowBytes,
                                        const SkSurfaceProps*) {
  if (pixels == nullptr || !drawableAlphaType(info.alphaType()) || !skia_standin::rasterizable(info, rowBytes)) {
    return nullptr;
  }
  auto target = std::make_unique<SkCanvasTarget>();
  target->image = skia_standin::wrapRgba(pixels, info.width(), info.height(), rowBytes, false);
  if (!target->image) return nullptr;
  target->width = info.width();
  target->height = info.height();
  return sk_sp<SkSurface>(new SkSurface(info, std::make_unique<SkCanvas>(std::move(target))));
}

sk_sp<SkImage> SkImages::RasterFromData(const SkImageInfo& info, sk_sp<SkData> pixels, size_t rowBytes) {
  if (!pixels || !drawableAlphaType(info.alphaType()) || !skia_standin::rasterizable(info, rowBytes)) return nullptr;
  if (pixels->size() < info.computeByteSize(rowBytes)) return nullptr;
  return sk_sp<SkImage>(new SkImage(info, std::move(pixels), rowBytes));
}
