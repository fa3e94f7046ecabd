#include "window_registry.h"

#include "text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace win32_standin {
namespace {

// Field 22 of /proc/<pid>/stat, in clock ticks since boot; 0 when the process is gone.
uint64_t processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  // After the command come the state (field 3) and so on; field 22 is the 20th from here.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// The folder must be ours and private: requests arriving through it are trusted. A folder that
// is not (another user's, or one open to others) is never used, nor made private after the fact:
// what others put in it stays untrusted.
bool prepareFolder(const std::string& folder) {
  mkdir(folder.c_str(), 0700);
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 0077) == 0;
}

// The folders to use, in order of preference: the one a test names, else the user's runtime
// folder (or, without one, a folder of the user's in /tmp), then one in the user's home, which
// no other user can take first. Every instance of a user goes through the same list, so all pick
// the same folder.
std::vector<std::string> candidateFolders() {
  if (const char* dir = std::getenv("TOVANI_WIN32_RUNTIME_DIR"); dir != nullptr && *dir != 0) {
    return {dir};
  }
  std::vector<std::string> folders;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != 0) {
    folders.push_back(std::string(dir) + "/tovani-win32");
  } else {
    folders.push_back("/tmp/tovani-win32-" + std::to_string(getuid()));
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    folders.push_back(std::string(home) + "/.tovani-win32");
  }
  return folders;
}

// The first candidate that is (or can be made) private; empty, and said so on standard error,
// when none is: the windows of other instances then cannot be seen.
std::string chooseFolder() {
  const std::vector<std::string> folders = candidateFolders();
  for (const auto& folder : folders) {
    if (prepareFolder(folder)) return folder;
  }
  std::string tried;
  for (const auto& folder : folders) tried += (tried.empty() ? "" : ", ") + folder;
  std::fprintf(stderr,
               "win32 stand-in: no private runtime folder (%s); windows of other processes "
               "cannot be found, and this process's windows cannot be found by them\n",
               tried.c_str());
  return {};
}

std::string windowFile(const std::string& folder, pid_t pid, uintptr_t id) {
  return folder + "/" + std::to_string(pid) + "-" + std::to_string(id) + ".window";
}

// Named with the process's start time too, so that a socket left by a process that is gone is
// told apart from one of a later process with the same pid.
std::string socketPath(const std::string& folder, pid_t pid, uint64_t start_time) {
  return folder + "/" + std::to_string(pid) + "-" + std::to_string(start_time) + ".sock";
}

// The pid and start time of a socket's name; none for another name.
std::optional<std::pair<pid_t, uint64_t>> socketOwner(const std::string& name) {
  long long pid = 0;
  unsigned long long start = 0;
  char end = 0;
  if (!name.ends_with(".sock") || std::sscanf(name.c_str(), "%lld-%llu.soc%c", &pid, &start, &end) != 3 ||
      end != 'k') {
    return std::nullopt;
  }
  return std::make_pair(static_cast<pid_t>(pid), static_cast<uint64_t>(start));
}

bool makeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// "<pid> <start> <id> <visible>\0<class>\0<title>\0", names in UTF-8.
std::optional<RemoteWindow> readEntry(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t end; (end = data.find('\0', begin)) != std::string::npos; begin = end + 1) {
    parts.push_back(data.substr(begin, end - begin));
  }
  if (parts.size() != 3) return std::nullopt;
  RemoteWindow window;
  long long pid = 0;
  unsigned long long start = 0, id = 0;
  int visible = 0;
  if (std::sscanf(parts[0].c_str(), "%lld %llu %llu %d", &pid, &start, &id, &visible) != 4) {
    return std::nullopt;
  }
  window.pid = static_cast<pid_t>(pid);
  window.start_time = start;
  window.id = static_cast<uintptr_t>(id);
  window.visible = visible != 0;
  window.class_name = utf8ToWideLossy(parts[1]);
  window.title = utf8ToWideLossy(parts[2]);
  return window;
}

bool isAlive(const RemoteWindow& window) {
  return processStartTime(window.pid) == window.start_time && window.start_time != 0;
}

bool namesMatch(const RemoteWindow& window, const wchar_t* class_name, const wchar_t* title) {
  if (class_name != nullptr && foldAsciiCase(class_name) != foldAsciiCase(window.class_name)) {
    return false;
  }
  return title == nullptr || window.title == title;
}

}  // namespace

WindowRegistry& WindowRegistry::instance() {
  static auto* registry = new WindowRegistry();  // used by windows that outlive static objects
  return *registry;
}

WindowRegistry::WindowRegistry()
    : folder_(chooseFolder()), own_start_time_(processStartTime(getpid())) {}

void WindowRegistry::setRequestHandler(RequestHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void WindowRegistry::publish(uintptr_t id, const std::wstring& class_name,
                             const std::wstring& title, bool visible) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not published: other processes do not see it (chooseFolder has said why).
  if (folder_.empty() || !prepareFolder(folder_)) return;
  startListenerLocked();
  std::string data = std::to_string(getpid()) + " " + std::to_string(own_start_time_) + " " +
                     std::to_string(id) + " " + (visible ? "1" : "0");
  data.push_back('\0');
  data += wideToUtf8Lossy(class_name);
  data.push_back('\0');
  data += wideToUtf8Lossy(title);
  data.push_back('\0');
  // Written aside and renamed, so a reader sees the old entry or the new one, never half.
  const std::string path = windowFile(folder_, getpid(), id);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return;
  }
  std::rename(temporary.c_str(), path.c_str());
}

void WindowRegistry::unpublish(uintptr_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty()) return;
  unlink(windowFile(folder_, getpid(), id).c_str());
}

std::optional<RemoteWindow> WindowRegistry::find(const wchar_t* class_name, const wchar_t* title) {
  if (folder_.empty()) return std::nullopt;
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder_.c_str()); dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 7 && name.ends_with(".window")) names.push_back(name);
      // A socket left behind by a process that ended without cleaning up goes like its entries.
      if (const auto owner = socketOwner(name); owner && processStartTime(owner->first) != owner->second) {
        unlink((folder_ + "/" + name).c_str());
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = folder_ + "/" + name;
    auto window = readEntry(path);
    if (!window || window->pid == getpid()) continue;
    if (!isAlive(*window)) {
      unlink(path.c_str());  // left behind by a process that ended without cleaning up
      continue;
    }
    if (namesMatch(*window, class_name, title)) return window;
  }
  return std::nullopt;
}

std::optional<RemoteWindow> WindowRegistry::refresh(const RemoteWindow& window) {
  if (folder_.empty()) return std::nullopt;
  auto current = readEntry(windowFile(folder_, window.pid, window.id));
  if (!current || current->start_time != window.start_time || !isAlive(*current)) {
    return std::nullopt;
  }
  return current;
}

bool WindowRegistry::send(const RemoteWindow& window, Request request, int command) {
  sockaddr_un address{};
  if (folder_.empty() || !makeAddress(socketPath(folder_, window.pid, window.start_time), &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string text = std::to_string(window.start_time) + " " + std::to_string(window.id) +
                           " " + (request == Request::kShow ? "show" : "foreground") + " " +
                           std::to_string(command);
  const bool sent = sendto(fd, text.data(), text.size(), 0,
                           reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
                    static_cast<ssize_t>(text.size());
  close(fd);
  return sent;
}

void WindowRegistry::startListenerLocked() {
  if (listening_) return;
  sockaddr_un address{};
  const std::string path = socketPath(folder_, getpid(), own_start_time_);
  if (!makeAddress(path, &address)) return;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return;
  }
  listening_ = true;
  listener_socket_ = fd;
  listener_pid_ = getpid();
  // Registered before the thread starts, so it runs before the exit handlers of anything made
  // earlier (the leak checker's among them).
  std::atexit([] {
    instance().stopListener();
    instance().removeAllOwn();
  });
  // The listener blocks in recv until the process ends.
  listener_ = CountedThread([this, fd] { listen(fd); });
}

void WindowRegistry::stopListener() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_pid_ != getpid()) return;
    stopping_ = true;
    fd = listener_socket_;
  }
  if (fd >= 0) shutdown(fd, SHUT_RDWR);  // recv returns 0
  if (listener_.joinable()) listener_.join();
  if (fd >= 0) close(fd);
}

void WindowRegistry::listen(int socket_fd) {
  char buffer[256];
  for (;;) {
    const ssize_t got = recv(socket_fd, buffer, sizeof(buffer) - 1, 0);
    if (stopping_) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    buffer[got] = 0;
    unsigned long long start = 0, id = 0;
    char kind[16] = {};
    int command = 0;
    if (std::sscanf(buffer, "%llu %llu %15s %d", &start, &id, kind, &command) != 4) continue;
    if (start != own_start_time_) continue;  // meant for an earlier process with our pid
    RequestHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    if (!handler) continue;
    if (std::strcmp(kind, "show") == 0) {
      handler(static_cast<uintptr_t>(id), Request::kShow, command);
    } else if (std::strcmp(kind, "foreground") == 0) {
      handler(static_cast<uintptr_t>(id), Request::kForeground, 0);
    }
  }
}

void WindowRegistry::removeAllOwn() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string prefix = std::to_string(getpid()) + "-";
  if (DIR* dir = opendir(folder_.c_str()); dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.starts_with(prefix) && name.ends_with(".window")) {
        unlink((folder_ + "/" + name).c_str());
      }
    }
    closedir(dir);
  }
  unlink(socketPath(folder_, getpid(), own_start_time_).c_str());
}

}  // namespace win32_standin
