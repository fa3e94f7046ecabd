// Image files for tests, written by the real encoders (libpng, TurboJPEG, libwebp) from pixels
// the test chooses, and the decoders' own output to compare against.
#pragma once

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_images {

using Bytes = std::vector<uint8_t>;

// Rows of width x 4 bytes R, G, B, A.
struct Rgba {
  int width = 0;
  int height = 0;
  Bytes pixels;

  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline Rgba solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Rgba image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r, image.pixels[i + 1] = g, image.pixels[i + 2] = b, image.pixels[i + 3] = a;
  }
  return image;
}

// withAlpha false writes an RGB file (no alpha channel).
inline Bytes encodePng(const Rgba& image, bool withAlpha = true) {
  Bytes source;
  if (withAlpha) {
    source = image.pixels;
  } else {
    for (size_t i = 0; i < image.pixels.size(); i += 4) source.insert(source.end(), &image.pixels[i], &image.pixels[i + 3]);
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, source.data(), 0, nullptr)) throw std::runtime_error("png size");
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, source.data(), 0, nullptr)) throw std::runtime_error("png");
  out.resize(size);
  return out;
}

inline Bytes encodeJpeg(const Rgba& image, int quality = 90) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, image.pixels.data(), image.width, 0, image.height, TJPF_RGBA, &jpeg, &size,
                                 TJSAMP_420, quality, 0);
  Bytes out(jpeg, jpeg + (result == 0 ? size : 0));
  tjFree(jpeg);
  tjDestroy(handle);
  if (result != 0) throw std::runtime_error("jpeg");
  return out;
}

inline Bytes encodeWebp(const Rgba& image, bool lossless) {
  uint8_t* webp = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGBA(image.pixels.data(), image.width, image.height, image.width * 4, &webp)
                               : WebPEncodeRGBA(image.pixels.data(), image.width, image.height, image.width * 4, 80, &webp);
  Bytes out(webp, webp + size);
  WebPFree(webp);
  if (size == 0) throw std::runtime_error("webp");
  return out;
}

// TurboJPEG's own RGBA decode of a JPEG file.
inline Rgba decodeJpegReference(const Bytes& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
  Rgba image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  tjDecompress2(handle, jpeg.data(), jpeg.size(), image.pixels.data(), width, 0, height, TJPF_RGBA, 0);
  tjDestroy(handle);
  return image;
}

// libwebp's own decode, straight or premultiplied.
inline Rgba decodeWebpReference(const Bytes& webp, bool premultiplied) {
  int width = 0, height = 0;
  WebPGetInfo(webp.data(), webp.size(), &width, &height);
  Rgba image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = premultiplied ? MODE_rgbA : MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = width * 4;
  config.output.u.RGBA.size = image.pixels.size();
  WebPDecode(webp.data(), webp.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return image;
}

inline void appendChunk(Bytes& file, const char type[4], const Bytes& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  const uint8_t be[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  file.insert(file.end(), be, be + 4);
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, body.data(), static_cast<uInt>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  file.insert(file.end(), crcBytes, crcBytes + 4);
}

// A well-formed PNG header declaring width x height RGBA, followed by a tiny IDAT and IEND.
inline Bytes pngDeclaring(uint32_t width, uint32_t height) {
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                8, 6, 0, 0, 0};
  appendChunk(file, "IHDR", ihdr);
  appendChunk(file, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  appendChunk(file, "IEND", {});
  return file;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Colour premultiplied by alpha, rounded to nearest.
inline uint8_t premul(int c, int a) { return static_cast<uint8_t>((c * a + 127) / 255); }

}  // namespace test_images
