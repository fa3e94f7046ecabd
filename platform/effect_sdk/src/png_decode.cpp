/*
 * Decodes one PNG file into an RgbaImage through image_io, checking in order that the path is a
 * readable regular file under the size cap, the header is complete, the format is PNG, each side
 * is at most kMaxImageSide, and the image data decodes. Each failure is logged with the path; an
 * oversized file and every later failure give BEF_RESULT_BAD_PACKAGE, while a file that cannot be
 * opened or read gives BEF_RESULT_BAD_PATH.
 */
#include "png_decode.h"

#include <image_io/decode.h>
#include <image_io/read_file.h>

#include <cstdint>
#include <optional>

#include "logging.h"

namespace bef {
namespace {

// Maps the decoder's two specific failures to their own messages; every other result gets the
// generic text.
const char* failure(image_io::Result result) {
  switch (result) {
    case image_io::Result::kIncomplete: return "image data ends early";
    case image_io::Result::kDamaged: return "damaged image data";
    default: return "cannot decode the image";
  }
}

}  // namespace

bef_effect_result_t decodePng(const std::string& path, RgbaImage& out) {
  image_io::ReadError readError{};
  const std::optional<std::vector<std::uint8_t>> file =
      image_io::readRegularFile(path.c_str(), image_io::kMaxFileBytes, readError);
  // More than any image of kMaxImageSide a side takes, even stored uncompressed: not read.
  if (!file && readError == image_io::ReadError::kTooLarge) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": file too large for an image");
    return BEF_RESULT_BAD_PACKAGE;
  }
  if (!file) {
    logLine(BEF_LOG_LEVEL_ERROR, "cannot open " + path);
    return BEF_RESULT_BAD_PATH;
  }
  // The decoder refuses a short file that declares a large image, which would otherwise have
  // the whole image allocated before its data is found missing.
  image_io::HeaderError headerError{};
  const std::optional<image_io::Header> header =
      image_io::readHeader(file->data(), file->size(), headerError);
  if (!header && headerError == image_io::HeaderError::kTooLittleData) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": image data too short for the declared size");
    return BEF_RESULT_BAD_PACKAGE;
  }
  if (!header || header->format != image_io::Format::kPng) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": not a PNG image");
    return BEF_RESULT_BAD_PACKAGE;
  }
  // A header that passes has at most 8192 on each side, so the buffer below is at most 8192 x 8192
  // x 4 = 268,435,456 bytes.
  if (header->width > kMaxImageSide || header->height > kMaxImageSide) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": image size out of range");
    return BEF_RESULT_BAD_PACKAGE;
  }
  RgbaImage decoded;
  decoded.width = header->width;
  decoded.height = header->height;
  // Rows are packed tightly, four bytes a pixel with no padding, and the stride below tells the
  // decoder so.
  const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * 4;
  decoded.pixels.resize(rowBytes * static_cast<std::size_t>(decoded.height));  // zeros
  const image_io::Pixels pixels{decoded.pixels.data(), rowBytes, image_io::ChannelOrder::kRgba,
                                false};
  if (const image_io::Result result = image_io::decode(file->data(), file->size(), *header, pixels);
      result != image_io::Result::kSuccess) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": " + failure(result));
    return BEF_RESULT_BAD_PACKAGE;
  }
  // out is assigned only after a full decode, so any failure leaves it as it was.
  out = std::move(decoded);
  return BEF_RESULT_SUC;
}

}  // namespace bef
