// Still WebP pictures through libwebp's incremental decoder, straight into the caller's rows: it
// tells how many rows it finished when the data ends early.
#include "formats.h"

#include <webp/decode.h>

namespace image_io {
namespace {

// The modes of a lossy macroblock take at least 1.6 bits; a file is taken with one bit a
// macroblock (a flat picture takes 3.6).
constexpr uint64_t kMacroblocksPerByte = 8;

// WebPBitstreamFeatures::format of a lossy file (a VP8 frame, with or without an alpha chunk).
constexpr int kLossy = 1;

}  // namespace

std::optional<Header> readWebpHeader(const uint8_t* data, size_t size, HeaderError& error) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return std::nullopt;
  // Animations are not decoded here.
  if (features.has_animation || features.width <= 0 || features.height <= 0) return std::nullopt;
  const uint64_t macroblocks = uint64_t((features.width + 15) / 16) * uint64_t((features.height + 15) / 16);
  if (features.format == kLossy && size < macroblocks / kMacroblocksPerByte) {
    error = HeaderError::kTooLittleData;
    return std::nullopt;
  }
  Header header;
  header.format = Format::kWebp;
  header.width = features.width;
  header.height = features.height;
  header.opaque = !features.has_alpha;
  return header;
}

Result decodeWebp(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels) {
  WebPDecBuffer output;
  if (!WebPInitDecBuffer(&output)) return Result::kFailed;
  // Straight colours: the premultiplication is the decode's own, rounded like every format's.
  output.colorspace = pixels.order == ChannelOrder::kRgba ? MODE_RGBA : MODE_BGRA;
  output.is_external_memory = 1;
  output.u.RGBA.rgba = pixels.rows;
  output.u.RGBA.stride = static_cast<int>(pixels.rowBytes);
  output.u.RGBA.size = pixels.rowBytes * static_cast<size_t>(header.height - 1) + static_cast<size_t>(header.width) * 4;
  WebPIDecoder* decoder = WebPINewDecoder(&output);
  if (decoder == nullptr) return Result::kFailed;
  // The data is all there: decoded in place, not copied. A decoder whose data ends early has
  // written the rows it finished and no others: a lossy picture's rows wait for the filtering
  // of the macroblock row below them, a lossless one's come 16 at a time, and a lossless file
  // shows nothing before an eighth of it is there (libwebp waits for that much to read on).
  const VP8StatusCode status = WebPIUpdate(decoder, data, size);
  WebPIDelete(decoder);
  WebPFreeDecBuffer(&output);
  switch (status) {
    case VP8_STATUS_OK: return Result::kSuccess;
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA: return Result::kIncomplete;
    case VP8_STATUS_OUT_OF_MEMORY:
    case VP8_STATUS_INVALID_PARAM: return Result::kFailed;
    default: return Result::kDamaged;
  }
}

}  // namespace image_io
