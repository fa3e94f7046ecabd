// The registry of texture renderers: size-change events, routing, removal and its own channel.
#include "common/channel_names.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tv_event_handler.h"
#include "tests/plugins/media/texture/texture_test_support.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// Tests the singleton texture renderer controller by checking what it pushes through the TV event
// handler into a recording sink, and what the test texture registrar records. Each fixture
// installs that sink when it is built. On teardown it resets the controller and then clears the
// sink, so registry state does not carry from one test to the next. Helpers build RGBA32 frame
// parameters and the expected "update" map, and render passes a filled buffer to renderFrame. The
// tests cover size-change events, removal by id and by registrar, refused registrations at id -1,
// the event channel across reset, and threads racing creation and removal.
class RecordingSink : public flutter::EventSink<EncodableValue> {
 public:
  explicit RecordingSink(std::shared_ptr<std::vector<EncodableValue>> events,
                         std::shared_ptr<std::mutex> mutex)
      : events_(std::move(events)), mutex_(std::move(mutex)) {}

 protected:
  // A null event is stored as an empty EncodableValue, so every call still adds exactly one entry.
  // The shared mutex guards the vector because mediaEvents reads it on the test thread while
  // events may be appended from other threads.
  void SuccessInternal(const EncodableValue* event) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    events_->push_back(event ? *event : EncodableValue());
  }
  // Errors and end-of-stream are ignored, so only successful events ever reach the vector.
  void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {}
  void EndOfStreamInternal() override {}

 private:
  std::shared_ptr<std::vector<EncodableValue>> events_;
  std::shared_ptr<std::mutex> mutex_;
};

// RGBA32 means 4 bytes per pixel, which matches the width*height*4 buffer that render builds.
ZGFlutterVideoFrameParam rgba(int32_t width, int32_t height) {
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_RGBA32;
  param.width = width;
  param.height = height;
  return param;
}

// Builds the map a size change is expected to emit. Width and height are int32 values, so the type
// must match what the controller sends for EncodableValue equality to hold.
EncodableValue update(int64_t id, int32_t width, int32_t height) {
  return EncodableValue(EncodableMap{{EncodableValue("method"), EncodableValue("update")},
                                     {EncodableValue("textureID"), EncodableValue(id)},
                                     {EncodableValue("width"), EncodableValue(width)},
                                     {EncodableValue("height"), EncodableValue(height)}});
}

class TextureControllerTest : public TextureTest {
 protected:
  // The sink holds the fixture's vector and mutex through shared_ptr, so whatever the singleton
  // handler records stays readable here.
  TextureControllerTest() {
    TvEventHandler::getInstance()->setEventSink(std::make_unique<RecordingSink>(events_, mutex_));
  }
  // The controller is a shared singleton, so resetting it empties its registry and unregisters
  // leftover renderers before the next test runs.
  ~TextureControllerTest() override {
    controller->reset();
    TvEventHandler::getInstance()->clearEventSink();
  }

  // Returns a copy taken under the lock, so callers can inspect it while new events keep arriving.
  std::vector<EncodableValue> mediaEvents() {
    std::lock_guard<std::mutex> lock(*mutex_);
    return *events_;
  }
  // Sizes are multiplied as size_t to avoid int overflow. For example, 64x36 gives 64*36*4 = 9216
  // bytes, all set to 7.
  void render(int64_t id, int32_t width, int32_t height) {
    const std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4, 7);
    controller->renderFrame(id, bytes.data(), static_cast<int32_t>(bytes.size()), rgba(width, height));
  }

  std::shared_ptr<TovaniTextureRendererController> controller =
      TovaniTextureRendererController::getInstance();
  std::shared_ptr<std::vector<EncodableValue>> events_ = std::make_shared<std::vector<EncodableValue>>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

// Creation prints one line to stdout. A first frame at the creation size (64x36) emits nothing,
// while 128x72 emits one update. pumpUntil waits until the driver shows the resized frame, and
// repeating the same size leaves the event count at 1.
TEST_F(TextureControllerTest, AnnouncesOnlyASizeChange) {
  testing::internal::CaptureStdout();
  const int64_t id = controller->createTextureRenderer(&textures, 64, 36);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[createTextureRenderer] textureID: " + std::to_string(id) + ", width: 64, height: 36\n");
  ASSERT_GE(id, 0);
  render(id, 64, 36);
  EXPECT_TRUE(mediaEvents().empty());
  render(id, 128, 72);
  EXPECT_EQ(mediaEvents(), std::vector<EncodableValue>{update(id, 128, 72)});
  ASSERT_TRUE(driver.pumpUntil([&] {
    const auto frame = driver.latestFrame(id);
    return frame && frame->width == 128 && frame->height == 72;
  }));
  render(id, 128, 72);
  EXPECT_EQ(mediaEvents().size(), 1u);
}

// A second destroy of the same id returns false. Frames sent to the removed id emit no event, and
// the registrar sees exactly one unregistration.
TEST_F(TextureControllerTest, DestroyedIdsTakeNoFrames) {
  const int64_t id = controller->createTextureRenderer(&textures, 8, 8);
  EXPECT_TRUE(controller->destroyTextureRenderer(id));
  EXPECT_FALSE(controller->destroyTextureRenderer(id));
  render(id, 16, 16);
  EXPECT_TRUE(mediaEvents().empty());
  EXPECT_EQ(textures.unregistrations(id), 1);
  // Outside input that describes no buffer is dropped.
  controller->renderFrame(42, nullptr, 16, rgba(2, 2));
}

// With registrations refused, both calls return -1, yet one destroy succeeds and the next fails,
// so -1 holds a single entry. Rendering 16x16 to it still emits an update, and nothing is ever
// unregistered.
TEST_F(TextureControllerTest, TwoRefusedRegistrationsKeepOnlyTheFirst) {
  engine.textureRegistrar().setRefusesRegistrations(true);
  EXPECT_EQ(controller->createTextureRenderer(&textures, 8, 8), -1);
  EXPECT_EQ(controller->createTextureRenderer(&textures, 8, 8), -1);
  render(-1, 16, 16);
  EXPECT_EQ(mediaEvents(), std::vector<EncodableValue>{update(-1, 16, 16)});
  EXPECT_TRUE(controller->destroyTextureRenderer(-1));
  EXPECT_FALSE(controller->destroyTextureRenderer(-1));
  EXPECT_EQ(textures.totalUnregistrations(), 0);
}

TEST_F(TextureControllerTest, RemovingARegistrarsRenderersLeavesTheOthers) {
  // A second registrar that counts its own unregistrations, so removal by registrar can be told
  // apart.
  RecordingRegistrar other(*registrar().texture_registrar());
  const int64_t mine = controller->createTextureRenderer(&textures, 8, 8);
  const int64_t theirs = controller->createTextureRenderer(&other, 8, 8);
  const int64_t alsoMine = controller->createTextureRenderer(&textures, 8, 8);
  engine.textureRegistrar().setRefusesRegistrations(true);
  ASSERT_EQ(controller->createTextureRenderer(&textures, 8, 8), -1);  // on no registrar at all

  // Only mine and alsoMine are removed. The refused -1 entry is not counted under &textures, and a
  // repeat call or nullptr removes nothing.
  EXPECT_EQ(controller->destroyTextureRenderers(&textures), 2u);
  EXPECT_EQ(textures.unregistrations(mine), 1);
  EXPECT_EQ(textures.unregistrations(alsoMine), 1);
  EXPECT_EQ(controller->destroyTextureRenderers(&textures), 0u);
  EXPECT_EQ(controller->destroyTextureRenderers(nullptr), 0u);
  EXPECT_FALSE(controller->destroyTextureRenderer(mine));
  EXPECT_TRUE(controller->destroyTextureRenderer(-1));
  EXPECT_EQ(other.unregistrations(theirs), 0);
  EXPECT_TRUE(controller->destroyTextureRenderer(theirs));
  EXPECT_EQ(other.unregistrations(theirs), 1);
}

TEST_F(TextureControllerTest, ResetEmptiesTheRegistryAndReopensTheChannel) {
  const std::string channel = pluginChannelName("texture_renderer_controller_event_handler");
  controller->initEventChannel(&engine.messenger());
  testing::internal::CaptureStdout();
  // Listening prints the listen line. Calling initEventChannel again keeps that listener, which is
  // why the following cancel succeeds.
  EXPECT_EQ(driver.listen(channel).kind, flutter_standin::MethodReply::Kind::kSuccess);
  controller->initEventChannel(&engine.messenger());  // already set up: the listener stays
  EXPECT_EQ(driver.cancel(channel).kind, flutter_standin::MethodReply::Kind::kSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TovaniTextureRendererController on listen event\n"
            "TovaniTextureRendererController on cancel listen event\n");

  const int64_t first = controller->createTextureRenderer(&textures, 8, 8);
  const int64_t second = controller->createTextureRenderer(&textures, 8, 8);
  ASSERT_EQ(driver.listen(channel).kind, flutter_standin::MethodReply::Kind::kSuccess);
  render(first, 16, 16);
  // reset removes both renderers, unregistering each exactly once, so later destroys of those ids
  // return false.
  controller->reset();
  EXPECT_FALSE(controller->destroyTextureRenderer(first));
  EXPECT_FALSE(controller->destroyTextureRenderer(second));
  EXPECT_EQ(textures.unregistrations(first), 1);
  EXPECT_EQ(textures.unregistrations(second), 1);

  // Set up anew: the new registration knows of no earlier listener.
  controller->initEventChannel(&engine.messenger());
  // After setting the channel up again, cancel fails because no listen reached the new
  // registration, and the channel holds no events.
  EXPECT_EQ(driver.cancel(channel).kind, flutter_standin::MethodReply::Kind::kError);
  EXPECT_TRUE(driver.events(channel).empty());
}

// Three producers keep rendering to whatever id target holds, including -1 and ids just destroyed,
// while the main thread creates and destroys a renderer 100 times.
TEST_F(TextureControllerTest, ProducersRaceCreationAndRemoval) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> target{-1};
  std::vector<std::thread> producers;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value so each thread keeps its own fill byte. Even threads send height 4
    // and odd threads height 8, so sizes keep changing.
    producers.emplace_back([&, i] {
      const std::vector<uint8_t> bytes(8 * 8 * 4, static_cast<uint8_t>(i));
      while (!stop) {
        controller->renderFrame(target, bytes.data(), static_cast<int32_t>(bytes.size()),
                                rgba(8, 4 + 4 * (i % 2)));
      }
    });
  }
  for (int round = 0; round < 100; ++round) {
    target = controller->createTextureRenderer(&textures, 8, 8);
    EXPECT_TRUE(controller->destroyTextureRenderer(target));
  }
  stop = true;
  for (auto& producer : producers) producer.join();
  // Each of the 100 rounds registered one texture, and each must have been unregistered exactly
  // once.
  EXPECT_EQ(textures.totalUnregistrations(), 100);
}

}  // namespace
