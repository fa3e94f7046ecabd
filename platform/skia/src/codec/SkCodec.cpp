#include "include/codec/SkCodec.h"

#include "src/codec/codecs.h"

#include <cstring>
#include <limits>

namespace {

bool startsWith(const SkData& data, const void* prefix, size_t length) {
  return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

}  // namespace

SkCodec::~SkCodec() = default;

std::unique_ptr<SkCodec> SkCodec::MakeFromData(sk_sp<SkData> data, SkPngChunkReader* reader) {
  if (!data || reader != nullptr) return nullptr;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const unsigned char kJpeg[3] = {0xFF, 0xD8, 0xFF};
  if (startsWith(*data, kPng, sizeof kPng)) return skia_standin::makePngCodec(std::move(data));
  if (startsWith(*data, kJpeg, sizeof kJpeg)) return skia_standin::makeJpegCodec(std::move(data));
  if (data->size() >= 12 && std::memcmp(data->bytes(), "RIFF", 4) == 0 &&
      std::memcmp(data->bytes() + 8, "WEBP", 4) == 0) {
    return skia_standin::makeWebpCodec(std::move(data));
  }
  return nullptr;
}

SkCodec::Result SkCodec::getPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, const Options* options) {
  if (pixels == nullptr || !info.validRowBytes(rowBytes)) return kInvalidParameters;
  if (info.dimensions() != dimensions()) return kInvalidScale;
  if (info.colorType() != kRGBA_8888_SkColorType) return kInvalidConversion;
  switch (info.alphaType()) {
    case kPremul_SkAlphaType:
    case kUnpremul_SkAlphaType:
      break;
    case kOpaque_SkAlphaType:
      if (!info_.isOpaque()) return kInvalidConversion;
      break;
    default:
      return kInvalidConversion;
  }
  const size_t size = info.computeByteSize(rowBytes);
  if (size == std::numeric_limits<size_t>::max()) return kInvalidParameters;
  // Rows a damaged or short image leaves undecoded read as zero, not as what the memory held.
  if (options == nullptr || options->fZeroInitialized != kYes_ZeroInitialized) std::memset(pixels, 0, size);
  return onGetPixels(info, pixels, rowBytes, info.alphaType() == kPremul_SkAlphaType && !info_.isOpaque());
}
