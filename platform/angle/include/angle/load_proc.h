// The resolver shape of the entry-point loaders: a name in, the entry point's address out (null
// when the library does not have it).
#pragma once

namespace angle {

using GenericProc = void (*)();
using LoadProc = GenericProc (*)(const char* name);

}  // namespace angle
