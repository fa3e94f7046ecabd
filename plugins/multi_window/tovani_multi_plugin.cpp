/*
 * Implements the multi-window window table and its two texture methods. Registration first stores
 * the window's registrar under its id, then builds the plugin, whose constructor makes itself the
 * registrar's current plugin. When the current plugin is destroyed, the renderers on that
 * registrar and its window entries are removed. createTextureRender resolves the window id to a
 * registrar, asks the renderer controller for a texture on it and, for a channel of zero or more,
 * passes the texture id to the merge manager. destroyTextureRender reaches the controller only for
 * a registered window.
 */
#include "plugins/multi_window/tovani_multi_plugin.h"

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"

#include <cstdio>
#include <iterator>
#include <variant>

using flutter::EncodableValue;

// Built during static initialisation; InitMultiMethodMap calls getInstance, so the handler exists
// before any entry binds to it.
const MethodMap MultiMethodMap = InitMultiMethodMap();

MethodMap InitMultiMethodMap() {
  auto& handler = TovaniMultiMethodHandler::getInstance();
  using H = TovaniMultiMethodHandler;
  MethodMap methods;
  // Both names bind member functions of the one handler object, which every window's plugin
  // shares.
  methods.emplace("createTextureRender", bindMethod(handler, &H::createTextureRender));
  methods.emplace("destroyTextureRender", bindMethod(handler, &H::destroyTextureRender));
  return methods;
}

TovaniMultiMethodHandler& TovaniMultiMethodHandler::getInstance() {
  static TovaniMultiMethodHandler instance;
  return instance;
}

flutter::PluginRegistrarWindows* TovaniMultiMethodHandler::registrar(int32_t windowId) const {
  const auto found = registrars_.find(windowId);
  return found == registrars_.end() ? nullptr : found->second;
}

std::vector<int32_t> TovaniMultiMethodHandler::windowIds() const {
  std::vector<int32_t> ids;
  for (const auto& entry : registrars_) ids.push_back(entry.first);
  return ids;
}

void TovaniMultiMethodHandler::onPluginMade(const flutter::PluginRegistrarWindows* registrar,
                                            const TovaniMultiPlugin* plugin) {
  currentPlugins_[registrar] = plugin;
}

void TovaniMultiMethodHandler::onPluginGone(flutter::PluginRegistrarWindows* registrar,
                                            const TovaniMultiPlugin* plugin) {
  const auto current = currentPlugins_.find(registrar);
  // A null registrar, a registrar with no current plugin, or a plugin that has been replaced
  // returns here, leaving renderers and the window table untouched.
  if (registrar == nullptr || current == currentPlugins_.end() || current->second != plugin) return;
  currentPlugins_.erase(current);
  // Renderers are removed first, while the registrar's texture registrar can still be reached.
  TovaniTextureRendererController::getInstance()->destroyTextureRenderers(
      registrar->texture_registrar());
  // erase returns the next iterator, so every id naming this registrar goes, even when several ids
  // share it. An id re-registered with another registrar does not match and stays.
  for (auto entry = registrars_.begin(); entry != registrars_.end();) {
    entry = entry->second == registrar ? registrars_.erase(entry) : std::next(entry);
  }
}

void TovaniMultiMethodHandler::createTextureRender(flutter::EncodableMap& arguments,
                                                   MethodResultRef result) {
  const int32_t channel = argumentAs<int32_t>(arguments, "id");
  const int32_t width = argumentAs<int32_t>(arguments, "width");
  const int32_t height = argumentAs<int32_t>(arguments, "height");
  const int32_t windowId = argumentAs<int32_t>(arguments, "window_id");
  flutter::PluginRegistrarWindows* const window = registrar(windowId);
  // A window that never registered, or has closed, has no registrar: answered like an argument
  // that is not there.
  if (window == nullptr) throw std::bad_variant_access();

  const int64_t textureId = TovaniTextureRendererController::getInstance()->createTextureRenderer(
      window->texture_registrar(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // Channel -1 makes a plain texture. Channel 3 also gives the new texture id to merge channel 3.
  if (channel >= 0) {
    std::printf("[plugin] textureID: %lld \n", static_cast<long long>(textureId));
    FrameMergeManager::getInstance().setTextureId(channel, textureId);
  }
  result.Success(EncodableValue(textureId));
}

void TovaniMultiMethodHandler::destroyTextureRender(flutter::EncodableMap& arguments,
                                                    MethodResultRef result) {
  const int64_t textureId = argumentAs<int64_t>(arguments, "id");
  const int32_t windowId = argumentAs<int32_t>(arguments, "window_id");
  // An unknown window skips the controller, and the call still answers success.
  if (registrar(windowId) != nullptr) {
    TovaniTextureRendererController::getInstance()->destroyTextureRenderer(textureId);
  }
  result.Success();
}

const MethodMap& TovaniMultiPlugin::methodMap() { return MultiMethodMap; }

void TovaniMultiPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar,
                                              int32_t windowId) {
  // The window entry is written before completeRegistration builds the plugin and its channels.
  TovaniMultiMethodHandler::getInstance().setRegistrar(windowId, registrar);
  completeRegistration(*registrar, "multi_method_handler", "multi_event_handler", registrar);
}

TovaniMultiPlugin::TovaniMultiPlugin(flutter::PluginRegistrarWindows* registrar) : registrar_(registrar) {
  // Made before its channels replace those of an earlier plugin on the registrar, so that one
  // is no longer current when it goes.
  TovaniMultiMethodHandler::getInstance().onPluginMade(registrar, this);
}

TovaniMultiPlugin::~TovaniMultiPlugin() {
  auto& handler = TovaniMultiMethodHandler::getInstance();
  // onPluginUnregistered does nothing in this handler; the teardown happens in onPluginGone, and
  // only for the current plugin.
  handler.onPluginUnregistered();
  handler.onPluginGone(registrar_, this);
}

void TovaniMultiPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                                            int32_t windowId) {
  // The C entry point turns the raw registrar handle into the wrapper and passes the window id
  // through unchanged.
  TovaniMultiPlugin::RegisterWithRegistrar(registrarFromHandle(registrar), windowId);
}
