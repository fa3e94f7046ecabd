// Decoding of the image files that the image and slideshow sources read.
#pragma once

#include "include/core/SkBitmap.h"

#include <cstdint>
#include <string>

// The largest image side the sources take: one texture of the GL workers holds at most this
// many pixels a side. Larger images are refused rather than cut.
constexpr int32_t kMaxSourceImageSide = 16384;
// The most pixels an image the sources take may have: 8192 x 8192 (256 MiB decoded, held once
// by the decode and once by its copy or a slideshow's store), so that 8K pictures (7680 x 4320)
// and square ones of that side come through. The decoder refuses most files too small for the
// size they declare, but not all (a lossless WebP of one colour takes a few hundred bytes at
// any size): this bounds what one image of any file costs.
constexpr int64_t kMaxSourceImagePixels = int64_t{8192} * 8192;

// Reads the file at path (the text handed to the file system unchanged) and decodes it into
// bitmap as premultiplied RGBA 8888 of the image's own size. False, leaving the bitmap empty,
// when the file does not read, holds no image a codec knows, is larger than
// kMaxSourceImageSide a side or kMaxSourceImagePixels, or its pixels cannot be allocated. An
// image whose header reads but whose pixel data is damaged or short gives what the codec
// decoded (the rest zero).
bool decodeImageFile(const std::string& path, SkBitmap& bitmap);
