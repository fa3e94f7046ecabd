// The frame every plugin of the host is built on: a plugin object owning one method channel and
// one event channel, method calls dispatched through the plugin's static method map to its
// process-wide method-handler object, and the plugin itself as its event channel's stream handler.
#pragma once

#include "common/channel_names.h"
#include "common/method_map_entry.h"

#include <flutter/encodable_value.h>
#include <flutter/event_channel.h>
#include <flutter/event_stream_handler.h>
#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_plugin_registrar.h>

#include <memory>
#include <utility>

// The client wrapper's registrar for an embedder registrar handle.
inline flutter::PluginRegistrarWindows* registrarFromHandle(FlutterDesktopPluginRegistrarRef handle) {
  return flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
      handle);
}

// Derived provides `static const MethodMap& methodMap()`; Handler provides `getInstance()`,
// `isEngineCreated()`, `onPluginRegistered()` and, unless Derived records the registrar itself,
// `setRegistrar()`.
template <typename Derived, typename Handler>
class ChannelPlugin : public flutter::Plugin,
                      public flutter::StreamHandler<flutter::EncodableValue> {
 public:
  ~ChannelPlugin() override = default;

  void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
    dispatchMethodCall(Derived::methodMap(), Handler::getInstance(), call, std::move(result));
  }

 protected:
  // Registration: the handler object records the registrar, then the rest of it.
  static void registerWith(flutter::PluginRegistrarWindows& registrar, const char* methodSuffix,
                           const char* eventSuffix) {
    Handler::getInstance().setRegistrar(&registrar);
    completeRegistration(registrar, methodSuffix, eventSuffix);
  }

  // The steps after the registrar is recorded: the plugin and its channels are made, the
  // handler's registration hook runs, and the registrar is given an empty plugin pointer, so it
  // owns nothing of the plugin.
  // Any further arguments go to the plugin's constructor.
  template <typename... PluginArgs>
  static void completeRegistration(flutter::PluginRegistrarWindows& registrar,
                                   const char* methodSuffix, const char* eventSuffix,
                                   PluginArgs&&... pluginArgs) {
    installChannels(registrar, methodSuffix, eventSuffix, std::forward<PluginArgs>(pluginArgs)...);
    Handler::getInstance().onPluginRegistered();
    registrar.AddPlugin(nullptr);
  }

  // Makes a plugin, its two channels on the registrar's messenger (named with the channel
  // namespace), routes method calls to it through a plain pointer and hands it to its event
  // channel as stream handler: from then on the event channel's registration owns the plugin.
  template <typename... PluginArgs>
  static void installChannels(flutter::PluginRegistrarWindows& registrar, const char* methodSuffix,
                              const char* eventSuffix, PluginArgs&&... pluginArgs) {
    auto plugin = std::make_unique<Derived>(std::forward<PluginArgs>(pluginArgs)...);
    const auto& codec = flutter::StandardMethodCodec::GetInstance();
    plugin->methodChannel_ = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
        registrar.messenger(), pluginChannelName(methodSuffix), &codec);
    plugin->eventChannel_ = std::make_unique<flutter::EventChannel<flutter::EncodableValue>>(
        registrar.messenger(), pluginChannelName(eventSuffix), &codec);

    Derived* target = plugin.get();
    plugin->methodChannel_->SetMethodCallHandler(
        [target](const flutter::MethodCall<flutter::EncodableValue>& call,
                 std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
          target->HandleMethodCall(call, std::move(result));
        });
    auto* eventChannel = plugin->eventChannel_.get();
    eventChannel->SetStreamHandler(std::move(plugin));
  }

  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* /*arguments*/,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& /*events*/) override {
    return nullptr;
  }

  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* /*arguments*/) override {
    return nullptr;
  }

 private:
  // Released after the derived destructor has run: the event channel first, then the method
  // channel. Releasing them does not withdraw their handlers from the messenger.
  std::unique_ptr<flutter::MethodChannel<flutter::EncodableValue>> methodChannel_;
  std::unique_ptr<flutter::EventChannel<flutter::EncodableValue>> eventChannel_;
};
