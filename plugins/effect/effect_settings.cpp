// The engine settings: each is handed to the SDK on the caller's thread, under the engine mutex
// where it must not overlap the worker's processing or its render callbacks.
#include "plugins/effect/effect_handle.h"

#include <cstdio>
#include <set>

namespace {

// Prints the SDK result code beside the name of the failed call; the settings only print failures
// and never return them.
void printError(int32_t result, const char* what) { std::printf("error id = %d,  %s !\n", result, what); }

}  // namespace

// Holds engineMutex_ for the whole call, including the onComposerNodesSet hook, so node changes
// never overlap the worker's processing or its render callbacks.
void EffectHandle::changeComposerNodes(NodeCall call, const std::vector<std::string>& nodePaths,
                                       const std::vector<std::string>& tags) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  if (nodePaths.empty()) {
    // An empty list clears the nodes; appending or removing nothing does nothing.
    if (call == NodeCall::kSet) bef_effect_ai_composer_set_nodes(sdkHandle_, nullptr, 0);
    return;
  }
  // Tags go to the SDK only for set and append, and only when the caller gave some. Removal
  // ignores tags entirely.
  const bool withTags = call != NodeCall::kRemove && !tags.empty();
  // Each path counts once, at its first occurrence; its tag is the one at that position (a
  // position beyond the tags list has no tag).
  std::vector<const char*> paths;
  // Kept parallel to paths, one entry per kept path, so both arrays hand the SDK the same count.
  std::vector<const char*> pathTags;
  std::set<std::string> seen;
  for (size_t i = 0; i < nodePaths.size(); ++i) {
    // Example: paths {a, b, a, c} with tags {x, y} become paths a, b, c with tags x, y, "". The
    // second a is skipped, and c sits at position 3, beyond the two tags.
    if (!seen.insert(nodePaths[i]).second) continue;
    // These pointers point into the caller's strings, which outlive this call. The set holds its
    // own copies, so it does not keep them alive.
    paths.push_back(nodePaths[i].c_str());
    if (withTags) pathTags.push_back(i < tags.size() ? tags[i].c_str() : "");
  }
  const int count = static_cast<int>(paths.size());
  switch (call) {
    case NodeCall::kSet: {
      const int32_t result =
          withTags ? bef_effect_ai_composer_set_nodes_with_tags(sdkHandle_, paths.data(), pathTags.data(), count)
                   : bef_effect_ai_composer_set_nodes(sdkHandle_, paths.data(), count);
      if (result != BEF_RESULT_SUC) std::printf("bef_effect_ai_composer_set_nodes error:%d\n", result);
      // Runs after every non-empty set, whether or not the SDK call succeeded, and still under
      // engineMutex_. An override that calls another locking setting of this engine would lock
      // that non-recursive mutex again on the same thread.
      onComposerNodesSet(1);
      break;
    }
    case NodeCall::kAppend: {
      const int32_t result =
          withTags ? bef_effect_ai_composer_append_nodes_with_tags(sdkHandle_, paths.data(), pathTags.data(), count)
                   : bef_effect_ai_composer_append_nodes(sdkHandle_, paths.data(), count);
      if (result != BEF_RESULT_SUC) std::printf("bef_effect_ai_composer_append_nodes error:%d\n", result);
      break;
    }
    case NodeCall::kRemove: {
      const int32_t result = bef_effect_ai_composer_remove_nodes(sdkHandle_, paths.data(), count);
      if (result != BEF_RESULT_SUC) std::printf("bef_effect_ai_composer_remove_nodes error:%d\n", result);
      break;
    }
  }
}

void EffectHandle::setComposerNodes(const std::vector<std::string>& nodePaths, const std::vector<std::string>& tags) {
  changeComposerNodes(NodeCall::kSet, nodePaths, tags);
}

void EffectHandle::appendComposerNodes(const std::vector<std::string>& nodePaths,
                                       const std::vector<std::string>& tags) {
  changeComposerNodes(NodeCall::kAppend, nodePaths, tags);
}

void EffectHandle::removeComposerNodes(const std::vector<std::string>& nodePaths) {
  // Removal never carries tags, so an empty tag list is passed.
  changeComposerNodes(NodeCall::kRemove, nodePaths, {});
}

void EffectHandle::updateComposerNode(const std::string& nodePath, const std::string& key, float value) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  const int32_t result = bef_effect_ai_composer_update_node(sdkHandle_, nodePath.c_str(), key.c_str(), value);
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_composer_update_node");
}

void EffectHandle::setColorFilter(const std::string& filterPath) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  const int32_t result = bef_effect_ai_set_color_filter_v2(sdkHandle_, filterPath.c_str());
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_set_color_filter_v2");
}

void EffectHandle::setFilterIntensity(float value) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  const int32_t result = bef_effect_ai_set_intensity(sdkHandle_, BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2, value);
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_set_intensity");
}

void EffectHandle::setEffect(const std::string& stickerPath) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  const int32_t result = bef_effect_ai_set_effect(sdkHandle_, stickerPath.c_str());
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_set_effect");
}

void EffectHandle::setRenderCacheTextureWithBuffer(const std::string& key, const RenderCacheImage& image) {
  // The record is built before the lock is taken. Its stride is width times bytesPerPixel, e.g.
  // 1280 x 4 = 5120 bytes a row. The pixels stay the caller's.
  const bef_effect_ai_image record{image.pixels, image.width, image.height, image.width * image.bytesPerPixel,
                                   image.pixelFormat, 0};
  std::lock_guard<std::mutex> lock(engineMutex_);
  const int32_t result = bef_effect_ai_set_render_cache_texture_with_buffer(sdkHandle_, key.c_str(), &record);
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_set_render_cache_texture_with_buffer");
}

void EffectHandle::setRenderCacheTexture(const std::string& key, const std::string& imagePath) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  const int32_t result = bef_effect_ai_set_render_cache_texture(sdkHandle_, key.c_str(), imagePath.c_str());
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_set_render_cache_texture");
}

void EffectHandle::processTouch(int32_t event, float x, float y, float force, float majorRadius, int32_t pointerId,
                                int32_t pointerCount) {
  // Hands the touch to the SDK straight from the caller's thread without engineMutex_. Only the
  // holder mutex the caller holds orders it against other calls.
  const int32_t result =
      bef_effect_ai_process_touch(sdkHandle_, event, x, y, force, majorRadius, pointerId, pointerCount);
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_process_touch");
}

void EffectHandle::processGesture(int32_t event, float x, float y, float dx, float dy, float factor) {
  // Like processTouch, takes no engine mutex and only prints a failure.
  const int32_t result = bef_effect_ai_process_gesture(sdkHandle_, event, x, y, dx, dy, factor);
  if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_process_gesture");
}

// Unlike the other settings, passes no engine handle and returns the SDK's result instead of
// printing it.
int32_t EffectHandle::setLogCallback(bef_effect_ai_log_callback callback) { return bef_effect_ai_set_log_callback(callback); }
