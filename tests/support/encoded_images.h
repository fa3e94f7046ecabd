// Image files for tests, written by the real encoders (libpng, TurboJPEG and libjpeg, libwebp)
// from pixels the test chooses, and the decoders' own output to compare against.
#pragma once

#include <png.h>
#include <turbojpeg.h>
// After <cstdio>, which jpeglib.h needs first.
#include <cstdio>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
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

// Every byte random (from the seed), alpha included unless opaque: a picture whose compressed
// rows spread evenly over its file.
inline Rgba noise(int width, int height, uint32_t seed, bool opaque) {
  Rgba image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    image.pixels[i] = opaque && i % 4 == 3 ? 255 : uint8_t(seed >> 16);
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

// How libjpeg writes a JPEG of the colours (Y'CbCr) or of the red channel alone (grey).
struct JpegSettings {
  enum class Scans { kSequential, kProgressive, kDcFirst };
  int quality = 75;
  bool grey = false;
  bool subsampled = true;  // chroma at half the resolution each way (4:2:0), else 4:4:4
  // kProgressive: libjpeg's own progression; kDcFirst: one scan of every DC at full precision,
  // then one scan of all the AC coefficients of each component, the fewest bits a flat picture
  // can take.
  Scans scans = Scans::kSequential;
  bool optimized = false;   // Huffman tables made for the picture
  bool arithmetic = false;  // arithmetic coding instead of Huffman's
  unsigned restartInterval = 0;  // MCUs between restart markers, 0 for none
};

inline Bytes encodeJpegWith(const Rgba& image, const JpegSettings& settings) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &jpeg, &size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = settings.grey ? 1 : 3;
  info.in_color_space = settings.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, settings.quality, TRUE);
  if (!settings.grey) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = settings.subsampled ? 2 : 1;
  info.optimize_coding = settings.optimized;
  info.arith_code = settings.arithmetic;
  info.restart_interval = settings.restartInterval;
  static const jpeg_scan_info kGreyDcFirst[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  static const jpeg_scan_info kColourDcFirst[] = {
      {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
  if (settings.scans == JpegSettings::Scans::kProgressive) jpeg_simple_progression(&info);
  if (settings.scans == JpegSettings::Scans::kDcFirst) {
    info.scan_info = settings.grey ? kGreyDcFirst : kColourDcFirst;
    info.num_scans = settings.grey ? 2 : 4;
  }
  jpeg_start_compress(&info, TRUE);
  Bytes row(size_t(image.width) * 3);
  while (info.next_scanline < info.image_height) {
    const uint8_t* pixel = image.at(0, int(info.next_scanline));
    for (int x = 0; x < image.width; ++x, pixel += 4) {
      if (settings.grey) row[size_t(x)] = pixel[0];
      else std::copy_n(pixel, 3, &row[size_t(x) * 3]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(jpeg, jpeg + size);
  std::free(jpeg);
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

// libwebp's own decode, straight colours.
inline Rgba decodeWebpReference(const Bytes& webp) {
  int width = 0, height = 0;
  WebPGetInfo(webp.data(), webp.size(), &width, &height);
  Rgba image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  WebPDecodeRGBAInto(webp.data(), webp.size(), image.pixels.data(), image.pixels.size(), width * 4);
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

// A PNG written chunk by chunk: samples of bitDepth bits (1 to 16) for the colour type's
// channels (0 grey, 2 RGB, 3 palette index, 4 grey-alpha, 6 RGBA), rows with filter type 0,
// optionally Adam7-interlaced, and the given chunks (PLTE, tRNS, gAMA, ...) before the image
// data; the image data stored uncompressed (zlib level 0) when stored is set, so that a cut
// falls where a test puts it.
inline Bytes handMadePng(int width, int height, uint8_t colorType, uint8_t bitDepth, bool interlaced,
                         const std::function<uint16_t(int x, int y, int channel)>& sample,
                         const std::vector<std::pair<const char*, Bytes>>& chunks, bool stored = false) {
  const int channels = colorType == 0 || colorType == 3 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
  const auto be32 = [](uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr = be32(uint32_t(width));
  const Bytes h = be32(uint32_t(height));
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {bitDepth, colorType, 0, 0, uint8_t(interlaced ? 1 : 0)});
  appendChunk(file, "IHDR", ihdr);
  for (const auto& [type, data] : chunks) appendChunk(file, type, data);
  // Adam7: where each pass starts and how far apart its pixels are.
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                              : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes raw;
  for (const Pass& pass : passes) {
    if (pass.x0 >= width || pass.y0 >= height) continue;
    for (int y = pass.y0; y < height; y += pass.dy) {
      raw.push_back(0);
      // Samples are packed most significant bits first; a row ends on a whole byte.
      uint32_t bits = 0;
      int held = 0;
      for (int x = pass.x0; x < width; x += pass.dx) {
        for (int c = 0; c < channels; ++c) {
          bits = (bits << bitDepth) | sample(x, y, c);
          for (held += bitDepth; held >= 8; held -= 8) raw.push_back(uint8_t(bits >> (held - 8)));
        }
      }
      if (held > 0) raw.push_back(uint8_t(bits << (8 - held)));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), stored ? 0 : Z_DEFAULT_COMPRESSION);
  packed.resize(packedSize);
  appendChunk(file, "IDAT", packed);
  appendChunk(file, "IEND", {});
  return file;
}

// A gAMA chunk of gamma x 100000.
inline std::pair<const char*, Bytes> gammaChunk(uint32_t gamma) {
  return {"gAMA", {uint8_t(gamma >> 24), uint8_t(gamma >> 16), uint8_t(gamma >> 8), uint8_t(gamma)}};
}

// A JPEG of 16 x 16 blocks of the given four-component values, as TurboJPEG writes CMYK: an
// Adobe file (YCCK inside) storing the values as given; baseline, or progressive.
inline Bytes cmykJpeg(const std::vector<std::array<uint8_t, 4>>& blocks, int rowsOfBlocks = 1, bool progressive = false) {
  const int width = 16 * static_cast<int>(blocks.size()), height = 16 * rowsOfBlocks;
  Bytes pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) std::copy_n(blocks[size_t(x / 16)].data(), 4, &pixels[(size_t(y) * width + x) * 4]);
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, pixels.data(), width, 0, height, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100,
                                 progressive ? TJFLAG_PROGRESSIVE : 0);
  Bytes out(jpeg, jpeg + (result == 0 ? size : 0));
  tjFree(jpeg);
  tjDestroy(handle);
  if (result != 0) throw std::runtime_error("cmyk jpeg");
  return out;
}

// A well-formed PNG header declaring width x height (8-bit RGBA unless told otherwise),
// followed by a tiny IDAT and IEND.
inline Bytes pngDeclaring(uint32_t width, uint32_t height, uint8_t bitDepth = 8, uint8_t colorType = 6,
                          bool interlaced = false) {
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                bitDepth, colorType, 0, 0, uint8_t(interlaced ? 1 : 0)};
  appendChunk(file, "IHDR", ihdr);
  appendChunk(file, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  appendChunk(file, "IEND", {});
  return file;
}

// The JPEG with the size its frame header declares changed to width x height (up to 65535):
// its scans stay as they were, coding the blocks of the size it had.
inline Bytes jpegDeclaring(Bytes jpeg, uint16_t width, uint16_t height) {
  for (size_t at = 2; at + 9 <= jpeg.size();) {
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      jpeg[at + 5] = uint8_t(height >> 8), jpeg[at + 6] = uint8_t(height);
      jpeg[at + 7] = uint8_t(width >> 8), jpeg[at + 8] = uint8_t(width);
      return jpeg;
    }
    at += 2 + ((size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
  }
  throw std::runtime_error("no frame header");
}

// The simple (one-chunk) lossy or lossless WebP with the size its frame declares changed to
// width x height (up to 16383): its data stays as it was.
inline Bytes webpDeclaring(Bytes webp, int width, int height) {
  if (webp.size() < 30 || std::string(webp.begin() + 12, webp.begin() + 16) == "VP8X") {
    throw std::runtime_error("not a simple WebP");
  }
  if (webp[15] == 'L') {
    // After the signature byte: 14 bits of width - 1, 14 of height - 1, alpha, version.
    uint32_t bits = uint32_t(webp[21]) | uint32_t(webp[22]) << 8 | uint32_t(webp[23]) << 16 | uint32_t(webp[24]) << 24;
    bits = (bits & 0xF0000000u) | uint32_t(width - 1) | uint32_t(height - 1) << 14;
    for (int i = 0; i < 4; ++i) webp[size_t(21 + i)] = uint8_t(bits >> (8 * i));
  } else {
    // After the frame tag and start code: 14 bits of width and 2 of scale, the same of height.
    webp[26] = uint8_t(width), webp[27] = uint8_t((webp[27] & 0xC0) | (width >> 8));
    webp[28] = uint8_t(height), webp[29] = uint8_t((webp[29] & 0xC0) | (height >> 8));
  }
  return webp;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Colour premultiplied by alpha, rounded to nearest.
inline uint8_t premul(int c, int a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// Every pixel's colour premultiplied by its alpha, rounded to nearest.
inline Rgba premultiplied(Rgba image) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) image.pixels[i + c] = premul(image.pixels[i + c], image.pixels[i + 3]);
  }
  return image;
}

}  // namespace test_images
