// The preview worker: every 20 ms it runs one preview step, which passes the newest composed
// frame, when not yet shown, to the preview texture.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Preview {
 public:
  static constexpr std::chrono::milliseconds kStepInterval{20};

  // step: one preview step, run on the worker thread.
  explicit Preview(std::function<void()> step);
  // Ends a running worker (without a log line): its thread never outlives the object.
  ~Preview();
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // Starts the worker once; later calls do nothing.
  void onStart();
  void onStop();

 private:
  void run();
  void endThread();

  std::function<void()> step_;
  std::mutex lifecycleMutex_;  // makes the test and the start (or the end) of the thread one step
  std::atomic<bool> running_{false};
  std::atomic<bool> enabled_{false};
  std::mutex waitMutex_;  // with wake_, lets a stop cut the wait short
  std::condition_variable wake_;
  std::thread thread_;
};
