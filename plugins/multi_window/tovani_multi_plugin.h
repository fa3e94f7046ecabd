// The multi-window plugin: registered once per window, on that window's engine. Its event
// channel sends nothing.
#pragma once

#include "common/channel_plugin.h"

#include <flutter_plugin_registrar.h>

#include <cstdint>
#include <map>

// The process-wide object whose member functions answer the multi-window methods for every
// window's plugin; it keeps one registrar per window id.
class TovaniMultiMethodHandler {
 public:
  static TovaniMultiMethodHandler& getInstance();

  bool isEngineCreated() const { return true; }
  void onPluginRegistered() {}
  void onPluginUnregistered() {}

  // Inserts the registrar under the window id, or replaces an earlier one of that id.
  void setRegistrar(int32_t windowId, flutter::PluginRegistrarWindows* registrar) {
    registrars_[windowId] = registrar;
  }
  // The registrar of a window, or null when that window has not registered.
  flutter::PluginRegistrarWindows* registrar(int32_t windowId) const;

 private:
  TovaniMultiMethodHandler() = default;

  std::map<int32_t, flutter::PluginRegistrarWindows*> registrars_;  // not owned
};

class TovaniMultiPlugin : public ChannelPlugin<TovaniMultiPlugin, TovaniMultiMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar, int32_t windowId);
  static const MethodMap& methodMap();

  ~TovaniMultiPlugin() override;
};

extern const MethodMap MultiMethodMap;
MethodMap InitMultiMethodMap();

extern "C" void TovaniMultiPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                                                       int32_t windowId);
