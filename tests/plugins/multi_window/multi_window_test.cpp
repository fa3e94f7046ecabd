// The multi-window plugin driven as the Dart side of two windows drives it: the main window's
// engine and a secondary window of the multi-window stand-in, each with its own registrar.
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/multi_window/tovani_multi_plugin.h"

#include <desktop_multi_window/desktop_multi_window_plugin.h>
#include <flutter_standin/driver.h>
#include <multi_window_standin/driver.h>
#include <realtime_standin/frame_sink.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;
using Kind = flutter_standin::MethodReply::Kind;

namespace {

constexpr int32_t kMain = 0;
constexpr int32_t kSecondary = 9;
constexpr int32_t kSide = 32;

EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

EncodableValue createArgs(int32_t channel, int32_t window) {
  return args({{"id", EncodableValue(channel)},
               {"width", EncodableValue(kSide)},
               {"height", EncodableValue(kSide)},
               {"window_id", EncodableValue(window)}});
}

// As the host registers the plugin on every secondary window.
void registerOnSecondaryWindow(void* viewController, int64_t windowId) {
  auto* controller = static_cast<flutter::FlutterViewController*>(viewController);
  TovaniMultiPluginRegisterWithRegistrar(
      controller->engine()->GetRegistrarForPlugin("TovaniMultiPlugin"), static_cast<int32_t>(windowId));
}

// A composed NV12 frame as the merge stores it for the preview: one colour, Y 81, U 90, V 240.
// BT.601 video range makes that R = 1.164 * 65 + 1.596 * 112 = 254.6, G = 75.7 + 0.391 * 38 -
// 0.813 * 112 = -0.5, B = 75.7 - 2.018 * 38 = -1.0: red.
void storeComposedRed() {
  const uint32_t length = kSide * kSide * 3 / 2;
  std::shared_ptr<uint8_t[]> nv12(new uint8_t[length]);
  std::fill(nv12.get(), nv12.get() + kSide * kSide, uint8_t{81});
  for (uint32_t i = kSide * kSide; i < length; i += 2) {
    nv12[i] = 90;
    nv12[i + 1] = 240;
  }
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.width = kSide;
  param.height = kSide;
  param.strides[0] = kSide;
  param.strides[1] = kSide;
  FrameMergeManager::getInstance().setPreviewFrame(nv12, length, param);
}

bool isRed(const flutter_standin::TextureFrame& frame) {
  if (frame.width != size_t(kSide) || frame.height != size_t(kSide)) return false;
  for (size_t i = 0; i < frame.rgba.size(); i += 4) {
    if (frame.rgba[i] < 252 || frame.rgba[i + 1] > 3 || frame.rgba[i + 2] > 3 || frame.rgba[i + 3] != 255) {
      return false;
    }
  }
  return true;
}

class MultiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TovaniMultiPluginRegisterWithRegistrar(&main.registrarFor("TovaniMultiPlugin"), kMain);
    DesktopMultiWindowSetWindowCreatedCallback(registerOnSecondaryWindow);
    secondary = multi_window_standin::SecondaryWindow::Open(kSecondary);
    ASSERT_NE(secondary, nullptr);
    secondaryDriver = std::make_unique<flutter_standin::Driver>(secondaryEngine());
  }
  void TearDown() override {
    secondaryDriver.reset();
    secondary.reset();
    DesktopMultiWindowSetWindowCreatedCallback(nullptr);
    FrameMergeManager::getInstance().setTextureId(0, 0);
    TovaniTextureRendererController::getInstance()->reset();
  }

  flutter_standin::Engine& secondaryEngine() {
    return secondary->controller().engine()->GetRegistrarForPlugin("TovaniMultiPlugin")->engine;
  }
  MethodReply call(flutter_standin::Driver& driver, const char* method, const EncodableValue& arguments) {
    return driver.invokeMethod(pluginChannelName("multi_method_handler"), method, arguments);
  }
  int64_t create(flutter_standin::Driver& driver, int32_t channel, int32_t window) {
    const MethodReply reply = call(driver, "createTextureRender", createArgs(channel, window));
    EXPECT_EQ(reply.kind, Kind::kSuccess) << reply.error_message;
    const auto* id = std::get_if<int64_t>(&reply.value);
    return id ? *id : -1;
  }
  // Shows one composed frame through the preview step and waits for the texture to copy it.
  flutter_standin::TextureFrame showComposed(flutter_standin::Driver& driver, int64_t texture) {
    const auto before = driver.latestFrame(texture);
    storeComposedRed();
    FrameMergeManager::getInstance().pushPreviewFrame();
    EXPECT_TRUE(driver.waitForFrame(texture, before ? before->counter : 0));
    const auto frame = driver.latestFrame(texture);
    return frame ? *frame : flutter_standin::TextureFrame{};
  }

  flutter_standin::Engine main;
  flutter_standin::Driver mainDriver{main};
  std::unique_ptr<multi_window_standin::SecondaryWindow> secondary;
  std::unique_ptr<flutter_standin::Driver> secondaryDriver;
};

TEST_F(MultiWindowTest, NegativeIdMakesATextureOnTheNamedWindowAndBindsNothing) {
  const int64_t preview = create(mainDriver, 0, kMain);
  testing::internal::CaptureStdout();
  // The main window's channel may name the secondary window.
  const int64_t texture = create(mainDriver, -1, kSecondary);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_GE(texture, 0);
  EXPECT_EQ(printed.find("[plugin] textureID"), std::string::npos) << printed;
  EXPECT_EQ(FrameMergeManager::getInstance().takePreviewFrame().textureId, preview);

  // The texture lives on the secondary window's engine: its raster thread copies the frame.
  const std::array<uint8_t, 4> pixel{10, 20, 30, 255};
  std::vector<uint8_t> rgba;
  for (int i = 0; i < kSide * kSide; ++i) rgba.insert(rgba.end(), pixel.begin(), pixel.end());
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_RGBA32;
  param.width = kSide;
  param.height = kSide;
  TovaniTextureRendererController::getInstance()->renderFrame(texture, rgba.data(),
                                                              static_cast<int32_t>(rgba.size()), param);
  ASSERT_TRUE(secondaryDriver->waitForFrame(texture));
  EXPECT_EQ(secondaryDriver->latestFrame(texture)->rgba, rgba);
  EXPECT_FALSE(mainDriver.latestFrame(texture).has_value());
}

TEST_F(MultiWindowTest, IdZeroShowsTheComposedOutputAndTheLatestBindingWins) {
  testing::internal::CaptureStdout();
  const int64_t secondaryTexture = create(*secondaryDriver, 0, kSecondary);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_GE(secondaryTexture, 0);
  EXPECT_NE(printed.find("[plugin] textureID: " + std::to_string(secondaryTexture) + " \n"), std::string::npos)
      << printed;
  EXPECT_TRUE(isRed(showComposed(*secondaryDriver, secondaryTexture)));

  // A later id 0 in another window moves the preview there; the first texture gets no more.
  const uint64_t shownThere = secondaryDriver->latestFrame(secondaryTexture)->counter;
  const int64_t mainTexture = create(mainDriver, 0, kMain);
  EXPECT_TRUE(isRed(showComposed(mainDriver, mainTexture)));
  EXPECT_EQ(secondaryDriver->latestFrame(secondaryTexture)->counter, shownThere);
}

TEST_F(MultiWindowTest, BadCallsFailAndChangeNothing) {
  auto& windows = TovaniMultiMethodHandler::getInstance();
  const std::vector<int32_t> windowIds = windows.windowIds();
  ASSERT_EQ(windowIds, (std::vector<int32_t>{kMain, kSecondary}));
  const int64_t preview = create(*secondaryDriver, 0, kSecondary);
  const struct {
    const char* method;
    EncodableValue arguments;
  } cases[] = {
      {"createTextureRender", args({{"id", EncodableValue(0)}, {"width", EncodableValue(kSide)},
                                    {"window_id", EncodableValue(kMain)}})},  // no "height"
      {"createTextureRender", createArgs(0, 12345)},                         // never registered
      {"createTextureRender", args({{"id", EncodableValue(int64_t{0})}, {"width", EncodableValue(kSide)},
                                    {"height", EncodableValue(kSide)}, {"window_id", EncodableValue(kMain)}})},
      {"createTextureRender", args({{"id", EncodableValue(0)}, {"width", EncodableValue(kSide)},
                                    {"height", EncodableValue(kSide)}, {"window_id", EncodableValue("0")}})},
      {"createTextureRender", EncodableValue()},
      // The texture id must be an int64.
      {"destroyTextureRender", args({{"id", EncodableValue(static_cast<int32_t>(preview))},
                                     {"window_id", EncodableValue(kSecondary)}})},
      {"destroyTextureRender", args({{"id", EncodableValue(preview)}})},
      {"destroyTextureRender", args({{"id", EncodableValue(preview)}, {"window_id", EncodableValue(int64_t{9})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (" " + std::to_string(&c - cases)));
    testing::internal::CaptureStdout();
    const MethodReply reply = call(mainDriver, c.method, c.arguments);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "method_call_error");
    EXPECT_EQ(reply.error_message, "bad variant access");
    EXPECT_EQ(printed, "");  // no renderer was made
  }
  // No window entry was added, not even an empty one for the id that never registered.
  EXPECT_EQ(windows.windowIds(), windowIds);
  // No call made a renderer: texture ids are handed out in order, so every id between the
  // preview's and that of a texture made now would belong to one.
  const int64_t next = create(mainDriver, -1, kMain);
  ASSERT_GT(next, preview);
  auto controller = TovaniTextureRendererController::getInstance();
  for (int64_t id = preview + 1; id < next; ++id) EXPECT_FALSE(controller->destroyTextureRenderer(id)) << id;
  EXPECT_TRUE(controller->destroyTextureRenderer(next));
  EXPECT_EQ(FrameMergeManager::getInstance().takePreviewFrame().textureId, preview);
  // The texture survived every call and still shows the composed output.
  EXPECT_TRUE(isRed(showComposed(*secondaryDriver, preview)));

  EXPECT_EQ(call(mainDriver, "createtexturerender", createArgs(0, kMain)).kind, Kind::kNotImplemented);
}

TEST_F(MultiWindowTest, ARegistrationThatReplacesAWindowsPluginClosesNothing) {
  auto controller = TovaniTextureRendererController::getInstance();
  auto& windows = TovaniMultiMethodHandler::getInstance();
  auto* const mainRegistrar = windows.registrar(kMain);
  ASSERT_NE(mainRegistrar, nullptr);
  const int64_t preview = create(mainDriver, 0, kMain);
  constexpr int32_t kAlias = kSecondary + 1;
  // The main window's registrar registers again, under its own id and then under a second one:
  // each time the new plugin replaces the one before on the same channels.
  for (const int32_t id : {kMain, kAlias}) {
    SCOPED_TRACE(id);
    TovaniMultiPluginRegisterWithRegistrar(&main.registrarFor("TovaniMultiPlugin"), id);
    EXPECT_EQ(windows.registrar(kMain), mainRegistrar);
    EXPECT_EQ(windows.registrar(id), mainRegistrar);
    // The texture made before stays and shows the output; the window still makes textures.
    EXPECT_TRUE(isRed(showComposed(mainDriver, preview)));
    const int64_t made = create(mainDriver, -1, kMain);
    EXPECT_GE(made, 0);
    EXPECT_TRUE(controller->destroyTextureRenderer(made));
  }

  // The window's engine shuts down: its current plugin takes the renderers and both entries.
  const int64_t last = create(mainDriver, -1, kAlias);
  main.shutdown();
  EXPECT_EQ(windows.registrar(kMain), nullptr);
  EXPECT_EQ(windows.registrar(kAlias), nullptr);
  EXPECT_NE(windows.registrar(kSecondary), nullptr);
  EXPECT_FALSE(controller->destroyTextureRenderer(preview));
  EXPECT_FALSE(controller->destroyTextureRenderer(last));
}

TEST_F(MultiWindowTest, DestroySucceedsAlwaysAndRemovesOnlyThroughARegisteredWindow) {
  auto controller = TovaniTextureRendererController::getInstance();
  const int64_t texture = create(mainDriver, -1, kSecondary);
  ASSERT_GE(texture, 0);
  const auto destroy = [&](int64_t id, int32_t window) {
    return call(mainDriver, "destroyTextureRender",
                args({{"id", EncodableValue(id)}, {"window_id", EncodableValue(window)}}));
  };
  // An unknown window id: success, and the texture stays.
  MethodReply reply = destroy(texture, 4242);
  ASSERT_EQ(reply.kind, Kind::kSuccess);
  EXPECT_TRUE(reply.value.IsNull());
  ASSERT_TRUE(controller->destroyTextureRenderer(texture));  // it was still there

  const int64_t again = create(mainDriver, -1, kSecondary);
  // Any registered window id will do, whichever window the texture is on.
  EXPECT_EQ(destroy(again, kMain).kind, Kind::kSuccess);
  EXPECT_FALSE(controller->destroyTextureRenderer(again));
  // An unknown texture id: success too.
  EXPECT_EQ(destroy(again, kMain).kind, Kind::kSuccess);
}

TEST_F(MultiWindowTest, AClosedWindowsRegistrarIsNeverUsedAgainAndTheOutputGoesOn) {
  auto& merge = FrameMergeManager::getInstance();
  const int64_t preview = create(*secondaryDriver, 0, kSecondary);
  const int64_t other = create(mainDriver, -1, kSecondary);
  const int64_t onMain = create(mainDriver, -1, kMain);
  ASSERT_TRUE(isRed(showComposed(*secondaryDriver, preview)));

  // The user closes the window while its texture shows the composed output.
  secondaryDriver.reset();
  secondary->Close();
  EXPECT_EQ(TovaniMultiMethodHandler::getInstance().registrar(kSecondary), nullptr);
  EXPECT_NE(TovaniMultiMethodHandler::getInstance().registrar(kMain), nullptr);

  // Its renderers went with it; the main window's stays.
  auto controller = TovaniTextureRendererController::getInstance();
  EXPECT_FALSE(controller->destroyTextureRenderer(preview));
  EXPECT_FALSE(controller->destroyTextureRenderer(other));
  EXPECT_EQ(call(mainDriver, "destroyTextureRender",
                 args({{"id", EncodableValue(preview)}, {"window_id", EncodableValue(kSecondary)}}))
                .kind,
            Kind::kSuccess);
  const MethodReply late = call(mainDriver, "createTextureRender", createArgs(0, kSecondary));
  EXPECT_EQ(late.kind, Kind::kError);
  EXPECT_EQ(late.error_message, "bad variant access");

  // The merge goes on: composed frames for the gone texture are dropped, frames are published.
  auto& published = realtime_standin::publishedFrames();
  published.clear();
  merge.startEncode();
  for (int i = 0; i < 3; ++i) {
    storeComposedRed();
    merge.pushPreviewFrame();
    const auto frame = merge.takePreviewFrame().frame;
    merge.sendFrame(frame.data.get(), frame.length, frame.param);
  }
  merge.stopEncode();
  EXPECT_EQ(published.count(), 3u);

  // A window reopened under the same id registers afresh and works.
  secondary = multi_window_standin::SecondaryWindow::Open(kSecondary);
  ASSERT_NE(secondary, nullptr);
  secondaryDriver = std::make_unique<flutter_standin::Driver>(secondaryEngine());
  const int64_t reopened = create(*secondaryDriver, 0, kSecondary);
  EXPECT_TRUE(isRed(showComposed(*secondaryDriver, reopened)));
  EXPECT_TRUE(controller->destroyTextureRenderer(onMain));
}

}  // namespace
