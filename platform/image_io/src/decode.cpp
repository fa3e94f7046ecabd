#include "image_io/decode.h"

#include "formats.h"

#include <pixman.h>

#include <climits>
#include <cstring>
#include <memory>

namespace image_io {
namespace {

bool startsWith(const uint8_t* data, size_t size, const void* prefix, size_t length) {
  return size >= length && std::memcmp(data, prefix, length) == 0;
}

struct PixmanImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

// Multiplies the three colour bytes of each pixel by its alpha byte (the fourth) in place,
// rounded to nearest. The same rows are seen three times: as an opaque source of colours, as a
// mask of their alpha and as the target; SRC then writes colour x alpha with alpha 1 x alpha.
// The channel order does not matter: every colour byte is treated alike.
// False when pixman could not take the rows (no memory for its image records).
bool premultiply(const Header& header, const Pixels& pixels) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fourth byte is the word's top");
  const auto wrap = [&](pixman_format_code_t format) {
    return PixmanImage(pixman_image_create_bits(format, header.width, header.height,
                                                reinterpret_cast<uint32_t*>(pixels.rows),
                                                static_cast<int>(pixels.rowBytes)));
  };
  const PixmanImage colours = wrap(PIXMAN_x8b8g8r8);
  const PixmanImage alphas = wrap(PIXMAN_a8b8g8r8);
  const PixmanImage target = wrap(PIXMAN_a8b8g8r8);
  if (!colours || !alphas || !target) return false;
  pixman_image_composite32(PIXMAN_OP_SRC, colours.get(), alphas.get(), target.get(), 0, 0, 0, 0, 0, 0,
                           header.width, header.height);
  return true;
}

}  // namespace

std::optional<Header> readHeader(const uint8_t* data, size_t size) {
  if (data == nullptr) return std::nullopt;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kJpeg[3] = {0xFF, 0xD8, 0xFF};
  if (startsWith(data, size, kPng, sizeof kPng)) return readPngHeader(data, size);
  if (startsWith(data, size, kJpeg, sizeof kJpeg)) return readJpegHeader(data, size);
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    return readWebpHeader(data, size);
  }
  return std::nullopt;
}

Result decode(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels) {
  if (data == nullptr || pixels.rows == nullptr || header.width < 1 || header.height < 1 ||
      header.width > kMaxSide || header.height > kMaxSide || pixels.rowBytes % 4 != 0 ||
      pixels.rowBytes / 4 < static_cast<size_t>(header.width) || pixels.rowBytes > static_cast<size_t>(INT_MAX)) {
    return Result::kFailed;
  }
  Result result = Result::kFailed;
  switch (header.format) {
    case Format::kPng: result = decodePng(data, size, header, pixels); break;
    case Format::kJpeg: result = decodeJpeg(data, size, header, pixels); break;
    case Format::kWebp: result = decodeWebp(data, size, header, pixels); break;
  }
  if (result != Result::kFailed && pixels.premultiplied && !header.opaque && !premultiply(header, pixels)) {
    return Result::kFailed;
  }
  return result;
}

}  // namespace image_io
