#include "png_decode.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "logging.h"

namespace bef {
namespace {

// Deflate writes at least two bits for a run of 258 bytes, so no stream inflates more than
// 1032-fold.
constexpr std::uint64_t kMaxInflation = 1032;

std::uint32_t bigEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// True when the image data chunks of the file can hold the pixels its header declares. The
// chunks are walked without reading their data; a layout the decoder refuses anyway is let
// through for it to report. Leaves the file at its start.
bool holdsItsPixels(FILE* file) {
  std::uint64_t dataBytes = 0;
  std::uint64_t pixelBytes = 0;
  const auto walk = [&] {
    if (std::fseek(file, 0, SEEK_END) != 0) return;
    const long end = std::ftell(file);
    std::rewind(file);
    unsigned char head[13];
    if (end < 0 || std::fread(head, 1, 8, file) != 8) return;  // the signature
    const auto size = static_cast<std::uint64_t>(end);
    for (std::uint64_t position = 8; std::fread(head, 1, 8, file) == 8;) {
      position += 8;
      const std::uint64_t length = bigEndian(head);
      const std::uint32_t type = bigEndian(head + 4);
      if (position == 16) {  // the first chunk, IHDR
        if (type != 0x49484452u || length != 13 || std::fread(head, 1, 13, file) != 13) return;
        static constexpr std::array<std::uint64_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
        const std::uint64_t channels = head[9] < kChannels.size() ? kChannels[head[9]] : 0;
        pixelBytes =
            std::uint64_t{bigEndian(head + 4)} * ((bigEndian(head) * channels * head[8] + 7) / 8);
        if (std::fseek(file, -13, SEEK_CUR) != 0) return;
      }
      if (type == 0x49444154u) dataBytes += std::min(length, size - position);  // IDAT
      if (type == 0x49454e44u) return;                                          // IEND
      position += length + 4;
      if (position > size || std::fseek(file, static_cast<long>(length + 4), SEEK_CUR) != 0) return;
    }
  };
  walk();
  std::rewind(file);
  return dataBytes * kMaxInflation >= pixelBytes;
}

}  // namespace

bef_effect_result_t decodePng(const std::string& path, RgbaImage& out) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    logLine(BEF_LOG_LEVEL_ERROR, "cannot open " + path);
    return BEF_RESULT_BAD_PATH;
  }
  // A short file that declares a large image would have the whole image allocated before the
  // decoder finds its data missing.
  if (!holdsItsPixels(file.get())) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": image data too short for the declared size");
    return BEF_RESULT_BAD_PACKAGE;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file.get())) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": " + image.message);
    return BEF_RESULT_BAD_PACKAGE;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide ||
      image.height > kMaxImageSide) {
    png_image_free(&image);
    logLine(BEF_LOG_LEVEL_ERROR, path + ": image size out of range");
    return BEF_RESULT_BAD_PACKAGE;
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    logLine(BEF_LOG_LEVEL_ERROR, path + ": " + image.message);
    png_image_free(&image);
    return BEF_RESULT_BAD_PACKAGE;
  }
  out = std::move(decoded);
  return BEF_RESULT_SUC;
}

}  // namespace bef
