// The shape every media worker shares: a thread with an atomic running flag, started by an
// onStart that does nothing while it runs and ended (joined) by an onStop, both logged under the
// worker's tag on the media event channel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class MediaWorker {
 public:
  MediaWorker(const MediaWorker&) = delete;
  MediaWorker& operator=(const MediaWorker&) = delete;

  // Starts the thread unless it runs; two starts at the same time make one thread.
  void onStart();
  // Ends the thread, waiting for the step in progress; logs even when it was not running.
  void onStop();

 protected:
  explicit MediaWorker(std::string tag) : tag_(std::move(tag)) {}
  // A derived worker calls endWorker() in its own destructor, while run() can still be called.
  virtual ~MediaWorker() { endWorker(); }

  // The thread's body; it returns once running() is false.
  virtual void run() = 0;

  bool running() const { return running_; }
  // False from the start of a stop: no new step should begin.
  bool enabled() const { return enabled_; }
  // Sleeps for the time given, or until the worker is stopped.
  void sleepFor(std::chrono::milliseconds time);
  void sleepUntilStopped();
  // Ends a running thread without a log line, so no joinable thread is ever destroyed.
  void endWorker();
  // Called by a stop once running() is false, before the thread is joined: a worker that waits
  // on something of its own besides sleepFor wakes it here.
  virtual void wakeForStop() {}

 private:
  void endThread();

  const std::string tag_;
  std::mutex lifecycleMutex_;  // makes the test and the start (or the end) of the thread one step
  std::atomic<bool> running_{false};
  std::atomic<bool> enabled_{false};
  std::mutex waitMutex_;  // with wake_, lets a stop cut a sleep short
  std::condition_variable wake_;
  std::thread thread_;
};
