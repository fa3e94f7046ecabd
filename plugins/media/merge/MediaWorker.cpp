/*
 * Implements the worker lifecycle. Starts and stops serialise on lifecycleMutex_. A stop clears
 * running_ under waitMutex_ and notifies wake_, so a thread sleeping in sleepFor or
 * sleepUntilStopped leaves run before the join.
 */
#include "plugins/media/merge/MediaWorker.h"

#include "plugins/media/tv_event_handler.h"

void MediaWorker::onStart() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  if (running_) return;
  TvEventHandler::getInstance()->logI(tag_, " >> onStart");
  enabled_ = true;
  running_ = true;
  // Both flags are set before the thread exists, so run sees them true from its first check.
  thread_ = std::thread(&MediaWorker::run, this);
}

void MediaWorker::onStop() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  enabled_ = false;
  endThread();
  TvEventHandler::getInstance()->logI(tag_, " >> onStop");
}

void MediaWorker::endWorker() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  enabled_ = false;
  endThread();
}

void MediaWorker::endThread() {
  {
    // Clearing running_ under waitMutex_ means a sleeper either sees false before it waits or is
    // already waiting when notify_all comes. Without the lock it could miss the wake and sleep its
    // full time.
    std::lock_guard<std::mutex> lock(waitMutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    wakeForStop();
    thread_.join();
  }
}

void MediaWorker::sleepFor(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  wake_.wait_for(lock, time, [this] { return !running_; });
}

void MediaWorker::sleepUntilStopped() {
  std::unique_lock<std::mutex> lock(waitMutex_);
  wake_.wait(lock, [this] { return !running_; });
}
