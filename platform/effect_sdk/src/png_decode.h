// Straight-alpha RGBA images, decoded from the PNG files of packages and render-cache paths or
// copied from caller memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bef_effect_ai_api.h"

namespace bef {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, top row first
};

// Largest accepted side of a decoded or handed-over image.
constexpr int kMaxImageSide = 8192;

// Decodes the PNG file at path with its stored samples: no gamma or colour chunk converts them,
// 16-bit samples are rounded to 8 bits. BEF_RESULT_BAD_PATH when path names no regular file or
// it cannot be read (a FIFO or a device is refused without waiting); BEF_RESULT_BAD_PACKAGE when
// it is not a whole PNG of at most kMaxImageSide on each side, its image data is too short for
// the pixels it declares, or the file is over image_io::kMaxFileBytes (not read).
bef_effect_result_t decodePng(const std::string& path, RgbaImage& out);

}  // namespace bef
