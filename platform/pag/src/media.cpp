// Pictures: PNG, JPEG and WebP bytes decoded by the stand-ins' picture decoder straight into
// premultiplied ARGB32 Cairo surfaces.
#include "render.h"

#include <image_io/decode.h>

#include <algorithm>
#include <bit>

namespace pag_standin {

namespace {

constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

bool usableSize(int width, int height, uint64_t maxPixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         uint64_t(width) * uint64_t(height) <= std::min(kMaxPixels, maxPixels);
}

// Cairo's ARGB32 pixels are 32-bit words; in memory on this little-endian machine their bytes
// run blue, green, red, alpha, the order the decoder writes straight into the surface, so a
// picture is held once while it decodes.
static_assert(std::endian::native == std::endian::little);

}  // namespace

std::shared_ptr<ImageContent> ImageContent::decode(const uint8_t* data, size_t size, uint64_t maxPixels) {
  const std::optional<image_io::Header> header = image_io::readHeader(data, size);
  if (!header || !usableSize(header->width, header->height, maxPixels)) return nullptr;
  // A new surface is all zero, as the decoder wants it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, header->width, header->height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  const image_io::Pixels pixels{cairo_image_surface_get_data(surface),
                                static_cast<size_t>(cairo_image_surface_get_stride(surface)),
                                image_io::ChannelOrder::kBgra, true};
  // A picture that does not decode whole is not drawn.
  if (image_io::decode(data, size, *header, pixels) != image_io::Result::kSuccess) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_mark_dirty(surface);
  return std::make_shared<ImageContent>(surface);
}

}  // namespace pag_standin
