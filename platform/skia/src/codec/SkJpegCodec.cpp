// JPEG through libjpeg-turbo's TurboJPEG interface.
#include "src/codec/codecs.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace skia_standin {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Whether the segments before the first scan hold an Adobe APP14 marker ("Adobe", version,
// two flag words, transform). Files written by Adobe's applications carry it, and their four
// components are stored inverted (255 means no ink).
bool hasAdobeMarker(const uint8_t* bytes, size_t size) {
  size_t at = 2;  // past the start-of-image marker
  while (at + 1 < size) {
    if (bytes[at] != 0xFF) return false;
    const uint8_t marker = bytes[at + 1];
    at += 2;
    if (marker == 0xFF) {  // fill byte
      --at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length follows
    if (marker == 0xDA || marker == 0xD9) return false;                   // the scan or the end
    if (at + 2 > size) return false;
    const size_t length = (size_t(bytes[at]) << 8) | bytes[at + 1];
    if (length < 2 || length > size - at) return false;
    if (marker == 0xEE && length - 2 >= 12 && std::memcmp(bytes + at + 2, "Adobe", 5) == 0) return true;
    at += length;
  }
  return false;
}

uint8_t mulDiv255Round(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// Rows of C, M, Y, K bytes to opaque R, G, B, A in place: each colour is what its ink and the
// black ink leave of white.
void cmykToRgba(uint8_t* pixels, int width, int height, size_t rowBytes, bool inverted) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = pixels + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x, p += 4) {
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) p[c] = mulDiv255Round(inverted ? p[c] : 255u - p[c], k);
      p[3] = 255;
    }
  }
}

class JpegCodec : public SkCodec {
 public:
  JpegCodec(const SkImageInfo& info, sk_sp<SkData> data, bool cmyk, bool inverted)
      : SkCodec(info, std::move(data)), cmyk_(cmyk), inverted_(inverted) {}

 protected:
  Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, bool) override {
    if (rowBytes > static_cast<size_t>(INT_MAX)) return kInvalidParameters;
    TjHandle handle(tjInitDecompress());
    if (!handle) return kInternalError;
    // TurboJPEG gives CMYK files only as CMYK: four bytes a pixel too, converted in place.
    // A progressive file may not make the decoder run through thousands of scans.
    const int result = tjDecompress2(handle.get(), data().bytes(), static_cast<unsigned long>(data().size()),
                                     static_cast<unsigned char*>(pixels), info.width(), static_cast<int>(rowBytes),
                                     info.height(), cmyk_ ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS);
    // A warning (data ending early, a damaged segment) still leaves the rows it could decode.
    const bool decoded = result == 0 || tjGetErrorCode(handle.get()) == TJERR_WARNING;
    if (decoded && cmyk_) cmykToRgba(static_cast<uint8_t*>(pixels), info.width(), info.height(), rowBytes, inverted_);
    if (result == 0) return kSuccess;
    return decoded ? kIncompleteInput : kErrorInInput;
  }

 private:
  bool cmyk_;
  bool inverted_;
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
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const bool inverted = cmyk && hasAdobeMarker(data->bytes(), data->size());
  const SkImageInfo info = SkImageInfo::Make(width, height, kRGBA_8888_SkColorType, kOpaque_SkAlphaType);
  return std::make_unique<JpegCodec>(info, std::move(data), cmyk, inverted);
}

}  // namespace skia_standin
