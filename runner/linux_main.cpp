// The Linux entry: runs wWinMain as Windows would, and turns SIGINT and SIGTERM into closing
// the main window, so the process ends through WM_DESTROY and WM_QUIT like a closed window.
#include "plugins/media/gl/GLRenderLooper.h"
#include "plugins/media/gl/TexBufferSync.h"
#include "runner/main.h"
#include "runner/win32_window.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

// Start-up initialisers of the process: the asynchronous read-back's looper (its thread waits for
// work from here on) and its texture exchange.
[[maybe_unused]] GLRenderLooper* const g_render_looper = InitGLRenderLooper();
[[maybe_unused]] TexBufferSync* const g_tex_buffer_sync = InitTexBufferSync();

// The write end of the pipe that carries caught signals to the watcher thread: a signal
// handler may do little more than write(2).
int g_signal_pipe = -1;

void OnShutdownSignal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t written = write(g_signal_pipe, &byte, 1);
  errno = saved_errno;
}

// Catches SIGINT and SIGTERM for the lifetime of the object. Each one closes this process's
// main window; without one (start-up not done yet, or shutting down already) the signal takes
// its default course and ends the process.
class ShutdownSignals {
 public:
  ShutdownSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    g_signal_pipe = fds[1];
    watcher_ = std::thread([this] { Watch(); });
    struct sigaction action {};
    action.sa_handler = OnShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : kSignals) sigaction(signal_number, &action, nullptr);
  }

  ~ShutdownSignals() {
    if (!watcher_.joinable()) return;
    for (int signal_number : kSignals) signal(signal_number, SIG_DFL);
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t written = write(g_signal_pipe, &stop, 1);
    watcher_.join();
    close(g_signal_pipe);
    close(read_end_);
    g_signal_pipe = -1;
  }

  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};

  void Watch() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = read(read_end_, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == 0) return;
      // PostMessageW reaches windows of this process only, so another instance's main
      // window is never closed from here.
      HWND main_window = FindWindowW(kWindowClassName, kMainWindowTitle);
      if (main_window == nullptr || !PostMessageW(main_window, WM_CLOSE, 0, 0)) {
        signal(byte, SIG_DFL);
        raise(byte);
      }
    }
  }

  int read_end_ = -1;
  std::thread watcher_;
};

}  // namespace

int main() {
  ShutdownSignals signals;
  return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWDEFAULT);
}
