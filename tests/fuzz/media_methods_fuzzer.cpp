// The media method channel under arbitrary calls, with the effect worker running so the calls
// that reach the GPU (decoded images, slideshows, output sizes, textures) do real work there;
// a size the GPU cannot take must fail cleanly.
#include "plugin_call_fuzz.h"
#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/media/tv_event_handler.h"

using namespace plugin_fuzz;

namespace {

// Built on the first input and kept for the run. The lambda creates the renderer controller and
// event handler singletons before registering the plugins, so those objects outlive the engine at
// exit. The effect plugin is registered on the same engine because `initEffect` is sent to its
// channel.
PluginCallFuzz& fuzz() {
  static PluginCallFuzz instance(
      "media_method_handler",
      {"initHandle", "setVideoLayout", "addImage", "removeImage", "setVideoConfig",
       "createTextureRender", "destroyTextureRender", "addPPT", "removePPT",
       "setVideoAnimationPlayer", "stopVideoAnimationPlayer", "openMerge", "closeMerge",
       "openPreview", "closePreview"},
      [](flutter_standin::Engine& engine) {
        TovaniTextureRendererController::getInstance();
        TvEventHandler::getInstance();
        MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
        BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
      });
  static const bool ready = [] {
    // Adds each file in the images folder to the known texts, so `text()` can pick real paths.
    addKnownFiles(TOVANI_FUZZ_IMAGES);
    EncodableMap init{{EncodableValue("modelDir"), EncodableValue(TOVANI_FUZZ_MODEL_DIR)}};
    // Sent through the driver because `call` only reaches the media channel; this reply is not
    // checked.
    instance.driver().invokeMethod(pluginChannelName("effect_method_handler"), "initEffect",
                                   EncodableValue(init));
    // `initHandle` runs once, with null arguments, before any fuzzed call.
    instance.call("initHandle", EncodableValue());
    return true;
  }();
  (void)ready;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PluginCallFuzz& f = fuzz();
  const PluginCallFuzz::Call made = f.callFrom(data, size);
  // Only a successful call can have made something, so any other reply needs no undo.
  if (made.reply.kind != MethodReply::Kind::kSuccess) return 0;
  // Undo what the call made.
  const EncodableValue* id = argument(made.arguments, "id");
  // An image or slideshow is removed by the same id, but only when that id was an int32; an id of
  // any other kind is left alone.
  if (made.method == "addPPT" || made.method == "addImage") {
    if (id && std::holds_alternative<int32_t>(*id)) {
      EncodableMap undo{{EncodableValue("id"), *id}};
      f.call(made.method == "addPPT" ? "removePPT" : "removeImage", EncodableValue(undo));
    }
  }
  // A non-negative int64 reply is taken as a texture id. A reply of 5 sends `destroyTextureRender`
  // {id: 5}; a reply of -1 or an int32 destroys nothing.
  if (made.method == "createTextureRender" || made.method == "addPPT") {
    if (std::holds_alternative<int64_t>(made.reply.value) && std::get<int64_t>(made.reply.value) >= 0) {
      EncodableMap undo{{EncodableValue("id"), made.reply.value}};
      f.call("destroyTextureRender", EncodableValue(undo));
    }
  }
  // A successful `setVideoAnimationPlayer` is stopped with null arguments.
  if (made.method == "setVideoAnimationPlayer") f.call("stopVideoAnimationPlayer", EncodableValue());
  return 0;
}
