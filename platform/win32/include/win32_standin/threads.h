// The stand-in's own threads: the window registry's listener and the threads CreateThread makes.
#pragma once

#include <cstddef>

namespace win32_standin {

// How many of the stand-in's own threads have started and not yet been joined. The stand-in
// joins each of them at exit (a CreateThread thread whose routine has returned; one still in its
// routine is left running, as Windows leaves it), so from the last exit handlers on this is the
// number of threads the stand-in leaves behind. The exit test reads it.
size_t ThreadsNotJoined();

}  // namespace win32_standin
