// A counting semaphore for the synchronous hand-overs of the GL workers. A negative count is the
// number of threads blocked in wait; a positive count is the number of posts not yet consumed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count and releases one blocked waiter, when there is one.
  void post();
  // Takes one from the count; blocks until a post releases the caller when none was left.
  void wait();

 private:
  int32_t count_ = 0;
  // Releases granted by post and not yet taken by a waiter; a wake-up without one is ignored.
  int32_t releases_ = 0;
  std::mutex mutex_;
  std::condition_variable condition_;
};
