// Feeds arbitrary bytes to the image codecs. Data either gets no codec or a codec whose whole
// image decodes, in every alpha type it allows, and draws scaled onto a raster surface, without
// reading or writing out of bounds.
#include "include/codec/SkCodec.h"
#include "include/core/SkBitmap.h"
#include "include/core/SkCanvas.h"
#include "include/core/SkData.h"
#include "include/core/SkImage.h"
#include "include/core/SkSurface.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<SkCodec> codec =
      SkCodec::MakeFromData(SkData::MakeWithProc(data, size, SkData::NoopReleaseProc, nullptr));
  if (!codec) return 0;
  const SkISize dimensions = codec->dimensions();
  // Declared sizes are the data's to choose: decode only what fits a fuzzing run's memory.
  if (int64_t{dimensions.width()} * dimensions.height() > (int64_t{1} << 22)) return 0;

  std::vector<SkAlphaType> alphaTypes = {kPremul_SkAlphaType, kUnpremul_SkAlphaType};
  if (codec->getInfo().isOpaque()) alphaTypes.push_back(kOpaque_SkAlphaType);
  for (SkAlphaType alphaType : alphaTypes) {
    const SkImageInfo info = SkImageInfo::Make(dimensions, kRGBA_8888_SkColorType, alphaType);
    SkBitmap bitmap;
    if (!bitmap.tryAllocPixels(info)) return 0;
    codec->getPixels(info, bitmap.getPixels(), bitmap.rowBytes());
    if (alphaType == kUnpremul_SkAlphaType) continue;

    sk_sp<SkImage> image = SkImages::RasterFromData(
        info, SkData::MakeWithProc(bitmap.getPixels(), bitmap.computeByteSize(), SkData::NoopReleaseProc, nullptr),
        bitmap.rowBytes());
    if (!image) continue;
    std::vector<uint32_t> pixels(48 * 27);
    sk_sp<SkSurface> surface = SkSurfaces::WrapPixels(
        SkImageInfo::Make(48, 27, kRGBA_8888_SkColorType, kOpaque_SkAlphaType), pixels.data(), 48 * 4);
    SkCanvas* canvas = surface->getCanvas();
    canvas->drawColor(0xFF202020, SkBlendMode::kSrc);
    canvas->drawImageRect(image, SkRect::MakeLTRB(-3.5f, 2.25f, 40.75f, 30.0f), SkSamplingOptions());
    SkPaint paint;
    paint.setAlphaf(0.5f);
    canvas->drawImageRect(image, SkRect::MakeWH(48, 27), SkSamplingOptions(SkFilterMode::kLinear), &paint);
  }
  return 0;
}
