// The PAG method channel under arbitrary calls: "play" with real and damaged files, any size and
// any replacement lists, then "stop" of the same id, so every render worker started is joined.
#include "plugin_call_fuzz.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/media/tv_event_handler.h"
#include "plugins/pag/pag_engine_plugin.h"
#include "plugins/pag/pag_event_handler.h"

using namespace plugin_fuzz;

namespace {

PluginCallFuzz& fuzz() {
  static PluginCallFuzz instance("pag_method_handler", {"play", "stop"},
                                 [](flutter_standin::Engine& engine) {
                                   TovaniTextureRendererController::getInstance();
                                   TvEventHandler::getInstance();
                                   PAGEventHandler::getInstance();
                                   MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
                                   PAGPluginRegisterWithRegistrar(&engine.registrarFor("PAGPlugin"));
                                 });
  static const bool ready = [] {
    addKnownFiles(TOVANI_FUZZ_PAG_FILES);
    addKnownFiles(TOVANI_FUZZ_IMAGES);
    return true;
  }();
  (void)ready;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PluginCallFuzz& f = fuzz();
  const PluginCallFuzz::Call made = f.callFrom(data, size);
  if (made.method == "play" && made.reply.kind == MethodReply::Kind::kSuccess) {
    EncodableMap undo{{EncodableValue("id"), *argument(made.arguments, "id")}};
    f.call("stop", EncodableValue(undo));
  }
  return 0;
}
