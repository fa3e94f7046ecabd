#include "thread_queue.h"

#include <win32_standin/thread_tasks.h>

#include <atomic>
#include <chrono>
#include <unordered_map>

namespace win32_standin {

void ThreadQueue::post(const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(msg);
  }
  changed_.notify_all();
}

void ThreadQueue::postQuit(int exit_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_posted_ = true;
    quit_code_ = exit_code;
  }
  changed_.notify_all();
}

void ThreadQueue::postTask(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(fn));
  }
  changed_.notify_all();
}

size_t ThreadQueue::runTasks() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

static bool matches(const MSG& msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (hwnd != nullptr && msg.hwnd != hwnd) return false;
  if (filter_min == 0 && filter_max == 0) return true;
  return msg.message >= filter_min && msg.message <= filter_max;
}

bool ThreadQueue::take(MSG* out, HWND hwnd, UINT filter_min, UINT filter_max, bool remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (!matches(*it, hwnd, filter_min, filter_max)) continue;
    *out = *it;
    if (remove) messages_.erase(it);
    return true;
  }
  if (quit_posted_) {
    MSG quit{};
    quit.message = WM_QUIT;
    quit.wParam = static_cast<WPARAM>(quit_code_);
    if (!matches(quit, nullptr, filter_min, filter_max)) return false;
    *out = quit;
    if (remove) quit_posted_ = false;
    return true;
  }
  return false;
}

bool ThreadQueue::wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms < 0) {
    changed_.wait(lock, [this] { return hasWorkLocked(); });
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return hasWorkLocked(); });
}

std::shared_ptr<ThreadQueue> queueOf(DWORD thread_id) {
  static std::mutex mutex;
  static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto& queue = (*queues)[thread_id];
  if (!queue) queue = std::make_shared<ThreadQueue>();
  return queue;
}

void PostThreadTask(DWORD thread_id, std::function<void()> fn) {
  queueOf(thread_id)->postTask(std::move(fn));
}

size_t RunPendingThreadTasks() { return queueOf(GetCurrentThreadId())->runTasks(); }

bool WaitForThreadWork(int timeout_ms) { return queueOf(GetCurrentThreadId())->wait(timeout_ms); }

}  // namespace win32_standin

using win32_standin::queueOf;

DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next_id{1};
  thread_local const DWORD id = next_id.fetch_add(1);
  return id;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  auto queue = queueOf(GetCurrentThreadId());
  for (;;) {
    queue->runTasks();
    if (queue->take(msg, hwnd, filter_min, filter_max, true)) {
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    queue->wait(-1);
  }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  auto queue = queueOf(GetCurrentThreadId());
  queue->runTasks();
  return queue->take(msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  queueOf(thread_id)->post(msg);
  return TRUE;
}

void PostQuitMessage(int exit_code) { queueOf(GetCurrentThreadId())->postQuit(exit_code); }
