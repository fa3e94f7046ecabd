// The registration functions of the fifteen plugin libraries the host imports, in the order
// the host registers them. Each takes the engine's registrar for the plugin's name. All only
// record the call, but the multi-window and real-time ones, which also register their
// stand-ins' plugins on the registrar (their channels are below).
#pragma once

#if __has_include(<flutter_plugin_registrar.h>)
#include <flutter_plugin_registrar.h>
#else
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
#endif

#include <string>
#include <vector>

extern "C" {

void AudioplayersWindowsPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void ConnectivityPlusWindowsPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void DesktopMultiWindowPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void FileSelectorWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void FlutterInappwebviewWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
void GeolocatorWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void MsvcredistPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void PermissionHandlerWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
void ScreenRetrieverPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void Sqlite3FlutterLibsPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void SystemTrayPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void UrlLauncherWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void WindowManagerPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void WindowSizePluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
void ZegoExpressEnginePluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

}  // extern "C"

namespace imported_plugins_standin {

// One call of a registration function: the plugin's name and the registrar it was given.
struct Registration {
  std::string plugin;
  FlutterDesktopPluginRegistrarRef registrar;
};

// The method channels of the two stand-in plugins (their methods: src/standin_plugins.cpp).
inline constexpr const char* kMultiWindowChannel = "mixin.one/flutter_multi_window";
inline constexpr const char* kRealtimeChannel = "plugins.zego.im/zego_express_engine";

// The calls so far, in order; tests clear it between runs.
std::vector<Registration> RegistrationLog();
void ClearRegistrationLog();

}  // namespace imported_plugins_standin
