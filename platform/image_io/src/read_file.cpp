#include "image_io/read_file.h"

#include <cerrno>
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
  if (fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0) return std::nullopt;
  // Read to the end rather than trust the size: the file may change meanwhile. The size only
  // sizes the first block, so a file that stays as it is is read into one.
  try {
    std::vector<uint8_t> bytes;
    size_t filled = 0;
    bytes.resize(static_cast<size_t>(opened.st_size) + 1);
    for (;;) {
      if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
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
