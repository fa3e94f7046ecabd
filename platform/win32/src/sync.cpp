// Kernel objects: events, mutexes and threads behind handles, and the wait on one of them.
#include <windows.h>
#include <win32_standin/threads.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "counted_thread.h"

using win32_standin::CountedThread;

namespace {

class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Waits until the object is signalled and takes it (an auto-reset event resets, a mutex
  // becomes the caller's); false on time-out.
  bool wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return signalledLocked(); };
    if (milliseconds == INFINITE) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return false;
    }
    acquiredLocked();
    return true;
  }

 protected:
  virtual bool signalledLocked() const = 0;
  virtual void acquiredLocked() {}

  std::mutex mutex_;
  std::condition_variable changed_;
};

class Event : public KernelObject {
 public:
  Event(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}

  void set(bool signalled) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = signalled;
    }
    changed_.notify_all();
  }

 private:
  bool signalledLocked() const override { return signalled_; }
  void acquiredLocked() override {
    if (!manual_reset_) signalled_ = false;
  }

  const bool manual_reset_;
  bool signalled_;
};

// Owned by one thread at a time, recursively.
class Mutex : public KernelObject {
 public:
  explicit Mutex(bool owned) {
    if (owned) owner_ = GetCurrentThreadId(), count_ = 1;
  }

  bool release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ == 0 || owner_ != GetCurrentThreadId()) return false;
      if (--count_ == 0) owner_ = 0;
    }
    changed_.notify_all();
    return true;
  }

 private:
  bool signalledLocked() const override { return count_ == 0 || owner_ == GetCurrentThreadId(); }
  void acquiredLocked() override {
    owner_ = GetCurrentThreadId();
    ++count_;
  }

  DWORD owner_ = 0;
  unsigned count_ = 0;
};

// Signalled once its routine has returned.
class Thread : public KernelObject {
 public:
  void finish(DWORD exit_code) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exit_code_ = exit_code;
      finished_ = true;
    }
    changed_.notify_all();
  }

  DWORD exitCode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ ? exit_code_ : STILL_ACTIVE;
  }

  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

 private:
  bool signalledLocked() const override { return finished_; }

  bool finished_ = false;
  DWORD exit_code_ = 0;
};

struct HandleTable {
  std::mutex mutex;
  uintptr_t next = 0x1000;
  std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

// The threads CreateThread made. A Win32 thread is signalled when its routine returns, while
// the thread underneath still has its own end to run; each is therefore joined once its routine
// has returned: when a later thread is made, and at exit, so that no thread is still ending
// while the process ends. A thread still in its routine at exit is left running, as Windows
// leaves it until the process is gone.
struct ThreadList {
  std::mutex mutex;
  std::vector<std::pair<std::shared_ptr<Thread>, CountedThread>> threads;
  const pid_t process = getpid();  // a forked child has none of these threads to join
};

ThreadList& threadList() {
  static auto* list = new ThreadList();  // threads may still be made during exit
  return *list;
}

void joinEndedThreads() {
  auto& list = threadList();
  if (getpid() != list.process) return;
  std::vector<CountedThread> ended;
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    auto& threads = list.threads;
    for (auto entry = threads.begin(); entry != threads.end();) {
      if (entry->first->finished()) {
        ended.push_back(std::move(entry->second));
        entry = threads.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (auto& thread : ended) thread.join();
}

HandleTable& handles() {
  static auto* table = new HandleTable();  // threads may still use handles at exit
  return *table;
}

HANDLE addHandle(std::shared_ptr<KernelObject> object) {
  auto& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uintptr_t value = t.next;
  t.next += 4;
  t.objects[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

template <class T>
std::shared_ptr<T> objectOf(HANDLE handle) {
  auto& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  auto object = it == t.objects.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
  return addHandle(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto e = objectOf<Event>(event);
  if (!e) return FALSE;
  e->set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = objectOf<Event>(event);
  if (!e) return FALSE;
  e->set(false);
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR) {
  return addHandle(std::make_shared<Mutex>(initial_owner != FALSE));
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = objectOf<Mutex>(mutex);
  if (!m) return FALSE;
  if (!m->release()) {
    SetLastError(ERROR_ACCESS_DENIED);  // not the owner
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, LPDWORD thread_id) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>();
  auto id = std::make_shared<std::promise<DWORD>>();
  auto id_known = id->get_future();
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(joinEndedThreads); });
  joinEndedThreads();
  try {
    // The thread object outlives a closed handle.
    CountedThread made([thread, id, start, parameter] {
      id->set_value(GetCurrentThreadId());
      thread->finish(start(parameter));
    });
    auto& list = threadList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.threads.emplace_back(thread, std::move(made));
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD new_id = id_known.get();
  if (thread_id != nullptr) *thread_id = new_id;
  return addHandle(thread);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto t = objectOf<Thread>(thread);
  if (!t || exit_code == nullptr) return FALSE;
  *exit_code = t->exitCode();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto o = objectOf<KernelObject>(object);
  if (!o) return WAIT_FAILED;
  return o->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE object) {
  auto& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.objects.erase(reinterpret_cast<uintptr_t>(object)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace win32_standin {

std::atomic<size_t>& CountedThread::notJoined() {
  static std::atomic<size_t> count{0};
  return count;
}

size_t ThreadsNotJoined() { return CountedThread::notJoined().load(); }

}  // namespace win32_standin
