#include "include/core/SkData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void freeCopy(const void* ptr, void*) { std::free(const_cast<void*>(ptr)); }

struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

SkData::~SkData() {
  if (proc_) proc_(ptr_, context_);
}

sk_sp<SkData> SkData::MakeWithProc(const void* ptr, size_t length, ReleaseProc proc, void* context) {
  return sk_sp<SkData>(new SkData(ptr, length, proc, context));
}

void SkData::NoopReleaseProc(const void*, void*) {}

sk_sp<SkData> SkData::MakeWithCopy(const void* data, size_t length) {
  void* copy = std::malloc(length == 0 ? 1 : length);
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, data, length);
  return MakeWithProc(copy, length, &freeCopy, nullptr);
}

sk_sp<SkData> SkData::MakeFromFileName(const char path[]) {
  if (path == nullptr) return nullptr;
  // Only a regular file is read: a FIFO would block the caller until a writer came, and a device
  // such as /dev/zero never ends. The file is opened without waiting and checked again once
  // open, in case the path changed meanwhile.
  struct stat named {};
  if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
  const OpenFile file{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  const int fd = file.fd;
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
  // Read to the end rather than trust the size asked beforehand: the file may change meanwhile.
  std::vector<unsigned char> bytes;
  try {
    unsigned char chunk[1 << 16];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return nullptr;  // a read error
      }
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return MakeWithCopy(bytes.data(), bytes.size());
}
