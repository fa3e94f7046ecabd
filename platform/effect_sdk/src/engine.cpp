/*
 * Implements one engine: each setter validates its arguments under the engine mutex, then either
 * replaces a piece of state whole or, on failure, leaves it untouched. Packages load into locals
 * and are stored only after loading succeeds. process() turns the stored state into a frame recipe
 * and hands it to a renderer it creates lazily on the caller's GL context. Relative package paths
 * resolve against the folder given to init, so setters called before init see them unresolved.
 * After destroy(), every public call reports an invalid handle.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "logging.h"

namespace bef {
namespace {

// NaN and infinities fail isfinite, so they are rejected along with values outside [0, 1].
bool isUnit(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

// Smallest and largest side of a sticker scaled by a gesture, in frame units.
constexpr float kMinStickerSide = 0.01f;
constexpr float kMaxStickerSide = 1.0f;

}  // namespace

Engine::Engine() = default;
Engine::~Engine() = default;

std::string Engine::resolve(const std::string& path) const {
  // Empty and absolute paths pass through unchanged, as does every path before init sets
  // modelDir_. Otherwise, with modelDir_ "/m" and path "a/b", the result is "/m/a/b".
  if (path.empty() || path.front() == '/' || modelDir_.empty()) return path;
  return modelDir_ + "/" + path;
}

bef_effect_result_t Engine::init(int width, int height, const char* modelDir) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (modelDir == nullptr || width <= 0 || height <= 0 || width > kMaxImageSide ||
      height > kMaxImageSide)
    return BEF_RESULT_INVALID_ARGUMENT;
  std::error_code error;
  // The error_code overload keeps a missing or unreadable folder from throwing; either case ends
  // as a bad path.
  if (!std::filesystem::is_directory(modelDir, error)) {
    logLine(BEF_LOG_LEVEL_ERROR, std::string("model folder not found: ") + modelDir);
    return BEF_RESULT_BAD_PATH;
  }
  // The model loads into a local, so a failed load keeps the previous model, folder and size. init
  // may also be called again on an engine that is already ready.
  SkinModel skin;
  if (const auto rc = loadModel(modelDir, skin); rc != BEF_RESULT_SUC) return rc;
  skin_ = skin;
  modelDir_ = modelDir;
  width_ = width;
  height_ = height;
  initialized_ = true;
  logLine(BEF_LOG_LEVEL_INFO, "engine ready with the model folder " + modelDir_);
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setMode(int mode, int orderType) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if ((mode != BEF_COMPOSER_MODE_OFF && mode != BEF_COMPOSER_MODE_ON) ||
      (orderType != BEF_COMPOSER_ORDER_BY_KIND && orderType != BEF_COMPOSER_ORDER_BY_LIST))
    return BEF_RESULT_INVALID_ARGUMENT;
  composerOn_ = mode == BEF_COMPOSER_MODE_ON;
  orderByList_ = orderType == BEF_COMPOSER_ORDER_BY_LIST;
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::readNodes(const char** paths, const char** tags, int count,
                                      std::vector<Node>& out) const {
  // A null paths array is allowed only when count is 0.
  if (count < 0 || (count > 0 && paths == nullptr)) return BEF_RESULT_INVALID_ARGUMENT;
  std::vector<Node> request;
  for (int i = 0; i < count; ++i) {
    if (paths[i] == nullptr || (tags != nullptr && tags[i] == nullptr))
      return BEF_RESULT_INVALID_ARGUMENT;
    const std::string path = paths[i];
    const auto same = [&](const Node& n) { return n.path == path; };
    // A path repeated within one request is kept once, with the first occurrence's tag:
    // {"a","b","a"} becomes a, b.
    if (std::any_of(request.begin(), request.end(), same)) continue;
    Node node{path, tags != nullptr ? tags[i] : "", {}};
    if (path.empty()) return BEF_RESULT_BAD_PATH;
    // The package is loaded even for a node that is already set, so a path whose package no longer
    // loads fails the whole request.
    if (const auto rc = loadNode(resolve(path), node.package); rc != BEF_RESULT_SUC) return rc;
    // A node that is already set keeps its intensities.
    const auto current = std::find_if(nodes_.begin(), nodes_.end(), same);
    if (current != nodes_.end()) node.package = current->package;
    request.push_back(std::move(node));
  }
  // out is written only on full success, and nodes_ is never changed here, so any failing entry
  // leaves the engine's nodes as they were.
  out = std::move(request);
  return BEF_RESULT_SUC;
}

// Adds the nodes that are not set yet; a node with a tag replaces the node holding that tag.
void Engine::appendLocked(std::vector<Node> request) {
  for (Node& node : request) {
    const auto samePath = [&](const Node& n) { return n.path == node.path; };
    if (std::any_of(nodes_.begin(), nodes_.end(), samePath)) continue;
    // Tags stay unique among set nodes. With x tagged "lip" already set, appending y tagged "lip"
    // drops x and adds y; within one request, a later node with the same tag also replaces an
    // earlier one.
    if (!node.tag.empty())
      std::erase_if(nodes_, [&](const Node& n) { return n.tag == node.tag; });
    nodes_.push_back(std::move(node));
  }
}

bef_effect_result_t Engine::setNodes(const char** paths, const char** tags, int count) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  std::vector<Node> request;
  if (const auto rc = readNodes(paths, tags, count, request); rc != BEF_RESULT_SUC) return rc;
  // Clearing happens only after the whole request has loaded, so a failed set keeps the old nodes.
  // Nodes kept across the set retain their intensities because readNodes copied them.
  nodes_.clear();
  appendLocked(std::move(request));
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::appendNodes(const char** paths, const char** tags, int count) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  std::vector<Node> request;
  if (const auto rc = readNodes(paths, tags, count, request); rc != BEF_RESULT_SUC) return rc;
  appendLocked(std::move(request));
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::removeNodes(const char** paths, int count) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (count < 0 || (count > 0 && paths == nullptr)) return BEF_RESULT_INVALID_ARGUMENT;
  // Every entry is checked before any node is erased, so one null path removes nothing. Paths that
  // are not set are ignored.
  for (int i = 0; i < count; ++i)
    if (paths[i] == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  for (int i = 0; i < count; ++i) {
    const std::string path = paths[i];
    std::erase_if(nodes_, [&](const Node& n) { return n.path == path; });
  }
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::updateNode(const char* path, const char* key, float value) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (path == nullptr || key == nullptr || !isUnit(value)) return BEF_RESULT_INVALID_ARGUMENT;
  const auto node =
      std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.path == path; });
  // Both the node and the key must already exist: updateNode changes a key the package loaded but
  // never adds one.
  if (node == nodes_.end()) return BEF_RESULT_INVALID_ARGUMENT;
  const auto intensity = node->package.intensities.find(key);
  if (intensity == node->package.intensities.end()) return BEF_RESULT_INVALID_ARGUMENT;
  intensity->second = value;
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setFilter(const char* path) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (path == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  // An empty path clears the filter LUT but keeps filterIntensity_, so the next filter starts at
  // the last intensity set.
  if (*path == '\0') {
    filterLut_.reset();
    return BEF_RESULT_SUC;
  }
  FilterPackage filter;
  if (const auto rc = loadFilter(resolve(path), filter); rc != BEF_RESULT_SUC) return rc;
  filterLut_ = std::move(filter.lut);
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setIntensity(int type, float value) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  // Only the global filter intensity type is accepted.
  if (type != BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2 || !isUnit(value))
    return BEF_RESULT_INVALID_ARGUMENT;
  filterIntensity_ = value;
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setSticker(const char* path) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (path == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  // An empty path removes the sticker. A new package replaces the old one together with its own
  // placement, dropping any moves made by touches and gestures.
  if (*path == '\0') {
    sticker_.reset();
    return BEF_RESULT_SUC;
  }
  StickerPackage sticker;
  if (const auto rc = loadSticker(resolve(path), sticker); rc != BEF_RESULT_SUC) return rc;
  sticker_ = std::make_unique<StickerPackage>(std::move(sticker));
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setRenderCacheFile(const char* key, const char* path) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (key == nullptr || *key == '\0' || path == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  // An empty path drops the entry for key; a failed decode leaves any earlier image under that
  // key.
  if (*path == '\0') {
    renderCache_.erase(key);
    return BEF_RESULT_SUC;
  }
  auto image = std::make_shared<RgbaImage>();
  if (const auto rc = decodePng(resolve(path), *image); rc != BEF_RESULT_SUC) return rc;
  renderCache_[key] = std::move(image);
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setRenderCacheImage(const char* key, const bef_effect_ai_image* image) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (key == nullptr || *key == '\0' || image == nullptr || image->data == nullptr ||
      image->width <= 0 || image->height <= 0 || image->width > kMaxImageSide ||
      image->height > kMaxImageSide || image->stride < image->width * 4 ||
      image->orientation != 0 ||
      (image->format != BEF_AI_PIXEL_FORMAT_RGBA8888 &&
       image->format != BEF_AI_PIXEL_FORMAT_BGRA8888))
    return BEF_RESULT_INVALID_ARGUMENT;
  auto copy = std::make_shared<RgbaImage>();
  copy->width = image->width;
  copy->height = image->height;
  // Rows are copied tightly packed, dropping stride padding. For example, width 2 and stride 12
  // give rowBytes 8, so 8 of every 12 source bytes are kept.
  const std::size_t rowBytes = static_cast<std::size_t>(image->width) * 4;
  copy->pixels.resize(rowBytes * static_cast<std::size_t>(image->height));
  for (int y = 0; y < image->height; ++y) {
    const std::uint8_t* src = image->data + static_cast<std::size_t>(y) * image->stride;
    std::uint8_t* dst = copy->pixels.data() + static_cast<std::size_t>(y) * rowBytes;
    std::memcpy(dst, src, rowBytes);
    if (image->format == BEF_AI_PIXEL_FORMAT_BGRA8888) {
      // BGRA becomes RGBA by swapping bytes 0 and 2 of each pixel, so the cache holds RGBA only.
      for (std::size_t x = 0; x < rowBytes; x += 4) std::swap(dst[x], dst[x + 2]);
    }
  }
  renderCache_[key] = std::move(copy);
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::setSize(int width, int height) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  // Setting the size needs no init; the next process call renders at the new size.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
    return BEF_RESULT_INVALID_ARGUMENT;
  width_ = width;
  height_ = height;
  return BEF_RESULT_SUC;
}

// The caller must hold mutex_. A destroyed engine reports an invalid handle even if it was never
// initialised.
bef_effect_result_t Engine::usableLocked() const {
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if (!initialized_) return BEF_RESULT_NOT_INITIALIZED;
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::checkFrame(uint32_t input) {
  std::lock_guard lock(mutex_);
  if (const auto rc = usableLocked(); rc != BEF_RESULT_SUC) return rc;
  // Only checks usability and a nonzero texture name; nothing is read from the texture.
  return input == 0 ? BEF_RESULT_INVALID_ARGUMENT : BEF_RESULT_SUC;
}

FrameRecipe Engine::recipeLocked() const {
  FrameRecipe recipe;
  recipe.skin = skin_;
  if (composerOn_) {
    std::vector<const Node*> order;
    for (const Node& node : nodes_) order.push_back(&node);
    // Ordering by kind uses a stable sort, so nodes of the same kind keep the order they were set
    // in. Ordering by list keeps nodes_ as it is.
    if (!orderByList_) {
      std::stable_sort(order.begin(), order.end(), [](const Node* a, const Node* b) {
        return a->package.kind < b->package.kind;
      });
    }
    static constexpr EffectKind kNodeEffect[] = {EffectKind::Smooth, EffectKind::Whiten,
                                                 EffectKind::Sharpen};
    for (const Node* node : order) {
      // The strength is the first entry of the node's intensities; a node whose strength is 0 adds
      // no effect.
      const float strength = node->package.intensities.begin()->second;
      if (strength > 0.0f)
        recipe.effects.push_back(
            {kNodeEffect[static_cast<int>(node->package.kind)], strength, {}, {}});
    }
  }
  // Effects are appended as nodes, then filter, then sticker. The filter needs both a LUT and a
  // positive intensity.
  if (filterLut_ && filterIntensity_ > 0.0f)
    recipe.effects.push_back({EffectKind::Filter, filterIntensity_, filterLut_, {}});
  if (sticker_) {
    std::shared_ptr<const RgbaImage> image = sticker_->image;
    // A sticker package without its own image takes the one stored in the render cache under its
    // cacheKey. If neither exists, the sticker is left out of the frame.
    if (!image) {
      const auto cached = renderCache_.find(sticker_->cacheKey);
      if (cached != renderCache_.end()) image = cached->second;
    }
    if (image) recipe.effects.push_back({EffectKind::Sticker, 1.0f, image, sticker_->placement});
  }
  return recipe;
}

bef_effect_result_t Engine::process(uint32_t input, uint32_t output) {
  std::lock_guard lock(mutex_);
  if (const auto rc = usableLocked(); rc != BEF_RESULT_SUC) return rc;
  if (input == 0 || output == 0 || input == output) return BEF_RESULT_INVALID_ARGUMENT;
  const auto gl = currentGlFunctions();
  if (!gl) {
    logLine(BEF_LOG_LEVEL_ERROR, "GL entry points not loaded");
    return BEF_RESULT_GL_ERROR;
  }
  const void* context = gl->eglGetCurrentContext();
  // The first successful call ties the renderer to the context current at that moment. Later calls
  // from any other context fail rather than use GPU objects made on a different one.
  if (context == nullptr || (renderer_ && context != context_)) {
    logLine(BEF_LOG_LEVEL_ERROR, "not on the engine's GL context");
    return BEF_RESULT_GL_ERROR;
  }
  // This runs after the context check because glIsTexture answers for the current context.
  if (!gl->glIsTexture(input) || !gl->glIsTexture(output)) return BEF_RESULT_INVALID_ARGUMENT;
  if (!renderer_) {
    renderer_ = std::make_unique<Renderer>(gl);
    context_ = context;
  }
  // The recipe is built under the lock, so a setting changed by another thread applies from the
  // next frame on.
  return renderer_->render(input, output, width_, height_, recipeLocked());
}

bef_effect_result_t Engine::touch(int event, float x, float y, float force, float majorRadius,
                                  int pointerId, int pointerCount) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  // The range test relies on touch events lying between BEF_TOUCH_BEGAN and BEF_TOUCH_CANCELLED.
  // Force, radius and the pointer values are validated but not otherwise used.
  if (event < BEF_TOUCH_BEGAN || event > BEF_TOUCH_CANCELLED || !std::isfinite(x) ||
      !std::isfinite(y) || !std::isfinite(force) || !std::isfinite(majorRadius) ||
      pointerId < 0 || pointerCount < 1)
    return BEF_RESULT_INVALID_ARGUMENT;
  // A touch that goes down or moves carries the sticker with it.
  if (sticker_ && (event == BEF_TOUCH_BEGAN || event == BEF_TOUCH_MOVED)) {
    sticker_->placement.centerX = std::clamp(x, 0.0f, 1.0f);
    sticker_->placement.centerY = std::clamp(y, 0.0f, 1.0f);
  }
  return BEF_RESULT_SUC;
}

bef_effect_result_t Engine::gesture(int event, float x, float y, float dx, float dy,
                                    float factor) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return BEF_RESULT_INVALID_HANDLE;
  if ((event != BEF_GESTURE_PAN && event != BEF_GESTURE_SCALE) || !std::isfinite(x) ||
      !std::isfinite(y) || !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(factor) ||
      (event == BEF_GESTURE_SCALE && factor <= 0.0f))
    return BEF_RESULT_INVALID_ARGUMENT;
  // With no sticker, a valid gesture succeeds and changes nothing.
  if (!sticker_) return BEF_RESULT_SUC;
  StickerPlacement& p = sticker_->placement;
  if (event == BEF_GESTURE_PAN) {
    // A pan moves the centre by dx and dy, clamped to the frame: a centre at 0.9 plus 0.3 stops at
    // 1.0.
    p.centerX = std::clamp(p.centerX + dx, 0.0f, 1.0f);
    p.centerY = std::clamp(p.centerY + dy, 0.0f, 1.0f);
  } else {
    // A scale multiplies both sides, each clamped to [kMinStickerSide, kMaxStickerSide]: width 0.5
    // with factor 3 becomes 1.0.
    p.width = std::clamp(p.width * factor, kMinStickerSide, kMaxStickerSide);
    p.height = std::clamp(p.height * factor, kMinStickerSide, kMaxStickerSide);
  }
  return BEF_RESULT_SUC;
}

void Engine::destroy() {
  std::lock_guard lock(mutex_);
  // The flag is set first, so every later call reports an invalid handle whatever happens to the
  // GPU objects.
  destroyed_ = true;
  if (!renderer_) return;
  const auto gl = currentGlFunctions();
  // GPU objects are released only when the context recorded by process is current; the renderer is
  // dropped either way.
  if (gl && gl->eglGetCurrentContext() == context_) renderer_->release();
  renderer_.reset();
}

}  // namespace bef
