// A thread of the stand-in's own, counted from its start until it has been joined (what
// win32_standin::ThreadsNotJoined answers).
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>

namespace win32_standin {

class CountedThread {
 public:
  CountedThread() = default;
  template <class Fn>
  explicit CountedThread(Fn&& fn) : thread_(std::forward<Fn>(fn)) {
    notJoined().fetch_add(1);
  }
  CountedThread(CountedThread&&) = default;
  CountedThread& operator=(CountedThread&&) = default;

  bool joinable() const { return thread_.joinable(); }
  void join() {
    thread_.join();
    notJoined().fetch_sub(1);
  }

  static std::atomic<size_t>& notJoined();

 private:
  std::thread thread_;
};

}  // namespace win32_standin
