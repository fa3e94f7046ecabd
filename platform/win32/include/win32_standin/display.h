// The stand-in's monitor: what the platform's display settings would say.
#pragma once

#include <windows.h>

namespace win32_standin {

// The DPI of a monitor (the stand-in has one). Default 96; tests set others.
UINT GetMonitorDpi(HMONITOR monitor);
void SetMonitorDpi(UINT dpi);

// True once EnableNonClientDpiScaling (from "User32.dll") was called for the window.
bool HasNonClientDpiScaling(HWND hwnd);

}  // namespace win32_standin
