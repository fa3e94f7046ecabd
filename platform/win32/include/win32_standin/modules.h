// Libraries that stand-ins provide under their Windows names ("libEGL.dll", ...). LoadLibraryW
// of such a name returns a module whose GetProcAddress answers through the stand-in's resolver.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace win32_standin {

using ModuleResolver = std::function<FARPROC(const char* proc_name)>;

// Registers (or replaces) the module opened by LoadLibraryW(name). Names compare without
// regard to ASCII letter case, as Windows file names do. The resolver must stay callable
// until exit; it may return null for a name the module does not have.
void RegisterModule(const std::wstring& name, ModuleResolver resolver);

}  // namespace win32_standin
