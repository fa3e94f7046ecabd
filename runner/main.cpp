#include "runner/main.h"

#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/pag/pag_engine_plugin.h"
#include "runner/crash_reporting.h"
#include "runner/flutter_window.h"
#include "runner/utils.h"

#include <flutter/dart_project.h>
#include <objbase.h>
#include <sentry.h>

#include <string>
#include <utility>
#include <vector>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Before the single-instance test: a second start reports its crashes too.
  InitCrashReporting();

  // Only one instance runs: a later start brings the running one's main window forward.
  if (HWND existing = FindWindowW(kWindowClassName, kMainWindowTitle)) {
    ShowWindow(existing, SW_SHOWNORMAL);
    SetForegroundWindow(existing);
    return 1;
  }

  // The parent's console when there is one; under a debugger without one, a new console.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) CreateAndAttachConsole();

  // For plugins that use COM on the UI thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::DartProject project(L"data");
  std::vector<std::string> command_line_arguments = GetCommandLineArguments();
  project.set_dart_entrypoint_arguments(std::move(command_line_arguments));

  // Created hidden: the Dart side shows the window when it is ready.
  FlutterWindow window(project);
  if (!window.Create(kMainWindowTitle, Win32Window::Point{0, 0}, Win32Window::Size{1280, 720})) {
    return 1;
  }
  window.SetQuitOnClose(true);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // The plugins' workers end here, while everything they reach still lives: after the entry
  // returns, the process-wide objects go, and with them the exit handlers of the libraries the
  // workers use (the GL driver and its compiler register some only while they run). The PAG
  // render threads and the media workers go first, then the effect worker they submit to.
  StopPAGPluginWorkers();
  StopMediaPluginWorkers();
  StopEffectPluginWorkers();

  CoUninitialize();
  sentry_close();
  return 0;
}
