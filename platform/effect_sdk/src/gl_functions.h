// The engine's private table of EGL and GLES entry points, filled through the resolvers that the
// host hands over. The engine never links a GL library itself.
#pragma once

#define GL_GLES_PROTOTYPES 0
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <memory>

#include "bef_effect_ai_api.h"

namespace bef {

#define BEF_GLES_FUNCTIONS(X)                                          \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                           \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                             \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                 \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                       \
  X(PFNGLBINDSAMPLERPROC, glBindSampler)                               \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                               \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                       \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                       \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)         \
  X(PFNGLCOLORMASKPROC, glColorMask)                                   \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                           \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                           \
  X(PFNGLCREATESHADERPROC, glCreateShader)                             \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                 \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                           \
  X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                         \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                             \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                         \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                 \
  X(PFNGLDISABLEPROC, glDisable)                                       \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                 \
  X(PFNGLENABLEPROC, glEnable)                                         \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)             \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                       \
  X(PFNGLGENSAMPLERSPROC, glGenSamplers)                               \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                               \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                       \
  X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                               \
  X(PFNGLGETERRORPROC, glGetError)                                     \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv) \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                               \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                   \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                             \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                     \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                               \
  X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)                   \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                 \
  X(PFNGLISENABLEDPROC, glIsEnabled)                                   \
  X(PFNGLISTEXTUREPROC, glIsTexture)                                   \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                               \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                               \
  X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)                   \
  X(PFNGLSCISSORPROC, glScissor)                                       \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                             \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                 \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                                 \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                           \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                   \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                   \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                   \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                   \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                 \
  X(PFNGLVIEWPORTPROC, glViewport)

// The GLES entry points the renderer calls, plus the one EGL query it needs to know which
// context is current.
struct GlFunctions {
  PFNEGLGETCURRENTCONTEXTPROC eglGetCurrentContext = nullptr;
#define BEF_GL_MEMBER(type, name) type name = nullptr;
  BEF_GLES_FUNCTIONS(BEF_GL_MEMBER)
#undef BEF_GL_MEMBER
  // OpenGL ES 3.1; null where the library does not have it, and of no use on a 3.0 context.
  PFNGLGETTEXLEVELPARAMETERIVPROC glGetTexLevelParameteriv = nullptr;
};

// Loads the two halves of the table. Once both are loaded, current() hands out an immutable
// snapshot that stays valid for as long as a caller holds it.
bef_effect_result_t loadEglFunctions(bef_effect_ai_proc_resolver resolver);
bef_effect_result_t loadGlesFunctions(bef_effect_ai_proc_resolver resolver);
std::shared_ptr<const GlFunctions> currentGlFunctions();

}  // namespace bef
