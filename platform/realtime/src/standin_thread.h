// One thread of the stand-in engine: runs the calls handed to it one at a time, each caller
// waiting until its call has finished there.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace realtime_standin {

class StandinThread {
 public:
  StandinThread();
  ~StandinThread();  // finishes the queued calls, then joins
  StandinThread(const StandinThread&) = delete;
  StandinThread& operator=(const StandinThread&) = delete;

  // Runs fn on this thread and returns when it has returned; what fn throws is rethrown here.
  void call(std::function<void()> fn);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::packaged_task<void()>> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace realtime_standin
