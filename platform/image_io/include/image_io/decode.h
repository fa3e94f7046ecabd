// Decoding of PNG, JPEG and still WebP pictures straight into the caller's memory.
//
// What is decoded is what the file stores: PNG gamma, colour and profile chunks convert
// nothing, 16-bit samples are rounded to 8 bits (v x 255 / 65535 to the nearest), palettes,
// grey and transparency chunks expand to four channels; a JPEG's CMYK or Adobe (inverted) CMYK
// inks become the colours they leave of white; WebP comes as libwebp decodes it. Premultiplied
// colours are colour x alpha / 255 rounded to the nearest, in every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace image_io {

enum class Format { kPng, kJpeg, kWebp };

struct Header {
  Format format = Format::kPng;
  int width = 0;   // 1 and up
  int height = 0;  // 1 and up
  bool opaque = true;  // no alpha channel and no transparency chunk: every alpha decodes as 255
};

// The header of the picture the bytes hold, the format picked by its first bytes: PNG (89 'P'
// 'N' 'G' 0D 0A 1A 0A), JPEG (FF D8 FF) or WebP ("RIFF", size, "WEBP"). Nothing for other bytes,
// a header that does not read, or an animated WebP.
std::optional<Header> readHeader(const uint8_t* data, size_t size);

// Bytes of each pixel in memory.
enum class ChannelOrder { kRgba, kBgra };

// Where a picture goes: rows of four bytes a pixel, rowBytes apart.
struct Pixels {
  uint8_t* rows = nullptr;
  size_t rowBytes = 0;  // a multiple of 4, at least width x 4, at most INT_MAX
  ChannelOrder order = ChannelOrder::kRgba;
  bool premultiplied = false;
};

enum class Result {
  kSuccess,
  kIncomplete,  // the data ends early (or, for JPEG, is damaged where the decoder goes on):
                // what it holds is decoded
  kDamaged,     // an error in the data stopped decoding: the rows decoded before it are kept
  kFailed,      // nothing decoded: pixels that cannot take the picture, or no memory
};

// Decodes the picture of header (what readHeader said of the same bytes) into pixels, which
// hold zeros beforehand: rows the data does not reach stay zero. Opaque pictures come with alpha
// 255 everywhere they decode.
Result decode(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels);

}  // namespace image_io
