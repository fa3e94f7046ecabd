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

// Why readHeader gives no header.
enum class HeaderError {
  kNotAPicture,    // other bytes, a header that does not read, or an animated WebP
  kTooLittleData,  // the header reads, but the data is too short for the picture it declares
};

// The header of the picture the bytes hold, the format picked by its first bytes: PNG (89 'P'
// 'N' 'G' 0D 0A 1A 0A), JPEG (FF D8 FF) or WebP ("RIFF", size, "WEBP"). Nothing for other bytes,
// a header that does not read, or an animated WebP; nothing either when the data is too short
// for the size the header declares, so that a caller allocates no picture a small file only
// claims:
// - PNG: deflate expands at most 1032-fold, so the image data chunks must hold at least the
//   stored rows' bytes / 1032;
// - JPEG with Huffman coding: each 8 x 8 block of a component takes at least one bit (its DC
//   code); the bytes from the first scan on must hold half a bit a block of the component with
//   the most blocks (a whole file of one flat colour, scanned DC first, takes one);
// - lossy WebP: the modes of each 16 x 16 macroblock take at least 1.6 bits (their first
//   decisions have fixed probabilities); the data must hold one bit a macroblock.
// Arithmetic-coded JPEG and lossless WebP have no such bound (they hold a picture of one colour
// in a few hundred bytes at any size): a caller that allocates by the header caps the size it
// takes.
std::optional<Header> readHeader(const uint8_t* data, size_t size);
// As above; when there is no header, error says why.
std::optional<Header> readHeader(const uint8_t* data, size_t size, HeaderError& error);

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
