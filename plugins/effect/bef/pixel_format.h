// Pixel formats of frames and textures, shared by the effect worker and the media plugin.
#pragma once

#include <cstdint>

namespace BEF {

// Memory layouts of a width x height frame (integer divisions, rows tightly packed):
//   RGBA  4 bytes per pixel R, G, B, A        BGRA  4 bytes per pixel B, G, R, A
//   RGB   3 bytes per pixel R, G, B           BGR   3 bytes per pixel B, G, R
//   YUY2  each pair of pixels Y0, U, Y1, V
//   I420  Y plane (width x height), then U and V planes of (width / 2) x (height / 2) each
enum PixelFormat : int32_t {
  RGBA = 1,
  RGB = 2,
  BGRA = 3,
  BGR = 4,
  YUY2 = 5,
  I420 = 6,
};

}  // namespace BEF
