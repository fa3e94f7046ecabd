// The stand-in plugins that the multi-window and real-time registration functions register.
#pragma once

#include <imported_plugins/imported_plugins.h>

namespace imported_plugins_standin {

void registerMultiWindowStandin(FlutterDesktopPluginRegistrarRef registrar);
void registerRealtimeStandin(FlutterDesktopPluginRegistrarRef registrar);

}  // namespace imported_plugins_standin
