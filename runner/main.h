// The process entry of the host.
#pragma once

#include <windows.h>

// Runs the host from start-up to shutdown and returns the exit code: 1 when another instance
// runs or the main window cannot be made, 0 after the message loop ends.
int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE prev, wchar_t* command_line, int show_command);

// The title of the main window; with its class it identifies a running instance.
inline constexpr wchar_t kMainWindowTitle[] = L"TovaniStudio";
