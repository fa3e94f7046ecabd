/*
 * Gives each thread id one ThreadQueue, made on first use in a map that is never freed, and builds
 * the Win32 message calls on it. Posting a message, a task or a quit takes the queue's mutex,
 * updates the queue, raises the generation and wakes every waiter. GetMessageW and PeekMessageW,
 * on the owning thread, first run queued tasks and then take the first matching message, with the
 * remembered quit coming only after posted messages. Thread ids are small numbers counted from 1
 * in order of first use, not Linux thread ids.
 */
#include "thread_queue.h"

#include <win32_standin/thread_tasks.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

namespace win32_standin {

void ThreadQueue::post(const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(msg);
    ++generation_;
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  changed_.notify_all();
}

void ThreadQueue::postQuit(int exit_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_posted_ = true;
    quit_code_ = exit_code;
    ++generation_;
  }
  changed_.notify_all();
}

void ThreadQueue::postTask(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(fn));
    ++generation_;
  }
  changed_.notify_all();
}

void ThreadQueue::dropMessagesOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing adds no work, so the generation is not raised and no waiter is woken.
  std::erase_if(messages_, [hwnd](const MSG& msg) { return msg.hwnd == hwnd; });
}

size_t ThreadQueue::runTasks() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return ran;
      // One task is taken at a time and run with the lock released, so a task can post messages,
      // or more tasks that run in this same loop, without deadlock.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

static bool matches(const MSG& msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  // (HWND)-1 asks for thread messages only, those with no window; null accepts every window.
  if (hwnd == reinterpret_cast<HWND>(-1)) {
    if (msg.hwnd != nullptr) return false;
  } else if (hwnd != nullptr && msg.hwnd != hwnd) {
    return false;
  }
  // Example: a filter of 0x100..0x108 takes message 0x101 and skips 0x200.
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
    // The quit is checked with a null window, so a window filter never hides it, but a number
    // range that leaves out WM_QUIT does.
    if (!matches(quit, nullptr, filter_min, filter_max)) return false;
    *out = quit;
    // Peeking without removing leaves the quit pending, so it is handed out again.
    if (remove) quit_posted_ = false;
    return true;
  }
  return false;
}

uint64_t ThreadQueue::generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool ThreadQueue::waitForChange(uint64_t seen, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A queued task also ends the wait, even one queued before seen was read.
  auto changed = [this, seen] { return generation_ != seen || !tasks_.empty(); };
  if (timeout_ms < 0) {
    changed_.wait(lock, changed);
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), changed);
}

bool ThreadQueue::waitForWork(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto has_work = [this] { return hasWorkLocked(); };
  if (timeout_ms < 0) {
    changed_.wait(lock, has_work);
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), has_work);
}

std::shared_ptr<ThreadQueue> queueOf(DWORD thread_id) {
  static std::mutex mutex;
  // Allocated and never deleted, so the queues outlive static destruction; operator[] adds an
  // empty slot for a new id, and the next line fills it.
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

bool WaitForThreadWork(int timeout_ms) {
  return queueOf(GetCurrentThreadId())->waitForWork(timeout_ms);
}

}  // namespace win32_standin

using win32_standin::queueOf;

DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next_id{1};
  // Set once per thread, on its first call: the first thread to ask gets 1, the next 2, and so on.
  thread_local const DWORD id = next_id.fetch_add(1);
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  auto queue = queueOf(GetCurrentThreadId());
  for (;;) {
    // The generation is read before looking, so a post that lands after the look wakes the
    // wait, while messages that do not match the filter do not keep it spinning.
    const uint64_t seen = queue->generation();
    queue->runTasks();
    if (queue->take(msg, hwnd, filter_min, filter_max, true)) {
      // WM_QUIT ends the caller's message loop with FALSE; every other message gives TRUE.
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    // Blocks without limit until something is posted or a task is queued, then looks again.
    queue->waitForChange(seen, -1);
  }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  auto queue = queueOf(GetCurrentThreadId());
  // Unlike GetMessageW, this never waits: it gives FALSE at once when nothing matches.
  queue->runTasks();
  return queue->take(msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  // hwnd stays null, so this is a thread message that a (HWND)-1 filter accepts.
  MSG msg{};
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = GetTickCount();
  queueOf(thread_id)->post(msg);
  // Always TRUE; a thread id not seen before gets a new queue.
  return TRUE;
}

// A second call before the quit is taken replaces the exit code, and only one WM_QUIT is handed
// out.
void PostQuitMessage(int exit_code) { queueOf(GetCurrentThreadId())->postQuit(exit_code); }
