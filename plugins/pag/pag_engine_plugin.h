// The PAG animation plugin: its channels, the method dispatch and the animation-end events.
#pragma once

#include "common/channel_plugin.h"
#include "plugins/pag/pag_method_handler.h"

#include <flutter_plugin_registrar.h>

class PAGEnginePlugin : public ChannelPlugin<PAGEnginePlugin, PAGMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);
  static const MethodMap& methodMap();

  ~PAGEnginePlugin() override;

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;
};

extern const MethodMap PAGMethodMap;
MethodMap InitPAGMethodMap();

extern "C" void PAGPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// At the end of the process's entry: stops and joins the render thread of every player.
void StopPAGPluginWorkers();
