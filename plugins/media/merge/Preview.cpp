#include "plugins/media/merge/Preview.h"

#include "plugins/media/tv_event_handler.h"

#include <utility>

namespace {
constexpr const char* kLogTag = "Preview";
}

Preview::Preview(std::function<void()> step) : step_(std::move(step)) {}

Preview::~Preview() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  enabled_ = false;
  endThread();
}

void Preview::onStart() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  if (enabled_) return;
  TvEventHandler::getInstance()->logI(kLogTag, " >> onStart");
  enabled_ = true;
  running_ = true;
  thread_ = std::thread(&Preview::run, this);
}

void Preview::onStop() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  enabled_ = false;
  endThread();
  TvEventHandler::getInstance()->logI(kLogTag, " >> onStop");
}

void Preview::endThread() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Preview::run() {
  while (running_) {
    if (enabled_) step_();
    const auto next = std::chrono::steady_clock::now() + kStepInterval;
    std::unique_lock<std::mutex> lock(waitMutex_);
    wake_.wait_until(lock, next, [this] { return !running_; });
  }
}
