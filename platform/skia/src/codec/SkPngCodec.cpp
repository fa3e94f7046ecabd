// PNG through libpng's simplified reading interface (8-bit RGBA output).
#include "src/codec/codecs.h"
#include "src/pixman_raster.h"

#include <png.h>

#include <climits>

namespace skia_standin {
namespace {

class PngCodec : public SkCodec {
 public:
  PngCodec(const SkImageInfo& info, sk_sp<SkData> data) : SkCodec(info, std::move(data)) {}

 protected:
  Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, bool premul) override {
    if (rowBytes > static_cast<size_t>(INT_MAX)) return kInvalidParameters;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.flags = PNG_IMAGE_FLAG_16BIT_sRGB;  // 16-bit samples without a gamma chunk are sRGB too
    if (!png_image_begin_read_from_memory(&image, data().data(), data().size())) return kInvalidInput;
    image.format = PNG_FORMAT_RGBA;
    const bool complete =
        png_image_finish_read(&image, nullptr, pixels, static_cast<png_int_32>(rowBytes), nullptr) != 0;
    png_image_free(&image);
    if (premul) premultiplyInPlace(pixels, info.width(), info.height(), rowBytes);
    return complete ? kSuccess : kIncompleteInput;
  }
};

}  // namespace

std::unique_ptr<SkCodec> makePngCodec(sk_sp<SkData> data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.flags = PNG_IMAGE_FLAG_16BIT_sRGB;
  if (!png_image_begin_read_from_memory(&image, data->data(), data->size())) return nullptr;
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const png_uint_32 width = image.width;
  const png_uint_32 height = image.height;
  png_image_free(&image);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
  const SkImageInfo info = SkImageInfo::Make(static_cast<int>(width), static_cast<int>(height),
                                             kRGBA_8888_SkColorType,
                                             hasAlpha ? kUnpremul_SkAlphaType : kOpaque_SkAlphaType);
  return std::make_unique<PngCodec>(info, std::move(data));
}

}  // namespace skia_standin
