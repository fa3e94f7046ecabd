/*
 * Turns Path records into contours of line and cubic segments (contoursOf), works on those
 * contours to measure, trim, reverse and round them, and writes results back as records through
 * PathWriter. Boolean merges flatten each contour into an integer polygon for the Clipper library
 * and read the result back as straight-edged polygons. Measuring and flattening both take their
 * step counts from curveSteps, so a cubic's measured length and its polygon use the same samples.
 * crossingPairs estimates the cost of such work, and appendPath hands records to Cairo.
 */
#include "path_ops.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pag_standin {

namespace {

// Working point in double precision; Path points are float and are converted only by vec and
// point.
struct Vec {
  double x = 0;
  double y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double length(Vec v) { return std::hypot(v.x, v.y); }
Vec lerp(Vec a, Vec b, double t) { return a + (b - a) * t; }
Vec vec(Point p) { return {p.x, p.y}; }
Point point(Vec v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

// One edge of a contour: a line from p0 to p3, or a cubic p0 c1 c2 p3.
struct Segment {
  bool cubic = false;
  Vec p0, c1, c2, p3;
  bool closing = false;  // the edge a Close record draws back to the contour's start

  // Bernstein form of the cubic; a line ignores c1 and c2 and interpolates its endpoints.
  Vec at(double t) const {
    if (!cubic) return lerp(p0, p3, t);
    const double u = 1 - t;
    return p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + p3 * (t * t * t);
  }
  // The part between parameters t0 and t1 (de Casteljau).
  Segment part(double t0, double t1) const {
    Segment out = *this;
    // A piece is never a closing edge, even when cut from one.
    out.closing = false;
    if (!cubic) {
      out.p0 = at(t0);
      out.p3 = at(t1);
      return out;
    }
    // One de Casteljau split at t: keepLeft keeps [0, t], with controls a, d and end f; otherwise
    // keeps [t, 1], with start f and controls e, c.
    auto split = [](const Segment& s, double t, bool keepLeft) {
      const Vec a = lerp(s.p0, s.c1, t), b = lerp(s.c1, s.c2, t), c = lerp(s.c2, s.p3, t);
      const Vec d = lerp(a, b, t), e = lerp(b, c, t), f = lerp(d, e, t);
      Segment r = s;
      if (keepLeft) {
        r.c1 = a, r.c2 = d, r.p3 = f;
      } else {
        r.p0 = f, r.c1 = e, r.c2 = c;
      }
      return r;
    };
    // Cuts to [0, t1] first; on that piece the original t0 sits at t0 / t1. Example: part(0.25,
    // 0.5) splits at 0.5, then keeps the right of 0.5 of that left piece, which is [0.25, 0.5] of
    // the original.
    Segment left = t1 < 1 ? split(*this, t1, true) : *this;
    if (t0 <= 0) return left;
    return split(left, t1 > 0 ? t0 / t1 : 0, false);
  }
};

struct Contour {
  Vec start;
  std::vector<Segment> segments;
  bool closed = false;
};

// The contours of a path, a closed contour's closing edge added when it has a length.
std::vector<Contour> contoursOf(const Path& path) {
  std::vector<Contour> contours;
  size_t i = 0;
  Vec current;
  bool open = false;
  auto begin = [&](Vec at) {
    contours.push_back({at, {}, false});
    open = true;
  };
  // Reads the next point, or repeats the current one when the points run out, so a short point
  // list gives zero-length edges rather than reading past the end.
  auto next = [&]() -> Vec { return i < path.points.size() ? vec(path.points[i++]) : current; };
  for (Path::Verb verb : path.verbs) {
    switch (verb) {
      case Path::Verb::Move:
        current = next();
        begin(current);
        break;
      case Path::Verb::Line: {
        // A Line or Cubic with no open contour starts one at the current point: (0, 0) before any
        // Move, or the previous contour's start after a Close.
        if (!open) begin(current);
        Segment s;
        s.p0 = current;
        s.p3 = current = next();
        contours.back().segments.push_back(s);
        break;
      }
      case Path::Verb::Cubic: {
        if (!open) begin(current);
        Segment s;
        s.cubic = true;
        s.p0 = current;
        s.c1 = next();
        s.c2 = next();
        s.p3 = current = next();
        contours.back().segments.push_back(s);
        break;
      }
      case Path::Verb::Close:
        if (open) {
          Contour& c = contours.back();
          c.closed = true;
          // A closing edge is added only when the contour ends away from its start; the contour is
          // marked closed either way.
          if (length(current - c.start) > 0) {
            Segment s;
            s.p0 = current;
            s.p3 = c.start;
            s.closing = true;
            c.segments.push_back(s);
          }
          // After a Close the current point returns to the contour's start, as with Cairo's
          // close_path.
          current = c.start;
          open = false;
        }
        break;
    }
  }
  return contours;
}

// Builds a path; consecutive pieces join without a move when they meet.
class PathWriter {
 public:
  void moveTo(Vec p) {
    path_.verbs.push_back(Path::Verb::Move);
    path_.points.push_back(point(p));
  }
  void add(const Segment& s) {
    if (s.cubic) {
      path_.verbs.push_back(Path::Verb::Cubic);
      path_.points.insert(path_.points.end(), {point(s.c1), point(s.c2), point(s.p3)});
    } else {
      path_.verbs.push_back(Path::Verb::Line);
      path_.points.push_back(point(s.p3));
    }
  }
  void close() { path_.verbs.push_back(Path::Verb::Close); }
  // The contour as it was: its own edges and its Close record.
  void contour(const Contour& c) {
    moveTo(c.start);
    for (const Segment& s : c.segments) {
      if (!s.closing) add(s);
    }
    if (c.closed) close();
  }
  Path take() { return std::move(path_); }

 private:
  Path path_;
};

constexpr int kMaxCurveSteps = 256;

// Steps of a uniform polyline that stays within tolerance of the cubic.
int curveSteps(const Segment& s, double tolerance) {
  // m is the larger of the cubic's two second differences of control points. Example: m = 12 and
  // tolerance 0.25 give ceil(sqrt(36)) = 6 steps.
  const double m = std::max(length(s.p0 - s.c1 * 2 + s.c2), length(s.c1 - s.c2 * 2 + s.p3));
  const double n = std::ceil(std::sqrt(0.75 * m / tolerance));
  // Also catches NaN; a zero m gives one step, and a zero tolerance reaches the 256-step cap.
  if (!(n >= 1)) return 1;
  return static_cast<int>(std::min<double>(n, kMaxCurveSteps));
}

// A segment with its length; a cubic keeps the lengths at its polyline's points.
struct Measured {
  Segment segment;
  double length = 0;
  std::vector<double> lengths;  // cubic: at t = i / steps

  Measured(const Segment& s, double tolerance) : segment(s) {
    if (!s.cubic) {
      length = pag_standin::length(s.p3 - s.p0);
      return;
    }
    const int steps = curveSteps(s, tolerance);
    // lengths[0] stays 0; each later entry adds the chord to the next sample, so lengths holds
    // cumulative distances.
    lengths.resize(size_t(steps) + 1);
    Vec previous = s.p0;
    for (int i = 1; i <= steps; ++i) {
      const Vec p = s.at(double(i) / steps);
      lengths[size_t(i)] = lengths[size_t(i) - 1] + pag_standin::length(p - previous);
      previous = p;
    }
    length = lengths.back();
  }
  // The parameter at distance d from the segment's start.
  double parameterAt(double d) const {
    // A zero or NaN length maps every distance to the start.
    if (!(length > 0) || d <= 0) return 0;
    if (d >= length) return 1;
    if (!segment.cubic) return d / length;
    // Finds the first sample at or beyond d and interpolates linearly between it and the one
    // before. Example: lengths {0, 1, 2, 3, 4} and d = 2.5 give i = 3, f = 0.5, t = 2.5 / 4 =
    // 0.625.
    const auto it = std::lower_bound(lengths.begin(), lengths.end(), d);
    const size_t i = std::max<size_t>(1, size_t(it - lengths.begin()));
    const double span = lengths[i] - lengths[i - 1];
    const double f = span > 0 ? (d - lengths[i - 1]) / span : 0;
    return (double(i - 1) + f) / double(lengths.size() - 1);
  }
};

struct MeasuredContour {
  const Contour* contour;
  std::vector<Measured> segments;
  double length = 0;
};

std::vector<MeasuredContour> measure(const std::vector<Contour>& contours, double tolerance) {
  std::vector<MeasuredContour> out;
  out.reserve(contours.size());
  for (const Contour& c : contours) {
    // Points into the caller's contours, which must outlive the result and stay unmoved.
    MeasuredContour m{&c, {}, 0};
    for (const Segment& s : c.segments) {
      m.segments.emplace_back(s, tolerance);
      // A non-finite segment length is kept in segments but left out of the contour's total.
      if (std::isfinite(m.segments.back().length)) m.length += m.segments.back().length;
    }
    out.push_back(std::move(m));
  }
  return out;
}

ClipperLib::Paths toClipper(const Path& path, double tolerance, double scale) {
  constexpr double kLimit = 1e15;  // well inside the coordinates the clipper accepts
  // Coordinates scale to integers; non-finite values become 0 and the rest are clamped to plus or
  // minus 1e15.
  auto integer = [&](double v) {
    const double scaled = v * scale;
    if (!std::isfinite(scaled)) return ClipperLib::cInt{0};
    return static_cast<ClipperLib::cInt>(std::llround(std::clamp(scaled, -kLimit, kLimit)));
  };
  auto add = [&](ClipperLib::Path& polygon, Vec p) {
    const ClipperLib::IntPoint q(integer(p.x), integer(p.y));
    // Repeated consecutive points are dropped so the clipper gets no zero-length edges.
    if (polygon.empty() || !(polygon.back() == q)) polygon.push_back(q);
  };
  ClipperLib::Paths out;
  for (const Contour& c : contoursOf(path)) {
    ClipperLib::Path polygon;
    add(polygon, c.start);
    for (const Segment& s : c.segments) {
      if (!s.cubic) {
        add(polygon, s.p3);
        continue;
      }
      const int steps = curveSteps(s, tolerance);
      for (int i = 1; i <= steps; ++i) add(polygon, s.at(double(i) / steps));
    }
    // Every contour, open or closed, becomes a polygon; one with fewer than three distinct points
    // is dropped.
    if (polygon.size() >= 3) out.push_back(std::move(polygon));
  }
  return out;
}

Path fromClipper(const ClipperLib::Paths& polygons, double scale) {
  Path out;
  for (const ClipperLib::Path& polygon : polygons) {
    // Each polygon becomes Move, Lines and a Close, divided back by the same scale.
    if (polygon.size() < 3) continue;
    for (size_t i = 0; i < polygon.size(); ++i) {
      out.verbs.push_back(i == 0 ? Path::Verb::Move : Path::Verb::Line);
      out.points.push_back({static_cast<float>(double(polygon[i].X) / scale),
                            static_cast<float>(double(polygon[i].Y) / scale)});
    }
    out.verbs.push_back(Path::Verb::Close);
  }
  return out;
}

}  // namespace

Path transformed(Path path, const cairo_matrix_t& m) {
  for (Point& p : path.points) {
    double x = p.x, y = p.y;
    cairo_matrix_transform_point(&m, &x, &y);
    p = {static_cast<float>(x), static_cast<float>(y)};
  }
  return path;
}

void appendPath(cairo_t* cr, const Path& path) {
  size_t i = 0;
  const size_t n = path.points.size();
  for (Path::Verb verb : path.verbs) {
    switch (verb) {
      case Path::Verb::Move:
        // Stops at the first record whose points run out, keeping whatever was appended before it.
        if (i + 1 > n) return;
        cairo_move_to(cr, path.points[i].x, path.points[i].y);
        ++i;
        break;
      case Path::Verb::Line:
        if (i + 1 > n) return;
        // With no current point a line or curve starts at the origin, as contoursOf does before
        // any Move.
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, path.points[i].x, path.points[i].y);
        ++i;
        break;
      case Path::Verb::Cubic:
        if (i + 3 > n) return;
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, 0, 0);
        cairo_curve_to(cr, path.points[i].x, path.points[i].y, path.points[i + 1].x,
                       path.points[i + 1].y, path.points[i + 2].x, path.points[i + 2].y);
        i += 3;
        break;
      case Path::Verb::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

Path reversedPath(const Path& path) {
  const std::vector<Contour> contours = contoursOf(path);
  PathWriter out;
  // Contours in reverse order, so a distance d along the result is the total minus d along the
  // original.
  for (size_t c = contours.size(); c-- > 0;) {
    const Contour& contour = contours[c];
    const auto& segments = contour.segments;
    // An open contour starts from its end; a closed one keeps its start and runs backwards.
    const Vec end = segments.empty() ? contour.start : segments.back().p3;
    // A closed contour's last edge ends at its start, so walking back from the start retraces it;
    // its closing edge becomes the first edge drawn.
    out.moveTo(contour.closed ? contour.start : end);
    for (size_t i = segments.size(); i-- > 0;) {
      Segment s = segments[i];
      // Swapping both endpoints and both controls reverses a cubic; a line's controls are unused.
      std::swap(s.p0, s.p3);
      std::swap(s.c1, s.c2);
      out.add(s);
    }
    if (contour.closed) out.close();
  }
  return out.take();
}

Path concatenated(const std::vector<const Path*>& paths) {
  Path out;
  for (const Path* p : paths) {
    // Records are copied as they stand; a path that does not open with a Move continues from the
    // previous path's last point.
    out.verbs.insert(out.verbs.end(), p->verbs.begin(), p->verbs.end());
    out.points.insert(out.points.end(), p->points.begin(), p->points.end());
  }
  return out;
}

double pathLength(const Path& path, double tolerance) {
  double total = 0;
  for (const MeasuredContour& c : measure(contoursOf(path), tolerance)) total += c.length;
  return total;
}

Path trimmedPath(const Path& path, const std::vector<std::pair<double, double>>& ranges,
                 double tolerance) {
  const std::vector<Contour> contours = contoursOf(path);
  const std::vector<MeasuredContour> measured = measure(contours, tolerance);
  PathWriter out;
  constexpr double kEpsilon = 1e-6;
  // Where the last piece ended: its contour, and whether at that contour's end.
  size_t lastContour = ~size_t{0};
  bool endedAtContourEnd = false;
  for (const auto& [from, to] : ranges) {
    double offset = 0;
    for (size_t c = 0; c < measured.size(); ++c) {
      const MeasuredContour& m = measured[c];
      // The range mapped into this contour's own distances; offset moves on before any skip so
      // later contours stay aligned.
      const double a = std::max(from - offset, 0.0);
      const double b = std::min(to - offset, m.length);
      offset += m.length;
      if (!(b - a > kEpsilon * std::max(1.0, m.length))) continue;
      const double slack = kEpsilon * std::max(1.0, m.length);
      // A range covering a whole closed contour copies it with its Close, and nothing joins onto
      // it afterwards.
      if (m.contour->closed && a <= slack && b >= m.length - slack) {
        out.contour(*m.contour);
        lastContour = ~size_t{0};
        continue;
      }
      // Example: on a closed contour of length 10, ranges (8, 10) then (0, 2) give one line
      // through the start point, because the second piece adds no Move.
      const bool continues =
          lastContour == c && endedAtContourEnd && m.contour->closed && a <= slack;
      bool started = continues;
      double at = 0;
      for (const Measured& s : m.segments) {
        // The range clipped to this segment's span; distances are then made relative to the
        // segment's start before parameterAt.
        const double lo = std::max(a, at), hi = std::min(b, at + s.length);
        at += s.length;
        if (!(hi > lo)) continue;
        const Segment piece =
            s.segment.part(s.parameterAt(lo - (at - s.length)), s.parameterAt(hi - (at - s.length)));
        if (!started) {
          out.moveTo(piece.p0);
          started = true;
        }
        out.add(piece);
      }
      lastContour = c;
      // Tested against the contour's end with slack, so a range ending a hair short still counts
      // as reaching it.
      endedAtContourEnd = b >= m.length - slack;
    }
  }
  return out.take();
}

Path mergedPaths(const std::vector<const Path*>& paths, uint8_t mode, double tolerance) {
  if (paths.empty()) return {};
  // Mode 0 only appends; a single path is returned as given, curves and all, for any mode.
  if (mode == 0) return concatenated(paths);
  if (paths.size() == 1) return *paths.front();
  ClipperLib::ClipType type = ClipperLib::ctUnion;
  if (mode == 2) type = ClipperLib::ctDifference;
  if (mode == 3) type = ClipperLib::ctIntersection;
  if (mode == 4) type = ClipperLib::ctXor;
  // Integer units well below the flattening tolerance.
  const double scale = 8 / tolerance;
  try {
    ClipperLib::Paths result = toClipper(*paths.front(), tolerance, scale);
    for (size_t i = 1; i < paths.size(); ++i) {
      // Each later path is clipped against the result so far, in its own fresh Clipper.
      ClipperLib::Clipper clipper;
      clipper.AddPaths(result, ClipperLib::ptSubject, true);
      clipper.AddPaths(toClipper(*paths[i], tolerance, scale), ClipperLib::ptClip, true);
      ClipperLib::Paths next;
      clipper.Execute(type, next, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
      result = std::move(next);
    }
    return fromClipper(result, scale);
  } catch (const ClipperLib::clipperException&) {
    return {};
  }
}

double crossingPairs(const std::vector<const Path*>& paths) {
  constexpr int kGrid = 64;
  struct Line {
    Point a, b;
  };
  std::vector<Line> lines;
  float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const Path* path : paths) {
    size_t i = 0;
    Point start{}, last{};
    for (Path::Verb verb : path->verbs) {
      // Points each record takes: three for a cubic, none for a Close, one otherwise.
      const size_t count = verb == Path::Verb::Cubic ? 3 : verb == Path::Verb::Close ? 0 : 1;
      // A record whose points run out ends that path's walk.
      if (i + count > path->points.size()) break;
      if (verb == Path::Verb::Move) {
        start = last = path->points[i];
      } else if (verb == Path::Verb::Close) {
        lines.push_back({last, start});
        last = start;
      } else {
        // A cubic contributes the three lines of its control polygon.
        for (size_t k = 0; k < count; ++k) {
          lines.push_back({last, path->points[i + k]});
          last = path->points[i + k];
        }
      }
      for (size_t k = 0; k < count; ++k) {
        const Point& p = path->points[i + k];
        // Any non-finite point returns infinity, so the cost reads as unbounded.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return INFINITY;
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
      }
      i += count;
    }
  }
  if (lines.size() < 2) return 0;
  // A floor on cell size keeps the division finite when all points share an x or y.
  const double cellWidth = std::max(1e-9, (double(right) - left) / kGrid);
  const double cellHeight = std::max(1e-9, (double(bottom) - top) / kGrid);
  std::vector<double> cells(size_t(kGrid) * kGrid, 0);
  auto cell = [&](double x, double y) -> double& {
    const int cx = std::clamp(int((x - left) / cellWidth), 0, kGrid - 1);
    const int cy = std::clamp(int((y - top) / cellHeight), 0, kGrid - 1);
    return cells[size_t(cy) * kGrid + size_t(cx)];
  };
  for (const Line& line : lines) {
    // Through the cells it passes, by steps of under a cell (a cell counted once per line).
    const double dx = (double(line.b.x) - line.a.x) / cellWidth;
    const double dy = (double(line.b.y) - line.a.y) / cellHeight;
    // At least one step per cell crossed plus one, so samples move less than a cell apart; capped
    // at 256 steps.
    const int steps = std::min(4 * kGrid, int(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))) + 1);
    double* previous = nullptr;
    for (int s = 0; s <= steps; ++s) {
      const double t = double(s) / steps;
      double& c = cell(line.a.x + t * (double(line.b.x) - line.a.x), line.a.y + t * (double(line.b.y) - line.a.y));
      // Consecutive samples in the same cell count once for that line.
      if (&c != previous) c += 1;
      previous = &c;
    }
  }
  double pairs = 0;
  // n lines sharing a cell make n(n - 1) / 2 pairs; three lines give 3.
  for (double c : cells) pairs += c * (c - 1) / 2;
  return pairs;
}

bool nearlyFlat(const cairo_matrix_t& m) {
  // The smaller scale over the larger is the determinant over the larger's square.
  const double larger = std::max(m.xx * m.xx + m.yx * m.yx, m.xy * m.xy + m.yy * m.yy);
  // Negated so a NaN matrix also counts as flat. Example: scales 1 and 1e-10 give a determinant of
  // 1e-10 against 1, which is flat.
  return !(std::fabs(m.xx * m.yy - m.xy * m.yx) >= 1e-9 * larger);
}

Path roundedCorners(const Path& path, double radius) {
  // A zero, negative, NaN or infinite radius leaves the path unchanged.
  if (!(radius > 0) || !std::isfinite(radius)) return path;
  PathWriter out;
  for (const Contour& contour : contoursOf(path)) {
    std::vector<Segment> edges;
    for (const Segment& s : contour.segments) {
      // Zero-length edges are dropped so each kept edge has a direction.
      const bool empty = length(s.p3 - s.p0) == 0 &&
                         (!s.cubic || (length(s.c1 - s.p0) == 0 && length(s.c2 - s.p0) == 0));
      if (!empty) edges.push_back(s);
    }
    const size_t n = edges.size();
    // A contour with fewer than two real edges has no corner and is copied as it was.
    if (n < 2) {
      out.contour(contour);
      continue;
    }
    // cut[j]: how far before and after the corner at the end of edge j the curve starts.
    std::vector<double> cut(n, 0);
    for (size_t j = 0; j < n; ++j) {
      // An open contour has no corner after its last edge.
      if (j + 1 == n && !contour.closed) break;
      const Segment& in = edges[j];
      const Segment& outEdge = edges[(j + 1) % n];
      // Only corners between two lines are rounded.
      if (in.cubic || outEdge.cubic) continue;
      const double inLength = length(in.p3 - in.p0), outLength = length(outEdge.p3 - outEdge.p0);
      const Vec u = (in.p3 - in.p0) * (1 / inLength), v = (outEdge.p3 - outEdge.p0) * (1 / outLength);
      if (std::fabs(u.x * v.y - u.y * v.x) < 1e-9) continue;  // straight on, or turning back
      // Half of each edge at most, so the cuts at an edge's two ends never overlap. Example:
      // radius 10 with edges of 30 and 8 gives a cut of 4.
      cut[j] = std::min({radius, inLength / 2, outLength / 2});
    }
    auto direction = [](const Segment& s) { return (s.p3 - s.p0) * (1 / length(s.p3 - s.p0)); };
    // A circular arc tangent to both edges at the cut points: handles of
    // 4/3 tan(turn / 4) / tan(turn / 2) of the cut length.
    auto corner = [&](size_t j) {
      const Segment& in = edges[j];
      const Segment& outEdge = edges[(j + 1) % n];
      const Vec u = direction(in), v = direction(outEdge);
      const double turn = std::acos(std::clamp(u.x * v.x + u.y * v.y, -1.0, 1.0));
      // For a right angle this is 4/3 times tan(22.5 degrees), about 0.552 of the cut, the usual
      // cubic for a quarter circle.
      const double handle = 4.0 / 3.0 * std::tan(turn / 4) / std::tan(turn / 2);
      Segment arc;
      arc.cubic = true;
      arc.p0 = in.p3 - u * cut[j];
      arc.p3 = in.p3 + v * cut[j];
      arc.c1 = arc.p0 + u * (cut[j] * handle);
      arc.c2 = arc.p3 - v * (cut[j] * handle);
      return arc;
    };
    const bool closed = contour.closed;
    // A closed contour starts past its last corner's cut on the first edge, where that corner's
    // arc ends.
    const double startCut = closed ? cut[n - 1] : 0;
    Vec start = edges[0].p0;
    if (startCut > 0) start = edges[0].p0 + direction(edges[0]) * startCut;
    out.moveTo(start);
    for (size_t j = 0; j < n; ++j) {
      Segment e = edges[j];
      // Only the end is shortened: add ignores p0, so the edge runs from where the previous
      // corner's arc ended.
      if (cut[j] > 0) e.p3 = e.p3 - direction(edges[j]) * cut[j];
      out.add(e);
      if (cut[j] > 0) out.add(corner(j));
    }
    // The last arc, or the last edge, already ends at the start, so the Close record adds no
    // length.
    if (closed) out.close();
  }
  return out.take();
}

double largestAxisScale(const cairo_matrix_t& m) {
  // The columns are the images of the unit x and y vectors.
  return std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
}

}  // namespace pag_standin
