#pragma once

// The OpenGL ES 3.0 names used by the media plugin's GPU passes, called through the
// process-wide entry-point table that the GL worker fills before it makes its context.
#include <angle/gles_loader.h>
