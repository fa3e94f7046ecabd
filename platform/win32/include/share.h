// The C run-time's shared opening of files. Linux does not lock files against other
// processes, so every sharing mode behaves as _SH_DENYNO; '\' in paths is a separator.
#pragma once

#include <cstdio>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

FILE* _fsopen(const char* path, const char* mode, int share_flag);
FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int share_flag);
