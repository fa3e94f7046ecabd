#include "plugins/effect/bef/bef_effect_thread.h"

namespace BEF {

BEFEffectThread::BEFEffectThread() = default;

BEFEffectThread::~BEFEffectThread() { stop(); }

bool BEFEffectThread::start() {
  // Under the submit mutex no submitter can see the running state before the worker exists.
  std::lock_guard<std::mutex> lock(submitMutex_);
  if (worker_.joinable()) return false;
  const int32_t previous = state_.exchange(kRunning);
  try {
    worker_ = std::thread(&BEFEffectThread::threadLoop, this);
  } catch (...) {
    state_.store(previous);
    throw;
  }
  return true;
}

void BEFEffectThread::stop() {
  // Taking the submit mutex waits for a submitter's task to run, so no submitter is left waiting
  // for a worker that has left its loop.
  std::lock_guard<std::mutex> lock(submitMutex_);
  int32_t running = kRunning;
  if (!state_.compare_exchange_strong(running, kStopping)) return;
  request_.post();
  worker_.join();
}

EffectTask BEFEffectThread::submitTask(const EffectTask& task) {
  std::lock_guard<std::mutex> lock(submitMutex_);
  if (state_.load() != kRunning) return task;
  tasks_.push_back(task);
  request_.post();
  done_.wait();
  return currentOutput_;
}

void BEFEffectThread::threadLoop() {
  initializeHandle();
  started_.post();
  // Every pass waits first, so the post of a stop that came during the set-up is consumed here and
  // cannot pass a later worker's wait without a task.
  for (;;) {
    request_.wait();
    if (state_.load() == kStopping) break;
    EffectTask task = emptyEffectTask();
    if (!tasks_.empty()) {
      task = tasks_.front();
      tasks_.pop_front();
    }
    runTask(task);
    done_.post();
  }
  releaseHandle();
  state_.store(kExited);
}

}  // namespace BEF
