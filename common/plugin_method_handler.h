// What every plugin's process-wide method-handler object has: the registrar it learned at
// registration and the hooks the plugin frame calls.
#pragma once

#include <flutter/plugin_registrar_windows.h>

class PluginMethodHandler {
 public:
  // Every plugin reports its engine ready.
  bool isEngineCreated() const { return true; }
  void onPluginRegistered() {}
  void onPluginUnregistered() {}

  void setRegistrar(flutter::PluginRegistrarWindows* registrar) { registrar_ = registrar; }
  flutter::PluginRegistrarWindows* registrar() const { return registrar_; }

 protected:
  PluginMethodHandler() = default;
  ~PluginMethodHandler() = default;

 private:
  flutter::PluginRegistrarWindows* registrar_ = nullptr;  // not owned; empty until registration
};
