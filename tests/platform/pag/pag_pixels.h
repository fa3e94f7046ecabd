// Renders a decoded file's frame through the stand-in's own renderer (with its options) and
// reads the pixels back, for tests that look at single pixels.
#pragma once

#include <pag_standin/model.h>
#include <pag_standin/reader.h>

#include "pag_builder.h"
#include "render.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pag_test {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;  // premultiplied, as the surface holds them
};

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // Cairo's premultiplied ARGB32
  Rgba at(int x, int y) const {
    const uint32_t p = argb[size_t(y) * size_t(width) + size_t(x)];
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF), int(p >> 24)};
  }
  // The same pixel as 0xRRGGBBAA, and its alpha alone.
  uint32_t rgba(int x, int y) const {
    const uint32_t p = argb[size_t(y) * size_t(width) + size_t(x)];
    return (p << 8) | (p >> 24);
  }
  int alpha(int x, int y) const { return int(rgba(x, y) & 0xFF); }
  bool operator==(const Pixels&) const = default;
};

// The frame at the composition's size.
inline Pixels renderPixels(const pag_standin::File& file, int64_t frame,
                           const pag_standin::RenderOptions& options = {},
                           pag_standin::RenderCache* cache = nullptr) {
  const pag_standin::Composition& main = file.main();
  Pixels out;
  out.width = main.width;
  out.height = main.height;
  out.argb.assign(size_t(out.width) * size_t(out.height), 0);
  // Released when the drawing throws too.
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.argb.data()), CAIRO_FORMAT_ARGB32,
                                          out.width, out.height, out.width * 4),
      cairo_surface_destroy);
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  pag_standin::RenderCache ownCache;
  pag_standin::drawComposition(cr.get(), main, frame, cache != nullptr ? *cache : ownCache, {}, options);
  cairo_surface_flush(surface.get());
  return out;
}

inline std::unique_ptr<pag_standin::File> decode(const Bytes& bytes, std::string* reason = nullptr) {
  return pag_standin::readFile(bytes.data(), bytes.size(), reason);
}

}  // namespace pag_test
