// Process facts that tests of the stand-in's callers set.
#pragma once

#include <string>

namespace win32_standin {

// Replaces the text GetCommandLineW returns (by default built from the process's arguments).
void SetCommandLine(const std::wstring& command_line);

// Whether the process counts as elevated (opening registry keys with more than read access).
// By default: running as root.
void SetProcessElevated(bool elevated);

// The folder in place of "/" where the processor clock is read ("<root>/proc/cpuinfo", then
// "<root>/sys/devices/system/cpu/cpu<n>/cpufreq/cpuinfo_max_freq"); empty: the machine's own.
void SetProcessorClockRoot(const std::string& root);

// Whether the calling thread has a COM apartment (CoInitialize(Ex) not yet undone).
bool IsComInitialized();

}  // namespace win32_standin
