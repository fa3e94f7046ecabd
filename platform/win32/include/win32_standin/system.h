// Process facts that tests of the stand-in's callers set.
#pragma once

#include <optional>
#include <string>

namespace win32_standin {

// Replaces the text GetCommandLineW returns (by default built from the process's arguments).
void SetCommandLine(const std::wstring& command_line);

// Whether the process counts as elevated (opening registry keys with more than read access).
// By default, and again after std::nullopt: running as root.
void SetProcessElevated(std::optional<bool> elevated);

// The folder in place of "/" where the processor clock ("<root>/proc/cpuinfo", then
// "<root>/sys/devices/system/cpu/cpu<n>/cpufreq/cpuinfo_max_freq") and the processor time
// ("<root>/proc/stat") are read; empty: the machine's own.
void SetMachineRoot(const std::string& root);

// Whether the calling thread has a COM apartment (CoInitialize(Ex) not yet undone).
bool IsComInitialized();

}  // namespace win32_standin
