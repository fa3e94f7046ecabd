// Result codes and engine state of the effect engine, without a GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bef_effect_ai_api.h"
#include "test_files.h"

namespace {

using effect_test::kSampleModels;
using effect_test::TempDir;

// Absolute paths to three node folders in the sample models. The node-list tests treat them as
// distinct nodes, and keyOf gives the intensity key that each one accepts.
const std::string kSmooth = kSampleModels + "/nodes/smooth";
const std::string kWhiten = kSampleModels + "/nodes/whiten";
const std::string kSharpen = kSampleModels + "/nodes/sharpen";

// Every test gets a fresh handle that has been created and initialised at 64 x 64 against the
// sample models with an empty device string, so no node list, filter or sticker carries over from
// another test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here skips the test body, but gtest still runs TearDown, so destroy may be
    // called on a handle that stayed 0.
    ASSERT_EQ(bef_effect_ai_create(&handle_), BEF_RESULT_SUC);
    // Zero is a value that every handle-taking call rejects (see
    // EveryCallRejectsHandleZeroUnknownAndDestroyed), so a usable handle must differ from it.
    ASSERT_NE(handle_, 0u);
    // The sample model folder is the package that the init result-code table expects to succeed.
    // 64 x 64 is a small non-zero frame, because a zero width fails with INVALID_ARGUMENT.
    ASSERT_EQ(bef_effect_ai_init(handle_, 64, 64, kSampleModels.c_str(), ""), BEF_RESULT_SUC);
  }
  // The result is ignored because, after a failed SetUp, handle_ may still be 0, and destroy then
  // answers INVALID_HANDLE.
  void TearDown() override { bef_effect_ai_destroy(handle_); }

  // The intensity 0.5 lies inside the accepted 0..1 range, so the result shows only whether path
  // is in the current node list and key belongs to that node. For example, after set_nodes with
  // only kSmooth, update(kWhiten) gives INVALID_ARGUMENT.
  bef_effect_result_t update(const std::string& path, const char* key = nullptr) {
    return bef_effect_ai_composer_update_node(handle_, path.c_str(),
                                              key ? key : keyOf(path), 0.5f);
  }
  // kSmooth maps to smooth and kWhiten to whiten. Every other path, kSharpen included, maps to
  // sharp, the key that the sharpen node is updated with.
  static const char* keyOf(const std::string& path) {
    if (path == kSmooth) return "smooth";
    if (path == kWhiten) return "whiten";
    return "sharp";
  }

  // Starts at 0 so that TearDown passes a rejected handle, not garbage, if create never filled it.
  bef_effect_handle_t handle_ = 0;
};

using Call = std::function<bef_effect_result_t(bef_effect_handle_t)>;

// Lists one call per handle-taking entry point, so the test below can try each one against invalid
// handles.
std::vector<Call> everyHandleCall() {
  // These arrays are static so that the capture-less lambdas can name them, and so they still
  // exist when the lambdas run after this function has returned.
  static const char* nodes[] = {"nodes/smooth"};
  static const char* tags[] = {"t"};
  static const uint8_t pixel[4] = {};
  // A 1 x 1 RGBA image whose stride of 4 bytes matches its single texel, read from the zeroed
  // pixel above.
  static const bef_effect_ai_image image{pixel, 1, 1, 4, BEF_AI_PIXEL_FORMAT_RGBA8888, 0};
  // destroy is included so that it too must report INVALID_HANDLE instead of acting on a bad
  // value.
  return {
      [](auto h) { return bef_effect_ai_set_render_api(h, BEF_RENDER_API_GLES30); },
      [](auto h) { return bef_effect_ai_init(h, 64, 64, kSampleModels.c_str(), ""); },
      [](auto h) { return bef_effect_ai_composer_set_mode(h, 1, 0); },
      [](auto h) { return bef_effect_ai_composer_set_nodes(h, nodes, 1); },
      [](auto h) { return bef_effect_ai_composer_set_nodes_with_tags(h, nodes, tags, 1); },
      [](auto h) { return bef_effect_ai_composer_append_nodes(h, nodes, 1); },
      [](auto h) { return bef_effect_ai_composer_append_nodes_with_tags(h, nodes, tags, 1); },
      [](auto h) { return bef_effect_ai_composer_remove_nodes(h, nodes, 1); },
      [](auto h) { return bef_effect_ai_composer_update_node(h, nodes[0], "smooth", 1); },
      [](auto h) { return bef_effect_ai_set_color_filter_v2(h, ""); },
      [](auto h) { return bef_effect_ai_set_intensity(h, 12, 0.5f); },
      [](auto h) { return bef_effect_ai_set_effect(h, ""); },
      [](auto h) { return bef_effect_ai_set_render_cache_texture(h, "k", ""); },
      [](auto h) { return bef_effect_ai_set_render_cache_texture_with_buffer(h, "k", &image); },
      [](auto h) { return bef_effect_ai_set_width_height(h, 32, 32); },
      [](auto h) { return bef_effect_ai_algorithm_texture(h, 1, 0.0); },
      [](auto h) { return bef_effect_ai_process_texture(h, 1, 2, 0.0); },
      [](auto h) { return bef_effect_ai_process_touch(h, BEF_TOUCH_MOVED, 0.5f, 0.5f, 1, 1, 0, 1); },
      [](auto h) { return bef_effect_ai_process_gesture(h, BEF_GESTURE_PAN, 0, 0, 0.1f, 0, 1); },
      [](auto h) { return bef_effect_ai_destroy(h); },
  };
}

// Tries three invalid handles on each call: 0, a handle that was created and then destroyed, and
// destroyed + 1000, a value this test never received from create.
TEST(EffectHandles, EveryCallRejectsHandleZeroUnknownAndDestroyed) {
  bef_effect_handle_t destroyed = 0;
  ASSERT_EQ(bef_effect_ai_create(&destroyed), BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_destroy(destroyed), BEF_RESULT_SUC);
  const auto calls = everyHandleCall();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The message names the call's index in everyHandleCall and the handle, so a failure points to
    // a single entry.
    for (bef_effect_handle_t handle : {bef_effect_handle_t{0}, destroyed, destroyed + 1000}) {
      EXPECT_EQ(calls[i](handle), BEF_RESULT_INVALID_HANDLE) << "call " << i << " handle " << handle;
    }
  }
  // create takes no handle, so a null output pointer is reported as INVALID_ARGUMENT, not
  // INVALID_HANDLE.
  EXPECT_EQ(bef_effect_ai_create(nullptr), BEF_RESULT_INVALID_ARGUMENT);
}

// After a destroy, the next create must give a new value, and that value must already work:
// set_width_height succeeds on it before any init.
TEST(EffectHandles, HandlesAreDistinctAndNeverReused) {
  bef_effect_handle_t a = 0, b = 0;
  ASSERT_EQ(bef_effect_ai_create(&a), BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_destroy(a), BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_create(&b), BEF_RESULT_SUC);
  EXPECT_NE(a, b);
  EXPECT_EQ(bef_effect_ai_set_width_height(b, 8, 8), BEF_RESULT_SUC);
  EXPECT_EQ(bef_effect_ai_destroy(b), BEF_RESULT_SUC);
}

// Expected init results. A missing folder, or one with no model.txt, gives BAD_PATH. A wrong
// format line, an inverted skin range, or a line without '=' gives BAD_PACKAGE. A null folder, a
// zero width or a null device gives INVALID_ARGUMENT.
TEST(EffectInit, ResultCodes) {
  TempDir temp;
  // write creates a named subfolder holding one file. The returned folder is then passed as a
  // model package.
  const std::string empty = temp.write("empty", "readme.txt", "no model here\n");
  const std::string wrongFormat = temp.write("wrong", "model.txt", "format=other\nversion=1\n");
  // Only the cb range is inverted (130 above 120), while cr runs 133..173 as in a valid box, so
  // the failure comes from the cb bounds alone.
  const std::string badRange = temp.write(
      "range", "model.txt",
      "format=tovani-beauty-model\nversion=1\nskin.cb_min=130\nskin.cb_max=120\n"
      "skin.cr_min=133\nskin.cr_max=173\n");
  const std::string badLine = temp.write("line", "model.txt", "format tovani-beauty-model\n");
  // A path under the temporary folder that is never written, so it does not exist.
  const std::string missing = temp.path() + "/missing";
  struct Case {
    const char* dir;
    int width;
    const char* device;
    bef_effect_result_t expected;
  };
  const Case cases[] = {
      {kSampleModels.c_str(), 1280, "", BEF_RESULT_SUC},
      {missing.c_str(), 1280, "", BEF_RESULT_BAD_PATH},
      {empty.c_str(), 1280, "", BEF_RESULT_BAD_PATH},
      {wrongFormat.c_str(), 1280, "", BEF_RESULT_BAD_PACKAGE},
      {badRange.c_str(), 1280, "", BEF_RESULT_BAD_PACKAGE},
      {badLine.c_str(), 1280, "", BEF_RESULT_BAD_PACKAGE},
      {nullptr, 1280, "", BEF_RESULT_INVALID_ARGUMENT},
      {kSampleModels.c_str(), 0, "", BEF_RESULT_INVALID_ARGUMENT},
      {kSampleModels.c_str(), 1280, nullptr, BEF_RESULT_INVALID_ARGUMENT},
  };
  // Each case uses a handle of its own, so a failed init cannot affect the next case.
  for (const Case& c : cases) {
    bef_effect_handle_t handle = 0;
    ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
    EXPECT_EQ(bef_effect_ai_init(handle, c.width, 720, c.dir, c.device), c.expected)
        << (c.dir ? c.dir : "(null)");
    // A failed set-up leaves the engine unable to process.
    if (c.expected != BEF_RESULT_SUC) {
      // Texture ids 1 and 2 are distinct and non-zero. NOT_INITIALIZED is therefore the only
      // reason for failure, and it is reported without any GL context.
      EXPECT_EQ(bef_effect_ai_process_texture(handle, 1, 2, 0), BEF_RESULT_NOT_INITIALIZED);
    }
    bef_effect_ai_destroy(handle);
  }
}

// Runs the cases in order on one initialised handle. The successful ones change the state that
// later cases depend on: "unset node" and "unknown key" rely on "relative node" having set
// nodes/smooth just before them.
TEST_F(EngineTest, SettingResultCodes) {
  TempDir temp;
  // Each manifest breaks one rule: the kind blur is unknown, a smooth node carries a whiten key,
  // the smooth default of 2 lies above 1, the filter's lut path climbs out of its folder with
  // "..", and the sticker has no size.
  const std::string badKind = temp.write("kind", "manifest.txt", "kind=blur\n");
  const std::string badKey = temp.write("key", "manifest.txt", "kind=smooth\nwhiten=0.5\n");
  const std::string badValue = temp.write("value", "manifest.txt", "kind=smooth\nsmooth=2\n");
  const std::string escaping =
      temp.write("escape", "manifest.txt", "kind=filter\nlut=../filters/lut.png\n");
  const std::string noSize =
      temp.write("nosize", "manifest.txt", "kind=sticker\nimage=badge.png\nx=0\ny=0\n");
  const std::string missing = temp.path() + "/missing";
  const std::string sticker = kSampleModels + "/stickers/badge";
  const std::string filter = kSampleModels + "/filters/warm";
  const char* missingNode[] = {missing.c_str()};
  const char* emptyNode[] = {""};
  const char* nullNode[] = {nullptr};
  const char* filterAsNode[] = {filter.c_str()};
  const char* kindNode[] = {badKind.c_str()};
  const char* keyNode[] = {badKey.c_str()};
  const char* valueNode[] = {badValue.c_str()};
  const char* goodNode[] = {"nodes/smooth"};
  const char* nullTag[] = {nullptr};
  const uint8_t pixels[16] = {};
  const auto image = [&](int width, int stride, int format, int orientation) {
    return bef_effect_ai_image{pixels, width, 2, stride, format, orientation};
  };
  struct Case {
    const char* what;
    std::function<bef_effect_result_t()> call;
    bef_effect_result_t expected;
  };
  // A local copy that the lambdas capture by reference. It lives until the loop at the end has
  // finished calling them.
  const auto h = handle_;
  const Case cases[] = {
      {"missing node", [&] { return bef_effect_ai_composer_set_nodes(h, missingNode, 1); },
       BEF_RESULT_BAD_PATH},
      {"empty node path", [&] { return bef_effect_ai_composer_set_nodes(h, emptyNode, 1); },
       BEF_RESULT_BAD_PATH},
      {"null node path", [&] { return bef_effect_ai_composer_append_nodes(h, nullNode, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"null array", [&] { return bef_effect_ai_composer_set_nodes(h, nullptr, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"negative count", [&] { return bef_effect_ai_composer_set_nodes(h, goodNode, -1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"null tags",
       [&] { return bef_effect_ai_composer_set_nodes_with_tags(h, goodNode, nullptr, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"null tag",
       [&] { return bef_effect_ai_composer_append_nodes_with_tags(h, goodNode, nullTag, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"remove null", [&] { return bef_effect_ai_composer_remove_nodes(h, nullNode, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"filter as node", [&] { return bef_effect_ai_composer_set_nodes(h, filterAsNode, 1); },
       BEF_RESULT_BAD_PACKAGE},
      {"unknown kind", [&] { return bef_effect_ai_composer_set_nodes(h, kindNode, 1); },
       BEF_RESULT_BAD_PACKAGE},
      {"foreign key", [&] { return bef_effect_ai_composer_set_nodes(h, keyNode, 1); },
       BEF_RESULT_BAD_PACKAGE},
      {"default out of range", [&] { return bef_effect_ai_composer_set_nodes(h, valueNode, 1); },
       BEF_RESULT_BAD_PACKAGE},
      {"relative node", [&] { return bef_effect_ai_composer_set_nodes(h, goodNode, 1); },
       BEF_RESULT_SUC},
      {"unset node", [&] { return bef_effect_ai_composer_update_node(h, "nope", "smooth", 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"unknown key",
       [&] { return bef_effect_ai_composer_update_node(h, "nodes/smooth", "sharp", 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"intensity above 1",
       [&] { return bef_effect_ai_composer_update_node(h, "nodes/smooth", "smooth", 1.5f); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"intensity NaN",
       [&] { return bef_effect_ai_composer_update_node(h, "nodes/smooth", "smooth", NAN); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"mode 2", [&] { return bef_effect_ai_composer_set_mode(h, 2, 0); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"order 2", [&] { return bef_effect_ai_composer_set_mode(h, 1, 2); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"render api 0", [&] { return bef_effect_ai_set_render_api(h, 0); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"missing filter", [&] { return bef_effect_ai_set_color_filter_v2(h, missing.c_str()); },
       BEF_RESULT_BAD_PATH},
      {"null filter", [&] { return bef_effect_ai_set_color_filter_v2(h, nullptr); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"sticker as filter", [&] { return bef_effect_ai_set_color_filter_v2(h, sticker.c_str()); },
       BEF_RESULT_BAD_PACKAGE},
      {"image outside package",
       [&] { return bef_effect_ai_set_color_filter_v2(h, escaping.c_str()); },
       BEF_RESULT_BAD_PACKAGE},
      {"filter", [&] { return bef_effect_ai_set_color_filter_v2(h, "filters/warm"); },
       BEF_RESULT_SUC},
      {"intensity type 11", [&] { return bef_effect_ai_set_intensity(h, 11, 0.5f); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"intensity -0.1", [&] { return bef_effect_ai_set_intensity(h, 12, -0.1f); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"intensity", [&] { return bef_effect_ai_set_intensity(h, 12, 0.5f); }, BEF_RESULT_SUC},
      {"missing sticker", [&] { return bef_effect_ai_set_effect(h, missing.c_str()); },
       BEF_RESULT_BAD_PATH},
      {"sticker without size", [&] { return bef_effect_ai_set_effect(h, noSize.c_str()); },
       BEF_RESULT_BAD_PACKAGE},
      {"null sticker", [&] { return bef_effect_ai_set_effect(h, nullptr); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"cache missing file",
       [&] { return bef_effect_ai_set_render_cache_texture(h, "k", missing.c_str()); },
       BEF_RESULT_BAD_PATH},
      {"cache not a png",
       [&] {
         // The temporary string lives until the end of the full expression, so c_str stays valid
         // for the call. The file exists but is not a PNG, hence BAD_PACKAGE rather than BAD_PATH.
         return bef_effect_ai_set_render_cache_texture(h, "k", (kSampleModels + "/model.txt").c_str());
       },
       BEF_RESULT_BAD_PACKAGE},
      {"cache empty key",
       [&] { return bef_effect_ai_set_render_cache_texture(h, "", "stickers/badge/badge.png"); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"cache null image",
       [&] { return bef_effect_ai_set_render_cache_texture_with_buffer(h, "k", nullptr); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"cache short stride",
       [&] {
         // A row of two RGBA texels needs 8 bytes, so a stride of 7 is one short. With 2 rows of 8
         // bytes, the 16-byte pixels array is exactly filled.
         const auto i = image(2, 7, BEF_AI_PIXEL_FORMAT_RGBA8888, 0);
         return bef_effect_ai_set_render_cache_texture_with_buffer(h, "k", &i);
       },
       BEF_RESULT_INVALID_ARGUMENT},
      {"cache unknown format",
       [&] {
         // The stride of 8 is correct, so only the format value 2 makes this fail.
         const auto i = image(2, 8, 2, 0);
         return bef_effect_ai_set_render_cache_texture_with_buffer(h, "k", &i);
       },
       BEF_RESULT_INVALID_ARGUMENT},
      {"cache orientation",
       [&] {
         // The format and stride are valid, so the orientation of 90 alone fails; the next case
         // shows that orientation 0 passes.
         const auto i = image(2, 8, BEF_AI_PIXEL_FORMAT_BGRA8888, 90);
         return bef_effect_ai_set_render_cache_texture_with_buffer(h, "k", &i);
       },
       BEF_RESULT_INVALID_ARGUMENT},
      {"cache image",
       [&] {
         // A 2 x 2 BGRA image with 8-byte rows, which uses the whole 16-byte array.
         const auto i = image(2, 8, BEF_AI_PIXEL_FORMAT_BGRA8888, 0);
         return bef_effect_ai_set_render_cache_texture_with_buffer(h, "k", &i);
       },
       BEF_RESULT_SUC},
      {"size 0", [&] { return bef_effect_ai_set_width_height(h, 0, 720); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"size too large", [&] { return bef_effect_ai_set_width_height(h, 1280, 100000); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"texture 0", [&] { return bef_effect_ai_algorithm_texture(h, 0, 0); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"same input and output", [&] { return bef_effect_ai_process_texture(h, 3, 3, 0); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"GL not loaded", [&] { return bef_effect_ai_process_texture(h, 1, 2, 0); },
       BEF_RESULT_GL_ERROR},
      {"touch event 9", [&] { return bef_effect_ai_process_touch(h, 9, 0, 0, 0, 0, 0, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"touch no pointer", [&] { return bef_effect_ai_process_touch(h, 1, 0, 0, 0, 0, 0, 0); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"touch NaN", [&] { return bef_effect_ai_process_touch(h, 1, NAN, 0, 0, 0, 0, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"scale by 0", [&] { return bef_effect_ai_process_gesture(h, BEF_GESTURE_SCALE, 0, 0, 0, 0, 0); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"gesture 7", [&] { return bef_effect_ai_process_gesture(h, 7, 0, 0, 0, 0, 1); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"null resolver", [&] { return bef_effect_ai_load_glesv2_library_with_func(nullptr); },
       BEF_RESULT_INVALID_ARGUMENT},
      {"resolver finds nothing",
       [&] { return bef_effect_ai_load_egl_library_with_func([](const char*) -> void* { return nullptr; }); },
       BEF_RESULT_GL_ERROR},
  };
  // c.what labels each failing case, because all cases share one loop.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// A list with one bad path must fail as a whole. Neither set nor append may apply part of it:
// smooth stays set, and whiten, though valid, is never added.
TEST_F(EngineTest, FailedNodeListChangesNothing) {
  const char* good[] = {kSmooth.c_str()};
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, good, 1), BEF_RESULT_SUC);
  const char* mixed[] = {kWhiten.c_str(), "/no/such/node"};
  EXPECT_EQ(bef_effect_ai_composer_set_nodes(handle_, mixed, 2), BEF_RESULT_BAD_PATH);
  EXPECT_EQ(bef_effect_ai_composer_append_nodes(handle_, mixed, 2), BEF_RESULT_BAD_PATH);
  EXPECT_EQ(update(kSmooth), BEF_RESULT_SUC);
  EXPECT_EQ(update(kWhiten), BEF_RESULT_INVALID_ARGUMENT);
}

// The node list is observable through update_node, which accepts only nodes that are set.
TEST_F(EngineTest, NodeListsSetAppendRemoveAndTags) {
  // An update succeeds only for a node in the current list, so it doubles as a membership probe.
  const auto isSet = [&](const std::string& path) { return update(path) == BEF_RESULT_SUC; };
  // The list names kSmooth twice, and that duplicate is accepted.
  const char* abA[] = {kSmooth.c_str(), kWhiten.c_str(), kSmooth.c_str()};
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, abA, 3), BEF_RESULT_SUC);
  EXPECT_TRUE(isSet(kSmooth));
  EXPECT_TRUE(isSet(kWhiten));
  EXPECT_FALSE(isSet(kSharpen));

  // A null array with a count of 0 clears the list and succeeds, whereas the same null array with
  // a count of 1 is INVALID_ARGUMENT.
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, nullptr, 0), BEF_RESULT_SUC);
  EXPECT_FALSE(isSet(kSmooth));
  EXPECT_FALSE(isSet(kWhiten));

  // A tag names a slot: a node appended with a tag replaces the node that held it.
  const char* first[] = {kSmooth.c_str(), kWhiten.c_str()};
  // Whiten gets an empty tag. Only the "skin" slot, held by smooth, is contested by the append
  // below.
  const char* firstTags[] = {"skin", ""};
  ASSERT_EQ(bef_effect_ai_composer_set_nodes_with_tags(handle_, first, firstTags, 2),
            BEF_RESULT_SUC);
  const char* second[] = {kSharpen.c_str()};
  const char* secondTags[] = {"skin"};
  ASSERT_EQ(bef_effect_ai_composer_append_nodes_with_tags(handle_, second, secondTags, 1),
            BEF_RESULT_SUC);
  EXPECT_FALSE(isSet(kSmooth));
  EXPECT_TRUE(isSet(kWhiten));
  EXPECT_TRUE(isSet(kSharpen));

  // Removing a path that was never set is not an error, and whiten is still removed.
  const char* removed[] = {kWhiten.c_str(), "/never/set"};
  ASSERT_EQ(bef_effect_ai_composer_remove_nodes(handle_, removed, 2), BEF_RESULT_SUC);
  EXPECT_FALSE(isSet(kWhiten));
  EXPECT_TRUE(isSet(kSharpen));
  // Appending zero nodes succeeds and leaves the list as it was.
  EXPECT_EQ(bef_effect_ai_composer_append_nodes(handle_, nullptr, 0), BEF_RESULT_SUC);
  EXPECT_TRUE(isSet(kSharpen));
}

// Filled by collectLog, so the test can inspect the log lines after its calls return.
std::vector<std::pair<int, std::string>> gLogLines;
int collectLog(int level, const char* message) {
  gLogLines.emplace_back(level, message);
  return 0;
}

TEST_F(EngineTest, FailuresAreLoggedThroughTheCallback) {
  // The callback is installed for the filter failure only and cleared before the sticker failure.
  // Exactly one error-level line, naming the filter path, must therefore arrive.
  ASSERT_EQ(bef_effect_ai_set_log_callback(&collectLog), BEF_RESULT_SUC);
  EXPECT_EQ(bef_effect_ai_set_color_filter_v2(handle_, "/no/such/filter"), BEF_RESULT_BAD_PATH);
  ASSERT_EQ(bef_effect_ai_set_log_callback(nullptr), BEF_RESULT_SUC);
  EXPECT_EQ(bef_effect_ai_set_effect(handle_, "/no/such/sticker"), BEF_RESULT_BAD_PATH);
  // A count of 1 shows both that failures are logged and that no line is delivered after the
  // callback is cleared.
  ASSERT_EQ(gLogLines.size(), 1u);
  EXPECT_EQ(gLogLines[0].first, BEF_LOG_LEVEL_ERROR);
  EXPECT_NE(gLogLines[0].second.find("/no/such/filter"), std::string::npos);
}

}  // namespace
