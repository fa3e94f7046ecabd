/*
 * Builds shared byte blocks that each carry a release function and context. The destructor calls
 * that function once the last reference goes, either freeing a malloc copy, deleting a file's
 * vector or doing nothing.
 */
#include "include/core/SkData.h"

#include <image_io/read_file.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

void freeCopy(const void* ptr, void*) { std::free(const_cast<void*>(ptr)); }
void freeVector(const void*, void* vector) { delete static_cast<std::vector<uint8_t>*>(vector); }

}  // namespace

SkData::~SkData() {
  if (proc_) proc_(ptr_, context_);
}

sk_sp<SkData> SkData::MakeWithProc(const void* ptr, size_t length, ReleaseProc proc, void* context) {
  return sk_sp<SkData>(new SkData(ptr, length, proc, context));
}

void SkData::NoopReleaseProc(const void*, void*) {}

sk_sp<SkData> SkData::MakeWithCopy(const void* data, size_t length) {
  // A zero length still asks for one byte, so a null result means only that memory ran out.
  void* copy = std::malloc(length == 0 ? 1 : length);
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, data, length);
  return MakeWithProc(copy, length, &freeCopy, nullptr);
}

sk_sp<SkData> SkData::MakeFromFileName(const char path[]) {
  std::optional<std::vector<uint8_t>> bytes = image_io::readRegularFile(path);
  if (!bytes) return nullptr;
  // The bytes stay where they were read, owned by the data.
  std::unique_ptr<std::vector<uint8_t>> held(new (std::nothrow) std::vector<uint8_t>(std::move(*bytes)));
  if (!held) return nullptr;
  sk_sp<SkData> data = MakeWithProc(held->data(), held->size(), &freeVector, held.get());
  // Ownership passes to the data only after MakeWithProc returns; if creating it throws, held
  // still deletes the vector.
  held.release();
  return data;
}
