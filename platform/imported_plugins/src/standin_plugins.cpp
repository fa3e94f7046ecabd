// The two imported plugins that have work here register their stand-ins on the engine, as the
// real plugins register themselves: each one a plugin owned by its registrar, with the method
// channel through which the Dart side drives it.
//
// "mixin.one/flutter_multi_window" (the multi-window plugin):
//   "createWindow" (any arguments): opens a secondary window with the next id (1, 2, ...), which
//     the window-created callback is told about; replies with the id (int64).
//   "close" ({"windowId": int64}): closes that window (its engine shuts down); an unknown id is
//     answered with the error "no_window".
// "plugins.zego.im/zego_express_engine" (the real-time plugin):
//   "startCustomCapture", "stopCustomCapture" ({"channel": int32}): the engine's custom-capture
//     start or stop on that publish channel, run on the engine's own thread while the call
//     waits; replies whether a capture handler took it (bool).
// Both windows and the engine's threads end with the plugin, when the main engine shuts down.
#include "standin_plugins.h"

#include <flutter/encodable_value.h>
#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <multi_window_standin/driver.h>
#include <realtime_standin/driver.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace imported_plugins_standin {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using Call = flutter::MethodCall<EncodableValue>;
using Result = std::unique_ptr<flutter::MethodResult<EncodableValue>>;

// The argument under key, when the arguments are a map holding one of that kind.
template <typename T>
const T* argument(const Call& call, const char* key) {
  const auto* map = call.arguments() ? std::get_if<EncodableMap>(call.arguments()) : nullptr;
  if (map == nullptr) return nullptr;
  const auto found = map->find(EncodableValue(key));
  return found == map->end() ? nullptr : std::get_if<T>(&found->second);
}

// A plugin with one method channel whose calls go to Derived::handle on the UI thread.
template <typename Derived>
class StandinPlugin : public flutter::Plugin {
 public:
  static void registerWith(FlutterDesktopPluginRegistrarRef handle, const char* channelName) {
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(handle);
    auto plugin = std::make_unique<Derived>();
    plugin->channel_ = std::make_unique<flutter::MethodChannel<EncodableValue>>(
        registrar->messenger(), channelName, &flutter::StandardMethodCodec::GetInstance());
    Derived* target = plugin.get();
    plugin->channel_->SetMethodCallHandler(
        [target](const Call& call, Result result) { target->handle(call, std::move(result)); });
    registrar->AddPlugin(std::move(plugin));
  }

  ~StandinPlugin() override {
    if (channel_) channel_->SetMethodCallHandler(nullptr);
  }

 private:
  std::unique_ptr<flutter::MethodChannel<EncodableValue>> channel_;
};

class MultiWindowPlugin : public StandinPlugin<MultiWindowPlugin> {
 public:
  void handle(const Call& call, Result result) {
    if (call.method_name() == "createWindow") {
      const int64_t id = nextId_;
      auto window = multi_window_standin::SecondaryWindow::Open(id);
      if (!window) {
        result->Error("window_not_created", "the secondary window could not be made");
        return;
      }
      ++nextId_;
      windows_[id] = std::move(window);
      result->Success(EncodableValue(id));
    } else if (call.method_name() == "close") {
      const int64_t* id = argument<int64_t>(call, "windowId");
      const auto found = id ? windows_.find(*id) : windows_.end();
      if (found == windows_.end()) {
        result->Error("no_window", "no secondary window of that id");
        return;
      }
      windows_.erase(found);
      result->Success();
    } else {
      result->NotImplemented();
    }
  }

 private:
  int64_t nextId_ = 1;
  std::map<int64_t, std::unique_ptr<multi_window_standin::SecondaryWindow>> windows_;
};

class RealtimePlugin : public StandinPlugin<RealtimePlugin> {
 public:
  void handle(const Call& call, Result result) {
    const bool start = call.method_name() == "startCustomCapture";
    if (!start && call.method_name() != "stopCustomCapture") {
      result->NotImplemented();
      return;
    }
    const int32_t* channel = argument<int32_t>(call, "channel");
    if (channel == nullptr || *channel < ZGFlutterPublishChannel_Main || *channel > ZGFlutterPublishChannel_Fourth) {
      result->Error("bad_argument", "\"channel\" must be a publish channel (int32 0 to 3)");
      return;
    }
    const auto publishChannel = static_cast<ZGFlutterPublishChannel>(*channel);
    const bool taken = start ? engine_.startCapture(publishChannel) : engine_.stopCapture(publishChannel);
    result->Success(EncodableValue(taken));
  }

 private:
  realtime_standin::Driver engine_;
};

}  // namespace

void registerMultiWindowStandin(FlutterDesktopPluginRegistrarRef registrar) {
  MultiWindowPlugin::registerWith(registrar, kMultiWindowChannel);
}

void registerRealtimeStandin(FlutterDesktopPluginRegistrarRef registrar) {
  RealtimePlugin::registerWith(registrar, kRealtimeChannel);
}

}  // namespace imported_plugins_standin
