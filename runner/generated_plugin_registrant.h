// Registers the imported plugin libraries on an engine.
#pragma once

#include <flutter/plugin_registry.h>

void RegisterPlugins(flutter::PluginRegistry* registry);
