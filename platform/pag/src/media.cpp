// Picture decoding: PNG (libpng), JPEG (TurboJPEG) and WebP (libwebp), picked by the first
// bytes, into premultiplied ARGB32 Cairo surfaces.
#include "render.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

namespace pag_standin {

namespace {

constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

bool usableSize(int width, int height, uint64_t maxPixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         uint64_t(width) * uint64_t(height) <= std::min(kMaxPixels, maxPixels);
}

// Premultiplies straight RGBA rows into a new ARGB32 surface.
std::shared_ptr<ImageContent> fromRgba(const uint8_t* rgba, int width, int height, size_t stride) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  uint8_t* out = cairo_image_surface_get_data(surface);
  const int outStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rgba + size_t(y) * stride;
    auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * outStride);
    for (int x = 0; x < width; ++x) {
      const uint32_t a = in[4 * x + 3];
      auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (premultiply(in[4 * x]) << 16) | (premultiply(in[4 * x + 1]) << 8) |
               premultiply(in[4 * x + 2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return std::make_shared<ImageContent>(surface);
}

std::shared_ptr<ImageContent> decodeWebp(const uint8_t* data, size_t size, uint64_t maxPixels) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(data, size, &width, &height) || !usableSize(width, height, maxPixels)) return nullptr;
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  if (WebPDecodeRGBAInto(data, size, rgba.data(), rgba.size(), width * 4) == nullptr) return nullptr;
  return fromRgba(rgba.data(), width, height, size_t(width) * 4);
}

std::shared_ptr<ImageContent> decodeJpeg(const uint8_t* data, size_t size, uint64_t maxPixels) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return nullptr;
  std::shared_ptr<ImageContent> image;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) == 0 &&
      usableSize(width, height, maxPixels)) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    if (tjDecompress2(handle, data, static_cast<unsigned long>(size), rgba.data(), width,
                      width * 4, height, TJPF_RGBA, 0) == 0) {
      image = fromRgba(rgba.data(), width, height, size_t(width) * 4);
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
  if (!usableSize(int(png.width), int(png.height), maxPixels)) {
    png_image_free(&png);
    return nullptr;
  }
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return nullptr;
  }
  return fromRgba(rgba.data(), int(png.width), int(png.height), size_t(png.width) * 4);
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
