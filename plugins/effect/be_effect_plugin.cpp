/*
 * Exposes the effect engine to Flutter over the "effect_method_handler" channel. A static table
 * maps each method name to a member of the singleton handler. Each handler reads its typed
 * arguments, applies one setting to the shared engine while holding the holder's lock, and
 * replies. initEffect starts the engine once, using a model path under the app root. The event
 * channel never keeps a sink. StopEffectPluginWorkers stops the engine at process exit.
 */
#include "plugins/effect/be_effect_plugin.h"

#include "plugins/effect/effect_handle.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using flutter::EncodableValue;

// Filled once during static initialisation, and every entry is bound to the same singleton
// handler. All calls on the channel therefore share one rootPath_ and one engine.
const MethodMap EffectMethodMap = InitEffectMethodMap();

MethodMap InitEffectMethodMap() {
  auto& handler = BEEffectMethodHandler::getInstance();
  using H = BEEffectMethodHandler;
  MethodMap methods;
  // Each member must take the arguments map and the result. If a name appears twice, emplace keeps
  // the first entry.
  for (auto& [name, method] : std::initializer_list<std::pair<const char*, void (H::*)(flutter::EncodableMap&,
                                                                                        MethodResultRef)>>{
           {"getAppRootPath", &H::getAppRootPath},
           {"initEffect", &H::initEffect},
           {"updateSize", &H::updateSize},
           {"updateNodes", &H::updateNodes},
           {"updateNodeIntensity", &H::updateNodeIntensity},
           {"setFilter", &H::setFilter},
           {"setFilterIntensity", &H::setFilterIntensity},
           {"setSticker", &H::setSticker},
           {"setRenderCacheTexture", &H::setRenderCacheTexture},
       }) {
    methods.emplace(name, bindMethod(handler, method));
  }
  return methods;
}

BEEffectMethodHandler& BEEffectMethodHandler::getInstance() {
  static BEEffectMethodHandler instance;
  // The path is looked up on the first call. If getAppPath returns empty, the lookup is tried
  // again on the next call.
  if (instance.rootPath_.empty()) instance.rootPath_ = getAppPath();
  return instance;
}

namespace {

// Runs one setting on the engine with the holder mutex held.
template <typename Setting>
void withEngine(Setting&& setting) {
  auto& holder = EffectHandleHolder::getInstance();
  // The lock lasts until the setting returns, so settings from different calls never overlap on
  // the engine.
  EffectHandleHolder::SourceLock lock(holder);
  setting(holder.effectHandle());
}

}  // namespace

void BEEffectMethodHandler::getAppRootPath(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  result.Success(EncodableValue(rootPath_));
}

void BEEffectMethodHandler::initEffect(flutter::EncodableMap& arguments, MethodResultRef result) {
  // The engine is checked and started without taking the holder lock. A repeated initEffect,
  // whatever its modelDir, only replies true.
  EffectHandle& engine = EffectHandleHolder::getInstance().effectHandle();
  if (!engine.isInitialized()) {
    // Plain concatenation with no separator inserted, so the root path or modelDir must supply
    // one.
    const std::string modelPath = rootPath_ + argumentAs<std::string>(arguments, "modelDir");
    engine.start(modelPath.c_str());
  }
  result.Success(EncodableValue(true));
}

void BEEffectMethodHandler::updateSize(flutter::EncodableMap& arguments, MethodResultRef result) {
  argumentAs<int32_t>(arguments, "width");
  argumentAs<int32_t>(arguments, "height");
  result.Success(EncodableValue(true));
}

void BEEffectMethodHandler::updateNodes(flutter::EncodableMap& arguments, MethodResultRef result) {
  std::vector<std::string> nodes;
  // A non-string element throws before anything reaches the engine, so the previous node set stays
  // in place.
  for (auto& node : argumentAs<flutter::EncodableList>(arguments, "nodes")) {
    const auto* path = std::get_if<std::string>(&node);
    if (path == nullptr) throw std::bad_variant_access();
    nodes.push_back(*path);
  }
  // The whole list replaces the engine's composer nodes. An empty list passes an empty vector.
  withEngine([&](EffectHandle& engine) { engine.setComposerNodes(nodes, {}); });
  result.Success();
}

void BEEffectMethodHandler::updateNodeIntensity(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& node = argumentAs<std::string>(arguments, "node");
  const std::string& key = argumentAs<std::string>(arguments, "key");
  // The value arrives as a double and is narrowed to float, so precision beyond float is dropped.
  const auto intensity = static_cast<float>(argumentAs<double>(arguments, "intensity"));
  withEngine([&](EffectHandle& engine) { engine.updateComposerNode(node, key, intensity); });
  result.Success();
}

void BEEffectMethodHandler::setFilter(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& node = argumentAs<std::string>(arguments, "node");
  withEngine([&](EffectHandle& engine) { engine.setColorFilter(node); });
  result.Success();
}

void BEEffectMethodHandler::setFilterIntensity(flutter::EncodableMap& arguments, MethodResultRef result) {
  const auto intensity = static_cast<float>(argumentAs<double>(arguments, "intensity"));
  withEngine([&](EffectHandle& engine) { engine.setFilterIntensity(intensity); });
  result.Success();
}

void BEEffectMethodHandler::setSticker(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& node = argumentAs<std::string>(arguments, "node");
  withEngine([&](EffectHandle& engine) { engine.setEffect(node); });
  result.Success();
}

void BEEffectMethodHandler::setRenderCacheTexture(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& path = argumentAs<std::string>(arguments, "path");
  // The given path is always stored under the same fixed name, so each call replaces the texture
  // set by the one before.
  withEngine([&](EffectHandle& engine) { engine.setRenderCacheTexture("BCCustomBackground", path); });
  result.Success();
}

const MethodMap& BEEffectPlugin::methodMap() { return EffectMethodMap; }

void BEEffectPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  // Registers the method channel answered from methodMap and the event channel whose listen and
  // cancel are below.
  registerWith(*registrar, "effect_method_handler", "effect_event_handler");
}

// Nobody is sent effect events: the sink is dropped at once.
std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> BEEffectPlugin::OnListenInternal(
    const flutter::EncodableValue* /*arguments*/,
    std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& /*events*/) {
  std::printf("on listen event\n");
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> BEEffectPlugin::OnCancelInternal(
    const flutter::EncodableValue* /*arguments*/) {
  std::printf("on cancel listen event\n");
  return nullptr;
}

// Reaches the engine through the holder without taking SourceLock.
void StopEffectPluginWorkers() { EffectHandleHolder::getInstance().effectHandle().stop(); }

void BEEffectPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  BEEffectPlugin::RegisterWithRegistrar(registrarFromHandle(registrar));
}
