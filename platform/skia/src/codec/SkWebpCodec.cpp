// Still WebP images through libwebp, which premultiplies itself when asked.
#include "src/codec/codecs.h"

#include <webp/decode.h>

namespace skia_standin {
namespace {

class WebpCodec : public SkCodec {
 public:
  WebpCodec(const SkImageInfo& info, sk_sp<SkData> data) : SkCodec(info, std::move(data)) {}

 protected:
  // Decodes straight into the caller's memory. With premul, MODE_rgbA has libwebp premultiply the
  // colours; otherwise MODE_RGBA leaves straight alpha. Passing computeByteSize(rowBytes) as the
  // size lets libwebp check that the buffer holds every row at this stride.
  Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, bool premul) override {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return kInternalError;
    config.output.colorspace = premul ? MODE_rgbA : MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = static_cast<uint8_t*>(pixels);
    config.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config.output.u.RGBA.size = info.computeByteSize(rowBytes);
    const VP8StatusCode status = WebPDecode(data().bytes(), data().size(), &config);
    // The output is marked as external memory, so this call leaves the caller's pixels in place
    // and runs after every decode, whatever the status.
    WebPFreeDecBuffer(&config.output);
    // Only a stream that ends early becomes kIncompleteInput; every other failure reports
    // kErrorInInput.
    switch (status) {
      case VP8_STATUS_OK: return kSuccess;
      case VP8_STATUS_NOT_ENOUGH_DATA: return kIncompleteInput;
      default: return kErrorInInput;
    }
  }
};

}  // namespace

std::unique_ptr<SkCodec> makeWebpCodec(sk_sp<SkData> data) {
  WebPBitstreamFeatures features;
  // Only the header is read here; data whose header does not read gets no codec.
  if (WebPGetFeatures(data->bytes(), data->size(), &features) != VP8_STATUS_OK) return nullptr;
  // Animations are not decoded here.
  if (features.has_animation || features.width <= 0 || features.height <= 0) return nullptr;
  // has_alpha chooses between unpremultiplied and opaque pixels.
  const SkImageInfo info = SkImageInfo::Make(features.width, features.height, kRGBA_8888_SkColorType,
                                             features.has_alpha ? kUnpremul_SkAlphaType : kOpaque_SkAlphaType);
  return std::make_unique<WebpCodec>(info, std::move(data));
}

}  // namespace skia_standin
