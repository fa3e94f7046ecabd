// The system-information plugin: platform name, processor clock and load, computer name, the
// crash-report user and version tag, and the property pages of a named video capture device.
// Its event channel sends nothing.
#pragma once

#include "common/channel_plugin.h"
#include "common/plugin_method_handler.h"

#include <flutter_plugin_registrar.h>

// The process-wide object whose member functions answer the system-information methods, all on
// the platform thread.
class TovaniEngineMethodHandler : public PluginMethodHandler {
 public:
  static TovaniEngineMethodHandler& getInstance();

  // "windows".
  void getVersion(flutter::EncodableMap& arguments, MethodResultRef result);
  // The registry's clock of the first processor in MHz as int64; int32 2200 when it cannot be
  // read.
  void getCpuMHZ(flutter::EncodableMap& arguments, MethodResultRef result);
  // The computer name as UTF-8, "" when unavailable; also printed.
  void getDeviceName(flutter::EncodableMap& arguments, MethodResultRef result);
  void initHandle(flutter::EncodableMap& arguments, MethodResultRef result);
  // "name", "path" strings: opens the property frame of the matching video capture device, when
  // there is one; returns when the frame is closed. Always int32 0.
  void showProp(flutter::EncodableMap& arguments, MethodResultRef result);
  // "id", "nickname" strings: the crash reporter's user, when both are non-empty.
  void setSentryUser(flutter::EncodableMap& arguments, MethodResultRef result);
  // "version" string: the crash reporter's "Version" tag, when non-empty.
  void setSentryAppVersion(flutter::EncodableMap& arguments, MethodResultRef result);
  // The total processor time in percent since the previous call (the first call: over a very
  // short interval).
  void getCpuUsage(flutter::EncodableMap& arguments, MethodResultRef result);

 private:
  TovaniEngineMethodHandler() = default;
};

class TovaniEnginePlugin : public ChannelPlugin<TovaniEnginePlugin, TovaniEngineMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);
  static const MethodMap& methodMap();

  ~TovaniEnginePlugin() override;
};

extern const MethodMap EngineMethodMap;
MethodMap InitEngineMethodMap();

extern "C" void TovaniPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
