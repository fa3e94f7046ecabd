// The top-level windows of every running process of this user, so that FindWindowW sees the
// windows of another instance and ShowWindow/SetForegroundWindow reach them.
//
// Each process publishes its top-level windows as small files "<pid>-<id>.window" in a private
// runtime folder of the user ($TOVANI_WIN32_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tovani-win32, else
// /tmp/tovani-win32-<uid>; when that one is not private, ~/.tovani-win32), and listens for
// requests on a datagram socket "<pid>-<start time>.sock" there. Entries and sockets of
// processes that are gone (or whose pid was reused) are ignored and removed.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "counted_thread.h"

namespace win32_standin {

struct RemoteWindow {
  pid_t pid = 0;
  uint64_t start_time = 0;  // the process's start time, telling a reused pid apart
  uintptr_t id = 0;         // the window's handle value in its own process
  bool visible = false;
  std::wstring class_name;
  std::wstring title;
};

class WindowRegistry {
 public:
  enum class Request { kShow, kForeground };
  // Runs on the listener thread for each request another process sends about one of ours.
  using RequestHandler = std::function<void(uintptr_t id, Request request, int command)>;

  static WindowRegistry& instance();

  void setRequestHandler(RequestHandler handler);
  void publish(uintptr_t id, const std::wstring& class_name, const std::wstring& title,
               bool visible);
  void unpublish(uintptr_t id);

  // The first window of another live process whose names match (null matches any).
  std::optional<RemoteWindow> find(const wchar_t* class_name, const wchar_t* title);
  // The current state of a window found before; none when it or its process is gone.
  std::optional<RemoteWindow> refresh(const RemoteWindow& window);
  bool send(const RemoteWindow& window, Request request, int command);

 private:
  WindowRegistry();
  void startListenerLocked();
  void listen(int socket_fd);
  // At exit: wakes the listener out of its wait and joins it, so that no thread of ours is
  // still running or ending while the process goes.
  void stopListener();
  void removeAllOwn();

  std::string folder_;
  uint64_t own_start_time_ = 0;
  std::mutex mutex_;
  RequestHandler handler_;
  bool listening_ = false;
  int listener_socket_ = -1;
  pid_t listener_pid_ = 0;  // a forked child has no listener thread to join
  std::atomic<bool> stopping_{false};
  CountedThread listener_;
};

}  // namespace win32_standin
