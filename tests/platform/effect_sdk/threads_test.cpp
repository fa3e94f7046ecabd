// Settings made on one thread while another thread processes frames on its own context, as the
// host does: the engine serialises them itself.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "bef_effect_ai_api.h"
#include "gl_test_support.h"
#include "test_files.h"

namespace {

using namespace effect_test;

// A worker thread with its own context runs 40 process calls on the handle while this thread
// changes nodes, node values, filter, intensity, sticker and touch 40 times, with no locking in
// the test. It passes only if every process call succeeds and a full 24x24 frame comes back.
TEST(EffectThreads, SettingsRaceFreeWithProcessingOnAnotherThread) {
  ASSERT_EQ(bef_effect_ai_load_egl_library_with_func(&resolveEgl), BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_load_glesv2_library_with_func(&resolveGles), BEF_RESULT_SUC);
  bef_effect_handle_t handle = 0;
  ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
  // The 24x24 size given here matches the textures the worker makes and reads.
  ASSERT_EQ(bef_effect_ai_init(handle, 24, 24, kSampleModels.c_str(), ""), BEF_RESULT_SUC);

  constexpr int kRounds = 40;
  const Pixels input = noise(24, 24, {200, 160, 140}, 20, 5);
  int failures = 0;
  Pixels last;
  // `failures` and `last` are captured by reference but written only by the worker, and they are
  // read only after `join`.
  std::thread worker([&] {
    SurfacelessContext context;
    if (!context.makeCurrent()) {
      // -1 marks a missing context, which no count of failed calls can produce.
      failures = -1;
      return;
    }
    const GLuint in = makeTexture(24, 24, input);
    const GLuint out = makeTexture(24, 24, {});
    for (int i = 0; i < kRounds; ++i) {
      if (bef_effect_ai_process_texture(handle, in, out, i) != BEF_RESULT_SUC) ++failures;
    }
    last = readTexture(out, 24, 24);
    bef_effect_ai_destroy(handle);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
    context.release();
  });

  const char* nodes[] = {"nodes/smooth", "nodes/whiten", "nodes/sharpen"};
  for (int i = 0; i < kRounds; ++i) {
    // `1 + i % 3` cycles the node count through 1, 2, 3, so the list grows and shrinks between
    // rounds; for example, i = 4 passes two nodes.
    bef_effect_ai_composer_set_nodes(handle, nodes, 1 + i % 3);
    bef_effect_ai_composer_update_node(handle, "nodes/smooth", "smooth", (i % 10) / 10.0f);
    bef_effect_ai_set_color_filter_v2(handle, i % 2 ? "filters/warm" : "filters/identity");
    bef_effect_ai_set_intensity(handle, BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2, 0.5f);
    bef_effect_ai_set_effect(handle, i % 2 ? "stickers/badge" : "");
    bef_effect_ai_process_touch(handle, BEF_TOUCH_MOVED, 0.5f, 0.5f, 1, 1, 0, 1);
  }
  worker.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(last.size(), input.size());
}

}  // namespace
