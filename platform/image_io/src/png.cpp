// PNG through libpng's row-by-row reading. The stored samples come through as they are: the
// decode asks for no gamma or colour conversion, so no gamma chunk, colour chunk or profile
// converts them; 16-bit samples are scaled to 8 bits with rounding.
#include "formats.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>

namespace image_io {
namespace {

// Deflate writes at least two bits for a run of 258 bytes, so no stream inflates more than
// 1032-fold.
constexpr uint64_t kMaxInflation = 1032;

uint32_t bigEndian(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The bytes of the image data chunks of a PNG whose signature read, up to IEND; a chunk cut off
// by the end of the data counts with what is there.
uint64_t imageDataBytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  for (size_t at = 8; size - at >= 8;) {
    const uint64_t length = bigEndian(data + at);
    const uint32_t type = bigEndian(data + at + 4);
    at += 8;
    if (type == 0x49444154u) total += std::min<uint64_t>(length, size - at);  // IDAT
    if (type == 0x49454E44u || length + 4 > size - at) break;                  // IEND, or the end
    at += static_cast<size_t>(length) + 4;
  }
  return total;
}

struct MemoryReader {
  const uint8_t* bytes;
  size_t size;
  size_t at;
  bool ranOut;
};

void readFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->at) {
    reader->ranOut = true;
    png_error(png, "data ends early");
  }
  std::memcpy(out, reader->bytes + reader->at, length);
  reader->at += length;
}

// libpng's messages stay quiet: the result says what went wrong.
void stopReading(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

// One libpng reading of the data, freed with the object.
class PngReading {
 public:
  PngReading(const uint8_t* data, size_t size) : reader_{data, size, 0, false} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &stopReading, &ignoreWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ != nullptr) png_set_read_fn(png_, &reader_, &readFromMemory);
  }
  ~PngReading() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;

  bool ready() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  bool ranOut() const { return reader_.ranOut; }

 private:
  MemoryReader reader_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Reads the chunks before the image data. False when they do not read.
bool readInfo(PngReading& reading, Header& header) {
  png_structp png = reading.png();
  png_infop info = reading.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return false;
  header.format = Format::kPng;
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.opaque = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) == 0 &&
                  png_get_valid(png, info, PNG_INFO_tRNS) == 0;
  return true;
}

// Asks libpng for rows of 8-bit colour and alpha in the order asked, whatever the file stores.
void expandTo8BitFourChannels(png_structp png, png_infop info, ChannelOrder order) {
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  if (order == ChannelOrder::kBgra) png_set_bgr(png);
}

// Decodes the rows; what decoded before an error stays.
Result readRows(PngReading& reading, const Header& header, const Pixels& pixels) {
  png_structp png = reading.png();
  png_infop info = reading.info();
  if (setjmp(png_jmpbuf(png))) return reading.ranOut() ? Result::kIncomplete : Result::kDamaged;
  png_read_info(png, info);
  if (png_get_image_width(png, info) != static_cast<png_uint_32>(header.width) ||
      png_get_image_height(png, info) != static_cast<png_uint_32>(header.height)) {
    return Result::kFailed;
  }
  expandTo8BitFourChannels(png, info, pixels.order);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(header.width) * 4) return Result::kFailed;
  // Each pass of an interlaced image fills in more pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < header.height; ++y) png_read_row(png, pixels.rows + static_cast<size_t>(y) * pixels.rowBytes, nullptr);
  }
  return Result::kSuccess;
}

}  // namespace

std::optional<Header> readPngHeader(const uint8_t* data, size_t size, HeaderError& error) {
  PngReading reading(data, size);
  Header header;
  if (!reading.ready() || !readInfo(reading, header)) return std::nullopt;
  // The rows as stored, before any expansion (libpng takes at most a million pixels a side, so
  // the product fits).
  const uint64_t storedBytes = uint64_t{png_get_rowbytes(reading.png(), reading.info())} * uint64_t(header.height);
  if (imageDataBytes(data, size) * kMaxInflation < storedBytes) {
    error = HeaderError::kTooLittleData;
    return std::nullopt;
  }
  return header;
}

Result decodePng(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels) {
  PngReading reading(data, size);
  if (!reading.ready()) return Result::kFailed;
  return readRows(reading, header, pixels);
}

}  // namespace image_io
