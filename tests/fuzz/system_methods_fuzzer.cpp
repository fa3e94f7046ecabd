// The system-information method channel under arbitrary calls: queries, crash-report user and
// version, and the property pages of any named capture device.
#include "plugin_call_fuzz.h"
#include "plugins/system/tovani_engine_plugin.h"

#include <windows.h>

using namespace plugin_fuzz;

namespace {

PluginCallFuzz& fuzz() {
  static PluginCallFuzz instance(
      "tovani_method_handler",
      {"getVersion", "getCpuMHZ", "getDeviceName", "initHandle", "showProp", "setSentryUser",
       "setSentryAppVersion", "getCpuUsage"},
      [](flutter_standin::Engine& engine) {
        TovaniPluginRegisterWithRegistrar(&engine.registrarFor("TovaniPlugin"));
        CoInitialize(nullptr);  // the platform thread's apartment, as the host makes it
      });
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz().callFrom(data, size);
  return 0;
}
