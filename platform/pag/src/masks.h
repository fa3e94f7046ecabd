// A layer's masks and drop shadows, drawn in the device pixels of the frame's target, and the
// alpha-image filters they use (Gaussian blur, round dilation).
#pragma once

#include "render.h"

#include <cairo.h>

#include <functional>

namespace pag_standin {

// True when the layer holds masks or drop shadows that the options do not ignore.
bool hasMasksOrStyles(const Layer& layer, const RenderOptions& options);

// Where the finished pixels of a layer may be kept: `content` is a key of what the layer's
// content draws (empty: not kept).
struct KeptLayer {
  RenderCache& cache;
  const Layer& layer;
  DrawingKey content;
};

// Draws the layer's content clipped by its masks, with its drop shadows below it. `content`
// draws the content into the context it is given, in that context's user space, which is the
// layer's space (cr's current one). layerMatrix maps the layer's space to its composition's;
// width x height is the device size of cr's target. With `keep`, pixels finished at an
// earlier frame from the same content, matrix, clip, masks and shadows are painted again.
void drawWithMasksAndStyles(cairo_t* cr, const Layer& layer, Frame frame,
                            const cairo_matrix_t& layerMatrix, int width, int height,
                            const RenderOptions& options,
                            const std::function<void(cairo_t*)>& content,
                            const KeptLayer* keep = nullptr);

// Blurs an A8 image with a Gaussian of standard deviations sigmaX, sigmaY (pixels), made of
// three box passes per axis; pixels beyond the edges repeat the edge.
void blurAlpha(cairo_surface_t* alpha, double sigmaX, double sigmaY);

// Grows an A8 image by a disc of the given radius (pixels): each pixel takes the largest alpha
// within that distance.
void dilateAlpha(cairo_surface_t* alpha, int radius);

}  // namespace pag_standin
