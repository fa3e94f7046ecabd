/*
 * Exercises CompileShader and CreateProgram on a GL test context. A parameterised suite feeds
 * vertex and fragment source pairs to CreateProgram and checks three things: only the valid pair
 * yields a program, no shader object outlives the call, and on success both shader names come back
 * as 0. Two fixed tests check that CompileShader returns 0 on a failed compile, and that it prints
 * the glGetError line when no shader object can be created.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/media/gl/ShaderUtils.h"
#include "tests/support/gl_test_context.h"

namespace {

const char* const kVertex = R"(#version 300 es
layout(location = 0) in vec4 a_position;
out vec2 v_texCoord;
void main() { gl_Position = a_position; v_texCoord = a_position.xy; }
)";

const char* const kFragment = R"(#version 300 es
precision mediump float;
in vec2 v_texCoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(v_texCoord, 0.0, 1.0); }
)";

// Compiles on its own but reads a varying that the vertex shader does not write.
const char* const kFragmentUnlinkable = R"(#version 300 es
precision mediump float;
in vec3 v_missing;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(v_missing, 1.0); }
)";

const char* const kBroken = "#version 300 es\nvoid main() { this is not glsl }\n";
// An empty source is expected to build nothing: the EmptyFragment case below wants a 0 program.
const char* const kEmpty = "";

struct ProgramCase {
    const char* name;
    const char* vertex;
    const char* fragment;
    bool builds;
};

class CreateProgramTest : public gltest::GLTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(CreateProgramTest, BuildsOnlyValidPairsAndHandsBackNoShaders) {
    const ProgramCase& c = GetParam();
    // Both start nonzero, so the checks below see whatever CreateProgram writes back; a name still
    // at 99 passes only if glIsShader reports no such shader.
    GLuint vertexShader = 99;
    GLuint fragmentShader = 99;
    const GLuint program = CreateProgram(c.vertex, c.fragment, vertexShader, fragmentShader);
    // A program name is nonzero exactly when the case says the pair builds.
    EXPECT_EQ(program != 0, c.builds);
    // Either linked (names handed back as 0) or failed before any shader was left alive.
    EXPECT_FALSE(vertexShader != 0 && glIsShader(vertexShader));
    EXPECT_FALSE(fragmentShader != 0 && glIsShader(fragmentShader));
    // On success the test owns the program and deletes it, so the next case starts on a context
    // without it.
    if (program != 0) {
        EXPECT_EQ(vertexShader, 0u);
        EXPECT_EQ(fragmentShader, 0u);
        glDeleteProgram(program);
    }
}

// The name field becomes the test suffix, as in
// Pairs/CreateProgramTest.BuildsOnlyValidPairsAndHandsBackNoShaders/LinkFails.
INSTANTIATE_TEST_SUITE_P(Pairs, CreateProgramTest,
                         ::testing::Values(ProgramCase{"Valid", kVertex, kFragment, true},
                                           ProgramCase{"BrokenVertex", kBroken, kFragment, false},
                                           ProgramCase{"BrokenFragment", kVertex, kBroken, false},
                                           ProgramCase{"EmptyFragment", kVertex, kEmpty, false},
                                           ProgramCase{"LinkFails", kVertex, kFragmentUnlinkable, false}),
                         [](const auto& info) { return std::string(info.param.name); });

using CompileShaderTest = gltest::GLTest;

TEST_F(CompileShaderTest, ReturnsZeroForAFailedCompileAndANameOtherwise) {
    EXPECT_EQ(CompileShader(GL_FRAGMENT_SHADER, kBroken), 0u);
    const GLuint shader = CompileShader(GL_VERTEX_SHADER, kVertex);
    ASSERT_NE(shader, 0u);
    EXPECT_TRUE(glIsShader(shader));
    glDeleteShader(shader);
}

TEST_F(CompileShaderTest, PrintsTheErrorWhenNoShaderCanBeMade) {
    testing::internal::CaptureStdout();
    // GL_TEXTURE_2D is not a shader type, so glCreateShader fails with GL_INVALID_ENUM; the
    // captured output must be exactly one line carrying that enum's decimal value.
    EXPECT_EQ(CompileShader(GL_TEXTURE_2D, kVertex), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "glGetError: " + std::to_string(GL_INVALID_ENUM) + "\n");
}

}  // namespace
