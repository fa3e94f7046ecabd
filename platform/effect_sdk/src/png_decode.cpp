#include "png_decode.h"

#include <image_io/decode.h>
#include <image_io/read_file.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "logging.h"

namespace bef {
namespace {

// Deflate writes at least two bits for a run of 258 bytes, so no stream inflates more than
// 1032-fold.
constexpr std::uint64_t kMaxInflation = 1032;

std::uint32_t bigEndian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// True when the image data chunks of a PNG whose header read (so its first chunk is the 13
// bytes of IHDR) can hold the pixels that header declares; a chunk cut off by the end of the file
// counts with what is there.
bool holdsItsPixels(const std::vector<std::uint8_t>& file) {
  static constexpr std::array<std::uint64_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
  const std::uint8_t* header = &file[16];  // after the signature and the chunk's length and type
  const std::uint64_t channels = header[9] < kChannels.size() ? kChannels[header[9]] : 0;
  const std::uint64_t pixelBytes =
      std::uint64_t{bigEndian(header + 4)} * ((bigEndian(header) * channels * header[8] + 7) / 8);
  std::uint64_t dataBytes = 0;
  for (std::size_t at = 8; file.size() - at >= 8;) {
    const std::uint64_t length = bigEndian(&file[at]);
    const std::uint32_t type = bigEndian(&file[at + 4]);
    at += 8;
    if (type == 0x49444154u)  // IDAT
      dataBytes += std::min<std::uint64_t>(length, file.size() - at);
    if (type == 0x49454e44u || length + 4 > file.size() - at) break;  // IEND, or the end
    at += static_cast<std::size_t>(length) + 4;
  }
  return dataBytes * kMaxInflation >= pixelBytes;
}

const char* failure(image_io::Result result) {
  switch (result) {
    case image_io::Result::kIncomplete: return "image data ends early";
    case image_io::Result::kDamaged: return "damaged image data";
    default: return "cannot decode the image";
  }
}

}  // namespace

bef_effect_result_t decodePng(const std::string& path, RgbaImage& out) {
  const std::optional<std::vector<std::uint8_t>> file = image_io::readRegularFile(path.c_str());
  if (!file) {
    logLine(BEF_LOG_LEVEL_ERROR, "cannot open " + path);
    return BEF_RESULT_BAD_PATH;
  }
  const std::optional<image_io::Header> header = image_io::readHeader(file->data(), file->size());
  if (!header || header->format != image_io::Format::kPng) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": not a PNG image");
    return BEF_RESULT_BAD_PACKAGE;
  }
  if (header->width > kMaxImageSide || header->height > kMaxImageSide) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": image size out of range");
    return BEF_RESULT_BAD_PACKAGE;
  }
  // A short file that declares a large image would have the whole image allocated before the
  // decoder finds its data missing.
  if (!holdsItsPixels(*file)) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": image data too short for the declared size");
    return BEF_RESULT_BAD_PACKAGE;
  }
  RgbaImage decoded;
  decoded.width = header->width;
  decoded.height = header->height;
  const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * 4;
  decoded.pixels.resize(rowBytes * static_cast<std::size_t>(decoded.height));  // zeros
  const image_io::Pixels pixels{decoded.pixels.data(), rowBytes, image_io::ChannelOrder::kRgba,
                                false};
  if (const image_io::Result result = image_io::decode(file->data(), file->size(), *header, pixels);
      result != image_io::Result::kSuccess) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": " + failure(result));
    return BEF_RESULT_BAD_PACKAGE;
  }
  out = std::move(decoded);
  return BEF_RESULT_SUC;
}

}  // namespace bef
