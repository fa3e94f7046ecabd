// The NV12 buffers of the merge. A buffer handed out comes back to the pool when its last
// holder lets go of it (the merge, the preview frame, a preview copy in progress), so a pass
// never rewrites a buffer that someone still reads, and a steady output size reuses the same
// one or two buffers instead of allocating one per pass.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class OutputBufferPool {
 public:
  OutputBufferPool();

  // A buffer of length bytes that nobody else holds: a returned one of that length, or a new
  // zeroed one. Asking for another length forgets the returned buffers of the old one.
  std::shared_ptr<uint8_t[]> acquire(uint32_t length);

 private:
  // Shared with the deleters of the buffers, which may run after the pool is gone.
  struct Store {
    std::mutex mutex;
    uint32_t length = 0;
    std::vector<std::unique_ptr<uint8_t[]>> free;
  };

  std::shared_ptr<Store> store_;
};
