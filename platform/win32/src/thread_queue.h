// Per-thread message queues of the Win32 stand-in.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace win32_standin {

class ThreadQueue {
 public:
  // Posted messages, in order.
  void post(const MSG& msg);
  // WM_QUIT is not queued: like Windows, the queue remembers it and hands it out once no posted
  // message is left.
  void postQuit(int exit_code);
  void postTask(std::function<void()> fn);
  // Drops the posted messages of a window that is gone.
  void dropMessagesOf(HWND hwnd);

  // Runs queued tasks on the calling (owning) thread; returns how many ran.
  size_t runTasks();

  // Takes (or, with remove false, copies) the first message that matches the filter.
  // hwnd null matches every message, (HWND)-1 only thread messages; filter_min = filter_max = 0
  // matches every number.
  bool take(MSG* out, HWND hwnd, UINT filter_min, UINT filter_max, bool remove);

  // A count that every post, quit and task raises.
  uint64_t generation();
  // Waits until the generation differs from seen or a task is queued; false on time-out.
  // A negative timeout waits for ever.
  bool waitForChange(uint64_t seen, int timeout_ms);
  // Waits until anything (task, message, quit) is queued; false on time-out.
  bool waitForWork(int timeout_ms);

 private:
  bool hasWorkLocked() const { return !messages_.empty() || !tasks_.empty() || quit_posted_; }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MSG> messages_;
  std::deque<std::function<void()>> tasks_;
  bool quit_posted_ = false;
  int quit_code_ = 0;
  uint64_t generation_ = 0;
};

// The queue of a thread, made on first use. Queues live until exit, so a late post to a
// thread that has ended is harmless.
std::shared_ptr<ThreadQueue> queueOf(DWORD thread_id);

}  // namespace win32_standin
