/*
 * Post and wait share one mutex; a post that finds a blocked waiter grants it exactly one release.
 */
#include "common/semaphore.h"

void Semaphore::post() {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most zero after adding means a waiter is still blocked.
  if (++count_ <= 0) {
    ++releases_;
    condition_.notify_one();
  }
}

void Semaphore::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (--count_ < 0) {
    condition_.wait(lock, [this] { return releases_ > 0; });
    --releases_;
  }
}
