// JPEG through libjpeg-turbo's TurboJPEG interface.
#include "src/codec/codecs.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace skia_standin {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

class JpegCodec : public SkCodec {
 public:
  JpegCodec(const SkImageInfo& info, sk_sp<SkData> data) : SkCodec(info, std::move(data)) {}

 protected:
  Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, bool) override {
    if (rowBytes > static_cast<size_t>(INT_MAX)) return kInvalidParameters;
    TjHandle handle(tjInitDecompress());
    if (!handle) return kInternalError;
    // A progressive file may not make the decoder run through thousands of scans.
    const int result = tjDecompress2(handle.get(), data().bytes(), static_cast<unsigned long>(data().size()),
                                     static_cast<unsigned char*>(pixels), info.width(), static_cast<int>(rowBytes),
                                     info.height(), TJPF_RGBA, TJFLAG_LIMITSCANS);
    if (result == 0) return kSuccess;
    // A warning (data ending early, a damaged segment) still leaves the rows it could decode.
    return tjGetErrorCode(handle.get()) == TJERR_WARNING ? kIncompleteInput : kErrorInInput;
  }
};

}  // namespace

std::unique_ptr<SkCodec> makeJpegCodec(sk_sp<SkData> data) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return nullptr;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data->bytes(), static_cast<unsigned long>(data->size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return nullptr;
  }
  if (width <= 0 || height <= 0) return nullptr;
  const SkImageInfo info = SkImageInfo::Make(width, height, kRGBA_8888_SkColorType, kOpaque_SkAlphaType);
  return std::make_unique<JpegCodec>(info, std::move(data));
}

}  // namespace skia_standin
