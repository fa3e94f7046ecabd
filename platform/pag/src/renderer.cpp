// Draws a composition's frame with Cairo: layers with their transforms, parents, time ranges
// and track mattes; solids, pictures, precompositions, text and shapes; bitmap and video
// sequences.
#include "device_clip.h"
#include "frame_budget.h"
#include "frame_workers.h"
#include "masks.h"
#include "path_ops.h"
#include "property.h"
#include "render.h"
#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <variant>

namespace pag_standin {

namespace {

constexpr int kMaxNesting = 32;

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

void setColor(cairo_t* cr, Color c, double alpha) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, alpha);
}

// --- layers --------------------------------------------------------------------------------

struct Context {
  RenderCache& cache;
  const Replacements& replacements;
  const RenderOptions& options;
  int width;   // the target surface's size, for mattes, masks and shadows
  int height;
  FrameWorkers* workers = nullptr;  // the frame's worker threads, when it has them
  int depth = 0;
  bool turnedClip = false;  // a precomposition's clip has edges that are not upright
  // A shape layer's shapes evaluated at the frame before it is drawn (to know its reach).
  struct {
    const Layer* layer = nullptr;
    const ShapeState* shapes = nullptr;
  } evaluated;
};

void drawCompositionContent(cairo_t* cr, const Composition& composition, Frame frame, Context& ctx);

void drawPicture(cairo_t* cr, cairo_surface_t* picture, double scaleX, double scaleY) {
  cairo_save(cr);
  cairo_scale(cr, scaleX, scaleY);
  if (!FrameBudget::spend(FrameBudget::boxArea(cr, 0, 0, cairo_image_surface_get_width(picture),
                                               cairo_image_surface_get_height(picture)))) {
    cairo_restore(cr);
    return;
  }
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
      if (!FrameBudget::spend(FrameBudget::boxArea(cr, 0, 0, image.width, image.height))) return;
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
      if (!FrameBudget::spend(FrameBudget::boxArea(cr, 0, 0, layer.solidWidth, layer.solidHeight))) break;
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
      cairo_matrix_t matrix;
      cairo_get_matrix(cr, &matrix);
      const bool turned = ctx.turnedClip;
      ctx.turnedClip = turned || matrix.xy != 0 || matrix.yx != 0;
      ++ctx.depth;
      drawCompositionContent(cr, *child, static_cast<Frame>(childFrame), ctx);
      --ctx.depth;
      ctx.turnedClip = turned;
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
    case LayerType::Shape:
      if (ctx.evaluated.layer == &layer) {
        drawShapes(cr, *ctx.evaluated.shapes, {ctx.cache.groupSurfaces(), ctx.workers, ctx.turnedClip});
      } else {
        drawShapes(cr, evaluateShapes(cr, layer.shapes, f, ctx.options),
                   {ctx.cache.groupSurfaces(), ctx.workers, ctx.turnedClip});
      }
      break;
    default:
      break;
  }
}

// A key of what the layer's content draws at the frame, for content whose pixels follow from
// a few values (text, solids, the file's own pictures); empty for other content.
DrawingKey contentKey(const Layer& layer, Frame f, Context& ctx) {
  DrawingKey key;
  switch (layer.type) {
    case LayerType::Solid:
      key.add(layer.type).add(layer.solidColor).add(layer.solidWidth).add(layer.solidHeight);
      break;
    case LayerType::Image:
      if (layer.image == nullptr) break;
      if (ctx.replacements.images != nullptr &&
          ctx.replacements.images->contains(static_cast<int>(layer.image->id))) {
        break;
      }
      key.add(layer.type).add(layer.image);
      break;
    case LayerType::Text: {
      TextDocument document;
      const TextDocument* replaced = nullptr;
      if (ctx.replacements.texts != nullptr) {
        auto found = ctx.replacements.texts->find(&layer);
        if (found != ctx.replacements.texts->end() && found->second) replaced = found->second.get();
      }
      document = replaced != nullptr ? *replaced : evaluate(layer.sourceText, f);
      key.add(layer.type).add(document.applyFill).add(document.applyStroke).add(document.boxText);
      key.add(document.fauxBold).add(document.fauxItalic).add(document.strokeOverFill);
      key.add(document.baselineShift).add(document.firstBaseLine).add(document.boxTextPos);
      key.add(document.boxTextSize).add(document.fillColor).add(document.fontSize);
      key.add(document.strokeColor).add(document.strokeWidth).add(document.text);
      key.add(document.justification).add(document.leading).add(document.tracking);
      key.add(document.backgroundColor).add(document.backgroundAlpha).add(document.direction);
      key.add(document.fontFamily).add(document.fontStyle);
      break;
    }
    default:
      break;
  }
  return key;
}

// The layer's content alone, under its matrix, with its masks and drop shadows, into cr.
void drawLayerAlone(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx) {
  const cairo_matrix_t matrix = totalMatrix(layer, f);
  if (!invertible(matrix)) return;
  cairo_save(cr);
  cairo_transform(cr, &matrix);
  if (hasMasksOrStyles(layer, ctx.options)) {
    const KeptLayer keep{ctx.cache, layer, contentKey(layer, f, ctx)};
    drawWithMasksAndStyles(cr, layer, f, matrix, ctx.width, ctx.height, ctx.options,
                           [&](cairo_t* c) { drawLayerContent(c, layer, f, ownerRate, ctx); }, &keep);
  } else {
    drawLayerContent(cr, layer, f, ownerRate, ctx);
  }
  cairo_restore(cr);
}

// A layer drawn alone into a recording in cr's device space, under the given clip (so what
// looks at the clip while drawing sees the same one as when drawing into cr); `ink` is the part
// of the clip's extents its drawing can touch. Replayed, it gives the pixels drawing it straight
// into a clear surface would.
class RecordedLayer {
 public:
  RecordedLayer(cairo_t* cr, const std::vector<cairo_rectangle_t>& clip, const Layer& layer, Frame f,
                float ownerRate, Context& ctx)
      : recording_(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)) {
    OwnedContext c(cairo_create(recording_.get()));
    clipToRectangles(c.get(), clip);
    double x1, y1, x2, y2;
    cairo_clip_extents(c.get(), &x1, &y1, &x2, &y2);
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    cairo_set_matrix(c.get(), &device);
    drawLayerAlone(c.get(), layer, f, ownerRate, ctx);
    c.reset();
    double ix, iy, iw, ih;
    cairo_recording_surface_ink_extents(recording_.get(), &ix, &iy, &iw, &ih);
    if (!(iw > 0) || !(ih > 0)) return;
    const double left = std::max(ix, x1), top = std::max(iy, y1);
    const double right = std::min(ix + iw, x2), bottom = std::min(iy + ih, y2);
    if (!(right > left) || !(bottom > top)) return;
    ink_.x = static_cast<int>(std::floor(left));
    ink_.y = static_cast<int>(std::floor(top));
    ink_.width = static_cast<int>(std::ceil(right)) - ink_.x;
    ink_.height = static_cast<int>(std::ceil(bottom)) - ink_.y;
  }
  RecordedLayer(const RecordedLayer&) = delete;
  RecordedLayer& operator=(const RecordedLayer&) = delete;

  cairo_surface_t* recording() const { return recording_.get(); }
  const DeviceBox& ink() const { return ink_; }

 private:
  const OwnedSurface recording_;
  DeviceBox ink_;
};

// Replays a recording into cr's group, which starts clear: its own clip (the group's) applies,
// not cr's a second time.
void replayIntoGroup(cairo_t* cr, cairo_surface_t* recording) {
  cairo_save(cr);
  cairo_reset_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, recording, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// An alpha track matte, composited natively in a group painted at alpha: the content, then the
// matte's alpha kept (type 1) or taken out (type 2). Without a matte to draw, type 1 keeps
// nothing and type 2 everything.
template <typename DrawContent, typename DrawMatte>
void paintAlphaMatted(cairo_t* cr, int32_t matteType, double alpha, DrawContent drawContent, bool hasMatte,
                      double matteAlpha, DrawMatte drawMatte) {
  const FrameBudget::ImageRoom groups(8 * FrameBudget::clipArea(cr));
  if (!groups.held()) return;
  cairo_push_group(cr);
  drawContent();
  cairo_set_operator(cr, matteType == 1 ? CAIRO_OPERATOR_DEST_IN : CAIRO_OPERATOR_DEST_OUT);
  if (hasMatte) {
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    drawMatte();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, matteAlpha);
  } else if (matteType == 1) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
}

// Fills an A8 mask over the box (mask and pixels both start at the box's corner) from a luma
// track matte layer's pixels: their luma (taken out of 255 when inverted), scaled by alpha.
void lumaToMask(cairo_surface_t* pixels, cairo_surface_t* mask, const DeviceBox& box, bool inverted, double alpha) {
  cairo_surface_flush(pixels);
  cairo_surface_flush(mask);
  const uint8_t* in = cairo_image_surface_get_data(pixels);
  uint8_t* out = cairo_image_surface_get_data(mask);
  const int inStride = cairo_image_surface_get_stride(pixels);
  const int outStride = cairo_image_surface_get_stride(mask);
  double x0 = 0, y0 = 0;
  cairo_surface_get_device_offset(pixels, &x0, &y0);
  // The pixels may start before the box.
  const size_t skip = size_t(box.y + int(y0)) * size_t(inStride) + size_t(box.x + int(x0)) * 4;
  // Neighbouring pixels of a matte are mostly the same: each value is worked out once per run.
  uint32_t last = 0;
  auto valueOf = [&](uint32_t p) {
    double v = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
    if (inverted) v = 255 - v;
    return static_cast<uint8_t>(std::clamp(v * alpha + 0.5, 0.0, 255.0));
  };
  uint8_t lastValue = valueOf(last);
  for (int y = 0; y < box.height && in != nullptr && out != nullptr; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(in + skip + size_t(y) * inStride);
    uint8_t* dst = out + size_t(y) * outStride;
    for (int x = 0; x < box.width; ++x) {
      const uint32_t p = row[x];
      if (p != last) {
        last = p;
        lastValue = valueOf(p);
      }
      dst[x] = lastValue;
    }
  }
  cairo_surface_mark_dirty(mask);
}

// An A8 mask of the box's size (its pixel (0, 0) at the box's corner) from a luma track matte
// layer's pixels (drawn unclipped, over the target's whole size), scaled by alpha.
cairo_surface_t* matteMask(cairo_surface_t* matteDrawn, double matteAlpha, const DeviceBox& box,
                           bool inverted, double alpha) {
  if (!FrameBudget::spend(2.0 * box.width * box.height)) return nullptr;
  const FrameBudget::ImageRoom images(5 * box.area());
  if (!images.held()) return nullptr;
  cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, box.width, box.height);
  cairo_surface_set_device_offset(pixels, -box.x, -box.y);
  if (matteDrawn != nullptr) {
    cairo_t* m = cairo_create(pixels);
    cairo_set_source_surface(m, matteDrawn, 0, 0);
    cairo_paint_with_alpha(m, matteAlpha);
    cairo_destroy(m);
  }
  lumaToMask(pixels, mask, box, inverted, alpha);
  cairo_surface_destroy(pixels);
  return mask;
}

// A layer with a track matte or below full opacity, worked on only where its content inks:
// the content (and the matte) are recorded first, and the group, the matte and the composite
// span that part (a matte only keeps or takes away what the content draws, so nothing shows
// beyond it).
void drawLayerInGroup(cairo_t* cr, const DeviceClipShape& clip, const Layer& layer, Frame f,
                      float ownerRate, Context& ctx, double alpha) {
  const Layer* matte = layer.trackMatte;
  const bool luma = matte != nullptr && layer.trackMatteType > 2;
  // The group the content is composited through, and the matte's beside it, span its ink; what
  // they can cost at most is held back while the content and the matte are recorded.
  const int groups = matte != nullptr && !luma ? 2 : 1;
  FrameBudget::Reservation composite(groups * clip.extents.area());
  const RecordedLayer content(cr, clip.rectangles, layer, f, ownerRate, ctx);
  if (content.ink().empty()) return;
  std::optional<RecordedLayer> matteDrawn;
  if (matte != nullptr && visibleAt(*matte, f) && matte->transform) {
    // A luma matte is drawn unclipped, over the target's whole size.
    const std::vector<cairo_rectangle_t> whole{{0, 0, double(ctx.width), double(ctx.height)}};
    matteDrawn.emplace(cr, luma ? whole : clip.rectangles, *matte, f, ownerRate, ctx);
  }
  if (!composite.spend(groups * content.ink().area())) return;
  const double matteAlpha = matteDrawn ? evaluate(matte->transform->opacity, f) / 255.0 : 0;
  const DeviceClip limit(cr, content.ink());
  if (matte == nullptr) {
    cairo_set_source_surface(cr, content.recording(), 0, 0);
    cairo_paint_with_alpha(cr, alpha);
    return;
  }
  if (!luma) {
    paintAlphaMatted(
        cr, layer.trackMatteType, alpha, [&] { replayIntoGroup(cr, content.recording()); }, matteDrawn.has_value(),
        matteAlpha, [&] { replayIntoGroup(cr, matteDrawn->recording()); });
    return;
  }
  cairo_surface_t* mask = matteMask(matteDrawn ? matteDrawn->recording() : nullptr, matteAlpha, content.ink(),
                                    layer.trackMatteType == 4, alpha);
  if (mask == nullptr) return;  // the frame's budget does not hold it
  cairo_set_source_surface(cr, content.recording(), 0, 0);
  cairo_mask_surface(cr, mask, content.ink().x, content.ink().y);
  cairo_surface_destroy(mask);
}

// The device pixels of the clip (`clip`, whole pixels) that the layer's content can touch at
// the frame, worked out before it is drawn: a solid's, a picture's or a precomposition's
// rectangle under the layer's matrix (grown by the pixels a picture's filter reaches), a shape
// layer's paints (evaluated into `shapes`, to be drawn as they are). None for content whose
// reach shows only once it is drawn (text, masks, drop shadows).
std::optional<DeviceBox> reachAhead(cairo_t* cr, const Layer& layer, Frame f, const DeviceBox& clip,
                                    Context& ctx, std::optional<ShapeState>& shapes) {
  if (hasMasksOrStyles(layer, ctx.options)) return std::nullopt;
  const cairo_matrix_t matrix = totalMatrix(layer, f);
  if (!invertible(matrix)) return DeviceBox{};
  cairo_save(cr);
  cairo_transform(cr, &matrix);
  // A rectangle of the layer's space, `grow` device pixels more on each side, within the clip.
  const auto rectangle = [&](double x, double y, double width, double height, int grow) {
    DeviceBox box = FrameBudget::deviceBox(cr, x, y, x + width, y + height);
    if (box.empty()) return box;
    const int left = std::max(box.x - grow, clip.x), top = std::max(box.y - grow, clip.y);
    const int right = std::min(box.x + box.width + grow, clip.x + clip.width);
    const int bottom = std::min(box.y + box.height + grow, clip.y + clip.height);
    return right > left && bottom > top ? DeviceBox{left, top, right - left, bottom - top} : DeviceBox{};
  };
  std::optional<DeviceBox> reach = DeviceBox{};
  switch (layer.type) {
    case LayerType::Solid:
      reach = rectangle(0, 0, layer.solidWidth, layer.solidHeight, 1);
      break;
    case LayerType::Image: {
      if (layer.image == nullptr) break;
      const ImageBytes& image = *layer.image;
      if (ctx.replacements.images != nullptr && ctx.replacements.images->contains(static_cast<int>(image.id))) {
        reach = rectangle(0, 0, image.width, image.height, 2);
        break;
      }
      const std::shared_ptr<ImageContent> content = ctx.cache.image(image);
      if (!content) break;
      reach = rectangle(-image.anchorX, -image.anchorY, content->width() / image.scaleFactor,
                        content->height() / image.scaleFactor, 2);
      break;
    }
    case LayerType::PreCompose:
      if (layer.composition == nullptr || ctx.depth >= kMaxNesting) break;
      reach = rectangle(0, 0, layer.composition->width, layer.composition->height, 1);
      break;
    case LayerType::Shape:
      shapes = evaluateShapes(cr, layer.shapes, f, ctx.options);
      reach = inkBox(cr, shapes->items);
      break;
    case LayerType::Text:
      reach = std::nullopt;
      break;
    default:
      break;
  }
  cairo_restore(cr);
  return reach;
}

// Draws into an image surface under the clip's rectangles, with cr's matrix and drawing
// settings, as into a group pushed on cr.
template <typename Draw>
void drawInto(cairo_surface_t* surface, cairo_t* cr, const std::vector<cairo_rectangle_t>& clip, Draw draw) {
  const OwnedContext c(createDrawingAs(surface, cr, clip));
  draw(c.get());
}

// A luma matte layer drawn unclipped (over the target's whole size) at its opacity into cr.
void drawLumaMatte(cairo_t* cr, const Layer& matte, double matteAlpha, Frame f, float ownerRate, Context& ctx) {
  const FrameBudget::ImageRoom group(matteAlpha < 1 ? 4 * FrameBudget::clipArea(cr) : 0);
  if (!group.held()) return;
  if (matteAlpha < 1) cairo_push_group(cr);
  drawLayerAlone(cr, matte, f, ownerRate, ctx);
  if (matteAlpha < 1) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, matteAlpha);
  }
}

// A layer with a track matte or below full opacity, drawn into an image as into Cairo's own
// groups of the clip's size, but in kept pixels: its content, and an alpha matte's, straight
// into images of the clip's box, a luma matte's into one of the target's whole size; they are
// matted and composited only over `reach`, what the content can touch (beyond it a group stays
// clear, and nothing of a matte shows). Their drawing sees the same extents, clip and clear
// surface as in Cairo's groups, so a gradient or a picture in them samples the same. The images
// are drawn when they are started, on this thread or handed to the frame's worker threads, and
// composited when the layer's turn comes.
class KeptPixelsLayer {
 public:
  // Under the clip (its extents, and its device rectangles).
  KeptPixelsLayer(const DeviceBox& extents, std::vector<cairo_rectangle_t> clip, const Layer& layer, Frame f,
                  float ownerRate, const Context& ctx, double alpha, const DeviceBox& reach,
                  std::optional<ShapeState> shapes)
      : clip_(std::move(clip)), layer_(layer), matte_(layer.trackMatte), f_(f), ownerRate_(ownerRate), alpha_(alpha),
        reach_(reach), shapes_(std::move(shapes)), content_(ctx), matteCtx_(ctx) {
    if (shapes_) content_.evaluated = {&layer, &*shapes_};
    luma_ = matte_ != nullptr && layer.trackMatteType > 2;
    hasMatte_ = matte_ != nullptr && visibleAt(*matte_, f) && matte_->transform;
    matteAlpha_ = hasMatte_ ? evaluate(matte_->transform->opacity, f) / 255.0 : 0;
    // Solid colours are drawn into images of just the reach (Cairo draws them the same there);
    // other content into images of the clip's box (or the target's, for a luma matte), as in
    // Cairo's own groups.
    RenderCache& cache = ctx.cache;
    const DeviceBox whole{0, 0, ctx.width, ctx.height};
    contentBox_ = cache.drawsSolidsOnly(layer) ? reach : extents;
    matteBox_ = !hasMatte_ || cache.drawsSolidsOnly(*matte_) ? reach : luma_ ? whole : extents;
  }
  // Its drawings are waited for before their images and contexts go.
  ~KeptPixelsLayer() {
    for (const auto& drawing : drawings_) {
      try {
        drawing->finish();
      } catch (...) {  // the images are given back unused
      }
    }
  }
  KeptPixelsLayer(const KeptPixelsLayer&) = delete;
  KeptPixelsLayer& operator=(const KeptPixelsLayer&) = delete;

  const DeviceBox& reach() const { return reach_; }
  // The bytes of its images.
  size_t bytes() const {
    return size_t(contentBox_.area() * 4) + (matte_ == nullptr ? 0 : size_t(matteBox_.area() * 4) + (luma_ ? size_t(reach_.area()) : 0));
  }

  // Takes its images and draws its content and its matte into them, and mattes the content, on
  // this thread or handed to the frame's workers (`elsewhere`: each under a budget of its own,
  // opened under the one current here), with cr's matrix and drawing settings; false when the
  // frame's budget does not hold the images or they cannot be had.
  bool start(cairo_t* cr, bool elsewhere) {
    // The content's image, the matte's beside it (a luma matte's mask over the reach too).
    const double images = contentBox_.area() + (matte_ == nullptr ? 0 : matteBox_.area() + (luma_ ? reach_.area() : 0));
    if (!FrameBudget::spend(images)) return false;
    // Taken here, cleared where they are drawn.
    GroupSurfaces& surfaces = content_.cache.groupSurfaces();
    const bool cleared = !elsewhere;
    contentPixels_ = GroupSurface(surfaces, contentBox_, CAIRO_FORMAT_ARGB32, cleared);
    if (contentPixels_.get() == nullptr) return false;
    if (hasMatte_ || luma_) mattePixels_ = GroupSurface(surfaces, matteBox_, CAIRO_FORMAT_ARGB32, cleared);
    if (luma_) mask_ = GroupSurface(surfaces, reach_, CAIRO_FORMAT_A8, cleared);
    if (((hasMatte_ || luma_) && mattePixels_.get() == nullptr) || (luma_ && mask_.get() == nullptr)) return false;
    started_ = true;
    contentContext_.reset(createDrawingAs(contentPixels_.get(), cr, clip_));
    // A luma matte is drawn over the target's whole size.
    const std::vector<cairo_rectangle_t> matteClip =
        luma_ ? std::vector<cairo_rectangle_t>{{0, 0, double(matteCtx_.width), double(matteCtx_.height)}} : clip_;
    if (hasMatte_) matteContext_.reset(createDrawingAs(mattePixels_.get(), cr, matteClip));
    const auto drawContent = [this, cleared] {
      if (!cleared) GroupSurfaces::clear(contentPixels_.get());
      drawLayerAlone(contentContext_.get(), layer_, f_, ownerRate_, content_);
      contentContext_.reset();
    };
    const auto drawMatte = [this, cleared] {
      if (!cleared && mattePixels_.get() != nullptr) GroupSurfaces::clear(mattePixels_.get());
      if (!cleared && mask_.get() != nullptr) GroupSurfaces::clear(mask_.get());
      if (matteContext_ != nullptr) {
        if (luma_) {
          drawLumaMatte(matteContext_.get(), *matte_, matteAlpha_, f_, ownerRate_, matteCtx_);
        } else {
          drawLayerAlone(matteContext_.get(), *matte_, f_, ownerRate_, matteCtx_);
        }
        matteContext_.reset();
      }
      if (luma_) lumaToMask(mattePixels_.get(), mask_.get(), reach_, layer_.trackMatteType == 4, alpha_);
    };
    if (!elsewhere || content_.workers == nullptr) {
      drawContent();
      if (matte_ != nullptr) drawMatte();
      if (matte_ != nullptr && !luma_) matteContent();
      return true;
    }
    // Neither drawing waits for the other: an alpha matte is applied to the content by whichever
    // of the two is done last.
    FrameWorkers& workers = *content_.workers;
    // Room for both first: a drawing handed out is always waited for.
    drawings_.reserve(2);
    pending_ = matte_ != nullptr && !luma_ ? 2 : 1;
    contentAhead_.emplace();
    drawings_.push_back(workers.start([this, drawContent] {
      contentAhead_->draw(drawContent, FrameWorkers::onWorker());
      drawnOne();
    }));
    if (matte_ != nullptr) {
      matteAhead_.emplace();
      drawings_.push_back(workers.start([this, drawMatte] {
        matteAhead_->draw(drawMatte, FrameWorkers::onWorker());
        if (!luma_) drawnOne();
      }));
    }
    return true;
  }

  // Waits for the drawings handed out (every one, whatever one of them throws; the first throw
  // is rethrown once all are done) and adds their budgets to the one current when it started, as
  // one thread would have spent them: false when they did not keep within it (the layer is then
  // drawn again at its turn).
  bool settle() {
    std::exception_ptr error;
    for (const auto& drawing : std::exchange(drawings_, {})) {
      try {
        drawing->finish();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    if (!contentAhead_ || !contentAhead_->settle()) return false;
    return !matteAhead_ || matteAhead_->settle();
  }

  // Composites the matted content into cr, once its drawing is done.
  void composite(cairo_t* cr) {
    if (!started_) return;
    const DeviceClip limit(cr, reach_);
    cairo_set_source_surface(cr, contentPixels_.get(), 0, 0);
    if (luma_) {
      cairo_mask_surface(cr, mask_.get(), 0, 0);
    } else {
      cairo_paint_with_alpha(cr, alpha_);
    }
  }

 private:
  // One of the drawings of an alpha-matted layer is done: the last mattes the content.
  void drawnOne() {
    if (--pending_ == 0 && matte_ != nullptr && !luma_) matteContent();
  }

  // The matte's alpha kept in the content (type 1) or taken out of it (type 2).
  void matteContent() {
    cairo_t* c = cairo_create(contentPixels_.get());
    cairo_rectangle(c, reach_.x, reach_.y, reach_.width, reach_.height);
    cairo_clip(c);
    cairo_set_operator(c, layer_.trackMatteType == 1 ? CAIRO_OPERATOR_DEST_IN : CAIRO_OPERATOR_DEST_OUT);
    if (hasMatte_) {
      cairo_set_source_surface(c, mattePixels_.get(), 0, 0);
      cairo_paint_with_alpha(c, matteAlpha_);
    } else if (layer_.trackMatteType == 1) {
      cairo_set_source_rgba(c, 0, 0, 0, 0);
      cairo_paint(c);
    }
    cairo_destroy(c);
  }

  const std::vector<cairo_rectangle_t> clip_;
  const Layer& layer_;
  const Layer* matte_;
  const Frame f_;
  const float ownerRate_;
  const double alpha_;
  const DeviceBox reach_;
  bool luma_ = false, hasMatte_ = false;
  double matteAlpha_ = 0;
  DeviceBox contentBox_, matteBox_;
  std::optional<ShapeState> shapes_;
  // Each drawing's own context (a drawing changes its depth, and the content's carries the
  // shapes evaluated for it).
  Context content_, matteCtx_;
  GroupSurface contentPixels_, mattePixels_, mask_;
  OwnedContext contentContext_, matteContext_;
  // The budgets the content and the matte are drawn under when handed out.
  std::optional<FrameBudget::Ahead> contentAhead_, matteAhead_;
  std::atomic<int> pending_ = 0;
  std::vector<std::shared_ptr<FrameWorkers::Drawing>> drawings_;
  bool started_ = false;
};

// A layer with a track matte or below full opacity as the file asks: through groups of the
// clip's size (the content's, and the matte's; a luma matte's pixels over the target's whole
// size).
void drawLayerInPlainGroups(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx, double alpha) {
  const Layer* matte = layer.trackMatte;
  if (!FrameBudget::spend((matte != nullptr ? 2 : 1) * FrameBudget::clipArea(cr))) return;
  const bool hasMatte = matte != nullptr && visibleAt(*matte, f) && matte->transform;
  const double matteAlpha = hasMatte ? evaluate(matte->transform->opacity, f) / 255.0 : 0;
  if (matte != nullptr && layer.trackMatteType <= 2) {
    paintAlphaMatted(
        cr, layer.trackMatteType, alpha, [&] { drawLayerAlone(cr, layer, f, ownerRate, ctx); }, hasMatte, matteAlpha,
        [&] { drawLayerAlone(cr, *matte, f, ownerRate, ctx); });
    return;
  }
  if (matte != nullptr) {
    const DeviceBox whole{0, 0, ctx.width, ctx.height};
    if (!FrameBudget::spend(2.0 * whole.area())) return;
    // The content's group, the matte's pixels and the mask.
    const FrameBudget::ImageRoom images(4 * FrameBudget::clipArea(cr) + 5 * whole.area());
    if (!images.held()) return;
    cairo_push_group(cr);
    drawLayerAlone(cr, layer, f, ownerRate, ctx);
    cairo_pattern_t* content = cairo_pop_group(cr);
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, whole.width, whole.height);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, whole.width, whole.height);
    if (hasMatte) {
      drawInto(pixels, cr, {{0, 0, double(whole.width), double(whole.height)}},
               [&](cairo_t* c) { drawLumaMatte(c, *matte, matteAlpha, f, ownerRate, ctx); });
    }
    lumaToMask(pixels, mask, whole, layer.trackMatteType == 4, alpha);
    cairo_save(cr);
    cairo_set_source(cr, content);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
    cairo_surface_destroy(pixels);
    cairo_pattern_destroy(content);
    return;
  }
  const FrameBudget::ImageRoom group(4 * FrameBudget::clipArea(cr));
  if (!group.held()) return;
  cairo_push_group(cr);
  drawLayerAlone(cr, layer, f, ownerRate, ctx);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
}

// The layer's opacity at the frame; none when it draws nothing then.
std::optional<double> layerAlpha(const Layer& layer, Frame f) {
  if (!layer.isActive || !layer.transform || !visibleAt(layer, f)) return std::nullopt;
  const double alpha = evaluate(layer.transform->opacity, f) / 255.0;
  if (alpha <= 0) return std::nullopt;
  return alpha;
}

// A layer below full opacity or with a track matte, drawn through kept pixels when cr's clip is
// a list of rectangles of an image and what the layer can touch is known before it is drawn;
// none otherwise (an empty clip or reach leaves it out).
std::unique_ptr<KeptPixelsLayer> keptPixelsLayer(cairo_t* cr, const DeviceBox& extents,
                                                 std::vector<cairo_rectangle_t> clip,
                                                 const Layer& layer, Frame f, float ownerRate, Context& ctx,
                                                 double alpha) {
  if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  std::optional<ShapeState> shapes;
  const std::optional<DeviceBox> reach = reachAhead(cr, layer, f, extents, ctx, shapes);
  if (!reach) return nullptr;
  return std::make_unique<KeptPixelsLayer>(extents, std::move(clip), layer, f, ownerRate, ctx, alpha, *reach,
                                           std::move(shapes));
}

void drawLayer(cairo_t* cr, const Layer& layer, Frame f, float ownerRate, Context& ctx) {
  const std::optional<double> alpha = layerAlpha(layer, f);
  if (!alpha) return;
  if (!FrameBudget::spend(FrameBudget::kLayerCost)) return;
  if (layer.trackMatte == nullptr && *alpha >= 1) {
    drawLayerAlone(cr, layer, f, ownerRate, ctx);
    return;
  }
  DeviceClipShape clip;
  if (FrameBudget::bounded() && deviceClipShape(cr, clip)) {
    if (clip.extents.empty()) return;
    if (const std::unique_ptr<KeptPixelsLayer> kept =
            keptPixelsLayer(cr, clip.extents, clip.rectangles, layer, f, ownerRate, ctx, *alpha)) {
      if (kept->reach().empty() || !kept->start(cr, false)) return;
      kept->composite(cr);
      return;
    }
    drawLayerInGroup(cr, clip, layer, f, ownerRate, ctx, *alpha);
    return;
  }
  // As the file asks; or under a turned clip, or drawn into an unbounded recording.
  drawLayerInPlainGroups(cr, layer, f, ownerRate, ctx, *alpha);
}

// A composition's layers with the frame's worker threads: the images of layers that go through
// kept pixels and draw on their own, under a clip of device rectangles, are handed to the workers
// ahead of their turn (while the frame's images ahead fit in FrameBudget::kAheadBytes), each
// layer under a budget of its own, and composited at its turn when that budget fits there; the
// other layers are drawn at theirs, here, as are those whose drawing ahead did not fit.
class LayersAhead {
 public:
  LayersAhead(cairo_t* cr, const Composition& composition, Frame f, Context& ctx)
      : cr_(cr), layers_(composition.layers), f_(f), rate_(composition.frameRate), ctx_(ctx), ahead_(layers_.size()),
        next_(layers_.size()) {
    if (deviceClipShape(cr, clip_) && !clip_.extents.empty()) return;
    next_ = 0;  // nothing is drawn ahead
  }
  LayersAhead(const LayersAhead&) = delete;
  LayersAhead& operator=(const LayersAhead&) = delete;

  // Draws the layer i at its turn (the layers are drawn from the last one), first handing the
  // next ones' images to the workers while there is room.
  void draw(size_t i) {
    startAhead();
    Started started = std::move(ahead_[i]);
    if (started.layer == nullptr && next_ > i) {  // it was not looked at, or was over the room left
      next_ = i;
      waiting_ = {};
    }
    if (started.layer != nullptr && started.layer->settle() && started.budget->settle()) {
      started.layer->composite(cr_);
      return;
    }
    started.layer.reset();  // its images are given back before it is drawn here
    started.budget.reset();
    drawLayer(cr_, *layers_[i], f_, rate_, ctx_);
  }

 private:
  // A layer drawn ahead, and the budget it is drawn under (the layer goes first).
  struct Started {
    std::unique_ptr<FrameBudget::Ahead> budget;
    std::unique_ptr<KeptPixelsLayer> layer;
  };

  void startAhead() {
    for (; next_ > 0 && FrameBudget::handsOut(); --next_) {
      const size_t i = next_ - 1;
      if (i + 1 < layers_.size() && layers_[i + 1]->trackMatte == layers_[i].get()) continue;  // a matte
      Started started = waiting_.layer != nullptr ? std::move(waiting_) : lookAhead(*layers_[i]);
      if (started.layer == nullptr) continue;
      if (!FrameBudget::roomAhead(double(started.layer->bytes()))) {
        waiting_ = std::move(started);  // tried again at the next turn
        return;
      }
      bool handedOut;
      {
        const FrameBudget::Ahead::Spending spending(*started.budget);
        handedOut = started.layer->start(cr_, true);
      }
      if (handedOut) ahead_[i] = std::move(started);
    }
  }

  // The layer through kept pixels, when it is drawn so and draws on its own (its matte too), its
  // shapes evaluated under the budget it is to be drawn under, as at its turn.
  Started lookAhead(const Layer& layer) {
    const std::optional<double> alpha = layerAlpha(layer, f_);
    if (!alpha || (layer.trackMatte == nullptr && *alpha >= 1)) return {};
    RenderCache& cache = ctx_.cache;
    if (!cache.drawsOnItsOwn(layer) || (layer.trackMatte != nullptr && !cache.drawsOnItsOwn(*layer.trackMatte))) {
      return {};
    }
    Started started{std::make_unique<FrameBudget::Ahead>(), nullptr};
    const FrameBudget::Ahead::Spending spending(*started.budget);
    if (!FrameBudget::spend(FrameBudget::kLayerCost)) return {};
    started.layer = keptPixelsLayer(cr_, clip_.extents, clip_.rectangles, layer, f_, rate_, ctx_, *alpha);
    if (started.layer == nullptr || started.layer->reach().empty()) return {};
    return started;
  }

  cairo_t* cr_;
  const std::vector<std::unique_ptr<Layer>>& layers_;
  const Frame f_;
  const float rate_;
  Context& ctx_;
  DeviceClipShape clip_;
  std::vector<Started> ahead_;
  size_t next_;  // the layers from it on have been looked at
  Started waiting_;  // layer next_ - 1, over the room left
};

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
      std::optional<LayersAhead> ahead;
      if (ctx.workers != nullptr) ahead.emplace(cr, composition, frame, ctx);
      for (size_t i = layers.size(); i-- > 0 && !FrameBudget::exhausted();) {
        const bool isMatte = i + 1 < layers.size() && layers[i + 1]->trackMatte == layers[i].get();
        if (isMatte) continue;
        if (ahead) {
          ahead->draw(i);
        } else {
          drawLayer(cr, *layers[i], frame, composition.frameRate, ctx);
        }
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

namespace {

void drawFrame(cairo_t* cr, const Composition& composition, Frame frame, Context& ctx) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, composition.width, composition.height);
  cairo_clip(cr);
  drawCompositionContent(cr, composition, frame, ctx);
  cairo_restore(cr);
}

}  // namespace

void drawComposition(cairo_t* cr, const Composition& composition, Frame frame, RenderCache& cache,
                     const Replacements& replacements, const RenderOptions& options) {
  cairo_surface_t* target = cairo_get_target(cr);
  Context ctx{cache, replacements, options, cairo_image_surface_get_width(target),
              cairo_image_surface_get_height(target)};
  if (FrameBudget::isOpen()) {  // drawn within another frame, on its budget
    drawFrame(cr, composition, frame, ctx);
    return;
  }
  FrameWorkers& workers = options.workers != nullptr ? *options.workers : FrameWorkers::shared();
  if (options.bounded && workers.threads() > 0 && !cache.lastFrameRanOut()) ctx.workers = &workers;
  {
    const FrameBudget budget(target, options.bounded);
    drawFrame(cr, composition, frame, ctx);
  }
  cache.setLastFrameRanOut(FrameBudget::lastFrame().ranOut);
}

// --- cache ---------------------------------------------------------------------------------

RenderCache::RenderCache() = default;

RenderCache::~RenderCache() {
  for (auto& [sequence, state] : bitmaps_) {
    if (state.canvas != nullptr) cairo_surface_destroy(state.canvas);
  }
  for (auto& [layer, kept] : keptPixels_) cairo_surface_destroy(kept.pixels);
}

cairo_surface_t* RenderCache::keptPixels(const Layer& layer, const DrawingKey& key) const {
  auto found = keptPixels_.find(&layer);
  if (found == keptPixels_.end() || found->second.key != key.bytes()) return nullptr;
  return found->second.pixels;
}

void RenderCache::keepPixels(const Layer& layer, const DrawingKey& key, cairo_surface_t* pixels) {
  // Enough for a few full 1080p layers; beyond it layers are drawn each frame as before.
  constexpr size_t kBudget = size_t(64) << 20;
  auto found = keptPixels_.find(&layer);
  if (found != keptPixels_.end()) {
    keptBytes_ -= found->second.bytes;
    cairo_surface_destroy(found->second.pixels);
    keptPixels_.erase(found);
  }
  const size_t bytes = size_t(cairo_image_surface_get_stride(pixels)) *
                       size_t(cairo_image_surface_get_height(pixels));
  if (keptBytes_ + bytes > kBudget) return;
  keptPixels_[&layer] = {key.bytes(), cairo_surface_reference(pixels), bytes};
  keptBytes_ += bytes;
}

namespace {

bool holdsGradients(const std::vector<ShapeElement>& shapes) {
  return std::any_of(shapes.begin(), shapes.end(), [](const ShapeElement& element) {
    if (std::holds_alternative<GradientFill>(element) || std::holds_alternative<GradientStroke>(element)) return true;
    const auto* group = std::get_if<std::unique_ptr<ShapeGroup>>(&element);
    return group != nullptr && *group != nullptr && holdsGradients((*group)->elements);
  });
}

}  // namespace

template <typename Holds>
bool RenderCache::throughout(const Layer& layer, std::map<const Composition*, bool>& found, Holds holds) {
  if (!holds(layer)) return false;
  const Composition* child = layer.type == LayerType::PreCompose ? layer.composition : nullptr;
  if (child == nullptr) return true;
  // False while it is looked at, should it hold itself.
  const auto [known, added] = found.try_emplace(child, false);
  if (!added) return known->second;
  const bool all = child->type == CompositionType::Vector &&
                   std::all_of(child->layers.begin(), child->layers.end(),
                               [&](const std::unique_ptr<Layer>& inner) { return throughout(*inner, found, holds); });
  found[child] = all;
  return all;
}

bool RenderCache::drawsSolidsOnly(const Layer& layer) {
  const std::lock_guard lock(compositionsMutex_);
  return throughout(layer, solidCompositions_, [](const Layer& l) {
    if (!l.masks.empty() || !l.dropShadows.empty()) return false;
    if (l.type == LayerType::Image) return false;
    return l.type != LayerType::Shape || !holdsGradients(l.shapes);
  });
}

bool RenderCache::drawsOnItsOwn(const Layer& layer) {
  const std::lock_guard lock(compositionsMutex_);
  return throughout(layer, ownCompositions_, [](const Layer& l) {
    if (!l.masks.empty() || !l.dropShadows.empty()) return false;
    return l.type != LayerType::Image && l.type != LayerType::Text;
  });
}

std::shared_ptr<ImageContent> RenderCache::image(const ImageBytes& bytes) {
  // A file's picture is drawn when it is at most 16 megapixels (4096 x 4096). Those decoded
  // are kept within the frame budget's 48 together (192 MB), the least recently drawn let go
  // first and decoded again when they show again; a frame decodes no more than that.
  constexpr uint64_t kMaxPicturePixels = uint64_t{16} << 20;
  if (auto found = imageIndex_.find(&bytes); found != imageIndex_.end()) {
    images_.splice(images_.begin(), images_, found->second);
    return found->second->second;
  }
  if (undecodable_.contains(&bytes)) return nullptr;
  const bool bounded = FrameBudget::bounded();
  const uint64_t allowed = bounded ? std::min(kMaxPicturePixels, FrameBudget::decodable()) : UINT64_MAX;
  auto content = allowed > 0 ? ImageContent::decode(bytes.data.data(), bytes.data.size(), allowed) : nullptr;
  if (!content) {
    // Not a picture, or too large for any frame; or only for what this frame could still
    // decode, and then tried again in a later one.
    if (!bounded || allowed == kMaxPicturePixels) {
      undecodable_.insert(&bytes);
    } else {
      FrameBudget::bitten();
    }
    if (bounded) FrameBudget::decoded(allowed);
    return nullptr;
  }
  const uint64_t pixels = uint64_t(content->width()) * uint64_t(content->height());
  FrameBudget::decoded(pixels);
  while (bounded && !images_.empty() && imagePixels_ + pixels > FrameBudget::kDecodedPixels) {
    const auto& [oldest, picture] = images_.back();
    imagePixels_ -= uint64_t(picture->width()) * uint64_t(picture->height());
    imageIndex_.erase(oldest);
    images_.pop_back();
  }
  images_.emplace_front(&bytes, content);
  imageIndex_[&bytes] = images_.begin();
  imagePixels_ += pixels;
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
      // A rect's picture is no larger than the sequence's canvas.
      auto picture = ImageContent::decode(rect.data.data(), rect.data.size(),
                                          uint64_t(sequence.width) * uint64_t(sequence.height));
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
