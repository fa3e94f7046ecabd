// The multi-window method channel under arbitrary calls: textures made on any window id (the
// main window's is 0) and destroyed again.
#include "plugin_call_fuzz.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/media/tv_event_handler.h"
#include "plugins/multi_window/tovani_multi_plugin.h"

using namespace plugin_fuzz;

namespace {

PluginCallFuzz& fuzz() {
  static PluginCallFuzz instance(
      "multi_method_handler", {"createTextureRender", "destroyTextureRender"},
      [](flutter_standin::Engine& engine) {
        TovaniTextureRendererController::getInstance();
        TvEventHandler::getInstance();
        MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
        // The second argument is 0, the main window's id.
        TovaniMultiPluginRegisterWithRegistrar(&engine.registrarFor("TovaniMultiPlugin"), 0);
      });
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PluginCallFuzz& f = fuzz();
  const PluginCallFuzz::Call made = f.callFrom(data, size);
  // Only a successful `createTextureRender` with an int64 reply is undone. `destroyTextureRender`
  // gets that reply as `id` and the `window_id` value of the original call, so the texture is
  // destroyed on the window it was made on.
  if (made.method == "createTextureRender" && made.reply.kind == MethodReply::Kind::kSuccess &&
      std::holds_alternative<int64_t>(made.reply.value)) {
    EncodableMap undo{{EncodableValue("id"), made.reply.value},
                      {EncodableValue("window_id"), *argument(made.arguments, "window_id")}};
    f.call("destroyTextureRender", EncodableValue(undo));
  }
  return 0;
}
