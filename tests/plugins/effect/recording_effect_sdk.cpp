/*
 * Implements the effect SDK's C entry points as stubs that turn each call into one text line,
 * append it to a shared list and return a result chosen by the test. The stubs and the three test
 * functions all go through one mutex, so lines from several threads appear in the order they took
 * the lock. Tests read the lines with calls(), empty the list with clearCalls() and set the answer
 * with setResult(). Creation always hands out handle 42, so every later line that takes a handle
 * shows 42.
 */
#include "recording_effect_sdk.h"

#include <fmt/format.h>

namespace recording_sdk {
namespace {

// Guards both recorded and nextResult; every reader and writer of either takes it.
std::mutex mutex;
std::vector<std::string> recorded;
// Returned by every stub until setResult changes it, and clearCalls leaves it as it is.
bef_effect_result_t nextResult = BEF_RESULT_SUC;

// Appends the line and reads the result under the same lock, so each call is recorded together
// with the result it was given.
bef_effect_result_t record(std::string line) {
  std::lock_guard<std::mutex> lock(mutex);
  recorded.push_back(std::move(line));
  return nextResult;
}

// "a,b" for the first count strings of the array; "-" for no array.
std::string joined(const char** strings, int count) {
  // A null array prints "-", while a count of zero with a real array prints nothing; for example
  // {"a","b"} with count 2 gives "a,b".
  if (strings == nullptr) return "-";
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::string(strings[i]);
  return text;
}

}  // namespace

// Returns a copy taken under the lock, so the test can inspect it while stubs on other threads
// keep appending.
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return recorded;
}
// Empties the list only and keeps the result set by setResult.
void clearCalls() {
  std::lock_guard<std::mutex> lock(mutex);
  recorded.clear();
}
void setResult(bef_effect_result_t result) {
  std::lock_guard<std::mutex> lock(mutex);
  nextResult = result;
}

}  // namespace recording_sdk

using recording_sdk::joined;
using recording_sdk::record;

extern "C" {

bef_effect_result_t bef_effect_ai_load_egl_library_with_func(bef_effect_ai_proc_resolver resolver) {
  // Records only whether the resolver finds one known symbol, printed as true or false; the &&
  // skips calling a null resolver, so a null one gives "load_egl false".
  return record(fmt::format("load_egl {}", resolver != nullptr && resolver("eglGetDisplay") != nullptr));
}
bef_effect_result_t bef_effect_ai_load_glesv2_library_with_func(bef_effect_ai_proc_resolver resolver) {
  return record(fmt::format("load_glesv2 {}", resolver != nullptr && resolver("glDrawArrays") != nullptr));
}
// The callback is not kept or called; only the fact of the call is recorded.
bef_effect_result_t bef_effect_ai_set_log_callback(bef_effect_ai_log_callback) { return record("set_log_callback"); }
// Writes the fixed handle 42 before recording, even when a failing result has been set.
bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t* handle) {
  *handle = 42;
  return record("create");
}
bef_effect_result_t bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api) {
  return record(fmt::format("set_render_api {} {}", handle, api));
}
bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t handle, int width, int height, const char* model_dir,
                                       const char* device_name) {
  // The device name is quoted so that an empty name still shows as '' in the line.
  return record(fmt::format("init {} {}x{} {} '{}'", handle, width, height, model_dir, device_name));
}
bef_effect_result_t bef_effect_ai_destroy(bef_effect_handle_t handle) { return record(fmt::format("destroy {}", handle)); }
bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode, int order_type) {
  return record(fmt::format("composer_set_mode {} {} {}", handle, mode, order_type));
}
bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle, const char** node_paths, int count) {
  // With handle 42 and nodes {"a","b"}, count 2, this records "composer_set_nodes 42 a,b 2".
  return record(fmt::format("composer_set_nodes {} {} {}", handle, joined(node_paths, count), count));
}
bef_effect_result_t bef_effect_ai_composer_set_nodes_with_tags(bef_effect_handle_t handle, const char** node_paths,
                                                               const char** tags, int count) {
  return record(fmt::format("composer_set_nodes_with_tags {} {} {} {}", handle, joined(node_paths, count),
                            joined(tags, count), count));
}
bef_effect_result_t bef_effect_ai_composer_append_nodes(bef_effect_handle_t handle, const char** node_paths,
                                                        int count) {
  return record(fmt::format("composer_append_nodes {} {} {}", handle, joined(node_paths, count), count));
}
bef_effect_result_t bef_effect_ai_composer_append_nodes_with_tags(bef_effect_handle_t handle,
                                                                  const char** node_paths, const char** tags,
                                                                  int count) {
  return record(fmt::format("composer_append_nodes_with_tags {} {} {} {}", handle, joined(node_paths, count),
                            joined(tags, count), count));
}
bef_effect_result_t bef_effect_ai_composer_remove_nodes(bef_effect_handle_t handle, const char** node_paths,
                                                        int count) {
  return record(fmt::format("composer_remove_nodes {} {} {}", handle, joined(node_paths, count), count));
}
bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t handle, const char* node_path,
                                                       const char* key, float value) {
  return record(fmt::format("composer_update_node {} {} {} {}", handle, node_path, key, value));
}
bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle, const char* filter_path) {
  return record(fmt::format("set_color_filter_v2 {} {}", handle, filter_path));
}
bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t handle, int intensity_type, float value) {
  return record(fmt::format("set_intensity {} {} {}", handle, intensity_type, value));
}
bef_effect_result_t bef_effect_ai_set_effect(bef_effect_handle_t handle, const char* sticker_path) {
  return record(fmt::format("set_effect {} {}", handle, sticker_path));
}
bef_effect_result_t bef_effect_ai_set_render_cache_texture(bef_effect_handle_t handle, const char* key,
                                                           const char* path) {
  return record(fmt::format("set_render_cache_texture {} {} {}", handle, key, path));
}
bef_effect_result_t bef_effect_ai_set_render_cache_texture_with_buffer(bef_effect_handle_t handle, const char* key,
                                                                       const bef_effect_ai_image* image) {
  // Records the image's size, stride, format and orientation, but none of its pixel bytes.
  return record(fmt::format("set_render_cache_texture_with_buffer {} {} {}x{} stride {} format {} {}", handle, key,
                            image->width, image->height, image->stride, image->format, image->orientation));
}
bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width, int height) {
  return record(fmt::format("set_width_height {} {}x{}", handle, width, height));
}
// The texture id and timestamp are unnamed and left out, so the line shows only the handle.
bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t handle, uint32_t, double) {
  return record(fmt::format("algorithm_texture {}", handle));
}
bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t handle, uint32_t, uint32_t, double) {
  // Both texture ids and the timestamp are left out; only the handle is recorded.
  return record(fmt::format("process_texture {}", handle));
}
bef_effect_result_t bef_effect_ai_process_touch(bef_effect_handle_t handle, int event, float x, float y, float force,
                                                float major_radius, int pointer_id, int pointer_count) {
  // Floats go through fmt's default formatting, so 0.5 is written as "0.5".
  return record(fmt::format("process_touch {} {} {} {} {} {} {} {}", handle, event, x, y, force, major_radius,
                            pointer_id, pointer_count));
}
bef_effect_result_t bef_effect_ai_process_gesture(bef_effect_handle_t handle, int event, float x, float y, float dx,
                                                  float dy, float factor) {
  return record(fmt::format("process_gesture {} {} {} {} {} {} {}", handle, event, x, y, dx, dy, factor));
}

}  // extern "C"
