// The C interface: handles map to engines in one process-wide registry.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "bef_effect_ai_api.h"
#include "engine.h"
#include "gl_functions.h"
#include "logging.h"

namespace {

// Owns every live engine, keyed by the handle given to the caller. Each member takes mutex_, so
// handles can be created, looked up and dropped from any thread.
class EngineRegistry {
 public:
  // The function-local static is built once, on first use, even when several threads reach it
  // together.
  static EngineRegistry& instance() {
    static EngineRegistry registry;
    return registry;
  }

  // Handles come from pre-incrementing lastHandle_, so the first is 1 and 0 is never handed out. A
  // second engine gets 2 even if the first was already destroyed.
  bef_effect_handle_t add(std::shared_ptr<bef::Engine> engine) {
    std::lock_guard lock(mutex_);
    const bef_effect_handle_t handle = ++lastHandle_;
    engines_.emplace(handle, std::move(engine));
    return handle;
  }

  // Returns a shared owner rather than a reference, so an engine that another thread destroys
  // meanwhile stays alive until the caller's operation returns.
  std::shared_ptr<bef::Engine> find(bef_effect_handle_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = engines_.find(handle);
    return it == engines_.end() ? nullptr : it->second;
  }

  // Removes the entry under the lock and hands back the registry's owner, so the caller can tear
  // the engine down without holding mutex_ and without blocking other handles.
  std::shared_ptr<bef::Engine> take(bef_effect_handle_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = engines_.find(handle);
    if (it == engines_.end()) return nullptr;
    auto engine = std::move(it->second);
    engines_.erase(it);
    return engine;
  }

 private:
  std::mutex mutex_;
  bef_effect_handle_t lastHandle_ = 0;  // handles are never reused
  std::map<bef_effect_handle_t, std::shared_ptr<bef::Engine>> engines_;
};

// Runs an engine operation, or reports an invalid handle.
template <typename Operation>
bef_effect_result_t withEngine(bef_effect_handle_t handle, Operation operation) {
  // The owner held here keeps the engine alive for the whole operation. The registry lock is
  // already released, so only the engine's own mutex serialises the work.
  const auto engine = EngineRegistry::instance().find(handle);
  if (!engine) return BEF_RESULT_INVALID_HANDLE;
  return operation(*engine);
}

}  // namespace

extern "C" {

// Fills the EGL half of the process-wide GL table, which every engine shares; it is not tied to
// any handle.
bef_effect_result_t bef_effect_ai_load_egl_library_with_func(bef_effect_ai_proc_resolver resolver) {
  return bef::loadEglFunctions(resolver);
}

bef_effect_result_t bef_effect_ai_load_glesv2_library_with_func(
    bef_effect_ai_proc_resolver resolver) {
  return bef::loadGlesFunctions(resolver);
}

// The callback is process-wide, and this call always reports success.
bef_effect_result_t bef_effect_ai_set_log_callback(bef_effect_ai_log_callback callback) {
  bef::setLogCallback(callback);
  return BEF_RESULT_SUC;
}

// A null out-pointer is rejected before any engine is made, so nothing is added to the registry.
// The new engine is uninitialised: processing reports not initialised until init succeeds.
bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t* handle) {
  if (handle == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  *handle = EngineRegistry::instance().add(std::make_shared<bef::Engine>());
  return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api) {
  // Only checks the value: GLES 3.0 is the only render API accepted, and nothing is stored in the
  // engine.
  return withEngine(handle, [&](bef::Engine&) {
    return api == BEF_RENDER_API_GLES30 ? BEF_RESULT_SUC : BEF_RESULT_INVALID_ARGUMENT;
  });
}

bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t handle, int width, int height,
                                       const char* model_dir, const char* device_name) {
  return withEngine(handle, [&](bef::Engine& e) {
    // device_name is only checked for null and is not passed on; width, height and the model
    // folder go to Engine::init.
    return device_name == nullptr ? BEF_RESULT_INVALID_ARGUMENT : e.init(width, height, model_dir);
  });
}

bef_effect_result_t bef_effect_ai_destroy(bef_effect_handle_t handle) {
  // Taking the engine out of the registry makes the handle invalid at once. An operation already
  // running on another thread still holds its own owner, and destroy() marks the engine so that
  // its later calls report an invalid handle.
  const auto engine = EngineRegistry::instance().take(handle);
  if (!engine) return BEF_RESULT_INVALID_HANDLE;
  engine->destroy();
  return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode,
                                                    int order_type) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setMode(mode, order_type); });
}

bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle,
                                                     const char** node_paths, int count) {
  // Null tags means these nodes carry no tags.
  return withEngine(handle, [&](bef::Engine& e) { return e.setNodes(node_paths, nullptr, count); });
}

bef_effect_result_t bef_effect_ai_composer_set_nodes_with_tags(bef_effect_handle_t handle,
                                                               const char** node_paths,
                                                               const char** tags, int count) {
  return withEngine(handle, [&](bef::Engine& e) {
    // The tagged variant needs a tags array; here a null array is an argument error instead of
    // meaning no tags.
    return tags == nullptr ? BEF_RESULT_INVALID_ARGUMENT : e.setNodes(node_paths, tags, count);
  });
}

bef_effect_result_t bef_effect_ai_composer_append_nodes(bef_effect_handle_t handle,
                                                        const char** node_paths, int count) {
  return withEngine(handle,
                    [&](bef::Engine& e) { return e.appendNodes(node_paths, nullptr, count); });
}

bef_effect_result_t bef_effect_ai_composer_append_nodes_with_tags(bef_effect_handle_t handle,
                                                                  const char** node_paths,
                                                                  const char** tags, int count) {
  return withEngine(handle, [&](bef::Engine& e) {
    return tags == nullptr ? BEF_RESULT_INVALID_ARGUMENT : e.appendNodes(node_paths, tags, count);
  });
}

bef_effect_result_t bef_effect_ai_composer_remove_nodes(bef_effect_handle_t handle,
                                                        const char** node_paths, int count) {
  return withEngine(handle, [&](bef::Engine& e) { return e.removeNodes(node_paths, count); });
}

bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t handle,
                                                       const char* node_path, const char* key,
                                                       float value) {
  return withEngine(handle, [&](bef::Engine& e) { return e.updateNode(node_path, key, value); });
}

bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle,
                                                      const char* filter_path) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setFilter(filter_path); });
}

bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t handle, int intensity_type,
                                                float value) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setIntensity(intensity_type, value); });
}

bef_effect_result_t bef_effect_ai_set_effect(bef_effect_handle_t handle, const char* sticker_path) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setSticker(sticker_path); });
}

bef_effect_result_t bef_effect_ai_set_render_cache_texture(bef_effect_handle_t handle,
                                                           const char* key, const char* path) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setRenderCacheFile(key, path); });
}

bef_effect_result_t bef_effect_ai_set_render_cache_texture_with_buffer(
    bef_effect_handle_t handle, const char* key, const bef_effect_ai_image* image) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setRenderCacheImage(key, image); });
}

bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width,
                                                   int height) {
  return withEngine(handle, [&](bef::Engine& e) { return e.setSize(width, height); });
}

bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t handle,
                                                    uint32_t input_texture, double) {
  // The double argument is unnamed and ignored. This only checks that the engine is usable and
  // that the texture name is nonzero; no algorithm runs.
  return withEngine(handle, [&](bef::Engine& e) { return e.checkFrame(input_texture); });
}

bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t handle,
                                                  uint32_t input_texture, uint32_t output_texture,
                                                  double) {
  // The trailing double is ignored. Input and output must be distinct texture names on the
  // engine's GL context.
  return withEngine(handle,
                    [&](bef::Engine& e) { return e.process(input_texture, output_texture); });
}

bef_effect_result_t bef_effect_ai_process_touch(bef_effect_handle_t handle, int event, float x,
                                                float y, float force, float major_radius,
                                                int pointer_id, int pointer_count) {
  return withEngine(handle, [&](bef::Engine& e) {
    return e.touch(event, x, y, force, major_radius, pointer_id, pointer_count);
  });
}

bef_effect_result_t bef_effect_ai_process_gesture(bef_effect_handle_t handle, int event, float x,
                                                  float y, float dx, float dy, float factor) {
  return withEngine(handle, [&](bef::Engine& e) { return e.gesture(event, x, y, dx, dy, factor); });
}

}  // extern "C"
