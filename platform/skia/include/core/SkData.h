// An immutable, shared block of bytes.
#pragma once

#include "include/core/SkRefCnt.h"

#include <cstddef>
#include <cstdint>

class SkData : public SkRefCnt {
 public:
  using ReleaseProc = void (*)(const void* ptr, void* context);

  // The whole regular file (a link to one included), or nothing when the path names no regular
  // file (a FIFO, a device, a folder) or the file cannot be opened or read. Never waits for a
  // writer.
  static sk_sp<SkData> MakeFromFileName(const char path[]);
  // A copy of length bytes.
  static sk_sp<SkData> MakeWithCopy(const void* data, size_t length);
  // Wraps the caller's memory without copying it; proc(ptr, context) runs when the data goes.
  static sk_sp<SkData> MakeWithProc(const void* ptr, size_t length, ReleaseProc proc, void* context);
  // A release that does nothing: the memory stays the caller's.
  static void NoopReleaseProc(const void* ptr, void* context);

  ~SkData() override;

  size_t size() const { return size_; }
  bool isEmpty() const { return size_ == 0; }
  const void* data() const { return ptr_; }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(ptr_); }

 private:
  SkData(const void* ptr, size_t size, ReleaseProc proc, void* context)
      : ptr_(ptr), size_(size), proc_(proc), context_(context) {}

  const void* ptr_;
  size_t size_;
  ReleaseProc proc_;
  void* context_;
};
