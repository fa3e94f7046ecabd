// The C run-time's descriptor calls.
#pragma once

#include <cstdio>

int _dup2(int fd1, int fd2);
int _fileno(FILE* stream);
