// Channel names of the host's plugins. The namespace is shared with the Dart side.
#pragma once

#include <string>

inline constexpr char kPluginChannelNamespace[] = "com.tovani.studio";

// "<namespace>/<suffix>"
inline std::string pluginChannelName(const char* suffix) {
  return std::string(kPluginChannelNamespace) + "/" + suffix;
}
