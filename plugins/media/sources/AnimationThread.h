// The base of a GL worker that serves one synchronous request at a time: the derived class sets
// itself up on the worker, runs each request there while the requester waits, and tears down
// when the worker ends. The worker can be stopped and started again on a new thread.
#pragma once

#include "common/semaphore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// What a requester hands to the worker: a frame it keeps alive until its request returns.
struct AnimationFrame {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* pixels = nullptr;
};

class AnimationThread {
 public:
  enum State : int32_t { kCreated = 0, kRunning = 1, kStopping = 2, kExited = 3 };

  AnimationThread() = default;
  AnimationThread(const AnimationThread&) = delete;
  AnimationThread& operator=(const AnimationThread&) = delete;
  // Stops the worker. A derived class stops it in its own destructor, while the overrides that
  // the worker calls still exist; this stop then does nothing.
  virtual ~AnimationThread();

  // Starts a new worker, which sets up and then serves requests; it does not wait for the
  // set-up. Does nothing while a worker exists. A thread that cannot be created throws
  // std::system_error and leaves the object not running.
  void start();
  // Ends a running worker once the request in flight (if any) has run and its requester has
  // returned, and joins it. Otherwise nothing.
  void stop();
  // Runs onRequest(value) on the worker with the frame as the pending one and returns when it
  // has run. While the worker does not run nothing happens. Never called on the worker itself.
  void request(const AnimationFrame& frame, int64_t value);

  State state() const { return static_cast<State>(state_.load()); }

 protected:
  virtual void onThreadStart() = 0;
  virtual void onRequest(int64_t value) = 0;
  virtual void onThreadExit() = 0;

  // The frame of the request being run; read on the worker inside onRequest.
  const AnimationFrame& pendingFrame() const { return pendingFrame_; }

 private:
  void threadLoop();

  AnimationFrame pendingFrame_;
  int64_t pendingValue_ = 0;
  std::mutex requestMutex_;  // held by a requester for its whole request, and by start and stop
  Semaphore started_;
  Semaphore request_;
  Semaphore done_;
  std::atomic<int32_t> state_{kCreated};
  std::thread worker_;
};
