// Masks and drop shadows. Both work on images in the target's device pixels (only the part
// around what the layer draws), drawn under the layer's full matrix, so mask outlines and
// expansions are exact in any transform; blur and dilation sizes are mapped from the layer's
// space onto the device axes.
#include "masks.h"
#include "device_clip.h"
#include "frame_budget.h"
#include "path_ops.h"

#include "property.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pag_standin {

namespace {

constexpr int kMaskBlock = 14;
constexpr int kMaskBlockV2 = 84;
constexpr int kDropShadowStyle = 29;
constexpr int kDropShadowStyleV2 = 65;
constexpr double kLargestSigma = 2048;
constexpr int kLargestRadius = 2048;
// A round dilation costs about its radius times the pixels it covers: beyond this many, the
// radius is reduced (only a damaged file asks for thousands of pixels over a big frame).
constexpr double kLargestDilationWork = double(1 << 30);

// A rectangle of device pixels.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// An owned Cairo image surface over an area of device pixels: drawing into it and painting
// from it use device coordinates.
class Surface {
 public:
  Surface() = default;
  Surface(cairo_format_t format, const Area& area)
      : surface_(cairo_image_surface_create(format, area.width, area.height)) {
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface_);
      surface_ = nullptr;
      return;
    }
    cairo_surface_set_device_offset(surface_, -area.x, -area.y);
  }
  ~Surface() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }
  Surface(Surface&& other) noexcept : surface_(std::exchange(other.surface_, nullptr)) {}
  Surface& operator=(Surface&& other) noexcept {
    std::swap(surface_, other.surface_);
    return *this;
  }
  cairo_surface_t* get() const { return surface_; }
  explicit operator bool() const { return surface_ != nullptr; }

 private:
  cairo_surface_t* surface_ = nullptr;
};

int maskTag(const Mask& mask) { return mask.hasFeather ? kMaskBlockV2 : kMaskBlock; }
int shadowTag(const DropShadow& shadow) { return shadow.hasSpread ? kDropShadowStyleV2 : kDropShadowStyle; }

// Device lengths, along the device's x and y axes, of a layer-space extent (ex, ey).
std::pair<double, double> deviceExtent(const cairo_matrix_t& d, double ex, double ey) {
  return {std::hypot(d.xx * ex, d.xy * ey), std::hypot(d.yx * ex, d.yy * ey)};
}

// --- alpha filters -------------------------------------------------------------------------

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// The smallest rectangle holding every non-zero pixel, grown by the margins and kept inside.
Box nonZeroBox(const uint8_t* data, int stride, int width, int height, int marginX, int marginY) {
  Box box{width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + size_t(y) * size_t(stride);
    int first = 0;
    while (first < width && row[first] == 0) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (row[last] == 0) --last;
    box.x0 = std::min(box.x0, first);
    box.x1 = std::max(box.x1, last + 1);
    box.y0 = std::min(box.y0, y);
    box.y1 = y + 1;
  }
  if (box.empty()) return {};
  box.x0 = std::max(0, box.x0 - marginX);
  box.y0 = std::max(0, box.y0 - marginY);
  box.x1 = std::min(width, box.x1 + marginX);
  box.y1 = std::min(height, box.y1 + marginY);
  return box;
}

// Radii of three boxes whose successive passes have the variance of a Gaussian of sigma.
std::array<int, 3> boxRadii(double sigma) {
  if (!(sigma > 0)) return {0, 0, 0};
  const double variance = 12 * sigma * sigma;
  int lower = static_cast<int>(std::floor(std::sqrt(variance / 3 + 1)));
  if (lower % 2 == 0) --lower;
  const double lowerCount = std::round((variance - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
  std::array<int, 3> radii{};
  for (int i = 0; i < 3; ++i) radii[size_t(i)] = ((i < lowerCount ? lower : lower + 2) - 1) / 2;
  return radii;
}

// One box pass over n values spaced step apart; values beyond the ends repeat the ends.
void boxPass(float* values, int n, size_t step, int radius, std::vector<float>& line) {
  if (radius <= 0 || n <= 0) return;
  // The line with radius + 1 copies of each end value on either side, so the running sum reads
  // without clamping.
  const size_t pad = size_t(radius) + 1;
  line.resize(size_t(n) + 2 * pad);
  std::fill_n(line.begin(), pad, values[0]);
  for (int i = 0; i < n; ++i) line[pad + size_t(i)] = values[size_t(i) * step];
  std::fill_n(line.begin() + long(pad) + n, pad, values[size_t(n - 1) * step]);
  const float* at = line.data() + pad;
  double sum = 0;
  for (int j = -radius; j <= radius; ++j) sum += at[j];
  const double scale = 1.0 / (2 * radius + 1);
  for (int i = 0; i < n; ++i) {
    values[size_t(i) * step] = static_cast<float>(sum * scale);
    sum += at[i + radius + 1] - at[i - radius];
  }
}

// to[x] = max(to[x], from[x]) for n bytes, sixteen at a time where the processor can.
void maxInto(uint8_t* to, const uint8_t* from, int n) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_max_epu8(a, b));
  }
#endif
  for (; x < n; ++x) to[x] = std::max(to[x], from[x]);
}

// A8 surface data with its geometry.
struct AlphaData {
  uint8_t* data;
  int stride, width, height;
};

AlphaData alphaData(cairo_surface_t* alpha) {
  cairo_surface_flush(alpha);
  return {cairo_image_surface_get_data(alpha), cairo_image_surface_get_stride(alpha),
          cairo_image_surface_get_width(alpha), cairo_image_surface_get_height(alpha)};
}

// --- masks ---------------------------------------------------------------------------------

bool closedOutline(const Path& path) { return !path.empty() && path.verbs.back() == Path::Verb::Close; }

// A mask's coverage: the filled outline, grown or shrunk by the expansion, or everything
// outside it when inverted.
Surface maskImage(const cairo_matrix_t& device, const Path& path, double expansion, bool inverted,
                  const Area& area) {
  Surface image(CAIRO_FORMAT_A8, area);
  if (!image) return image;
  cairo_t* c = cairo_create(image.get());
  cairo_set_matrix(c, &device);
  cairo_set_source_rgba(c, 0, 0, 0, 1);
  if (inverted) cairo_paint(c);
  const cairo_operator_t inside = inverted ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER;
  const cairo_operator_t outside = inverted ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_CLEAR;
  appendPath(c, path);
  cairo_set_fill_rule(c, CAIRO_FILL_RULE_WINDING);
  cairo_set_operator(c, inside);
  cairo_fill_preserve(c);
  if (expansion != 0 && std::isfinite(expansion)) {
    cairo_set_line_width(c, 2 * std::fabs(expansion));
    cairo_set_line_cap(c, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    cairo_set_operator(c, expansion > 0 ? inside : outside);
    cairo_stroke_preserve(c);
  }
  cairo_new_path(c);
  cairo_destroy(c);
  return image;
}

void composite(cairo_surface_t* into, cairo_surface_t* image, cairo_operator_t op, double alpha = 1) {
  cairo_t* c = cairo_create(into);
  cairo_set_source_surface(c, image, 0, 0);
  cairo_set_operator(c, op);
  cairo_paint_with_alpha(c, alpha);
  cairo_destroy(c);
}

cairo_operator_t combineOperator(uint8_t mode) {
  switch (mode) {
    case Mask::Subtract: return CAIRO_OPERATOR_DEST_OUT;
    case Mask::Intersect:
    case Mask::Darken: return CAIRO_OPERATOR_DEST_IN;
    case Mask::Difference: return CAIRO_OPERATOR_XOR;
    default: return CAIRO_OPERATOR_OVER;
  }
}

// The layer's clip as an alpha image of the device's size; empty when no mask is used.
Surface maskRegion(const cairo_matrix_t& device, const std::vector<const Mask*>& masks, Frame f,
                   const Area& area) {
  bool soft = false;
  for (const Mask* mask : masks) {
    soft = soft || mask->hasFeather || mask->opacity.animated() || mask->opacity.value != 255;
  }
  Surface region;
  for (const Mask* mask : masks) {
    const Path path = evaluate(mask->path, f);
    if (mask->mode == Mask::None || !closedOutline(path)) continue;
    const bool first = !region;
    // The first mask used starts the region; a subtracting one starts it inverted.
    const bool inverted = first ? mask->inverted != (mask->mode == Mask::Subtract) : mask->inverted;
    Surface image = maskImage(device, path, evaluate(mask->expansion, f), inverted, area);
    if (!image) return {};
    if (soft) {
      if (mask->hasFeather) {
        const Point feather = evaluate(mask->feather, f);
        const auto [sx, sy] = deviceExtent(device, std::fabs(feather.x) / 2, std::fabs(feather.y) / 2);
        blurAlpha(image.get(), sx, sy);
      }
      if (first) {
        region = Surface(CAIRO_FORMAT_A8, area);
        if (!region) return {};
      }
      composite(region.get(), image.get(), CAIRO_OPERATOR_OVER, evaluate(mask->opacity, f) / 255.0);
    } else if (first) {
      region = std::move(image);
    } else {
      composite(region.get(), image.get(), combineOperator(mask->mode));
    }
  }
  return region;
}

// --- drop shadows --------------------------------------------------------------------------

struct ShadowAt {
  Color color;
  double alpha = 0;
  double dx = 0, dy = 0;          // device offset
  double sigmaX = 0, sigmaY = 0;  // device blur
  int radius = 0;                 // device dilation
};

bool shadowAt(const DropShadow& shadow, Frame f, const cairo_matrix_t& device,
              const cairo_matrix_t& layerMatrix, ShadowAt& out) {
  const double distance = evaluate(shadow.distance, f);
  const double size = evaluate(shadow.size, f);
  if (!(distance > 0) && !(size > 0)) return false;
  out.color = evaluate(shadow.color, f);
  out.alpha = evaluate(shadow.opacity, f) / 255.0;
  if (out.alpha <= 0) return false;
  // Distance and size are in the parent's pixels: into the layer's space by its axis scales.
  const double scaleX = std::hypot(layerMatrix.xx, layerMatrix.yx);
  const double scaleY = std::hypot(layerMatrix.xy, layerMatrix.yy);
  if (!(scaleX > 0) || !(scaleY > 0)) return false;
  if (distance > 0) {
    const double angle = evaluate(shadow.angle, f) * std::numbers::pi / 180.0;
    const double ox = -distance * std::cos(angle) / scaleX;
    const double oy = distance * std::sin(angle) / scaleY;
    out.dx = device.xx * ox + device.xy * oy;
    out.dy = device.yx * ox + device.yy * oy;
  }
  if (size > 0) {
    const double spread = std::clamp<double>(evaluate(shadow.spread, f), 0, 1);
    const auto [rx, ry] = deviceExtent(device, size * spread / scaleX, size * spread / scaleY);
    out.radius = static_cast<int>(std::lround(std::min((rx + ry) / 2, double(kLargestRadius))));
    const double blur = size * (1 - spread) / 2;
    std::tie(out.sigmaX, out.sigmaY) = deviceExtent(device, blur / scaleX, blur / scaleY);
  }
  return std::isfinite(out.dx) && std::isfinite(out.dy) && std::isfinite(out.sigmaX) &&
         std::isfinite(out.sigmaY);
}

// The shadow, tinted, below the content.
void drawShadow(cairo_t* into, cairo_surface_t* content, const ShadowAt& shadow, const Area& area) {
  Surface alpha(CAIRO_FORMAT_A8, area);
  if (!alpha) return;
  composite(alpha.get(), content, CAIRO_OPERATOR_SOURCE);
  dilateAlpha(alpha.get(), shadow.radius);
  blurAlpha(alpha.get(), shadow.sigmaX, shadow.sigmaY);
  cairo_set_source_rgba(into, shadow.color.red / 255.0, shadow.color.green / 255.0,
                        shadow.color.blue / 255.0, shadow.alpha);
  cairo_mask_surface(into, alpha.get(), shadow.dx, shadow.dy);
}

// How far a shadow reaches from what casts it, in device pixels.
double reach(const ShadowAt& shadow) {
  return std::hypot(shadow.dx, shadow.dy) + 3 * std::max(shadow.sigmaX, shadow.sigmaY) + shadow.radius + 2;
}

// The device pixels where content can show or cast a shadow into what shows: the clip within
// the target, grown by the shadows' reach, in whole pixels.
Area showingArea(cairo_t* cr, double margin, int width, int height) {
  double x1, y1, x2, y2;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_restore(cr);
  const double left = std::floor(std::max(x1, 0.0) - margin), top = std::floor(std::max(y1, 0.0) - margin);
  const double right = std::ceil(std::min(x2, double(width)) + margin);
  const double bottom = std::ceil(std::min(y2, double(height)) + margin);
  if (!(right > left) || !(bottom > top)) return {};
  return {int(left), int(top), int(right - left), int(bottom - top)};
}

// The device pixels worth drawing: where the content inks, grown by the shadows' reach, and
// where it can show (the clip within the target), grown by the same so that content just
// beyond the clip still casts its shadow into it.
Area areaOfInterest(cairo_t* cr, cairo_surface_t* recording, double margin, int width, int height) {
  double x1, y1, x2, y2;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_restore(cr);
  double ix, iy, iw, ih;
  cairo_recording_surface_ink_extents(recording, &ix, &iy, &iw, &ih);
  if (!(iw > 0) || !(ih > 0)) return {};
  const double left = std::max({x1, 0.0, ix}) - margin;
  const double top = std::max({y1, 0.0, iy}) - margin;
  const double right = std::min({x2, double(width), ix + iw}) + margin;
  const double bottom = std::min({y2, double(height), iy + ih}) + margin;
  if (!(right > left) || !(bottom > top)) return {};
  Area area;
  area.x = static_cast<int>(std::floor(left));
  area.y = static_cast<int>(std::floor(top));
  area.width = static_cast<int>(std::ceil(right)) - area.x;
  area.height = static_cast<int>(std::ceil(bottom)) - area.y;
  return area;
}

// Paints an image of device pixels (with its device offset) as it is. Filled as the rectangle
// it covers, so that a recording drawn this way knows the extent of its ink.
void paintDevicePixels(cairo_t* cr, cairo_surface_t* pixels) {
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(pixels, &dx, &dy);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, pixels, 0, 0);
  cairo_rectangle(cr, -dx, -dy, cairo_image_surface_get_width(pixels), cairo_image_surface_get_height(pixels));
  cairo_fill(cr);
  cairo_restore(cr);
}

// Everything the finished pixels follow from beside the content: the device matrix, the clip's
// extents and the target's size (which bound the area worked on), the masks and shadows as
// they are at the frame.
DrawingKey finishedPixelsKey(cairo_t* cr, const DrawingKey& content, const cairo_matrix_t& device,
                             const std::vector<const Mask*>& masks, const std::vector<ShadowAt>& shadows,
                             Frame f, int width, int height) {
  DrawingKey key = content;
  double x1, y1, x2, y2;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_restore(cr);
  key.add(device).add(x1).add(y1).add(x2).add(y2).add(width).add(height).add(masks.size());
  for (const Mask* mask : masks) {
    const Path path = evaluate(mask->path, f);
    key.add(mask->mode).add(mask->inverted).add(mask->hasFeather).add(mask->opacity.animated());
    key.add(evaluate(mask->opacity, f)).add(evaluate(mask->expansion, f)).add(evaluate(mask->feather, f));
    key.add(path.verbs.size()).add(path.points.size());
    for (Path::Verb verb : path.verbs) key.add(verb);
    for (const Point& point : path.points) key.add(point);
  }
  key.add(shadows.size());
  for (const ShadowAt& shadow : shadows) {
    key.add(shadow.color).add(shadow.alpha).add(shadow.dx).add(shadow.dy).add(shadow.sigmaX);
    key.add(shadow.sigmaY).add(shadow.radius);
  }
  return key;
}

}  // namespace

void blurAlpha(cairo_surface_t* alpha, double sigmaX, double sigmaY) {
  const std::array<int, 3> rx = boxRadii(std::min(sigmaX, kLargestSigma));
  const std::array<int, 3> ry = boxRadii(std::min(sigmaY, kLargestSigma));
  const int reachX = rx[0] + rx[1] + rx[2];
  const int reachY = ry[0] + ry[1] + ry[2];
  if (reachX == 0 && reachY == 0) return;
  const AlphaData a = alphaData(alpha);
  if (a.data == nullptr) return;
  // Only around what is drawn: beyond the reach of the passes the image stays clear.
  const Box box = nonZeroBox(a.data, a.stride, a.width, a.height, reachX + 1, reachY + 1);
  if (box.empty()) return;
  const size_t w = size_t(box.width());
  std::vector<float> values(w * size_t(box.height()));
  for (int y = 0; y < box.height(); ++y) {
    const uint8_t* row = a.data + size_t(y + box.y0) * size_t(a.stride) + box.x0;
    for (size_t x = 0; x < w; ++x) values[size_t(y) * w + x] = row[x];
  }
  std::vector<float> line;
  for (int radius : rx) {
    for (int y = 0; y < box.height(); ++y) boxPass(&values[size_t(y) * w], box.width(), 1, radius, line);
  }
  // The columns in strips, each strip copied out row by row so that the passes read memory in
  // order (a column walked in place misses the cache at every pixel of a tall image).
  const size_t h = size_t(box.height());
  constexpr size_t kStrip = 64;
  std::vector<float> strip;
  for (size_t x0 = 0; x0 < w && reachY > 0; x0 += kStrip) {
    const size_t columns = std::min(kStrip, w - x0);
    strip.resize(columns * h);
    for (size_t y = 0; y < h; ++y) {
      for (size_t k = 0; k < columns; ++k) strip[k * h + y] = values[y * w + x0 + k];
    }
    for (int radius : ry) {
      for (size_t k = 0; k < columns; ++k) boxPass(&strip[k * h], box.height(), 1, radius, line);
    }
    for (size_t y = 0; y < h; ++y) {
      for (size_t k = 0; k < columns; ++k) values[y * w + x0 + k] = strip[k * h + y];
    }
  }
  for (int y = 0; y < box.height(); ++y) {
    uint8_t* row = a.data + size_t(y + box.y0) * size_t(a.stride) + box.x0;
    for (size_t x = 0; x < w; ++x) {
      row[x] = static_cast<uint8_t>(std::clamp(std::lround(values[size_t(y) * w + x]), 0L, 255L));
    }
  }
  cairo_surface_mark_dirty(alpha);
}

void dilateAlpha(cairo_surface_t* alpha, int radius) {
  radius = std::min(radius, kLargestRadius);
  if (radius <= 0) return;
  const AlphaData a = alphaData(alpha);
  if (a.data == nullptr) return;
  // A disc wider than the image covers it from any pixel: the work stays bounded.
  radius = std::min(radius, std::max(a.width, a.height));
  Box box = nonZeroBox(a.data, a.stride, a.width, a.height, radius, radius);
  if (box.empty()) return;
  const double work = double(radius) * box.width() * box.height();
  if (work > kLargestDilationWork) {
    radius = std::max(1, static_cast<int>(radius * kLargestDilationWork / work));
    box = nonZeroBox(a.data, a.stride, a.width, a.height, radius, radius);
  }
  const int w = box.width(), h = box.height();
  // spanned[y]: each pixel's largest value within a horizontal half-width, grown by one per
  // step; a row dy away joins the result at the half-width of the disc at that height.
  std::vector<uint8_t> spanned(size_t(w) * size_t(h)), next(spanned.size()), out(spanned.size(), 0);
  for (int y = 0; y < h; ++y) {
    std::copy_n(a.data + size_t(y + box.y0) * size_t(a.stride) + box.x0, w, &spanned[size_t(y) * size_t(w)]);
  }
  std::vector<std::vector<int>> rowsAtWidth(size_t(radius) + 1);
  for (int dy = -radius; dy <= radius; ++dy) {
    const int halfWidth = static_cast<int>(std::floor(std::sqrt(double(radius) * radius - double(dy) * dy)));
    rowsAtWidth[size_t(halfWidth)].push_back(dy);
  }
  for (int halfWidth = 0; halfWidth <= radius; ++halfWidth) {
    for (int dy : rowsAtWidth[size_t(halfWidth)]) {
      for (int y = std::max(0, -dy); y < h && y + dy < h; ++y) {
        maxInto(&out[size_t(y) * size_t(w)], &spanned[size_t(y + dy) * size_t(w)], w);
      }
    }
    if (halfWidth == radius) break;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = &spanned[size_t(y) * size_t(w)];
      uint8_t* grown = &next[size_t(y) * size_t(w)];
      std::memcpy(grown, row, size_t(w));
      maxInto(grown, row + 1, w - 1);
      maxInto(grown + 1, row, w - 1);
    }
    spanned.swap(next);
  }
  for (int y = 0; y < h; ++y) {
    std::copy_n(&out[size_t(y) * size_t(w)], w, a.data + size_t(y + box.y0) * size_t(a.stride) + box.x0);
  }
  cairo_surface_mark_dirty(alpha);
}

bool hasMasksOrStyles(const Layer& layer, const RenderOptions& options) {
  const auto& ignored = options.ignoredTags;
  for (const Mask& mask : layer.masks) {
    if (!ignored.contains(maskTag(mask))) return true;
  }
  for (const DropShadow& shadow : layer.dropShadows) {
    if (!ignored.contains(shadowTag(shadow))) return true;
  }
  return false;
}

void drawWithMasksAndStyles(cairo_t* cr, const Layer& layer, Frame frame,
                            const cairo_matrix_t& layerMatrix, int width, int height,
                            const RenderOptions& options,
                            const std::function<void(cairo_t*)>& content,
                            const KeptLayer* keep) {
  cairo_matrix_t device;
  cairo_get_matrix(cr, &device);
  std::vector<const Mask*> masks;
  for (const Mask& mask : layer.masks) {
    if (!options.ignoredTags.contains(maskTag(mask))) masks.push_back(&mask);
  }
  std::vector<ShadowAt> shadows;
  for (const DropShadow& shadow : layer.dropShadows) {
    ShadowAt at;
    if (!options.ignoredTags.contains(shadowTag(shadow)) && shadowAt(shadow, frame, device, layerMatrix, at)) {
      shadows.push_back(at);
    }
  }
  if (masks.empty() && shadows.empty()) {
    content(cr);
    return;
  }
  const DrawingKey key = keep != nullptr && !keep->content.empty()
                             ? finishedPixelsKey(cr, keep->content, device, masks, shadows, frame, width, height)
                             : DrawingKey();
  if (!key.empty()) {
    if (cairo_surface_t* kept = keep->cache.keptPixels(layer, key)) {
      paintDevicePixels(cr, kept);
      return;
    }
  }
  double margin = 0;
  for (const ShadowAt& shadow : shadows) margin = std::max(margin, reach(shadow));
  // Content further than half the frame beyond the clip casts nothing into it: a damaged size
  // or distance cannot make the images many times the frame.
  margin = std::min(margin, double(std::max(width, height)) / 2);
  // The content is recorded first, so that only the pixels around its ink are worked on. What
  // it draws beyond the area that can show is left out of the recording (content hundreds of
  // thousands of pixels away has made Cairo's replay of it run out of memory).
  OwnedSurface recorded(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  cairo_surface_t* recording = recorded.get();
  OwnedContext recorder(cairo_create(recording));
  cairo_t* c = recorder.get();
  const Area window = showingArea(cr, margin, width, height);
  cairo_rectangle(c, window.x, window.y, window.width, window.height);
  cairo_clip(c);
  cairo_set_matrix(c, &device);
  content(c);
  recorder.reset();
  Area area = areaOfInterest(cr, recording, margin, width, height);
  // The images: the content, one per mask, and two per shadow (its alpha, the shadowed layer).
  const double images = 1.0 + double(masks.size()) + 2.0 * double(shadows.size());
  if (!area.empty() && !FrameBudget::spend(images * area.width * area.height)) area = {};
  Surface drawn = area.empty() ? Surface() : Surface(CAIRO_FORMAT_ARGB32, area);
  const Surface region = masks.empty() || !drawn ? Surface() : maskRegion(device, masks, frame, area);
  if (drawn && !region && shadows.empty()) {
    // No mask is used at this frame: the content as it is.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, recording, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  if (drawn && (region || !shadows.empty())) composite(drawn.get(), recording, CAIRO_OPERATOR_OVER);
  recorded.reset();
  // Nothing shows, or there was no memory for the images.
  if (!drawn || (!region && shadows.empty())) return;
  if (region) composite(drawn.get(), region.get(), CAIRO_OPERATOR_DEST_IN);

  Surface shadowed;
  if (!shadows.empty()) {
    shadowed = Surface(CAIRO_FORMAT_ARGB32, area);
    if (!shadowed) return;
    const OwnedContext shadowing(cairo_create(shadowed.get()));
    for (const ShadowAt& shadow : shadows) drawShadow(shadowing.get(), drawn.get(), shadow, area);
    cairo_set_source_surface(shadowing.get(), drawn.get(), 0, 0);
    cairo_paint(shadowing.get());
  }
  cairo_surface_t* finished = shadowed ? shadowed.get() : drawn.get();
  if (!key.empty()) keep->cache.keepPixels(layer, key, finished);
  paintDevicePixels(cr, finished);
}

}  // namespace pag_standin
