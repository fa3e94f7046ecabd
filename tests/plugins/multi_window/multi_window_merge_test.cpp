// A secondary window's texture on the real composing road: frames of a layer go up on an effect
// worker, are merged to NV12 on the GPU, and the preview worker passes the composed output to
// the texture that "createTextureRender" bound to id 0 in that window. The window then closes
// while its texture shows the output.
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/multi_window/tovani_multi_plugin.h"
#include "tests/plugins/media/merge/engine_merge_manager.h"

#include <desktop_multi_window/desktop_multi_window_plugin.h>
#include <flutter_standin/driver.h>
#include <multi_window_standin/driver.h>
#include <realtime_standin/frame_sink.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

using flutter::EncodableMap;
using flutter::EncodableValue;
using Kind = flutter_standin::MethodReply::Kind;

namespace {

constexpr int32_t kSide = 64;
constexpr int32_t kWindow = 3;
constexpr std::array<int, 3> kColour{40, 110, 190};
constexpr int kTolerance = 4;  // BT.601 round trips, RGB to NV12 and back

void registerOnSecondaryWindow(void* viewController, int64_t windowId) {
  auto* controller = static_cast<flutter::FlutterViewController*>(viewController);
  TovaniMultiPluginRegisterWithRegistrar(
      controller->engine()->GetRegistrarForPlugin("TovaniMultiPlugin"), static_cast<int32_t>(windowId));
}

void inputColour(FrameMergeManager& merge) {
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < kSide * kSide; ++i) {
    pixels.insert(pixels.end(), {uint8_t(kColour[2]), uint8_t(kColour[1]), uint8_t(kColour[0]), 255});
  }
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_BGRA32;
  param.width = kSide;
  param.height = kSide;
  param.strides[0] = kSide * 4;
  unsigned char* planes[1] = {pixels.data()};
  unsigned int lengths[1] = {static_cast<unsigned int>(pixels.size())};
  merge.inputFrame(planes, lengths, param, kThirdLayerKey, false);
}

int worstDistance(const flutter_standin::TextureFrame& frame) {
  int worst = frame.rgba.empty() ? 255 : 0;
  for (size_t i = 0; i + 3 < frame.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(frame.rgba[i + c] - kColour[c]));
    worst = std::max(worst, 255 - frame.rgba[i + 3]);
  }
  return worst;
}

// The merge with its preview worker on the test's engine (see sharedEngine), standing in for
// the process-wide one.
class PreviewingMergeManager : public EngineMergeManager {
 public:
  explicit PreviewingMergeManager(EffectHandle& engine) : EngineMergeManager(engine) {
    init();
    engine_.setRenderCallback(this);
  }
  ~PreviewingMergeManager() override { stopPreview(); }
};

TEST(MultiWindowMerge, ASecondaryWindowShowsTheComposedOutputUntilItCloses) {
  EffectHandle& effect = sharedEngine();
  ASSERT_TRUE(effect.isInitialized());
  PreviewingMergeManager merge(effect);
  merge.setVideoConfig(kSide, kSide, 30);
  merge.setChannelLayout(kThirdLayerKey, 0, 0, kSide, kSide, false, false, 0, 1, false);

  flutter_standin::Engine main;
  TovaniMultiPluginRegisterWithRegistrar(&main.registrarFor("TovaniMultiPlugin"), 0);
  DesktopMultiWindowSetWindowCreatedCallback(registerOnSecondaryWindow);
  auto window = multi_window_standin::SecondaryWindow::Open(kWindow);
  ASSERT_NE(window, nullptr);
  auto driver = std::make_unique<flutter_standin::Driver>(
      window->controller().engine()->GetRegistrarForPlugin("TovaniMultiPlugin")->engine);

  EncodableMap arguments{{EncodableValue("id"), EncodableValue(0)},
                         {EncodableValue("width"), EncodableValue(kSide)},
                         {EncodableValue("height"), EncodableValue(kSide)},
                         {EncodableValue("window_id"), EncodableValue(kWindow)}};
  const auto reply =
      driver->invokeMethod(pluginChannelName("multi_method_handler"), "createTextureRender", EncodableValue(arguments));
  ASSERT_EQ(reply.kind, Kind::kSuccess);
  const int64_t texture = std::get<int64_t>(reply.value);
  // The plugin bound the process's preview texture; the merge here previews into the same one.
  ASSERT_EQ(FrameMergeManager::getInstance().takePreviewFrame().textureId, texture);
  merge.setTextureId(kClockLayerKey, texture);

  auto& published = realtime_standin::publishedFrames();
  published.clear();
  merge.startEncode();
  inputColour(merge);
  ASSERT_TRUE(driver->waitForFrame(texture));
  const auto shown = driver->latestFrame(texture);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->width, size_t(kSide));
  EXPECT_EQ(shown->height, size_t(kSide));
  EXPECT_LE(worstDistance(*shown), kTolerance);

  // The window closes while the preview worker keeps passing composed frames to its texture.
  const size_t before = published.count();
  driver.reset();
  window->Close();
  EXPECT_EQ(TovaniMultiMethodHandler::getInstance().registrar(kWindow), nullptr);
  for (int i = 0; i < 5; ++i) inputColour(merge);
  EXPECT_TRUE(published.waitForCount(before + 5, std::chrono::seconds(10)));
  merge.stopEncode();

  DesktopMultiWindowSetWindowCreatedCallback(nullptr);
  FrameMergeManager::getInstance().setTextureId(kClockLayerKey, 0);
}

}  // namespace
