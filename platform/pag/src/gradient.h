// Gradient paints: the stop list that colour and alpha stops make together, and the Cairo
// source that draws it.
#pragma once

#include <pag_standin/model.h>

#include <cairo.h>

#include <vector>

namespace pag_standin {

// A merged stop; channels are straight (not premultiplied), 0..1.
struct GradientStop {
  double position = 0;
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const GradientStop&) const = default;
};

// Colour and alpha stops, each list with the extra stops its midpoints add, merged by
// position: a colour stop takes the alpha interpolated between the alpha stops around it and
// an alpha stop the colour between the colour stops around it; past either end of a list its
// end value holds. No alpha stops is opaque; no colour stops gives no stops.
std::vector<GradientStop> mergedStops(const GradientColor& colors);

// A source for the gradient in cr's current user space (the space of the group that holds the
// paint), its alpha multiplied by opacity; `extents` (x1, y1, x2, y2 in that space) is the
// area to cover and `pixelsPerUnit` the output's resolution there. Null when there is nothing
// to draw.
// The pixels an angle gradient over `extents` (as gradientPattern takes them) is worked out in
// before it is drawn.
double sweepPixels(const double extents[4], double pixelsPerUnit);

cairo_pattern_t* gradientPattern(GradientType type, Point start, Point end,
                                 const std::vector<GradientStop>& stops, double opacity,
                                 const double extents[4], double pixelsPerUnit);

}  // namespace pag_standin
