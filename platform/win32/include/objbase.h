// COM: the apartment and allocator calls are declared with the rest of the subset in
// <windows.h>.
#pragma once

#include <windows.h>
