// PNG through libpng's row-by-row reading. The stored samples come through as they are: no
// gamma chunk, colour chunk or profile converts them (the decode asks for no colour space);
// 16-bit samples are rounded to 8 bits.
#include "src/codec/codecs.h"
#include "src/pixman_raster.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstring>

namespace skia_standin {
namespace {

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
  explicit PngReading(const SkData& data) : reader_{data.bytes(), data.size(), 0, false} {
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

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool hasAlpha = false;
};

// Reads the chunks before the image data. False when they do not read.
bool readHeader(PngReading& reading, PngHeader& header) {
  png_structp png = reading.png();
  png_infop info = reading.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.hasAlpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// Asks libpng for rows of 8-bit R, G, B, A whatever the file stores.
void expandToRgba8(png_structp png, png_infop info) {
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
}

// Decodes the rows into pixels (zeroed beforehand); what decoded before an error stays.
SkCodec::Result readRows(PngReading& reading, uint8_t* pixels, size_t rowBytes, int width, int height) {
  png_structp png = reading.png();
  png_infop info = reading.info();
  if (setjmp(png_jmpbuf(png))) return reading.ranOut() ? SkCodec::kIncompleteInput : SkCodec::kErrorInInput;
  png_read_info(png, info);
  expandToRgba8(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) return SkCodec::kInternalError;
  // Each pass of an interlaced image fills in more pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) png_read_row(png, pixels + static_cast<size_t>(y) * rowBytes, nullptr);
  }
  return SkCodec::kSuccess;
}

class PngCodec : public SkCodec {
 public:
  PngCodec(const SkImageInfo& info, sk_sp<SkData> data) : SkCodec(info, std::move(data)) {}

 protected:
  Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, bool premul) override {
    if (rowBytes > static_cast<size_t>(INT_MAX)) return kInvalidParameters;
    PngReading reading(data());
    if (!reading.ready()) return kInternalError;
    const Result result = readRows(reading, static_cast<uint8_t*>(pixels), rowBytes, info.width(), info.height());
    if (result == kInternalError) return result;
    if (premul) premultiplyInPlace(pixels, info.width(), info.height(), rowBytes);
    return result;
  }
};

}  // namespace

std::unique_ptr<SkCodec> makePngCodec(sk_sp<SkData> data) {
  PngHeader header;
  {
    PngReading reading(*data);
    if (!reading.ready() || !readHeader(reading, header)) return nullptr;
  }
  if (header.width == 0 || header.height == 0 || header.width > INT_MAX || header.height > INT_MAX) return nullptr;
  const SkImageInfo info = SkImageInfo::Make(static_cast<int>(header.width), static_cast<int>(header.height),
                                             kRGBA_8888_SkColorType,
                                             header.hasAlpha ? kUnpremul_SkAlphaType : kOpaque_SkAlphaType);
  return std::make_unique<PngCodec>(info, std::move(data));
}

}  // namespace skia_standin
