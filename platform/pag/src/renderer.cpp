// Draws a composition's frame with Cairo: layers with their transforms, parents, time ranges
// and track mattes; solids, pictures, precompositions, text and shapes; bitmap and video
// sequences.
#include "masks.h"
#include "property.h"
#include "render.h"

#include <cmath>
#include <numbers>
#include <variant>

namespace pag_standin {

namespace {

constexpr int kMaxNesting = 32;
constexpr double kKappa = 0.5522847498307936;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

bool finite(const cairo_matrix_t& m) {
  return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
         std::isfinite(m.x0) && std::isfinite(m.y0);
}

bool invertible(const cairo_matrix_t& m) {
  if (!finite(m)) return false;
  cairo_matrix_t copy = m;
  return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

// a applied first, then b.
cairo_matrix_t then(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  cairo_matrix_t out;
  cairo_matrix_multiply(&out, &a, &b);
  return out;
}

bool visibleAt(const Layer& layer, Frame frame) {
  const double local = static_cast<double>(frame) - static_cast<double>(layer.startTime);
  return local >= 0 && local < static_cast<double>(layer.duration);
}

cairo_matrix_t layerMatrix(const Layer& layer, Frame f) {
  cairo_matrix_t m;
  cairo_matrix_init_identity(&m);
  if (!layer.transform) return m;
  const Transform2D& t = *layer.transform;
  Point position = evaluate(t.position, f);
  if (t.separatePosition) position = {evaluate(t.xPosition, f), evaluate(t.yPosition, f)};
  const Point anchor = evaluate(t.anchorPoint, f);
  const Point scale = evaluate(t.scale, f);
  cairo_matrix_translate(&m, position.x, position.y);
  cairo_matrix_rotate(&m, radians(evaluate(t.rotation, f)));
  cairo_matrix_scale(&m, scale.x, scale.y);
  cairo_matrix_translate(&m, -anchor.x, -anchor.y);
  return m;
}

cairo_matrix_t totalMatrix(const Layer& layer, Frame f) {
  cairo_matrix_t m = layerMatrix(layer, f);
  int guard = 0;
  for (const Layer* p = layer.parent; p != nullptr && guard < 1024; p = p->parent, ++guard) {
    m = then(m, layerMatrix(*p, f));
  }
  return m;
}

// --- paths ---------------------------------------------------------------------------------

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
  for (Path::Verb verb : path.verbs) {
    switch (verb) {
      case Path::Verb::Move:
        cairo_move_to(cr, path.points[i].x, path.points[i].y);
        ++i;
        break;
      case Path::Verb::Line:
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, path.points[i].x, path.points[i].y);
        ++i;
        break;
      case Path::Verb::Cubic:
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

// Reverses the direction of every contour.
Path reversedPath(const Path& path) {
  Path out;
  size_t verb = 0, point = 0;
  while (verb < path.verbs.size()) {
    // One contour: a move, segments, an optional close.
    std::vector<std::pair<Path::Verb, std::vector<Point>>> segments;
    Point start{0, 0};
    if (path.verbs[verb] == Path::Verb::Move) {
      start = path.points[point++];
      ++verb;
    }
    bool closed = false;
    while (verb < path.verbs.size() && path.verbs[verb] != Path::Verb::Move) {
      const Path::Verb v = path.verbs[verb++];
      if (v == Path::Verb::Close) {
        closed = true;
        break;
      }
      const size_t n = v == Path::Verb::Cubic ? 3 : 1;
      segments.push_back({v, {path.points.begin() + long(point), path.points.begin() + long(point + n)}});
      point += n;
    }
    Point current = segments.empty() ? start : segments.back().second.back();
    out.verbs.push_back(Path::Verb::Move);
    out.points.push_back(current);
    for (size_t s = segments.size(); s-- > 0;) {
      const Point previous = s == 0 ? start : segments[s - 1].second.back();
      const auto& [v, pts] = segments[s];
      out.verbs.push_back(v);
      if (v == Path::Verb::Cubic) out.points.insert(out.points.end(), {pts[1], pts[0], previous});
      else out.points.push_back(previous);
    }
    if (closed) out.verbs.push_back(Path::Verb::Close);
  }
  return out;
}

struct PathBuilder {
  Path path;
  void move(double x, double y) { add(Path::Verb::Move, {{float(x), float(y)}}); }
  void line(double x, double y) { add(Path::Verb::Line, {{float(x), float(y)}}); }
  void cubic(double x1, double y1, double x2, double y2, double x, double y) {
    add(Path::Verb::Cubic, {{float(x1), float(y1)}, {float(x2), float(y2)}, {float(x), float(y)}});
  }
  void close() { path.verbs.push_back(Path::Verb::Close); }
  void add(Path::Verb verb, std::initializer_list<Point> points) {
    path.verbs.push_back(verb);
    path.points.insert(path.points.end(), points);
  }
};

Path rectanglePath(const Rectangle& r, Frame f) {
  const Point size = evaluate(r.size, f);
  const Point c = evaluate(r.position, f);
  const double w = std::fabs(size.x), h = std::fabs(size.y);
  const double radius = std::clamp<double>(evaluate(r.roundness, f), 0, std::min(w, h) / 2);
  const double left = c.x - w / 2, right = c.x + w / 2, top = c.y - h / 2, bottom = c.y + h / 2;
  PathBuilder b;
  const double k = radius * (1 - kKappa);
  // Clockwise from the top-right corner.
  b.move(right, top + radius);
  b.line(right, bottom - radius);
  if (radius > 0) b.cubic(right, bottom - k, right - k, bottom, right - radius, bottom);
  b.line(left + radius, bottom);
  if (radius > 0) b.cubic(left + k, bottom, left, bottom - k, left, bottom - radius);
  b.line(left, top + radius);
  if (radius > 0) b.cubic(left, top + k, left + k, top, left + radius, top);
  b.line(right - radius, top);
  if (radius > 0) b.cubic(right - k, top, right, top + k, right, top + radius);
  b.close();
  return r.reversed ? reversedPath(b.path) : b.path;
}

Path ellipsePath(const Ellipse& e, Frame f) {
  const Point size = evaluate(e.size, f);
  const Point c = evaluate(e.position, f);
  const double rx = size.x / 2, ry = size.y / 2, kx = rx * kKappa, ky = ry * kKappa;
  PathBuilder b;
  // Clockwise from the top.
  b.move(c.x, c.y - ry);
  b.cubic(c.x + kx, c.y - ry, c.x + rx, c.y - ky, c.x + rx, c.y);
  b.cubic(c.x + rx, c.y + ky, c.x + kx, c.y + ry, c.x, c.y + ry);
  b.cubic(c.x - kx, c.y + ry, c.x - rx, c.y + ky, c.x - rx, c.y);
  b.cubic(c.x - rx, c.y - ky, c.x - kx, c.y - ry, c.x, c.y - ry);
  b.close();
  return e.reversed ? reversedPath(b.path) : b.path;
}

Path polyStarPath(const PolyStar& star, Frame f) {
  const double points = evaluate(star.points, f);
  const Point c = evaluate(star.position, f);
  const double s = star.reversed ? -1 : 1;
  double a = radians(evaluate(star.rotation, f) - 90);
  const double inner = evaluate(star.innerRadius, f);
  const double outer = evaluate(star.outerRadius, f);
  const double innerRound = evaluate(star.innerRoundness, f);
  const double outerRound = evaluate(star.outerRoundness, f);
  PathBuilder b;
  if (!(points > 0) || points > 1000) return b.path;
  const bool polygon = star.polyType == 1;
  const int n = polygon ? int(std::floor(points)) : 2 * int(std::ceil(points));
  if (n < 1) return b.path;
  const double step = polygon ? 2 * std::numbers::pi / n : std::numbers::pi / points;
  const double fraction = polygon ? 0 : points - std::floor(points);
  size_t partial = ~size_t{0};
  if (fraction != 0) {
    a -= 2 * step * fraction;
    partial = s > 0 ? 1 : size_t(n - 3);
  }
  const Point start{float(c.x + outer * std::cos(a)), float(c.y + outer * std::sin(a))};
  b.move(start.x, start.y);
  Point previous = start;
  bool previousOuter = true;
  const bool round = innerRound != 0 || outerRound != 0;
  for (int i = 0; i < n; ++i) {
    const bool isPartial = size_t(i) == partial || size_t(i) == partial + 1;
    const double delta = s * step * (isPartial ? fraction : 1);
    const bool isOuter = polygon || (i % 2 == 1);
    double radius = isOuter ? outer : inner;
    if (isPartial) radius = inner + fraction * (radius - inner);
    Point q = start;
    if (i != n - 1) {
      a += delta;
      q = {float(c.x + radius * std::cos(a)), float(c.y + radius * std::sin(a))};
    }
    if (!round) {
      b.line(q.x, q.y);
    } else {
      const double h = polygon ? delta / 4 : delta / 2;
      const double rp = previousOuter ? outerRound : innerRound;
      const double rq = isOuter ? outerRound : innerRound;
      const double px = previous.x - c.x, py = previous.y - c.y;
      const double qx = q.x - c.x, qy = q.y - c.y;
      b.cubic(c.x + px + rp * h * -py, c.y + py + rp * h * px, c.x + qx - rq * h * -qy,
              c.y + qy - rq * h * qx, q.x, q.y);
    }
    previous = q;
    previousOuter = isOuter;
  }
  b.close();
  return b.path;
}

// --- shapes --------------------------------------------------------------------------------

struct PaintItem {
  bool stroke = false;
  Path path;  // layer space
  Color color;
  double alpha = 1;
  uint8_t fillRule = 0;
  cairo_matrix_t space;  // the holding group's matrix, for stroke widths and dashes
  double width = 0;
  uint8_t cap = 0, join = 0;
  double miterLimit = 4;
  std::vector<double> dashes;
  double dashOffset = 0;
};
struct GroupItem;
using Item = std::variant<PaintItem, std::unique_ptr<GroupItem>>;
struct GroupItem {
  std::vector<Item> items;  // the first on top
  double alpha = 1;
};

struct ShapeState {
  std::vector<Path> paths;  // every path so far, sub-groups included
  std::vector<Item> items;
};

Path combined(const std::vector<Path>& paths) {
  Path out;
  for (const Path& p : paths) {
    out.verbs.insert(out.verbs.end(), p.verbs.begin(), p.verbs.end());
    out.points.insert(out.points.end(), p.points.begin(), p.points.end());
  }
  return out;
}

cairo_matrix_t groupMatrix(const ShapeGroup& g, Frame f) {
  const Point position = evaluate(g.position, f);
  const Point anchor = evaluate(g.anchorPoint, f);
  const Point scale = evaluate(g.scale, f);
  const double skew = evaluate(g.skew, f);
  const double skewAxis = radians(evaluate(g.skewAxis, f));
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, position.x, position.y);
  cairo_matrix_rotate(&m, radians(evaluate(g.rotation, f)));
  if (skew != 0) {
    cairo_matrix_rotate(&m, skewAxis);
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 1, 0, std::tan(radians(-skew)), 1, 0, 0);
    cairo_matrix_multiply(&m, &shear, &m);
    cairo_matrix_rotate(&m, -skewAxis);
  }
  cairo_matrix_scale(&m, scale.x, scale.y);
  cairo_matrix_translate(&m, -anchor.x, -anchor.y);
  return m;
}

void evaluateShapes(const std::vector<ShapeElement>& elements, const cairo_matrix_t& matrix,
                    Frame f, ShapeState& state, int depth) {
  for (const ShapeElement& element : elements) {
    if (const auto* r = std::get_if<Rectangle>(&element)) {
      state.paths.push_back(transformed(rectanglePath(*r, f), matrix));
    } else if (const auto* e = std::get_if<Ellipse>(&element)) {
      state.paths.push_back(transformed(ellipsePath(*e, f), matrix));
    } else if (const auto* p = std::get_if<PolyStar>(&element)) {
      state.paths.push_back(transformed(polyStarPath(*p, f), matrix));
    } else if (const auto* s = std::get_if<ShapePath>(&element)) {
      state.paths.push_back(transformed(evaluate(s->path, f), matrix));
    } else if (const auto* fill = std::get_if<Fill>(&element)) {
      const uint8_t opacity = evaluate(fill->opacity, f);
      if (opacity == 0) continue;
      PaintItem paint;
      paint.path = combined(state.paths);
      paint.color = evaluate(fill->color, f);
      paint.alpha = opacity / 255.0;
      paint.fillRule = fill->fillRule;
      paint.space = matrix;
      if (fill->composite == 1) state.items.insert(state.items.begin(), std::move(paint));
      else state.items.push_back(std::move(paint));
    } else if (const auto* stroke = std::get_if<Stroke>(&element)) {
      const uint8_t opacity = evaluate(stroke->opacity, f);
      const double width = evaluate(stroke->strokeWidth, f);
      if (opacity == 0 || !(width > 0)) continue;
      PaintItem paint;
      paint.stroke = true;
      paint.path = combined(state.paths);
      paint.color = evaluate(stroke->color, f);
      paint.alpha = opacity / 255.0;
      paint.space = matrix;
      paint.width = width;
      paint.cap = stroke->lineCap;
      paint.join = stroke->lineJoin;
      paint.miterLimit = evaluate(stroke->miterLimit, f);
      for (const auto& dash : stroke->dashes) paint.dashes.push_back(evaluate(dash, f));
      paint.dashOffset = evaluate(stroke->dashOffset, f);
      if (stroke->composite == 1) state.items.insert(state.items.begin(), std::move(paint));
      else state.items.push_back(std::move(paint));
    } else if (const auto* group = std::get_if<std::unique_ptr<ShapeGroup>>(&element)) {
      if (depth >= 64) continue;
      const ShapeGroup& g = **group;
      const cairo_matrix_t inner = then(groupMatrix(g, f), matrix);
      ShapeState sub;
      evaluateShapes(g.elements, inner, f, sub, depth + 1);
      for (Path& path : sub.paths) state.paths.push_back(std::move(path));
      auto item = std::make_unique<GroupItem>();
      item->items = std::move(sub.items);
      item->alpha = evaluate(g.opacity, f) / 255.0;
      state.items.push_back(std::move(item));
    }
  }
}

void setColor(cairo_t* cr, Color c, double alpha) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, alpha);
}

void drawPaint(cairo_t* cr, const PaintItem& paint) {
  if (paint.path.empty()) return;
  cairo_new_path(cr);
  appendPath(cr, paint.path);
  setColor(cr, paint.color, paint.alpha);
  if (!paint.stroke) {
    cairo_set_fill_rule(cr, paint.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    return;
  }
  if (!invertible(paint.space)) {
    cairo_new_path(cr);
    return;
  }
  cairo_save(cr);
  cairo_transform(cr, &paint.space);  // the path stays; width and dashes are in group space
  cairo_set_line_width(cr, paint.width);
  cairo_set_line_cap(cr, paint.cap == 1 ? CAIRO_LINE_CAP_ROUND
                         : paint.cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, paint.join == 1 ? CAIRO_LINE_JOIN_ROUND
                          : paint.join == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, paint.miterLimit > 1 ? paint.miterLimit : 1);
  std::vector<double> dashes = paint.dashes;
  bool usable = !dashes.empty();
  double total = 0;
  for (double d : dashes) {
    if (!(d >= 0) || !std::isfinite(d)) usable = false;
    total += d;
  }
  if (usable && total > 0) {
    if (dashes.size() % 2 == 1) dashes.insert(dashes.end(), paint.dashes.begin(), paint.dashes.end());
    cairo_set_dash(cr, dashes.data(), int(dashes.size()),
                   std::isfinite(paint.dashOffset) ? paint.dashOffset : 0);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void drawItems(cairo_t* cr, const std::vector<Item>& items) {
  for (size_t i = items.size(); i-- > 0;) {
    if (const auto* paint = std::get_if<PaintItem>(&items[i])) {
      drawPaint(cr, *paint);
    } else {
      const GroupItem& group = *std::get<std::unique_ptr<GroupItem>>(items[i]);
      if (group.alpha <= 0) continue;
      if (group.alpha >= 1) {
        drawItems(cr, group.items);
        continue;
      }
      cairo_push_group(cr);
      drawItems(cr, group.items);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, group.alpha);
    }
  }
}

// --- layers --------------------------------------------------------------------------------

struct Context {
  RenderCache& cache;
  const Replacements& replacements;
  const RenderOptions& options;
  int width;   // the target surface's size, for mattes, masks and shadows
  int height;
  int depth = 0;
};

void drawCompositionContent(cairo_t* cr, const Composition& composition, Frame frame, Context& ctx);

void drawPicture(cairo_t* cr, cairo_surface_t* picture, double scaleX, double scaleY) {
  cairo_save(cr);
  cairo_scale(cr, scaleX, scaleY);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void drawImageLayer(cairo_t* cr, const Layer& layer, Context& ctx) {
  const ImageBytes& image = *layer.image;
  if (ctx.replacements.images != nullptr) {
    auto found = ctx.replacements.images->find(static_cast<int>(image.id));
    if (found != ctx.replacements.images->end()) {
      if (!found->second) return;
      int mode = layer.imageScaleMode;
      auto modeFound = ctx.replacements.imageScaleModes.find(image.id);
      if (modeFound != ctx.replacements.imageScaleModes.end()) mode = modeFound->second;
      const ImageContent& replacement = *found->second;
      cairo_save(cr);
      cairo_rectangle(cr, 0, 0, image.width, image.height);
      cairo_clip(cr);
      const cairo_matrix_t fit =
          scaleModeMatrix(mode, replacement.width(), replacement.height(), image.width, image.height);
      cairo_transform(cr, &fit);
      cairo_set_source_surface(cr, replacement.surface(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
      return;
    }
  }
  const std::shared_ptr<ImageContent> content = ctx.cache.image(image);
  if (!content) return;
  cairo_save(cr);
  cairo_translate(cr, -image.anchorX, -image.anchorY);
  drawPicture(cr, content->surface(), 1.0 / image.scaleFactor, 1.0 / image.scaleFactor);
  cairo_restore(cr);
}

void drawLayerContent(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx) {
  switch (layer.type) {
    case LayerType::Solid:
      cairo_rectangle(cr, 0, 0, layer.solidWidth, layer.solidHeight);
      setColor(cr, layer.solidColor, 1);
      cairo_fill(cr);
      break;
    case LayerType::Image:
      if (layer.image != nullptr) drawImageLayer(cr, layer, ctx);
      break;
    case LayerType::PreCompose: {
      const Composition* child = layer.composition;
      if (child == nullptr || ctx.depth >= kMaxNesting) break;
      const double local = static_cast<double>(f) - static_cast<double>(layer.compositionStartTime);
      const double childFrame = std::round(local * child->frameRate / ownerRate);
      if (!std::isfinite(childFrame) || std::fabs(childFrame) > 1e15) break;
      cairo_save(cr);
      cairo_rectangle(cr, 0, 0, child->width, child->height);
      cairo_clip(cr);
      ++ctx.depth;
      drawCompositionContent(cr, *child, static_cast<Frame>(childFrame), ctx);
      --ctx.depth;
      cairo_restore(cr);
      break;
    }
    case LayerType::Text: {
      const TextDocument* document = nullptr;
      TextDocument own;
      if (ctx.replacements.texts != nullptr) {
        auto found = ctx.replacements.texts->find(&layer);
        if (found != ctx.replacements.texts->end() && found->second) document = found->second.get();
      }
      if (document == nullptr) {
        own = evaluate(layer.sourceText, f);
        document = &own;
      }
      ctx.cache.text().draw(cr, *document);
      break;
    }
    case LayerType::Shape: {
      cairo_matrix_t identity;
      cairo_matrix_init_identity(&identity);
      ShapeState state;
      evaluateShapes(layer.shapes, identity, f, state, 0);
      drawItems(cr, state.items);
      break;
    }
    default:
      break;
  }
}

// The layer's content alone, under its matrix, with its masks and drop shadows, into cr.
void drawLayerAlone(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx) {
  const cairo_matrix_t matrix = totalMatrix(layer, f);
  if (!invertible(matrix)) return;
  cairo_save(cr);
  cairo_transform(cr, &matrix);
  if (hasMasksOrStyles(layer, ctx.options)) {
    drawWithMasksAndStyles(cr, layer, f, matrix, ctx.width, ctx.height, ctx.options,
                           [&](cairo_t* c) { drawLayerContent(c, layer, f, ownerRate, ctx); });
  } else {
    drawLayerContent(cr, layer, f, ownerRate, ctx);
  }
  cairo_restore(cr);
}

// An A8 mask of the target's size from a luma track matte layer's pixels, scaled by alpha.
cairo_surface_t* matteMask(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx,
                           double alpha) {
  cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ctx.width, ctx.height);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, ctx.width, ctx.height);
  const Layer& matte = *layer.trackMatte;
  if (visibleAt(matte, f) && matte.transform) {
    cairo_t* m = cairo_create(pixels);
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    cairo_set_matrix(m, &base);
    const double matteAlpha = evaluate(matte.transform->opacity, f) / 255.0;
    cairo_push_group(m);
    drawLayerAlone(m, matte, f, ownerRate, ctx);
    cairo_pop_group_to_source(m);
    cairo_paint_with_alpha(m, matteAlpha);
    cairo_destroy(m);
  }
  cairo_surface_flush(pixels);
  cairo_surface_flush(mask);
  const uint8_t* in = cairo_image_surface_get_data(pixels);
  uint8_t* out = cairo_image_surface_get_data(mask);
  const int inStride = cairo_image_surface_get_stride(pixels);
  const int outStride = cairo_image_surface_get_stride(mask);
  const bool inverted = layer.trackMatteType == 4;
  for (int y = 0; y < ctx.height && in != nullptr && out != nullptr; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(in + size_t(y) * inStride);
    uint8_t* dst = out + size_t(y) * outStride;
    for (int x = 0; x < ctx.width; ++x) {
      const uint32_t p = row[x];
      double v = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
      if (inverted) v = 255 - v;
      dst[x] = static_cast<uint8_t>(std::clamp(v * alpha + 0.5, 0.0, 255.0));
    }
  }
  cairo_surface_mark_dirty(mask);
  cairo_surface_destroy(pixels);
  return mask;
}

void drawLayer(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx) {
  if (!layer.isActive || !layer.transform || !visibleAt(layer, f)) return;
  const double alpha = evaluate(layer.transform->opacity, f) / 255.0;
  if (alpha <= 0) return;
  if (layer.trackMatte != nullptr && layer.trackMatteType <= 2) {
    // Alpha mattes composite natively: the content, then the matte's alpha kept or taken out.
    cairo_push_group(cr);
    drawLayerAlone(cr, layer, f, ownerRate, ctx);
    const Layer& matte = *layer.trackMatte;
    cairo_set_operator(cr, layer.trackMatteType == 1 ? CAIRO_OPERATOR_DEST_IN : CAIRO_OPERATOR_DEST_OUT);
    if (visibleAt(matte, f) && matte.transform) {
      cairo_push_group(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      drawLayerAlone(cr, matte, f, ownerRate, ctx);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, evaluate(matte.transform->opacity, f) / 255.0);
    } else if (layer.trackMatteType == 1) {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
    return;
  }
  if (layer.trackMatte != nullptr) {
    cairo_push_group(cr);
    drawLayerAlone(cr, layer, f, ownerRate, ctx);
    cairo_pattern_t* content = cairo_pop_group(cr);
    cairo_surface_t* mask = matteMask(cr, layer, f, ownerRate, ctx, alpha);
    cairo_save(cr);
    cairo_set_source(cr, content);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
    cairo_pattern_destroy(content);
    return;
  }
  if (alpha >= 1) {
    drawLayerAlone(cr, layer, f, ownerRate, ctx);
    return;
  }
  cairo_push_group(cr);
  drawLayerAlone(cr, layer, f, ownerRate, ctx);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
}

// Sequence frame of a composition frame: a static range holds its start; then scaled to the
// sequence's rate and clamped to its frames.
Frame sequenceFrame(Frame f, const Composition& c, float rate, size_t frames,
                    const std::vector<TimeRange>& ranges) {
  for (const TimeRange& range : ranges) {
    if (f >= range.start && f <= range.end) {
      f = range.start;
      break;
    }
  }
  double s = std::round(static_cast<double>(f) * rate / c.frameRate);
  if (!std::isfinite(s)) s = 0;
  return static_cast<Frame>(std::clamp(s, 0.0, static_cast<double>(frames) - 1));
}

void drawCompositionContent(cairo_t* cr, const Composition& composition, Frame frame, Context& ctx) {
  switch (composition.type) {
    case CompositionType::Vector: {
      const auto& layers = composition.layers;
      for (size_t i = layers.size(); i-- > 0;) {
        const bool isMatte = i + 1 < layers.size() && layers[i + 1]->trackMatte == layers[i].get();
        if (!isMatte) drawLayer(cr, *layers[i], frame, composition.frameRate, ctx);
      }
      break;
    }
    case CompositionType::Bitmap: {
      const BitmapSequence& seq = composition.bitmapSequences.back();
      const Frame s = sequenceFrame(frame, composition, seq.frameRate, seq.frames.size(), {});
      if (cairo_surface_t* picture = ctx.cache.bitmapFrame(seq, s)) {
        drawPicture(cr, picture, double(composition.width) / seq.width, double(composition.height) / seq.height);
      }
      break;
    }
    case CompositionType::Video: {
      const VideoSequence& seq = composition.videoSequences.back();
      const Frame s = sequenceFrame(frame, composition, seq.frameRate, seq.frames.size(), seq.staticTimeRanges);
      if (cairo_surface_t* picture = ctx.cache.videoFrame(seq, s)) {
        drawPicture(cr, picture, double(composition.width) / seq.width, double(composition.height) / seq.height);
      }
      break;
    }
  }
}

}  // namespace

void addPathTo(cairo_t* cr, const Path& path) { appendPath(cr, path); }

cairo_matrix_t scaleModeMatrix(int scaleMode, double contentWidth, double contentHeight,
                               double surfaceWidth, double surfaceHeight) {
  cairo_matrix_t m;
  cairo_matrix_init_identity(&m);
  if (contentWidth <= 0 || contentHeight <= 0) return m;
  const double sx = surfaceWidth / contentWidth;
  const double sy = surfaceHeight / contentHeight;
  switch (scaleMode) {
    case pag::PAGScaleMode::Stretch:
      cairo_matrix_init_scale(&m, sx, sy);
      break;
    case pag::PAGScaleMode::LetterBox:
    case pag::PAGScaleMode::Zoom: {
      const double s = scaleMode == pag::PAGScaleMode::Zoom ? std::max(sx, sy) : std::min(sx, sy);
      cairo_matrix_init_translate(&m, (surfaceWidth - contentWidth * s) / 2,
                                  (surfaceHeight - contentHeight * s) / 2);
      cairo_matrix_scale(&m, s, s);
      break;
    }
    default:
      break;
  }
  return m;
}

void drawComposition(cairo_t* cr, const Composition& composition, Frame frame, RenderCache& cache,
                     const Replacements& replacements, const RenderOptions& options) {
  cairo_surface_t* target = cairo_get_target(cr);
  Context ctx{cache, replacements, options, cairo_image_surface_get_width(target),
              cairo_image_surface_get_height(target)};
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, composition.width, composition.height);
  cairo_clip(cr);
  drawCompositionContent(cr, composition, frame, ctx);
  cairo_restore(cr);
}

// --- cache ---------------------------------------------------------------------------------

RenderCache::RenderCache() = default;

RenderCache::~RenderCache() {
  for (auto& [sequence, state] : bitmaps_) {
    if (state.canvas != nullptr) cairo_surface_destroy(state.canvas);
  }
}

std::shared_ptr<ImageContent> RenderCache::image(const ImageBytes& bytes) {
  auto found = images_.find(&bytes);
  if (found != images_.end()) return found->second;
  auto content = ImageContent::decode(bytes.data.data(), bytes.data.size());
  images_.emplace(&bytes, content);
  return content;
}

cairo_surface_t* RenderCache::bitmapFrame(const BitmapSequence& sequence, Frame frame) {
  BitmapState& state = bitmaps_[&sequence];
  if (state.canvas == nullptr) {
    if (sequence.width > 16384 || sequence.height > 16384) return nullptr;
    state.canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sequence.width, sequence.height);
    if (cairo_surface_status(state.canvas) != CAIRO_STATUS_SUCCESS) return nullptr;
  }
  if (frame == state.decoded) return state.canvas;
  // From the nearest keyframe at or before the frame, or on from the last decoded one.
  Frame start = frame;
  while (start > 0 && !sequence.frames[size_t(start)].isKeyframe) --start;
  if (state.decoded >= start && state.decoded < frame) start = state.decoded + 1;
  cairo_t* cr = cairo_create(state.canvas);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  for (Frame i = start; i <= frame; ++i) {
    const BitmapFrame& f = sequence.frames[size_t(i)];
    if (f.isKeyframe) {
      // A keyframe starts from a clear canvas (a full-size first rect covers it all anyway).
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
    }
    for (const BitmapRect& rect : f.rects) {
      auto picture = ImageContent::decode(rect.data.data(), rect.data.size());
      if (!picture) continue;
      cairo_set_source_surface(cr, picture->surface(), rect.x, rect.y);
      cairo_rectangle(cr, rect.x, rect.y, picture->width(), picture->height());
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(state.canvas);
  state.decoded = frame;
  return state.canvas;
}

cairo_surface_t* RenderCache::videoFrame(const VideoSequence& sequence, Frame frame) {
  auto& decoder = videos_[&sequence];
  if (!decoder) decoder = std::make_unique<VideoDecoder>(sequence);
  return decoder->frameAt(frame);
}

}  // namespace pag_standin
