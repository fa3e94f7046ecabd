// The format decoders behind readHeader and decode.
#pragma once

#include "image_io/decode.h"

namespace image_io {

// Each gives the header, or nothing; error comes in as kNotAPicture and is set to
// kTooLittleData when that is why.
std::optional<Header> readPngHeader(const uint8_t* data, size_t size, HeaderError& error);
std::optional<Header> readJpegHeader(const uint8_t* data, size_t size, HeaderError& error);
std::optional<Header> readWebpHeader(const uint8_t* data, size_t size, HeaderError& error);

// Each writes straight colours (or opaque ones) in the order asked; rows it does not reach are
// left as they are.
Result decodePng(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels);
Result decodeJpeg(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels);
Result decodeWebp(const uint8_t* data, size_t size, const Header& header, const Pixels& pixels);

}  // namespace image_io
