// JPEG through libjpeg-turbo's libjpeg interface, row by row into the caller's rows, so that
// the rows of CMYK inks are turned into colours as they come, also those before an error.
#include "formats.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace image_io {
namespace {

// A progressive file may not make the decoder run through thousands of scans (the limit
// TurboJPEG sets with its scan-limiting flag).
constexpr int kMaxScans = 500;

// A Huffman-coded file codes each block of every component with at least one bit, its DC code
// (a flat picture scanned DC first takes just that); a file is taken with half of that: two
// blocks a bit.
constexpr uint64_t kBlocksPerScanByte = 16;

// libjpeg's error handler: a fatal error jumps back to the call that set the jump; warnings
// are counted and kept quiet.
struct ErrorJump {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it points to the whole
  std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr common) { std::longjmp(reinterpret_cast<ErrorJump*>(common->err)->jump, 1); }
void stayQuiet(j_common_ptr) {}

void limitScans(j_common_ptr common) {
  if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxScans) jumpBack(common);
}

// One decompression of the data, destroyed with the object. Its steps return false when
// libjpeg stopped with an error; they hold no object that needs destroying across the jump.
class JpegReading {
 public:
  JpegReading(const uint8_t* data, size_t size) : data_(data), size_(size) {
    info_.err = jpeg_std_error(&error_.manager);
    error_.manager.error_exit = jumpBack;
    error_.manager.output_message = stayQuiet;
    progress_.progress_monitor = limitScans;
  }
  ~JpegReading() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  JpegReading(const JpegReading&) = delete;
  JpegReading& operator=(const JpegReading&) = delete;

  // Reads the segments up to the first scan.
  bool readHeader() {
    if (setjmp(error_.jump)) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.progress = &progress_;
    jpeg_mem_src(&info_, data_, static_cast<unsigned long>(size_));
    jpeg_read_header(&info_, TRUE);
    return true;
  }

  // Decodes the rows in order into pixels; a CMYK picture's rows are turned into colours one
  // by one as they come.
  bool readRows(const Pixels& pixels) {
    if (setjmp(error_.jump)) return false;
    const bool cmyk = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
    info_.out_color_space = cmyk ? JCS_CMYK : pixels.order == ChannelOrder::kRgba ? JCS_EXT_RGBA : JCS_EXT_BGRA;
    jpeg_start_decompress(&info_);
    if (info_.output_components != 4) jumpBack(reinterpret_cast<j_common_ptr>(&info_));
    while (info_.output_scanline < info_.output_height) {
      JSAMPROW row = pixels.rows + static_cast<size_t>(info_.output_scanline) * pixels.rowBytes;
      // The data is all in memory, so every call reads its row (or jumps on an error).
      if (jpeg_read_scanlines(&info_, &row, 1) != 1) jumpBack(reinterpret_cast<j_common_ptr>(&info_));
      if (cmyk) inksToColours(row, pixels.order);
    }
    jpeg_finish_decompress(&info_);
    return true;
  }

  const jpeg_decompress_struct& info() const { return info_; }
  bool warned() const { return error_.manager.num_warnings > 0; }

  // After readHeader: the bytes from the first scan's data to the end.
  size_t scanBytes() const { return info_.src->bytes_in_buffer; }
  // After readHeader: the 8 x 8 blocks of the component that has the most.
  uint64_t largestComponentBlocks() const {
    uint64_t blocks = 0;
    for (int c = 0; c < info_.num_components; ++c) {
      const jpeg_component_info& component = info_.comp_info[c];
      blocks = std::max(blocks, uint64_t{component.width_in_blocks} * component.height_in_blocks);
    }
    return blocks;
  }

 private:
  static uint8_t mulDiv255Round(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

  // A row of C, M, Y, K bytes to opaque colours in the order asked: each colour is what its
  // ink and the black ink leave of white. Files with an Adobe segment (those written by
  // Adobe's applications) store every ink inverted: 255 means none.
  void inksToColours(uint8_t* row, ChannelOrder order) const {
    const bool inverted = info_.saw_Adobe_marker != 0;
    const int red = order == ChannelOrder::kRgba ? 0 : 2;
    for (JDIMENSION x = 0; x < info_.output_width; ++x, row += 4) {
      const unsigned white = inverted ? row[3] : 255u - row[3];
      uint8_t colour[3];
      for (int c = 0; c < 3; ++c) colour[c] = mulDiv255Round(inverted ? row[c] : 255u - row[c], white);
      row[red] = colour[0];
      row[1] = colour[1];
      row[2 - red] = colour[2];
      row[3] = 255;
    }
  }

  const uint8_t* data_;
  size_t size_;
  jpeg_decompress_struct info_{};
  ErrorJump error_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
};

}  // namespace

std::optional<Header> readJpegHeader(const uint8_t* data, size_t size, HeaderError& error) {
  if (size > ULONG_MAX) return std::nullopt;
  JpegReading reading(data, size);
  if (!reading.readHeader()) return std::nullopt;
  const jpeg_decompress_struct& info = reading.info();
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > INT_MAX || info.image_height > INT_MAX) {
    return std::nullopt;
  }
  if (!info.arith_code && reading.scanBytes() < reading.largestComponentBlocks() / kBlocksPerScanByte) {
    error = HeaderError::kTooLittleData;
    return std::nullopt;
  }
  Header header;
  header.format = Format::kJpeg;
  header.width = static_cast<int>(info.image_width);
  header.height = static_cast<int>(info.image_height);
  header.opaque = true;
  return header;
}

Result decodeJpeg(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels) {
  JpegReading reading(data, size);
  if (!reading.readHeader()) return Result::kDamaged;
  if (reading.info().image_width != static_cast<JDIMENSION>(header.width) ||
      reading.info().image_height != static_cast<JDIMENSION>(header.height)) {
    return Result::kFailed;
  }
  if (!reading.readRows(pixels)) return Result::kDamaged;
  // libjpeg goes on past data that ends early or is damaged (warnings), filling in what is
  // missing.
  return reading.warned() ? Result::kIncomplete : Result::kSuccess;
}

}  // namespace image_io
