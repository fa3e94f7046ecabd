#pragma once

#include "plugins/media/gl/GLApi.h"

// Compiles one shader; returns its name, or 0 when it cannot be made or does not compile.
GLuint CompileShader(GLenum type, const char* source);

// Compiles and links a program from a vertex and a fragment source. Returns the program,
// or 0 on failure. The two shader names are handed out while they exist and are 0 once
// the program has been linked.
GLuint CreateProgram(const char* vertexSource, const char* fragmentSource, GLuint& vertexShader,
                     GLuint& fragmentShader);
