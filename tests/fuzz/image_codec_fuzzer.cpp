// Feeds arbitrary bytes to the picture decoder and the Skia codecs over it. Data either gets no
// header or decodes, in both channel orders, straight and premultiplied, into rows with padding
// after them, and through a codec in every alpha type it allows, drawn scaled onto a raster
// surface; nothing reads or writes out of bounds, and the padding stays as it was.
#include "include/codec/SkCodec.h"
#include "include/core/SkBitmap.h"
#include "include/core/SkCanvas.h"
#include "include/core/SkData.h"
#include "include/core/SkImage.h"
#include "include/core/SkSurface.h"

#include <image_io/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Declared sizes are the data's to choose: decode only what fits a fuzzing run's memory.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

void decodeEveryWay(const uint8_t* data, size_t size) {
  const auto header = image_io::readHeader(data, size);
  if (!header || int64_t{header->width} * header->height > kMaxPixels) return;
  constexpr size_t kPadding = 12;
  const size_t rowBytes = size_t(header->width) * 4 + kPadding;
  std::vector<uint8_t> rows(rowBytes * size_t(header->height));
  for (const image_io::ChannelOrder order : {image_io::ChannelOrder::kRgba, image_io::ChannelOrder::kBgra}) {
    for (const bool premultiplied : {false, true}) {
      std::fill(rows.begin(), rows.end(), uint8_t{0});
      for (size_t y = 0; y < size_t(header->height); ++y) {
        std::fill_n(rows.begin() + long(y * rowBytes + rowBytes - kPadding), kPadding, uint8_t{0xEE});
      }
      image_io::decode(data, size, *header, {rows.data(), rowBytes, order, premultiplied});
      for (size_t y = 0; y < size_t(header->height); ++y) {
        const auto padding = rows.begin() + long(y * rowBytes + rowBytes - kPadding);
        if (std::count(padding, padding + long(kPadding), uint8_t{0xEE}) != long(kPadding)) std::abort();
      }
    }
  }
}

void decodeThroughCodec(const uint8_t* data, size_t size) {
  std::unique_ptr<SkCodec> codec =
      SkCodec::MakeFromData(SkData::MakeWithProc(data, size, SkData::NoopReleaseProc, nullptr));
  if (!codec) return;
  const SkISize dimensions = codec->dimensions();
  if (int64_t{dimensions.width()} * dimensions.height() > kMaxPixels) return;

  std::vector<SkAlphaType> alphaTypes = {kPremul_SkAlphaType, kUnpremul_SkAlphaType};
  if (codec->getInfo().isOpaque()) alphaTypes.push_back(kOpaque_SkAlphaType);
  for (SkAlphaType alphaType : alphaTypes) {
    const SkImageInfo info = SkImageInfo::Make(dimensions, kRGBA_8888_SkColorType, alphaType);
    SkBitmap bitmap;
    if (!bitmap.tryAllocPixels(info)) return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeEveryWay(data, size);
  decodeThroughCodec(data, size);
  return 0;
}
