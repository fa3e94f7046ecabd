/*
 * Checks Semaphore's counting: posts made with no waiter are kept for later waits, and with six
 * threads waiting, each post lets exactly one wait through.
 */
#include "common/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(SemaphoreTest, PostsMadeBeforeTheWaitsLetThemPass) {
  Semaphore semaphore;
  semaphore.post();
  semaphore.post();
  semaphore.wait();
  semaphore.wait();  // neither blocks
  SUCCEED();
}

TEST(SemaphoreTest, EveryPostReleasesExactlyOneWait) {
  constexpr int kWaiters = 6;
  constexpr int kRounds = 200;
  Semaphore semaphore;
  Semaphore finished;
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        semaphore.wait();
        passed.fetch_add(1);
        finished.post();
      }
    });
  }
  // Posts in batches: each batch of posts lets exactly that many waits pass.
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kWaiters; ++i) semaphore.post();
    // Waiting on finished once per post means the check runs only after all six passes of the
    // round. Any extra pass would show as a larger count.
    for (int i = 0; i < kWaiters; ++i) finished.wait();
    EXPECT_EQ(passed.load(), (round + 1) * kWaiters);
  }
  for (auto& waiter : waiters) waiter.join();
}
