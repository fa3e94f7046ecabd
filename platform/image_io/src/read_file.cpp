#include "image_io/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image_io {
namespace {

struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<std::vector<uint8_t>> readRegularFile(const char* path) {
  ReadError error;
  return readRegularFile(path, kMaxFileBytes, error);
}

std::optional<std::vector<uint8_t>> readRegularFile(const char* path, size_t maxBytes, ReadError& error) {
  error = ReadError::kCannotRead;
  if (path == nullptr) return std::nullopt;
  // Only a regular file is read: a FIFO would block the caller until a writer came, and a
  // device such as /dev/zero never ends. The file is opened without waiting and checked again
  // once open, in case the path changed meanwhile.
  struct stat named {};
  if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
  const OpenFile file{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat opened {};
  if (fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  if (static_cast<uintmax_t>(opened.st_size) > maxBytes) {
    error = ReadError::kTooLarge;
    return std::nullopt;
  }
  if (fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0) return std::nullopt;
  // Read to the end rather than trust the size: the file may change meanwhile, and is read no
  // further than one byte past maxBytes. The size only sizes the first block, so a file that
  // stays as it is is read into one.
  try {
    std::vector<uint8_t> bytes;
    size_t filled = 0;
    const size_t most = maxBytes < SIZE_MAX ? maxBytes + 1 : SIZE_MAX;
    bytes.resize(static_cast<size_t>(opened.st_size) + 1);
    for (;;) {
      if (filled == bytes.size()) {
        if (filled > maxBytes) {
          error = ReadError::kTooLarge;
          return std::nullopt;
        }
        bytes.resize(std::min(bytes.size() * 2, most));
      }
      const ssize_t got = read(file.fd, bytes.data() + filled, bytes.size() - filled);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;  // a read error
      }
      filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace image_io
