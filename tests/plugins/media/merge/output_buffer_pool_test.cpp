// The merge's NV12 buffers: reuse once every holder let go, never while one still reads.
#include "plugins/media/merge/OutputBufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

bool allZero(const std::shared_ptr<uint8_t[]>& buffer, uint32_t length) {
  return std::all_of(buffer.get(), buffer.get() + length, [](uint8_t b) { return b == 0; });
}

TEST(OutputBufferPool, ABufferComesBackOnlyWhenNobodyHoldsIt) {
  OutputBufferPool pool;
  auto first = pool.acquire(64);
  EXPECT_TRUE(allZero(first, 64));
  std::memset(first.get(), 9, 64);
  const uint8_t* firstBytes = first.get();

  auto second = pool.acquire(64);
  EXPECT_NE(second.get(), firstBytes);  // first is still held
  first.reset();
  EXPECT_EQ(pool.acquire(64).get(), firstBytes);

  // A new length starts over with zeroed buffers.
  second.reset();
  auto other = pool.acquire(96);
  EXPECT_TRUE(allZero(other, 96));
}

TEST(OutputBufferPool, BuffersOutliveThePool) {
  std::shared_ptr<uint8_t[]> kept;
  {
    OutputBufferPool pool;
    kept = pool.acquire(16);
  }
  kept[15] = 1;
  kept.reset();  // the deleter finds no pool and frees the buffer
}

// A writer fills each buffer with one value and hands it to a reader the way a merge hands its
// frame to the preview; the reader must never see a buffer change under it.
TEST(OutputBufferPool, AReaderNeverSeesItsBufferRewritten) {
  constexpr uint32_t kLength = 4096;
  OutputBufferPool pool;
  std::mutex slotMutex;
  std::shared_ptr<uint8_t[]> slot;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};

  std::thread reader([&] {
    while (!done) {
      std::shared_ptr<uint8_t[]> frame;
      {
        std::lock_guard<std::mutex> lock(slotMutex);
        frame = slot;
      }
      if (!frame) continue;
      const uint8_t value = frame[0];
      for (uint32_t i = 0; i < kLength; ++i) torn += frame[i] != value;
    }
  });
  for (int pass = 0; pass < 3000; ++pass) {
    auto buffer = pool.acquire(kLength);
    std::memset(buffer.get(), pass & 0xff, kLength);
    std::lock_guard<std::mutex> lock(slotMutex);
    slot = std::move(buffer);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
