#pragma once

#include "plugins/media/gl/GLApi.h"

// Small helpers for the GL objects the passes of the merge own.

// A new 2D texture with linear filtering and clamp-to-edge wrapping, left bound, without storage.
GLuint createLinearTexture();

// Deletes a new framebuffer in place of `framebuffer` (deleting the old one), binds it,
// attaches `texture` as colour attachment 0 and specifies the texture's storage as RGBA
// bytes of width x height without data. On a complete framebuffer the texture is unbound,
// framebuffer 0 bound and true returned; otherwise both stay bound and false is returned.
bool remakeTarget(GLuint& framebuffer, GLuint texture, GLsizei width, GLsizei height);

// A render target's framebuffer and storage, made again only when its size changes: every
// merge draws each target whole (or clears it first), so a target of the same size keeps its
// framebuffer and storage. Binds like remakeTarget when it remakes; otherwise changes nothing.
// Returns whether the framebuffer is complete.
bool keepTarget(GLuint& framebuffer, GLuint texture, GLsizei width, GLsizei height, GLsizei& madeWidth,
                GLsizei& madeHeight);

// The framebuffer bound now, to be restored by a pass that binds its own.
GLuint currentFramebuffer();

// Each deletes the object when it exists and sets the name to 0.
void deleteTexture(GLuint& name);
void deleteFramebuffer(GLuint& name);
void deleteProgram(GLuint& name);
void deleteBuffer(GLuint& name);
