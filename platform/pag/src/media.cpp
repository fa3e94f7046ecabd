// Picture decoding: PNG (libpng), JPEG (TurboJPEG) and WebP (libwebp), picked by the first
// bytes, into premultiplied ARGB32 Cairo surfaces.
#include "render.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace pag_standin {

namespace {

constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

bool usableSize(int width, int height, uint64_t maxPixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         uint64_t(width) * uint64_t(height) <= std::min(kMaxPixels, maxPixels);
}

// Cairo's ARGB32 pixels are 32-bit words; in memory on this little-endian machine their bytes
// run blue, green, red, alpha, which is the order every decoder below writes straight into the
// surface, so a picture is held once while it decodes.
static_assert(std::endian::native == std::endian::little);

// A new ARGB32 surface for a decoder to fill, or null when there is no memory for it.
cairo_surface_t* newSurface(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    return surface;
  }
  cairo_surface_destroy(surface);
  return nullptr;
}

// The filled surface as content; with straight alpha decoded, premultiplied first.
std::shared_ptr<ImageContent> finish(cairo_surface_t* surface, bool straightAlpha) {
  if (straightAlpha) {
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
      uint8_t* pixel = data + size_t(y) * stride;
      for (int x = 0; x < width; ++x, pixel += 4) {
        const uint32_t a = pixel[3];
        for (int c = 0; c < 3; ++c) pixel[c] = uint8_t((pixel[c] * a + 127) / 255);
      }
    }
  }
  cairo_surface_mark_dirty(surface);
  return std::make_shared<ImageContent>(surface);
}

std::shared_ptr<ImageContent> decodeWebp(const uint8_t* data, size_t size, uint64_t maxPixels) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(data, size, &width, &height) || !usableSize(width, height, maxPixels)) return nullptr;
  cairo_surface_t* surface = newSurface(width, height);
  if (surface == nullptr) return nullptr;
  const int stride = cairo_image_surface_get_stride(surface);
  if (WebPDecodeBGRAInto(data, size, cairo_image_surface_get_data(surface), size_t(stride) * height,
                         stride) == nullptr) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return finish(surface, true);
}

std::shared_ptr<ImageContent> decodeJpeg(const uint8_t* data, size_t size, uint64_t maxPixels) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return nullptr;
  std::shared_ptr<ImageContent> image;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) == 0 &&
      usableSize(width, height, maxPixels)) {
    // TurboJPEG sets the alpha byte of every pixel to 255: a JPEG picture is opaque.
    if (cairo_surface_t* surface = newSurface(width, height)) {
      if (tjDecompress2(handle, data, static_cast<unsigned long>(size),
                        cairo_image_surface_get_data(surface), width,
                        cairo_image_surface_get_stride(surface), height, TJPF_BGRA, 0) == 0) {
        image = finish(surface, false);
      } else {
        cairo_surface_destroy(surface);
      }
    }
  }
  tjDestroy(handle);
  return image;
}

std::shared_ptr<ImageContent> decodePng(const uint8_t* data, size_t size, uint64_t maxPixels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return nullptr;
  cairo_surface_t* surface = usableSize(int(png.width), int(png.height), maxPixels)
                                 ? newSurface(int(png.width), int(png.height))
                                 : nullptr;
  if (surface == nullptr) {
    png_image_free(&png);
    return nullptr;
  }
  png.format = PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&png, nullptr, cairo_image_surface_get_data(surface),
                             cairo_image_surface_get_stride(surface), nullptr)) {
    png_image_free(&png);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return finish(surface, true);
}

}  // namespace

std::shared_ptr<ImageContent> ImageContent::decode(const uint8_t* data, size_t size, uint64_t maxPixels) {
  if (data == nullptr || size < 12) return nullptr;
  if (std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    return decodeWebp(data, size, maxPixels);
  }
  if (data[0] == 0xFF && data[1] == 0xD8) return decodeJpeg(data, size, maxPixels);
  static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(data, kPng, sizeof kPng) == 0) return decodePng(data, size, maxPixels);
  return nullptr;
}

}  // namespace pag_standin
