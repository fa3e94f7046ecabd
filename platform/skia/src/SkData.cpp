#include "include/core/SkData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

void freeCopy(const void* ptr, void*) { std::free(const_cast<void*>(ptr)); }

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
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return nullptr;
  // Read to the end rather than trust a size asked beforehand: the file may change meanwhile.
  std::vector<unsigned char> bytes;
  try {
    unsigned char chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (std::ferror(file.get())) return nullptr;  // a folder, or a read error
  return MakeWithCopy(bytes.data(), bytes.size());
}
