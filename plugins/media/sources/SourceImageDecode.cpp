/*
 * Reads one image file and decodes it into a premultiplied RGBA bitmap, refusing any image whose
 * size is over either source limit before its pixels are allocated.
 */
#include "plugins/media/sources/SourceImageDecode.h"

#include "include/codec/SkCodec.h"
#include "include/core/SkData.h"

#include <cstdio>
#include <memory>

bool decodeImageFile(const std::string& path, SkBitmap& bitmap) {
  // The bitmap is emptied first, so every false return below leaves it empty.
  bitmap.reset();
  sk_sp<SkData> data = SkData::MakeFromFileName(path.c_str());
  if (!data) return false;
  std::unique_ptr<SkCodec> codec = SkCodec::MakeFromData(std::move(data));
  if (!codec) return false;
  const SkISize size = codec->dimensions();
  if (size.width() > kMaxSourceImageSide || size.height() > kMaxSourceImageSide) {
    std::printf("image %d x %d is larger than %d a side: %s\n", size.width(), size.height(), kMaxSourceImageSide,
                path.c_str());
    return false;
  }
  // An image can pass the side check and still fail here: 10000 x 10000 is 100000000 pixels, above
  // the 67108864 allowed.
  if (int64_t{size.width()} * size.height() > kMaxSourceImagePixels) {
    std::printf("image %d x %d has more than %lld pixels: %s\n", size.width(), size.height(),
                static_cast<long long>(kMaxSourceImagePixels), path.c_str());
    return false;
  }
  const SkImageInfo info = SkImageInfo::Make(size, kRGBA_8888_SkColorType, kPremul_SkAlphaType);
  // tryAllocPixels reports failure by returning false rather than throwing.
  if (!bitmap.tryAllocPixels(info)) {
    std::printf("no memory for image %d x %d: %s\n", size.width(), size.height(), path.c_str());
    return false;
  }
  // What a damaged image decodes to is used as it is.
  codec->getPixels(info, bitmap.getPixels(), bitmap.rowBytes(), nullptr);
  return true;
}
