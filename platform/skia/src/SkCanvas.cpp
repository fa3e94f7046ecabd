// The raster canvas, its surfaces over caller memory and the images it draws, on pixman.
#include "include/core/SkCanvas.h"
#include "include/core/SkImage.h"
#include "include/core/SkPaint.h"
#include "include/core/SkSurface.h"

#include "src/pixman_raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

  skia_standin::PixmanImage source = skia_standin::wrapRgba(const_cast<void*>(image->pixels()), image->width(),
                                                            image->height(), image->rowBytes(),
                                                            image->imageInfo().isOpaque());
  if (!source) return;

  // Destination pixel x0 + i samples the image at (x0 + i + 0.5 - left) x scale. pixman adds
  // the half pixel itself and, sampling nearest, takes the pixel left of an exact edge: one
  // fixed-point step more makes that the pixel right of it, the one whose area holds the point.
  const bool nearest = sampling.filter == SkFilterMode::kNearest;
  const double scaleX = image->width() / (double(dst.fRight) - double(dst.fLeft));
  const double scaleY = image->height() / (double(dst.fBottom) - double(dst.fTop));
  const double edgeStep = nearest ? 1.0 / 65536.0 : 0.0;
  pixman_f_transform mapping;
  pixman_f_transform_init_identity(&mapping);
  mapping.m[0][0] = scaleX;
  mapping.m[0][2] = (x0 - double(dst.fLeft)) * scaleX + edgeStep;
  mapping.m[1][1] = scaleY;
  mapping.m[1][2] = (y0 - double(dst.fTop)) * scaleY + edgeStep;
  pixman_transform fixedMapping;
  if (!pixman_transform_from_pixman_f_transform(&fixedMapping, &mapping)) return;
  pixman_image_set_transform(source.get(), &fixedMapping);
  pixman_image_set_filter(source.get(), nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);

  skia_standin::PixmanImage mask;
  if (alpha < 255) {
    const pixman_color_t maskColor = {0, 0, 0, static_cast<uint16_t>(alpha * 257)};
    mask.reset(pixman_image_create_solid_fill(&maskColor));
    if (!mask) return;
  }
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
