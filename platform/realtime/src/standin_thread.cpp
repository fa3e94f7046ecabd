/*
 * Runs calls one at a time on a named worker: call queues a packaged_task and waits on its future,
 * and run pops and executes tasks without holding the lock.
 */
#include "standin_thread.h"

#include <pthread.h>

namespace realtime_standin {

StandinThread::StandinThread()
    : thread_([this] {
        pthread_setname_np(pthread_self(), "rt-callback");
        run();
      }) {}

StandinThread::~StandinThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void StandinThread::call(std::function<void()> fn) {
  std::packaged_task<void()> task(std::move(fn));
  std::future<void> done = task.get_future();
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(task));
  }
  work_.notify_one();
  // get rethrows whatever the task stored.
  done.get();
}

void StandinThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
    // Returns only when stopping with an empty queue, so queued calls still finish.
    if (calls_.empty()) return;
    std::packaged_task<void()> task = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace realtime_standin
