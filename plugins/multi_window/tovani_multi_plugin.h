// The multi-window plugin: registered once per window, on that window's engine. Every window
// can make and destroy texture renderers on any registered window's texture registrar; one made
// for merge channel 0 shows the composed output. Its event channel sends nothing.
#pragma once

#include "common/channel_plugin.h"

#include <flutter_plugin_registrar.h>

#include <cstdint>
#include <map>

// The process-wide object whose member functions answer the multi-window methods for every
// window's plugin; it is the window table, one registrar per window id.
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
  // The registrar of a window, or null when that window has not registered (or has closed).
  flutter::PluginRegistrarWindows* registrar(int32_t windowId) const;

  // A window's engine is shutting down and its registrar goes next: the renderers made on it
  // are removed while it still works, and the window's entry goes unless a newer registrar of
  // that id has replaced it. Nothing uses the registrar afterwards.
  void onWindowClosed(int32_t windowId, flutter::PluginRegistrarWindows* registrar);

  // "id" int32 merge channel (negative: none), "width", "height", "window_id" int32: the new
  // texture's id (int64). An unregistered window id fails like a missing argument.
  void createTextureRender(flutter::EncodableMap& arguments, MethodResultRef result);
  // "id" int64 texture id, "window_id" int32: always succeeds.
  void destroyTextureRender(flutter::EncodableMap& arguments, MethodResultRef result);

 private:
  TovaniMultiMethodHandler() = default;

  std::map<int32_t, flutter::PluginRegistrarWindows*> registrars_;  // not owned
};

class TovaniMultiPlugin : public ChannelPlugin<TovaniMultiPlugin, TovaniMultiMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar, int32_t windowId);
  static const MethodMap& methodMap();

  TovaniMultiPlugin(int32_t windowId, flutter::PluginRegistrarWindows* registrar)
      : windowId_(windowId), registrar_(registrar) {}
  // Runs first in the window's engine shutdown, while its registrar still works.
  ~TovaniMultiPlugin() override;

 private:
  const int32_t windowId_;
  flutter::PluginRegistrarWindows* const registrar_;  // not owned
};

extern const MethodMap MultiMethodMap;
MethodMap InitMultiMethodMap();

extern "C" void TovaniMultiPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                                                       int32_t windowId);
