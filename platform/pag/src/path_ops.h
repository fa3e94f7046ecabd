// Geometry on outlines: mapping, reversing, measuring, trimming by length, boolean operations
// and corner rounding. Paths hold move, line, cubic and close records (model.h).
#pragma once

#include <pag_standin/model.h>

#include <cairo.h>

#include <utility>
#include <vector>

namespace pag_standin {

// Every point mapped by m.
Path transformed(Path path, const cairo_matrix_t& m);

// Appends the path's records to cr's current path, in cr's user space.
void appendPath(cairo_t* cr, const Path& path);

// The same outline walked the other way: each contour reversed from its own start point, and
// the contours in reverse order, so a distance d along the result is L - d along the original.
Path reversedPath(const Path& path);

// The paths one after another in one path.
Path concatenated(const std::vector<const Path*>& paths);

// The length of every contour together, a closed contour's closing edge included. Curves are
// measured on polylines within `tolerance` of them.
double pathLength(const Path& path, double tolerance);

// The parts of the path between the distances of each range (ranges in order, in the units of
// pathLength, across all contours), collected into one path. A piece that ends where its
// closed contour ends and a next piece that begins at that contour's start are drawn as one
// line; a range that covers a whole closed contour keeps it closed.
Path trimmedPath(const Path& path, const std::vector<std::pair<double, double>>& ranges,
                 double tolerance);

// Combines the paths in turn, the first being the start: mode 0 appends them unchanged,
// 2 takes each from the result, 3 intersects, 4 keeps what exactly one covers, 1 and any other
// value unite. Operands are read with the non-zero rule; a boolean result is made of polygons
// that do not overlap (holes run the other way), so both fill rules draw it the same.
// Curves are flattened to within `tolerance`.
Path mergedPaths(const std::vector<const Path*>& paths, uint8_t mode, double tolerance);

// About how many pairs of the paths' segments cross, the work a boolean operation or a fill's
// tessellation does beyond the segments themselves: the pairs of segments that pass through the
// same cell of a 64 x 64 grid over the paths' bounds (curves taken as their control polygons).
double crossingPairs(const std::vector<const Path*>& paths);

// Each corner where two straight edges meet replaced by a cubic that leaves each edge
// `radius` before the corner (at most half the edge) and is tangent to both edges.
Path roundedCorners(const Path& path, double radius);

// Whether m squashes the plane nearly flat (its smaller scale under a billionth of its larger):
// whatever is drawn under it covers no area, and Cairo's stroker and measuring of such a
// sliver can take gigabytes.
bool nearlyFlat(const cairo_matrix_t& m);

// The larger of the two axis scales of m (the lengths of the mapped unit vectors).
double largestAxisScale(const cairo_matrix_t& m);

}  // namespace pag_standin
