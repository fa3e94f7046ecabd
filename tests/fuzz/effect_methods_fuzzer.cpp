// The beauty-effect method channel under arbitrary calls. The first "initEffect" that names the
// sample model folder starts the effect worker, so the settings after it reach the engine on the
// GPU; model folders, packages and sizes that do not work must fail cleanly.
#include "plugin_call_fuzz.h"
#include "plugins/effect/be_effect_plugin.h"

using namespace plugin_fuzz;

namespace {

PluginCallFuzz& fuzz() {
  static PluginCallFuzz instance(
      "effect_method_handler",
      {"getAppRootPath", "initEffect", "updateSize", "updateNodes", "updateNodeIntensity",
       "setFilter", "setFilterIntensity", "setSticker", "setRenderCacheTexture"},
      [](flutter_standin::Engine& engine) {
        BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
      });
  static const bool ready = [] {
    knownTexts().push_back(TOVANI_FUZZ_MODEL_DIR);
    addKnownFiles(TOVANI_FUZZ_IMAGES);
    EncodableMap init{{EncodableValue("modelDir"), EncodableValue(TOVANI_FUZZ_MODEL_DIR)}};
    instance.call("initEffect", EncodableValue(init));
    return true;
  }();
  (void)ready;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz().callFrom(data, size);
  return 0;
}
