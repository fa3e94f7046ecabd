#include "png_decode.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "logging.h"

namespace bef {

bef_effect_result_t decodePng(const std::string& path, RgbaImage& out) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    logLine(BEF_LOG_LEVEL_ERROR, "cannot open " + path);
    return BEF_RESULT_BAD_PATH;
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
