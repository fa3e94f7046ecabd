// Reading a file whole, for the pictures, animations and manifests the stand-ins are handed by
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace image_io {

// The most a file read by path may hold: every file the stand-ins read fits with room to spare
// (a picture the sources take, at most 8192 x 8192, is about 512 MiB as 16-bit RGBA stored
// uncompressed in a PNG; PAG files and effect packages are far smaller).
constexpr size_t kMaxFileBytes = size_t{1} << 30;

// Why readRegularFile gives nothing.
enum class ReadError {
  kCannotRead,  // no regular file at the path, it cannot be opened or read, or no memory
  kTooLarge,    // more bytes than allowed, or it grew past them while read
};

// The bytes of the regular file at path (a symbolic link to one included), read to its end;
// nothing when the path names no regular file (a FIFO, a device, a directory), cannot be opened
// or read, its bytes do not fit in memory, or it holds more than maxBytes (kMaxFileBytes when
// not given): a file over that is refused before a byte is read, and one that grows meanwhile
// once maxBytes + 1 are read. Never waits for a writer: a FIFO is refused before it is opened,
// and the file is opened without blocking and checked again once open.
std::optional<std::vector<uint8_t>> readRegularFile(const char* path);
std::optional<std::vector<uint8_t>> readRegularFile(const char* path, size_t maxBytes, ReadError& error);

}  // namespace image_io
