// The multi-window plugin's hook for the host: told about every secondary window it opens.
#pragma once

#include <cstdint>

extern "C" {

// flutter_view_controller: the new window's flutter::FlutterViewController; window_id: the
// plugin's id of that window.
typedef void (*WindowCreatedCallback)(void* flutter_view_controller, int64_t window_id);

// Replaces the callback; null removes it. UI thread.
void DesktopMultiWindowSetWindowCreatedCallback(WindowCreatedCallback callback);

}  // extern "C"
