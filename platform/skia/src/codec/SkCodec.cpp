// The codecs of PNG, JPEG and still WebP data: one over the stand-ins' picture decoder, which
// picks the format by the first bytes and decodes straight into the caller's rows.
#include "include/codec/SkCodec.h"

#include <image_io/decode.h>

#include <cstring>
#include <limits>

namespace {

// The single codec that MakeFromData builds; it keeps the header read up front and hands each
// decode to image_io.
class PictureCodec : public SkCodec {
 public:
  PictureCodec(const SkImageInfo& info, sk_sp<SkData> data, const image_io::Header& header)
      : SkCodec(info, std::move(data)), header_(header) {}

 protected:
  // kFailed, and any other result of image_io::decode, becomes kInternalError; incomplete and
  // damaged data keep the rows already written.
  Result onGetPixels(const SkImageInfo&, void* pixels, size_t rowBytes, bool premul) override {
    const image_io::Pixels target{static_cast<uint8_t*>(pixels), rowBytes, image_io::ChannelOrder::kRgba, premul};
    switch (image_io::decode(data().bytes(), data().size(), header_, target)) {
      case image_io::Result::kSuccess: return kSuccess;
      case image_io::Result::kIncomplete: return kIncompleteInput;
      case image_io::Result::kDamaged: return kErrorInInput;
      case image_io::Result::kFailed: break;
    }
    return kInternalError;
  }

 private:
  image_io::Header header_;
};

}  // namespace

SkCodec::~SkCodec() = default;

std::unique_ptr<SkCodec> SkCodec::MakeFromData(sk_sp<SkData> data, SkPngChunkReader* reader) {
  // A chunk reader is refused outright rather than ignored, so the call returns null.
  if (!data || reader != nullptr) return nullptr;
  const std::optional<image_io::Header> header = image_io::readHeader(data->bytes(), data->size());
  if (!header) return nullptr;
  // Opaque images report kOpaque_SkAlphaType and all others kUnpremul_SkAlphaType, always as RGBA
  // 8888.
  const SkImageInfo info = SkImageInfo::Make(header->width, header->height, kRGBA_8888_SkColorType,
                                             header->opaque ? kOpaque_SkAlphaType : kUnpremul_SkAlphaType);
  return std::make_unique<PictureCodec>(info, std::move(data), *header);
}

SkCodec::Result SkCodec::getPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, const Options* options) {
  // Checks run in order: buffer, then dimensions, then colour type, then alpha. A null buffer
  // therefore reports kInvalidParameters even when the size is also wrong.
  if (pixels == nullptr || !info.validRowBytes(rowBytes)) return kInvalidParameters;
  if (info.dimensions() != dimensions()) return kInvalidScale;
  if (info.colorType() != kRGBA_8888_SkColorType) return kInvalidConversion;
  switch (info.alphaType()) {
    case kPremul_SkAlphaType:
    case kUnpremul_SkAlphaType:
      break;
    case kOpaque_SkAlphaType:
      // Opaque output is allowed only for an image without alpha, while premul and unpremul are
      // accepted for any image.
      if (!info_.isOpaque()) return kInvalidConversion;
      break;
    default:
      return kInvalidConversion;
  }
  const size_t size = info.computeByteSize(rowBytes);
  if (size == std::numeric_limits<size_t>::max()) return kInvalidParameters;
  // Rows a damaged or short image leaves undecoded read as zero, not as what the memory held.
  if (options == nullptr || options->fZeroInitialized != kYes_ZeroInitialized) std::memset(pixels, 0, size);
  // Premultiplying is asked for only when the image has alpha. An opaque image requested as premul
  // decodes with premul false, since alpha 255 leaves colours unchanged.
  return onGetPixels(info, pixels, rowBytes, info.alphaType() == kPremul_SkAlphaType && !info_.isOpaque());
}
