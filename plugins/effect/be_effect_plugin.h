// The beauty-effect plugin: its channels and the method dispatch. Its event channel sends nothing.
#pragma once

#include "common/channel_plugin.h"
#include "common/plugin_method_handler.h"

#include <flutter_plugin_registrar.h>

#include <string>

// The process-wide object whose member functions answer the effect methods.
class BEEffectMethodHandler : public PluginMethodHandler {
 public:
  static BEEffectMethodHandler& getInstance();

  // The executable's folder, found on the first getInstance.
  const std::string& rootPath() const { return rootPath_; }

  void getAppRootPath(flutter::EncodableMap& arguments, MethodResultRef result);
  void initEffect(flutter::EncodableMap& arguments, MethodResultRef result);
  void updateSize(flutter::EncodableMap& arguments, MethodResultRef result);
  void updateNodes(flutter::EncodableMap& arguments, MethodResultRef result);
  void updateNodeIntensity(flutter::EncodableMap& arguments, MethodResultRef result);
  void setFilter(flutter::EncodableMap& arguments, MethodResultRef result);
  void setFilterIntensity(flutter::EncodableMap& arguments, MethodResultRef result);
  void setSticker(flutter::EncodableMap& arguments, MethodResultRef result);
  void setRenderCacheTexture(flutter::EncodableMap& arguments, MethodResultRef result);

 private:
  BEEffectMethodHandler() = default;

  std::string rootPath_;
};

class BEEffectPlugin : public ChannelPlugin<BEEffectPlugin, BEEffectMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);
  static const MethodMap& methodMap();

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;
};

extern const MethodMap EffectMethodMap;
MethodMap InitEffectMethodMap();

extern "C" void BEEffectPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// At the end of the process's entry: ends the effect worker (after everything that submits to
// it has ended), before the process-wide objects and the GL driver's own exit handlers go.
void StopEffectPluginWorkers();
