#include "plugins/media/sources/AnimationThread.h"

AnimationThread::~AnimationThread() { stop(); }

void AnimationThread::start() {
  // Under the request mutex no requester sees the running state before the worker exists.
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (worker_.joinable()) return;
  const int32_t previous = state_.exchange(kRunning);
  try {
    worker_ = std::thread(&AnimationThread::threadLoop, this);
  } catch (...) {
    state_.store(previous);
    throw;
  }
}

void AnimationThread::stop() {
  // Taking the request mutex waits for the request in flight to run, so no requester is left
  // waiting for a worker that has left its loop.
  std::lock_guard<std::mutex> lock(requestMutex_);
  int32_t running = kRunning;
  if (!state_.compare_exchange_strong(running, kStopping)) return;
  request_.post();
  worker_.join();
}

void AnimationThread::request(const AnimationFrame& frame, int64_t value) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (state_.load() != kRunning) return;
  pendingFrame_ = frame;
  pendingValue_ = value;
  request_.post();
  done_.wait();
}

void AnimationThread::threadLoop() {
  onThreadStart();
  started_.post();
  // Every pass waits first, so the post of a stop is consumed here and cannot pass a later
  // worker's wait without a request.
  for (;;) {
    request_.wait();
    if (state_.load() == kStopping) break;
    onRequest(pendingValue_);
    done_.post();
  }
  onThreadExit();
  state_.store(kExited);
}
