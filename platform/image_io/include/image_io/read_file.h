// Reading a file whole, for the pictures, animations and manifests the stand-ins are handed by
// path.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace image_io {

// The bytes of the regular file at path (a symbolic link to one included), read to its end;
// nothing when the path names no regular file (a FIFO, a device, a directory), cannot be opened
// or read, or its bytes do not fit in memory. Never waits for a writer: a FIFO is refused before
// it is opened, and the file is opened without blocking and checked again once open.
std::optional<std::vector<uint8_t>> readRegularFile(const char* path);

}  // namespace image_io
