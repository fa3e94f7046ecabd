/*
 * Hands out buffers as shared pointers whose deleter gives the memory back to a shared store
 * instead of freeing it.
 */
#include "plugins/media/merge/OutputBufferPool.h"

namespace {
// Two buffers cover the pass being written and the frame the preview still holds.
constexpr size_t kMaxFree = 2;
}  // namespace

OutputBufferPool::OutputBufferPool() : store_(std::make_shared<Store>()) {}

std::shared_ptr<uint8_t[]> OutputBufferPool::acquire(uint32_t length) {
  std::unique_ptr<uint8_t[]> buffer;
  {
    std::lock_guard<std::mutex> lock(store_->mutex);
    // A new length drops the kept buffers. Buffers of the old length still out are freed by their
    // deleter, since the lengths no longer match.
    if (store_->length != length) {
      store_->free.clear();
      store_->length = length;
    }
    if (!store_->free.empty()) {
      buffer = std::move(store_->free.back());
      store_->free.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<uint8_t[]>(length);  // value-initialised: all zero

  // The deleter holds only a weak pointer, so a buffer returned after the pool is gone is simply
  // freed.
  std::weak_ptr<Store> home = store_;
  return std::shared_ptr<uint8_t[]>(buffer.release(), [home, length](uint8_t* bytes) {
    std::unique_ptr<uint8_t[]> owned(bytes);
    if (auto store = home.lock()) {
      std::lock_guard<std::mutex> lock(store->mutex);
      // At most kMaxFree buffers are kept; any further returned one is freed.
      if (store->length == length && store->free.size() < kMaxFree) store->free.push_back(std::move(owned));
    }
  });
}
