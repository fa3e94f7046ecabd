#include <imported_plugins/imported_plugins.h>

#include "standin_plugins.h"

#include <mutex>

namespace imported_plugins_standin {
namespace {

// The mutex guards calls; every read or write of calls below takes it first.
struct Log {
  std::mutex mutex;
  std::vector<Registration> calls;
};

// A function-local static is built on first use, with thread-safe initialisation, so a
// registration made before other statics are ready still finds a log.
Log& log() {
  static Log l;
  return l;
}

// The name is copied into a std::string, so the caller's pointer need not outlive the call.
void record(const char* plugin, FlutterDesktopPluginRegistrarRef registrar) {
  auto& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.calls.push_back(Registration{plugin, registrar});
}

}  // namespace

// Returns a copy, so the caller can read it while other threads keep recording.
std::vector<Registration> RegistrationLog() {
  auto& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.calls;
}

void ClearRegistrationLog() {
  auto& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.calls.clear();
}

}  // namespace imported_plugins_standin

using imported_plugins_standin::record;

// Registration is recorded; the plugins with work here also register their stand-ins.
#define TOVANI_IMPORTED_PLUGIN(name, function)                      \
  void function(FlutterDesktopPluginRegistrarRef registrar) {       \
    record(name, registrar);                                        \
  }
// Records the call first, then calls the function named by standin in imported_plugins_standin
// with the same registrar.
#define TOVANI_IMPORTED_STANDIN_PLUGIN(name, function, standin)     \
  void function(FlutterDesktopPluginRegistrarRef registrar) {       \
    record(name, registrar);                                        \
    imported_plugins_standin::standin(registrar);                   \
  }

extern "C" {
// Expanding the macros inside extern "C" gives these definitions the C linkage of the header's
// declarations.
TOVANI_IMPORTED_PLUGIN("AudioplayersWindowsPlugin", AudioplayersWindowsPluginRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("ConnectivityPlusWindowsPlugin",
                       ConnectivityPlusWindowsPluginRegisterWithRegistrar)
TOVANI_IMPORTED_STANDIN_PLUGIN("DesktopMultiWindowPlugin", DesktopMultiWindowPluginRegisterWithRegistrar,
                               registerMultiWindowStandin)
TOVANI_IMPORTED_PLUGIN("FileSelectorWindows", FileSelectorWindowsRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("FlutterInappwebviewWindowsPluginCApi",
                       FlutterInappwebviewWindowsPluginCApiRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("GeolocatorWindows", GeolocatorWindowsRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("MsvcredistPluginCApi", MsvcredistPluginCApiRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("PermissionHandlerWindowsPlugin",
                       PermissionHandlerWindowsPluginRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("ScreenRetrieverPlugin", ScreenRetrieverPluginRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("Sqlite3FlutterLibsPlugin", Sqlite3FlutterLibsPluginRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("SystemTrayPlugin", SystemTrayPluginRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("UrlLauncherWindows", UrlLauncherWindowsRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("WindowManagerPlugin", WindowManagerPluginRegisterWithRegistrar)
TOVANI_IMPORTED_PLUGIN("WindowSizePlugin", WindowSizePluginRegisterWithRegistrar)
TOVANI_IMPORTED_STANDIN_PLUGIN("ZegoExpressEnginePlugin", ZegoExpressEnginePluginRegisterWithRegistrar,
                               registerRealtimeStandin)
}
