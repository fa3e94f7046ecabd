// The multi-window plugin: registered once per window, on that window's engine. Every window
// can make and destroy texture renderers on any registered window's texture registrar; one made
// for merge channel 0 shows the composed output. Its event channel sends nothing.
#pragma once

#include "common/channel_plugin.h"

#include <flutter_plugin_registrar.h>

#include <cstdint>
#include <map>
#include <vector>

class TovaniMultiPlugin;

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

  // The window table's ids, in order.
  std::vector<int32_t> windowIds() const;

  // A plugin was made on the registrar: it is the registrar's current plugin from now on, and
  // the one it replaces (a second registration on the same messenger, under the same window id
  // or another) goes without closing anything.
  void onPluginMade(const flutter::PluginRegistrarWindows* registrar, const TovaniMultiPlugin* plugin);
  // A plugin goes. When it is its registrar's current plugin, the registrar's engine is
  // shutting down and the registrar goes next: the renderers made on it are removed while it
  // still works, and every window entry that names it goes (an entry that a newer registrar of
  // that id has replaced stays). Nothing uses the registrar afterwards. A replaced plugin
  // changes nothing.
  void onPluginGone(flutter::PluginRegistrarWindows* registrar, const TovaniMultiPlugin* plugin);

  // "id" int32 merge channel (negative: none), "width", "height", "window_id" int32: the new
  // texture's id (int64). An unregistered window id fails like a missing argument.
  void createTextureRender(flutter::EncodableMap& arguments, MethodResultRef result);
  // "id" int64 texture id, "window_id" int32: always succeeds.
  void destroyTextureRender(flutter::EncodableMap& arguments, MethodResultRef result);

 private:
  TovaniMultiMethodHandler() = default;

  std::map<int32_t, flutter::PluginRegistrarWindows*> registrars_;  // not owned
  // The plugin that each registrar's channels reach now.
  std::map<const flutter::PluginRegistrarWindows*, const TovaniMultiPlugin*> currentPlugins_;
};

class TovaniMultiPlugin : public ChannelPlugin<TovaniMultiPlugin, TovaniMultiMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar, int32_t windowId);
  static const MethodMap& methodMap();

  explicit TovaniMultiPlugin(flutter::PluginRegistrarWindows* registrar);
  // Runs when a later registration on the same registrar replaces the plugin, or first in the
  // window's engine shutdown, while its registrar still works.
  ~TovaniMultiPlugin() override;

 private:
  flutter::PluginRegistrarWindows* const registrar_;  // not owned
};

extern const MethodMap MultiMethodMap;
MethodMap InitMultiMethodMap();

extern "C" void TovaniMultiPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                                                       int32_t windowId);
