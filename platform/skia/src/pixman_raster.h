// The raster work of the stand-in, done by pixman on RGBA 8888 memory.
#pragma once

#include "include/core/SkBlendMode.h"
#include "include/core/SkColor.h"
#include "include/core/SkImageInfo.h"

#include <pixman.h>

#include <cstddef>
#include <memory>

namespace skia_standin {

// Sides above this would overflow pixman's 16.16 fixed-point coordinates.
constexpr int kMaxRasterSide = 32767;

struct PixmanImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

// Whether pixman can work on such rows: RGBA 8888, sides within kMaxRasterSide, row bytes a
// whole number of pixels that fits in an int.
bool rasterizable(const SkImageInfo& info, size_t rowBytes);

// A pixman image over memory holding bytes R, G, B, A. With ignoreAlpha the stored alpha is
// read as opaque (an opaque source); otherwise alpha and the premultiplied colours are used.
PixmanImage wrapRgba(void* pixels, int width, int height, size_t rowBytes, bool ignoreAlpha);

// The colour premultiplied by its alpha, rounded, as pixman takes it.
pixman_color_t premultipliedColor(SkColor color);
// The colour unchanged (for unpremultiplied destinations).
pixman_color_t straightColor(SkColor color);

pixman_op_t pixmanOp(SkBlendMode mode);

}  // namespace skia_standin
