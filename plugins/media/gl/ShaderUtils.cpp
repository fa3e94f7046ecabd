/*
 * Compiles GL shaders and links them into programs, returning 0 on any failure after deleting what
 * it made. CreateProgram compiles the vertex shader, then the fragment shader, through
 * CompileShader and then links. It detaches and deletes both shaders after every link attempt,
 * successful or not, since a linked program no longer needs them. Info logs are fetched and
 * dropped rather than reported.
 */
#include "plugins/media/gl/ShaderUtils.h"

#include <iostream>
#include <vector>

namespace {

// The log is read so the driver can drop it, but nothing prints it.
template <typename GetLength, typename GetLog>
void discardInfoLog(GLuint name, GetLength getLength, GetLog getLog) {
    GLint length = 0;
    getLength(name, GL_INFO_LOG_LENGTH, &length);
    // A length of 0 means there is no log, so no buffer is allocated and the log is not read.
    if (length > 0) {
        std::vector<GLchar> log(static_cast<size_t>(length));
        getLog(name, length, nullptr, log.data());
    }
}

// GL can hold several error flags at once, so this loops until none is left, keeping an attach
// error from surfacing at a later glGetError.
void drainErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

GLuint CompileShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    if (shader == 0) {
        // glCreateShader returns 0 on failure, and the flagged error is printed once.
        std::cout << "glGetError: " << glGetError() << std::endl;
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != 0) {
        return shader;
    }
    discardInfoLog(shader, glGetShaderiv, glGetShaderInfoLog);
    glDeleteShader(shader);
    return 0;
}

GLuint CreateProgram(const char* vertexSource, const char* fragmentSource, GLuint& vertexShader,
                     GLuint& fragmentShader) {
    vertexShader = CompileShader(GL_VERTEX_SHADER, vertexSource);
    if (vertexShader == 0) {
        return 0;
    }
    fragmentShader = CompileShader(GL_FRAGMENT_SHADER, fragmentSource);
    if (fragmentShader == 0) {
        // The vertex shader is of no use without its partner.
        glDeleteShader(vertexShader);
        vertexShader = 0;
        return 0;
    }
    const GLuint program = glCreateProgram();
    if (program == 0) {
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        vertexShader = 0;
        fragmentShader = 0;
        return 0;
    }
    glAttachShader(program, vertexShader);
    drainErrors();
    glAttachShader(program, fragmentShader);
    drainErrors();
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);

    // Reached on both link outcomes, so the out-parameters are always 0 once a link was tried.
    glDetachShader(program, vertexShader);
    glDeleteShader(vertexShader);
    glDetachShader(program, fragmentShader);
    glDeleteShader(fragmentShader);
    vertexShader = 0;
    fragmentShader = 0;

    // linked starts at GL_FALSE, so a status query that writes nothing counts as a failed link.
    if (linked != GL_TRUE) {
        discardInfoLog(program, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}
