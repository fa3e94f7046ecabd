// The Windows flavour of the plugin registrar.
#pragma once

#include <flutter/plugin_registrar.h>
#include <flutter_windows.h>

namespace flutter {

class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar)
      : PluginRegistrar(core_registrar) {}
};

}  // namespace flutter
