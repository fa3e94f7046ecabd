// Decoding of the image files that the image and slideshow sources read.
#pragma once

#include "include/core/SkBitmap.h"

#include <cstdint>
#include <string>

// The largest image side the sources take: one texture of the GL workers holds at most this
// many pixels a side. Larger images are refused rather than cut.
constexpr int32_t kMaxSourceImageSide = 16384;

// Reads the file at path (the text handed to the file system unchanged) and decodes it into
// bitmap as premultiplied RGBA 8888 of the image's own size. False, leaving the bitmap empty,
// when the file does not read, holds no image a codec knows, is larger than
// kMaxSourceImageSide a side or its pixels cannot be allocated. An image whose header reads but
// whose pixel data is damaged or short gives what the codec decoded (the rest zero).
bool decodeImageFile(const std::string& path, SkBitmap& bitmap);
