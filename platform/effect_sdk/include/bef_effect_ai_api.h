/*
 * Beauty-effect engine: C interface.
 *
 * An engine is made with bef_effect_ai_create, set up with bef_effect_ai_init (frame size and
 * model folder) and then renders with bef_effect_ai_process_texture: one input texture to one
 * output texture, on the GL context that is current on the calling thread. The engine loads its
 * own GL entry points through the two resolvers handed to
 * bef_effect_ai_load_egl_library_with_func and bef_effect_ai_load_glesv2_library_with_func.
 *
 * Settings (composer nodes, colour filter, sticker, render-cache images, touch and gesture) may be
 * made from any thread and with no context current: they only read files and change engine state;
 * the GL work they need is done by the next process call. Every call on one engine is serialised
 * inside the engine.
 *
 * Package formats (model folder, node, filter and sticker packages) are described in the README.
 */
#ifndef BEF_EFFECT_AI_API_H
#define BEF_EFFECT_AI_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque engine handle; 0 is never a valid handle. */
typedef uint64_t bef_effect_handle_t;

/* Result of every call: 0 on success, a negative code otherwise. */
typedef int bef_effect_result_t;

#define BEF_RESULT_SUC 0
#define BEF_RESULT_FAIL (-1)             /* internal failure (out of memory, shader build) */
#define BEF_RESULT_INVALID_HANDLE (-2)   /* handle 0, unknown or destroyed */
#define BEF_RESULT_BAD_PATH (-3)         /* file or folder missing or unreadable */
#define BEF_RESULT_INVALID_ARGUMENT (-4) /* null pointer, value out of range, unknown node or key */
#define BEF_RESULT_NOT_INITIALIZED (-5)  /* the engine has not been set up with bef_effect_ai_init */
#define BEF_RESULT_BAD_PACKAGE (-6)      /* a manifest or image that does not follow its format */
#define BEF_RESULT_GL_ERROR (-7)         /* GL entry points missing, no current context, GL failure */

/* Render API of bef_effect_ai_set_render_api: the engine renders with OpenGL ES 3. */
#define BEF_RENDER_API_GLES30 1

/* Composer mode of bef_effect_ai_composer_set_mode. */
#define BEF_COMPOSER_MODE_OFF 0 /* nodes are kept but not rendered */
#define BEF_COMPOSER_MODE_ON 1  /* nodes are rendered (the mode of a new engine) */

/* Node order of bef_effect_ai_composer_set_mode. */
#define BEF_COMPOSER_ORDER_BY_KIND 0 /* smooth, then whiten, then sharpen (the default) */
#define BEF_COMPOSER_ORDER_BY_LIST 1 /* in the order the nodes were set or appended */

/* Intensity types of bef_effect_ai_set_intensity. */
#define BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2 12 /* colour filter blend, 0 to 1 */

/* Pixel formats of bef_effect_ai_image. */
#define BEF_AI_PIXEL_FORMAT_RGBA8888 1
#define BEF_AI_PIXEL_FORMAT_BGRA8888 3

/* Touch events of bef_effect_ai_process_touch. */
#define BEF_TOUCH_BEGAN 0
#define BEF_TOUCH_MOVED 1
#define BEF_TOUCH_ENDED 2
#define BEF_TOUCH_CANCELLED 3

/* Gesture events of bef_effect_ai_process_gesture. */
#define BEF_GESTURE_PAN 0   /* moves the sticker by (dx, dy) */
#define BEF_GESTURE_SCALE 1 /* scales the sticker about its centre by factor */

/* Log levels of the log callback. */
#define BEF_LOG_LEVEL_INFO 1
#define BEF_LOG_LEVEL_WARN 2
#define BEF_LOG_LEVEL_ERROR 3

/* Image handed over in memory: rows of stride bytes, top row first. */
typedef struct bef_effect_ai_image {
  const uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t stride;      /* bytes per row, at least width * 4 */
  int32_t format;      /* BEF_AI_PIXEL_FORMAT_* */
  int32_t orientation; /* reserved: must be 0 */
} bef_effect_ai_image;

/* Resolver of GL entry points: name in, address out (null when unknown). */
typedef void* (*bef_effect_ai_proc_resolver)(const char* name);

/* Log sink: level (BEF_LOG_LEVEL_*) and a NUL-terminated line without a line break. */
typedef int (*bef_effect_ai_log_callback)(int level, const char* message);

/* Process-wide GL entry points; both must be loaded before the first process call. */
bef_effect_result_t bef_effect_ai_load_egl_library_with_func(bef_effect_ai_proc_resolver resolver);
bef_effect_result_t bef_effect_ai_load_glesv2_library_with_func(bef_effect_ai_proc_resolver resolver);

/* Process-wide log sink; null switches logging off. */
bef_effect_result_t bef_effect_ai_set_log_callback(bef_effect_ai_log_callback callback);

/* Engine life. */
bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t* handle);
bef_effect_result_t bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api);
bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t handle, int width, int height,
                                       const char* model_dir, const char* device_name);
/* Frees the engine; its GL objects are deleted when a context is current. */
bef_effect_result_t bef_effect_ai_destroy(bef_effect_handle_t handle);

/* Composer nodes: node package paths (absolute, or relative to the model folder). */
bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode,
                                                    int order_type);
bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle,
                                                     const char** node_paths, int count);
bef_effect_result_t bef_effect_ai_composer_set_nodes_with_tags(bef_effect_handle_t handle,
                                                               const char** node_paths,
                                                               const char** tags, int count);
bef_effect_result_t bef_effect_ai_composer_append_nodes(bef_effect_handle_t handle,
                                                        const char** node_paths, int count);
bef_effect_result_t bef_effect_ai_composer_append_nodes_with_tags(bef_effect_handle_t handle,
                                                                  const char** node_paths,
                                                                  const char** tags, int count);
bef_effect_result_t bef_effect_ai_composer_remove_nodes(bef_effect_handle_t handle,
                                                        const char** node_paths, int count);
bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t handle,
                                                       const char* node_path, const char* key,
                                                       float value);

/* Colour filter (a filter package path; empty clears) and its intensity. */
bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle,
                                                      const char* filter_path);
bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t handle, int intensity_type,
                                                float value);

/* Sticker (a sticker package path; empty clears). */
bef_effect_result_t bef_effect_ai_set_effect(bef_effect_handle_t handle, const char* sticker_path);

/* Render-cache images, kept under their key (a PNG file, or pixels in memory). */
bef_effect_result_t bef_effect_ai_set_render_cache_texture(bef_effect_handle_t handle,
                                                           const char* key, const char* path);
bef_effect_result_t bef_effect_ai_set_render_cache_texture_with_buffer(
    bef_effect_handle_t handle, const char* key, const bef_effect_ai_image* image);

/* Frame size and frame processing. */
bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width,
                                                   int height);
bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t handle,
                                                    uint32_t input_texture, double timestamp);
bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t handle,
                                                  uint32_t input_texture, uint32_t output_texture,
                                                  double timestamp);

/* Touch and gesture input, in frame coordinates from 0 to 1 with (0, 0) at the top left. */
bef_effect_result_t bef_effect_ai_process_touch(bef_effect_handle_t handle, int event, float x,
                                                float y, float force, float major_radius,
                                                int pointer_id, int pointer_count);
bef_effect_result_t bef_effect_ai_process_gesture(bef_effect_handle_t handle, int event, float x,
                                                  float y, float dx, float dy, float factor);

#ifdef __cplusplus
}
#endif

#endif /* BEF_EFFECT_AI_API_H */
