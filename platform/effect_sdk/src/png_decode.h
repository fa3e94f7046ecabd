// Straight-alpha RGBA images, decoded from PNG files or copied from caller memory.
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

// BEF_RESULT_BAD_PATH when the file cannot be opened, BEF_RESULT_BAD_PACKAGE when it is not a
// PNG of at most kMaxImageSide on each side.
bef_effect_result_t decodePng(const std::string& path, RgbaImage& out);

}  // namespace bef
