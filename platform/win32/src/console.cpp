// Console attachment and the C run-time's file calls.
#include "text.h"

#include <io.h>
#include <share.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

// The process's console: none, the parent's (after AttachConsole) or one of its own.
struct Console {
  std::mutex mutex;
  bool present = false;
  std::string output_path;  // what "CONOUT$" opens
};

Console& console() {
  static auto* c = new Console();  // standard streams may be reopened on it until exit
  return *c;
}

bool isConsoleLike(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return isatty(fd) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

std::string resolvePath(const char* path) {
  if (strcasecmp(path, "CONOUT$") == 0) {
    auto& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.present ? c.output_path : std::string();
  }
  return win32_standin::linuxPath(path);
}

// What a Windows path names is a file or a folder, and only a file opens: the stream is opened
// without waiting (a FIFO or a device never holds start-up up), and anything but a regular file
// fails as a folder does on Windows, with EACCES.
FILE* openRegularFile(const std::string& path, const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode[0]) {
    case 'r':
      flags |= plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // What is no regular file is never opened (opening a FIFO would wake a writer waiting on it);
  // the check is made again on what was opened, in case the path changed meanwhile.
  struct stat named {};
  if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    errno = EACCES;
    return nullptr;
  }
  // O_TRUNC waits until the file is known to be a regular one.
  const bool truncate = (flags & O_TRUNC) != 0;
  const int fd = open(path.c_str(), flags & ~O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EACCES;
    return nullptr;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

BOOL AttachConsole(DWORD process_id) {
  auto& c = console();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.present) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (process_id != ATTACH_PARENT_PROCESS || !isConsoleLike(STDOUT_FILENO)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The parent's console output is whatever standard output is now; a copy of the
  // descriptor keeps it reachable after the streams are reopened.
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  c.present = true;
  c.output_path = "/proc/self/fd/" + std::to_string(copy);
  return TRUE;
}

BOOL AllocConsole() {
  auto& c = console();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.present) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const char* configured = std::getenv("TOVANI_WIN32_CONSOLE");
  const std::string device = configured != nullptr && *configured != 0 ? configured : "/dev/tty";
  const int fd = open(device.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  close(fd);
  c.present = true;
  c.output_path = device;
  return TRUE;
}

BOOL FreeConsole() {
  auto& c = console();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.present = false;
  c.output_path.clear();
  return TRUE;
}

BOOL IsDebuggerPresent() {
  if (const char* forced = std::getenv("TOVANI_WIN32_DEBUGGER_PRESENT"); forced != nullptr) {
    return std::strcmp(forced, "1") == 0 ? TRUE : FALSE;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0 ? TRUE : FALSE;
  }
  return FALSE;
}

errno_t freopen_s(FILE** stream_out, const char* path, const char* mode, FILE* stream) {
  if (stream_out == nullptr || path == nullptr || mode == nullptr || stream == nullptr) {
    return EINVAL;
  }
  *stream_out = nullptr;
  const std::string target = resolvePath(path);
  if (target.empty()) return ENOENT;  // "CONOUT$" without a console
  *stream_out = std::freopen(target.c_str(), mode, stream);
  return *stream_out != nullptr ? 0 : errno;
}

int _dup2(int fd1, int fd2) { return dup2(fd1, fd2) < 0 ? -1 : 0; }

int _fileno(FILE* stream) { return stream == nullptr ? -1 : fileno(stream); }

FILE* _fsopen(const char* path, const char* mode, int) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string target = resolvePath(path);
  if (target.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  if (strcasecmp(path, "CONOUT$") == 0) return std::fopen(target.c_str(), mode);
  return openRegularFile(target, mode);
}

FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int share_flag) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // The text mode flags ("t", "ccs=...") of Windows are not glibc's: keep r/w/a/+/b only.
  std::string narrow_mode;
  for (const wchar_t* m = mode; *m != 0 && *m != L','; ++m) {
    if (std::wcschr(L"rwa+b", *m) != nullptr) narrow_mode.push_back(static_cast<char>(*m));
  }
  return _fsopen(win32_standin::wideToUtf8Lossy(path).c_str(), narrow_mode.c_str(), share_flag);
}
