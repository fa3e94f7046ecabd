// The effect channel driven as the Dart side drives it, over an SDK that records what it is
// handed: argument checks, the one start of the engine, and the settings' arguments.
#include "plugins/effect/be_effect_plugin.h"
#include "plugins/effect/effect_handle.h"
#include "recording_effect_sdk.h"

#include <flutter_standin/driver.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;
using Kind = flutter_standin::MethodReply::Kind;
using Lines = std::vector<std::string>;

// Builds a map-typed argument value keyed by strings, as the Dart side sends method arguments; a
// repeated key keeps the last value, since each entry assigns over the one before.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

std::string executableFolder() {
  char path[4096] = {};
  // readlink writes no terminating null and returns -1 on failure, so the length guard below gives
  // an empty string then; one byte is held back, so at most 4095 bytes are read.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  const std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  // Cuts at the last '/', so "a/b/test" gives "a/b"; an empty text stays empty because substr up
  // to npos takes the whole string.
  return text.substr(0, text.rfind('/'));
}

class EffectChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
    // Clearing after registration means calls() holds only what the test's own method calls
    // record.
    recording_sdk::clearCalls();
  }
  // With no arguments a null value is sent, which is what the argument-less cases below rely on.
  MethodReply call(const char* method, const EncodableValue& arguments = EncodableValue()) {
    return driver.invokeMethod(pluginChannelName("effect_method_handler"), method, arguments);
  }

  flutter_standin::Engine engine;
  flutter_standin::Driver driver{engine};
};

// Defined first: on its own, or first in a whole run, the process's engine is still unstarted.
TEST_F(EffectChannelTest, InitEffectStartsTheEngineOnceUnderTheRootPath) {
  // The handle comes from a process-wide holder, so its state carries over between tests; the
  // assertion ends this test if another test started it first.
  EffectHandle& handle = EffectHandleHolder::getInstance().effectHandle();
  ASSERT_FALSE(handle.isInitialized());
  const std::string root = BEEffectMethodHandler::getInstance().rootPath();
  EXPECT_EQ(root, executableFolder());
  EXPECT_EQ(call("getAppRootPath").value, EncodableValue(root));

  // "model" is not the key read, so the lookup fails with the variant error before any SDK call,
  // and the engine stays unstarted.
  MethodReply reply = call("initEffect", args({{"model", EncodableValue("/models")}}));
  EXPECT_EQ(reply.kind, Kind::kError);
  EXPECT_EQ(reply.error_code, "method_call_error");
  EXPECT_EQ(reply.error_message, "bad variant access");
  EXPECT_FALSE(handle.isInitialized());
  EXPECT_TRUE(recording_sdk::calls().empty());

  // 42 in the expected lines is the started engine's handle; an unstarted handle passes 0, as the
  // next test and the HookedHandle lines show.
  reply = call("initEffect", args({{"modelDir", EncodableValue("models")}}));
  ASSERT_EQ(reply.kind, Kind::kSuccess);
  EXPECT_EQ(reply.value, EncodableValue(true));
  EXPECT_TRUE(handle.isInitialized());
  // The worker loaded the GL libraries, handed both resolvers over, and set up the engine on
  // the model folder: the root path followed directly by "modelDir".
  EXPECT_EQ(recording_sdk::calls(), (Lines{"load_egl true", "load_glesv2 true", "create", "set_render_api 42 1",
                                           "init 42 1280x720 " + root + "models ''", "composer_set_mode 42 1 0"}));

  // Once started, the arguments are not even read.
  recording_sdk::clearCalls();
  // Nothing is sent, yet the reply is true and no SDK call is recorded, because the already
  // started handle answers without reading a modelDir.
  reply = call("initEffect");
  EXPECT_EQ(reply.kind, Kind::kSuccess);
  EXPECT_EQ(reply.value, EncodableValue(true));
  EXPECT_TRUE(recording_sdk::calls().empty());
}

TEST_F(EffectChannelTest, SettingMethodsHandTheirArgumentsToTheEngineOrFailWithoutEffect) {
  // Lets the expected lines hold whether or not the start-up test ran earlier in this process: 42
  // if the engine started, 0 if not.
  const std::string h = EffectHandleHolder::getInstance().effectHandle().isInitialized() ? "42" : "0";
  struct Case {
    const char* method;
    EncodableValue arguments;
    Kind kind;
    Lines calls;
  };
  // updateNodes with "a","b","a" is recorded as "a,b 2", so repeats are dropped before the count
  // is taken; an empty list is recorded as "-" and 0. Errors come from a wrong variant type: int32
  // where a double is read, int64 where an int32 is, a string where a list is, or a null or empty
  // map.
  const Case cases[] = {
      {"updateNodes", args({{"nodes", EncodableList{EncodableValue("a"), EncodableValue("b"), EncodableValue("a")}}}),
       Kind::kSuccess, {"composer_set_nodes " + h + " a,b 2"}},
      {"updateNodes", args({{"nodes", EncodableList{}}}), Kind::kSuccess, {"composer_set_nodes " + h + " - 0"}},
      {"updateNodeIntensity",
       args({{"node", EncodableValue("n")}, {"key", EncodableValue("k")}, {"intensity", EncodableValue(0.5)}}),
       Kind::kSuccess, {"composer_update_node " + h + " n k 0.5"}},
      {"setFilter", args({{"node", EncodableValue("f")}}), Kind::kSuccess, {"set_color_filter_v2 " + h + " f"}},
      {"setFilterIntensity", args({{"intensity", EncodableValue(0.25)}}), Kind::kSuccess,
       {"set_intensity " + h + " 12 0.25"}},
      {"setSticker", args({{"node", EncodableValue("s")}}), Kind::kSuccess, {"set_effect " + h + " s"}},
      {"setRenderCacheTexture", args({{"path", EncodableValue("p.png")}}), Kind::kSuccess,
       {"set_render_cache_texture " + h + " BCCustomBackground p.png"}},
      {"updateSize", args({{"width", EncodableValue(int32_t{1})}, {"height", EncodableValue(int32_t{2})}}),
       Kind::kSuccess, {}},
      // Mistyped or missing arguments fail before anything reaches the engine.
      {"setFilterIntensity", args({{"intensity", EncodableValue(int32_t{1})}}), Kind::kError, {}},
      {"updateNodeIntensity",
       args({{"node", EncodableValue("n")}, {"key", EncodableValue("k")}, {"intensity", EncodableValue(int32_t{1})}}),
       Kind::kError, {}},
      {"updateNodes", args({{"nodes", EncodableList{EncodableValue("a"), EncodableValue(int32_t{3})}}}), Kind::kError,
       {}},
      {"updateNodes", args({{"nodes", EncodableValue("a")}}), Kind::kError, {}},
      {"updateSize", args({{"width", EncodableValue(int64_t{1})}, {"height", EncodableValue(int32_t{2})}}),
       Kind::kError, {}},
      {"setFilter", EncodableValue(), Kind::kError, {}},
      {"setSticker", args({{"node", EncodableValue(int32_t{1})}}), Kind::kError, {}},
      {"setRenderCacheTexture", args({}), Kind::kError, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Clearing before each case makes c.calls compare only that one call's log.
    recording_sdk::clearCalls();
    const MethodReply reply = call(c.method, c.arguments);
    // An assertion here stops the loop at the first wrong kind, since later checks would read a
    // reply of the wrong kind.
    ASSERT_EQ(reply.kind, c.kind);
    if (c.kind == Kind::kError) {
      EXPECT_EQ(reply.error_message, "bad variant access");
    }
    if (c.kind == Kind::kSuccess) {
      // Of the methods here only updateSize answers true; every other success answers with a null
      // value.
      EXPECT_EQ(reply.value, std::string(c.method) == "updateSize" ? EncodableValue(true) : EncodableValue());
    }
    EXPECT_EQ(recording_sdk::calls(), c.calls);
  }

  // An SDK failure is printed and the method still succeeds.
  recording_sdk::setResult(BEF_RESULT_INVALID_ARGUMENT);
  testing::internal::CaptureStdout();
  const MethodReply reply = call("setFilterIntensity", args({{"intensity", EncodableValue(2.0)}}));
  // The reset comes before the checks, so a failing expectation cannot leave later calls answered
  // with the failure code.
  recording_sdk::setResult(BEF_RESULT_SUC);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error id = -4,  bef_effect_ai_set_intensity !\n");
  EXPECT_EQ(reply.kind, Kind::kSuccess);
}

// An engine whose node hook counts its calls.
class HookedHandle : public EffectHandle {
 public:
  // Each value onComposerNodesSet received, in call order.
  std::vector<int32_t> hooks;

 protected:
  void onComposerNodesSet(int32_t value) override { hooks.push_back(value); }
};

TEST(EffectSettings, NodeListsDropRepeatsAndKeepTheFirstTag) {
  HookedHandle handle;
  recording_sdk::clearCalls();
  // The second "a" is dropped together with its tag t2, giving a,b with t1,t3: each kept path
  // keeps the tag at its first position.
  handle.setComposerNodes({"a", "a", "b"}, {"t1", "t2", "t3"});
  // Empty paths are deduplicated like any other, giving ",c 2"; with no tags the plain set is
  // used.
  handle.setComposerNodes({"", "", "c"}, {});
  // "b" has no tag at its index, so it is recorded with an empty tag, "t1,".
  handle.setComposerNodes({"a", "b"}, {"t1"});  // a path beyond the tags has none
  handle.appendComposerNodes({"a", "b", "a"}, {});
  // A repeated "b" keeps its first tag "x" and drops "y", giving "b x 1".
  handle.appendComposerNodes({"b", "b"}, {"x", "y"});
  handle.removeComposerNodes({"a", "a"});
  // The hook ran once for each of the three non-empty sets, never for append or remove.
  EXPECT_EQ(handle.hooks, (std::vector<int32_t>{1, 1, 1}));
  // Empty lists: set clears without the hook; append and remove call nothing.
  handle.setComposerNodes({}, {});
  handle.appendComposerNodes({}, {"t"});
  handle.removeComposerNodes({});
  EXPECT_EQ(handle.hooks.size(), 3u);
  EXPECT_EQ(recording_sdk::calls(), (Lines{
                                        "composer_set_nodes_with_tags 0 a,b t1,t3 2",
                                        "composer_set_nodes 0 ,c 2",
                                        "composer_set_nodes_with_tags 0 a,b t1, 2",
                                        "composer_append_nodes 0 a,b 2",
                                        "composer_append_nodes_with_tags 0 b x 1",
                                        "composer_remove_nodes 0 a 1",
                                        "composer_set_nodes 0 - 0",
                                    }));
}

TEST(EffectSettings, OtherSettingsPassTheirValuesAndPrintFailures) {
  HookedHandle handle;
  recording_sdk::clearCalls();
  const uint8_t pixels[4 * 2 * 4] = {};
  // The recorded stride of 16 matches a row of 4 pixels of four bytes each.
  handle.setRenderCacheTextureWithBuffer("k", RenderCacheImage{BEF_AI_PIXEL_FORMAT_BGRA8888, pixels, 4, 2, 4});
  handle.processTouch(BEF_TOUCH_MOVED, 0.25f, 0.5f, 1.0f, 0.125f, 3, 1);
  handle.processGesture(BEF_GESTURE_SCALE, 0.5f, 0.5f, 0.0f, 0.0f, 1.5f);
  // setLogCallback hands back the SDK's result, 0 while success is set.
  EXPECT_EQ(handle.setLogCallback(nullptr), 0);
  EXPECT_EQ(recording_sdk::calls(), (Lines{"set_render_cache_texture_with_buffer 0 k 4x2 stride 16 format 3 0",
                                           "process_touch 0 1 0.25 0.5 1 0.125 3 1",
                                           "process_gesture 0 1 0.5 0.5 0 0 1.5", "set_log_callback"}));

  // Node-list methods print "name error:code" and the other setters print "error id = code, name
  // !", the code here being -3.
  recording_sdk::setResult(BEF_RESULT_BAD_PATH);
  testing::internal::CaptureStdout();
  handle.setComposerNodes({"a"}, {});
  // The empty set prints nothing, so the captured text has no line for it.
  handle.setComposerNodes({}, {});  // its result is not examined
  handle.appendComposerNodes({"a"}, {});
  handle.removeComposerNodes({"a"});
  handle.updateComposerNode("a", "smooth", 0.5f);
  handle.setColorFilter("f");
  handle.setEffect("s");
  handle.setRenderCacheTexture("k", "p");
  handle.processGesture(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(handle.setLogCallback(nullptr), BEF_RESULT_BAD_PATH);
  recording_sdk::setResult(BEF_RESULT_SUC);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bef_effect_ai_composer_set_nodes error:-3\n"
            "bef_effect_ai_composer_append_nodes error:-3\n"
            "bef_effect_ai_composer_remove_nodes error:-3\n"
            "error id = -3,  bef_effect_ai_composer_update_node !\n"
            "error id = -3,  bef_effect_ai_set_color_filter_v2 !\n"
            "error id = -3,  bef_effect_ai_set_effect !\n"
            "error id = -3,  bef_effect_ai_set_render_cache_texture !\n"
            "error id = -3,  bef_effect_ai_process_gesture !\n");
  // Only the non-empty set ran the hook; the empty one after it added nothing.
  EXPECT_EQ(handle.hooks, std::vector<int32_t>{1});  // the hook runs whatever the SDK answered
}

// getAppPath gives the same folder the fixture derives from /proc/self/exe and prints it after a
// "getAppPath: " prefix.
TEST(EffectSettings, AppPathIsTheExecutablesFolderAndIsPrinted) {
  testing::internal::CaptureStdout();
  const std::string path = getAppPath();
  EXPECT_EQ(path, executableFolder());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "getAppPath: " + path + "\n");
}

}  // namespace
