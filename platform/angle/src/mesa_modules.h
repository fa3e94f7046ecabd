#pragma once

namespace angle {

// Registers "libEGL.dll" and "libGLESv2.dll" with the Win32 stand-in's module table; both
// resolve through Mesa's libEGL.so.1 and libGLESv2.so.2, opened on first use.
void registerMesaModules();

}  // namespace angle
