// The embedding's messenger handle.
#pragma once

#include <flutter_export.h>

#ifdef __cplusplus
extern "C" {
#endif

// One engine's channel of platform messages.
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;

#ifdef __cplusplus
}
#endif
