// The media methods driven as the Dart side drives them: encoded calls on the media channel of
// a headless engine, frames from the real-time stand-in's threads.
#include "tests/support/scratch_files.h"
#include "encoded_images.h"
#include "plugins/media/CustomMediaPlayer.h"
#include "plugins/media/CustomVideoCapture.h"
#include "plugins/media/CustomVideoProcess.h"
#include "plugins/media/CustomVideoRender.h"
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/MainChannelManager.h"
#include "plugins/media/sources/CustomPPTResource.h"
#include "plugins/media/sources/VideoEffectPlayer.h"
#include "plugins/media/tovani_media_plugin.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/driver.h>
#include <realtime_standin/driver.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;
using Kind = MethodReply::Kind;

// Every method call goes to kMethods; kEvents is read only by the alpha-player test, which looks
// for its log event there.
const std::string kMethods = "com.tovani.studio/media_method_handler";
const std::string kEvents = "com.tovani.studio/media_event_handler";

// Builds a string-keyed argument map; a repeated key keeps its last value, since map assignment
// overwrites.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> items) {
  EncodableMap map;
  for (const auto& [key, value] : items) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}
// Separate i32 and i64 helpers matter because the plugin reads exact variant types: an id sent as
// int64 where int32 is read fails with "bad variant access".
EncodableValue i32(int32_t v) { return EncodableValue(v); }
EncodableValue i64(int64_t v) { return EncodableValue(v); }

// A complete setVideoLayout argument: a 64x64 rectangle at the origin, zOrder 1, no rotation or
// flips, with only id, channel and isHidden varying; other tests copy it and retype one key.
EncodableValue layout(int32_t id, int32_t channel, bool hidden) {
  return args({{"id", i32(id)}, {"channel", i32(channel)}, {"x", i32(0)}, {"y", i32(0)},
               {"w", i32(64)}, {"h", i32(64)}, {"degrees", i32(0)}, {"zOrder", i32(1)},
               {"flipX", EncodableValue(false)}, {"flipY", EncodableValue(false)},
               {"isHidden", EncodableValue(hidden)}});
}

// One engine with the media plugin registered for the whole binary: the media objects are
// process-wide.
class MediaMethods : public ::testing::Test {
 protected:
  // Runs once for the binary: the plugin is registered on a headless engine, then initHandle sets
  // up the handlers the other tests rely on; if it fails, the suite stops here.
  static void SetUpTestSuite() {
    engine = new flutter_standin::Engine();
    MediaPluginRegisterWithRegistrar(&engine->registrarFor("MediaPlugin"));
    driver = new flutter_standin::Driver(*engine);
    ASSERT_EQ(driver->invokeMethod(kMethods, "initHandle").kind, Kind::kSuccess);
  }
  // The driver goes before the engine it refers to, and the engine shuts down before it is
  // deleted; resetting the registrar manager and the real-time state then drops what the suite
  // registered process-wide.
  static void TearDownTestSuite() {
    delete driver;
    engine->shutdown();
    delete engine;
    flutter::PluginRegistrarManager::GetInstance()->Reset();
    realtime_standin::reset();
  }

  // With no arguments the call sends a null EncodableValue.
  MethodReply call(const char* method, EncodableValue arguments = EncodableValue()) {
    return driver->invokeMethod(kMethods, method, arguments);
  }
  // Creates a 64x64 renderer for layer id (-1 binds no layer) and returns its texture id, or -2
  // when the reply holds no int64, so later comparisons fail instead of crashing.
  int64_t newTexture(int32_t id = -1) {
    const MethodReply reply =
        call("createTextureRender", args({{"id", i32(id)}, {"width", i32(64)}, {"height", i32(64)}}));
    EXPECT_EQ(reply.kind, Kind::kSuccess);
    const auto* texture = std::get_if<int64_t>(&reply.value);
    return texture ? *texture : -2;
  }

  static inline flutter_standin::Engine* engine = nullptr;
  static inline flutter_standin::Driver* driver = nullptr;
  // The process-wide merge manager: state set by one test's calls is still there in the next.
  FrameMergeManager& merge = FrameMergeManager::getInstance();
};

// key is the merge key the layout should make visible: channels 1 to 3 map to themselves, and any
// other channel (0, 4, -1) falls back to the id. For {7, 2, 2}, only key 2 ends visible while 1, 3
// and 7 stay hidden.
TEST_F(MediaMethods, LayoutsKeyPublishChannelsByChannelAndEverythingElseById) {
  struct Case {
    int32_t id, channel, key;
  };
  for (const Case& c : {Case{7, 2, 2}, Case{7, 3, 3}, Case{7, 1, 1}, Case{7, 0, 7}, Case{7, 4, 7},
                        Case{7, -1, 7}}) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " channel " << c.channel);
    // Hides all four keys first, so the one visible afterwards was unhidden by this setVideoLayout
    // alone.
    for (int32_t key : {1, 2, 3, 7}) ASSERT_EQ(call("removeImage", args({{"id", i32(key)}})).kind, Kind::kSuccess);
    ASSERT_EQ(call("setVideoLayout", layout(c.id, c.channel, false)).kind, Kind::kSuccess);
    for (int32_t key : {1, 2, 3, 7}) EXPECT_EQ(merge.isChannelHidden(key), key != c.key) << key;
  }
  // "removeImage" takes its id as the key itself: id 1 hides the camera.
  ASSERT_EQ(call("setVideoLayout", layout(1, 1, false)).kind, Kind::kSuccess);
  // Channel 1 is the camera's key: the layout on channel 1 showed it.
  ASSERT_FALSE(merge.isCameraHidden());
  ASSERT_EQ(call("removeImage", args({{"id", i32(1)}})).kind, Kind::kSuccess);
  EXPECT_TRUE(merge.isCameraHidden());
}

// Layer 0 binds the merge's preview texture. Layer -1 binds nothing and prints nothing. Any other
// layer prints a textureID line but leaves the preview binding as it was.
TEST_F(MediaMethods, ATextureForLayerMinusOneBindsNothingAndPrintsNoLine) {
  const int64_t preview = newTexture(0);
  ASSERT_GT(preview, 0);
  EXPECT_EQ(merge.takePreviewFrame().textureId, preview);

  testing::internal::CaptureStdout();
  const int64_t unbound = newTexture(-1);
  const std::string unboundOutput = testing::internal::GetCapturedStdout();
  // Texture ids grow with each creation, so the unbound texture's id is above the preview's.
  EXPECT_GT(unbound, preview);
  EXPECT_EQ(unboundOutput.find("[plugin] textureID"), std::string::npos) << unboundOutput;
  EXPECT_EQ(merge.takePreviewFrame().textureId, preview);

  testing::internal::CaptureStdout();
  const int64_t layer = newTexture(5);
  const std::string layerOutput = testing::internal::GetCapturedStdout();
  // The exact line is "[plugin] textureID: <id> " followed by a newline, space included.
  EXPECT_NE(layerOutput.find("[plugin] textureID: " + std::to_string(layer) + " \n"), std::string::npos)
      << layerOutput;
  EXPECT_EQ(merge.takePreviewFrame().textureId, preview);
}

TEST_F(MediaMethods, DestroyingThePreviewUnregistersItWhileTheMergeKeepsItsBinding) {
  const int64_t preview = newTexture(0);
  ASSERT_EQ(call("destroyTextureRender", args({{"id", i64(preview)}})).kind, Kind::kSuccess);
  // markFrameAvailable returns false once the texture is no longer registered with the engine.
  EXPECT_FALSE(engine->textureRegistrar().markFrameAvailable(preview));
  // Again: no renderer any more, still success, nothing else happens.
  EXPECT_EQ(call("destroyTextureRender", args({{"id", i64(preview)}})).kind, Kind::kSuccess);
  // destroyTextureRender does not clear the merge's preview binding, so the old id is still
  // reported.
  EXPECT_EQ(merge.takePreviewFrame().textureId, preview);
  // What the merge still sends to it is dropped.
  std::vector<uint8_t> nv12(64 * 64 * 3 / 2, 128);
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.width = param.height = 64;
  // Both planes use stride 64: the Y plane has 64 one-byte samples per row, and the UV plane has
  // 32 two-byte pairs.
  param.strides[0] = param.strides[1] = 64;
  TovaniTextureRendererController::getInstance()->renderFrame(preview, nv12.data(),
                                                              static_cast<int32_t>(nv12.size()), param);
  // The frame never reaches the driver for the destroyed texture.
  EXPECT_FALSE(driver->latestFrame(preview).has_value());
}

// The slideshows' playback seen from outside: the threads started, those still running, and
// the frames they hand on.
class PlaybackWatch : public PPTPlaybackHooks {
 public:
  // Counts frames per slideshow id under the mutex and wakes any waitFrames.
  void inputFrame(unsigned char**, unsigned int*, ZGFlutterVideoFrameParam, int32_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_[id];
    changed_.notify_all();
  }
  // started counts every thread made; running drops when body returns, so it counts threads still
  // inside their body, not threads not yet joined.
  std::thread startThread(std::function<void()> body) override {
    ++started;
    ++running;
    return std::thread([this, body = std::move(body)] {
      body();
      --running;
    });
  }
  size_t frames(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_[id];
  }
  // Waits up to 60 seconds for at least count frames of id and returns false on timeout; the
  // predicate is checked under the lock, so a frame counted just before the wait is not missed.
  bool waitFrames(int32_t id, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_[id] >= count; });
  }

  // Atomic because the playback threads change these while the test thread reads them.
  std::atomic<int> started{0};
  std::atomic<int> running{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // operator[] adds a zero entry for an id not seen yet, so frames() of an unknown id reads 0.
  std::map<int32_t, size_t> frames_;
};

// The decoded pictures of slideshow id: their widths, in index order.
std::vector<int32_t> decodedWidths(int32_t id) {
  // Reads the process-wide decoded-picture store under its own recursive mutex; an id with no
  // pictures gives an empty vector.
  PPTFrameStore& store = PPTFrameStore::getInstance();
  std::lock_guard<std::recursive_mutex> lock(store.mutex());
  std::vector<int32_t> widths;
  for (const auto& [index, picture] : store.pictures()[id]) widths.push_back(picture.param.width);
  return widths;
}

TEST_F(MediaMethods, SlideshowsKeepOneResourcePerIdAndAnEmptyListStopsIt) {
  const auto watch = std::make_shared<PlaybackWatch>();
  // Writes a solid-colour PNG of the given size to scratch space and returns its path; the widths
  // 64, 36 and 20 tell the decoded pictures apart.
  const auto picture = [](const char* name, int w, int h) {
    const std::string path = test_files::scratchDir() + "media_ppt_" + name + ".png";
    test_images::writeFile(path, test_images::encodePng(test_images::solid(w, h, 200, 30, 40)));
    return EncodableValue(path);
  };
  const EncodableValue wide = picture("wide", 64, 36), square = picture("square", 36, 36), narrow = picture("narrow", 20, 36);
  // Calls addPPT for id 20 with a 64x36 output, type 1, a 500 ms transition and duration 0, and
  // returns the reply's texture id, or -2.
  const auto ppt = [&](EncodableList images) {
    const MethodReply reply = call("addPPT", args({{"id", i32(20)}, {"width", i32(64)}, {"height", i32(36)},
                                                  {"images", EncodableValue(images)}, {"type", i32(1)},
                                                  {"transitionTime", i32(500)}, {"duration", i32(0)}}));
    EXPECT_EQ(reply.kind, Kind::kSuccess) << reply.error_message;
    const auto* texture = std::get_if<int64_t>(&reply.value);
    return texture ? *texture : -2;
  };
  // No frame for a while: the playback has ended.
  const auto staysStill = [&](const char* when) {
    // Takes the count first and sleeps 100 ms; an unchanged count and an emptied picture store
    // mean nothing is playing.
    const size_t before = watch->frames(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(watch->frames(20), before) << when;
    EXPECT_EQ(decodedWidths(20), std::vector<int32_t>{}) << when;
  };

  // The watch must be current before addPPT, so that the playback thread is started, and counted,
  // through it.
  PPTPlaybackHooks::setCurrent(watch);
  const int64_t first = ppt({wide, square});
  ASSERT_TRUE(watch->waitFrames(20, 2));
  EXPECT_EQ(watch->started, 1);
  // Index order follows the list: wide (64) then square (36).
  EXPECT_EQ(decodedWidths(20), (std::vector<int32_t>{64, 36}));

  // The same id again: the playing slideshow takes the new list, no second one starts.
  const int64_t second = ppt({narrow});
  EXPECT_EQ(watch->started, 1);
  EXPECT_EQ(watch->running, 1);
  // The store now holds only the narrow picture, decoded from the replacement list.
  EXPECT_EQ(decodedWidths(20), std::vector<int32_t>{20});
  // Two frames beyond the current count show that playback goes on with the new list.
  ASSERT_TRUE(watch->waitFrames(20, watch->frames(20) + 2));

  // An empty list stops it.
  const int64_t third = ppt({});
  // running is already 0 when the reply arrives, so the thread's body has returned before addPPT
  // answers.
  EXPECT_EQ(watch->running, 0);
  staysStill("after an empty list");

  // A later start plays the same slideshow again; "removePPT" stops it.
  const int64_t fourth = ppt({square});
  ASSERT_TRUE(watch->waitFrames(20, watch->frames(20) + 2));
  // A restart of the same id goes through startThread again.
  EXPECT_EQ(watch->started, 2);
  EXPECT_EQ(watch->running, 1);
  EXPECT_EQ(call("removePPT", args({{"id", i32(20)}})).kind, Kind::kSuccess);
  EXPECT_EQ(watch->running, 0);
  staysStill("after removePPT");
  EXPECT_EQ(call("removePPT", args({{"id", i32(20)}})).kind, Kind::kSuccess);  // stopped already
  EXPECT_EQ(call("removePPT", args({{"id", i32(99)}})).kind, Kind::kSuccess);  // none: success
  // Unhooks the watch, so slideshows after this test are not counted by it.
  PPTPlaybackHooks::setCurrent(nullptr);
  EXPECT_EQ(watch->started, 2);

  // Every call made a texture of its own; the slideshow only records them.
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_GT(third, second);
  EXPECT_GT(fourth, third);
  for (int64_t texture : {first, second, third, fourth}) EXPECT_FALSE(driver->latestFrame(texture).has_value());
}

TEST_F(MediaMethods, ASlideshowThatCannotStartRepliesWithTheErrorAndUnregistersItsTexture) {
  // resource_unavailable_try_again is the error std::thread reports when no thread can be created.
  const std::system_error noThread(std::make_error_code(std::errc::resource_unavailable_try_again));
  struct NoThreads : PPTPlaybackHooks {
    explicit NoThreads(std::system_error error) : error(std::move(error)) {}
    std::thread startThread(std::function<void()>) override { throw error; }
    std::system_error error;
  };
  // Ids rise by one per texture: addPPT's texture should be before+1, and the final newTexture
  // getting before+2 shows nothing else was made in between.
  const int64_t before = newTexture();
  PPTPlaybackHooks::setCurrent(std::make_shared<NoThreads>(noThread));
  const MethodReply reply =
      call("addPPT", args({{"id", i32(21)}, {"width", i32(64)}, {"height", i32(36)},
                           {"images", EncodableValue(EncodableList{EncodableValue("/nonexistent/a.png")})},
                           {"type", i32(1)}, {"transitionTime", i32(500)}, {"duration", i32(0)}}));
  PPTPlaybackHooks::setCurrent(nullptr);
  EXPECT_EQ(reply.kind, Kind::kError);
  EXPECT_EQ(reply.error_code, "method_call_error");
  EXPECT_EQ(reply.error_message, noThread.what());
  // The call made one texture, and it is gone again.
  EXPECT_FALSE(engine->textureRegistrar().markFrameAvailable(before + 1));
  EXPECT_EQ(newTexture(), before + 2);
}

// Every flawed call must fail with code method_call_error and the text of the variant-access
// error, and leave the merge, the player and the textures as they were.
TEST_F(MediaMethods, AMissingOrMistypedArgumentChangesNothing) {
  const OutputConfig config = merge.getOutputConfig();
  const int64_t before = newTexture();
  const int32_t player = VideoEffectPlayer::getInstance().playerIndex();
  // Each case has one flaw. Some lack a key: a layout without geometry, createTextureRender
  // without height, addPPT without transitionTime, removePPT without id, setVideoAnimationPlayer
  // without player_index. Others send a wrong type: isHidden as int, path as int, an id as int64
  // or int32 where the other is read, fps as double, an int inside images, texture_id as int32.
  const struct {
    const char* method;
    EncodableValue arguments;
  } cases[] = {
      {"setVideoLayout", args({{"id", i32(30)}, {"channel", i32(0)}})},
      {"setVideoLayout", [] {
         EncodableValue a = layout(30, 0, false);
         // Copies a full layout and retypes only isHidden to int 0, so the missing bool is the
         // only fault.
         std::get<EncodableMap>(a)[EncodableValue("isHidden")] = i32(0);
         return a;
       }()},
      {"addImage", args({{"id", i32(30)}, {"path", i32(1)}})},
      {"removeImage", args({{"id", i64(30)}})},
      {"setVideoConfig", args({{"width", i32(16)}, {"height", i32(16)}, {"fps", EncodableValue(15.0)}})},
      {"createTextureRender", args({{"id", i64(0)}, {"width", i32(64)}, {"height", i32(64)}})},
      {"createTextureRender", args({{"id", i32(0)}, {"width", i32(64)}})},
      {"destroyTextureRender", args({{"id", i32(static_cast<int32_t>(before))}})},
      {"addPPT", args({{"id", i32(31)}, {"width", i32(64)}, {"height", i32(36)},
                       {"images", EncodableValue(EncodableList{EncodableValue("a.png"), i32(3)})},
                       {"type", i32(1)}, {"transitionTime", i32(5)}, {"duration", i32(5)}})},
      {"addPPT", args({{"id", i32(31)}, {"width", i32(64)}, {"height", i32(36)},
                       {"images", EncodableValue(EncodableList{})}, {"type", i32(1)}, {"duration", i32(5)}})},
      {"removePPT", args({})},
      {"setVideoAnimationPlayer", args({{"texture_id", i32(5)}, {"player_index", i32(3)}})},
      {"setVideoAnimationPlayer", args({{"texture_id", i64(5)}})},
  };
  for (const auto& c : cases) {
    const MethodReply reply = call(c.method, c.arguments);
    EXPECT_EQ(reply.kind, Kind::kError) << c.method;
    EXPECT_EQ(reply.error_code, "method_call_error") << c.method;
    EXPECT_EQ(reply.error_message, "bad variant access") << c.method;
  }
  // Key 30, named by the layout cases, is still hidden; the output size and fps, the player index
  // and the registered texture are unchanged.
  EXPECT_TRUE(merge.isChannelHidden(30));
  EXPECT_EQ(merge.getOutputConfig().fps, config.fps);
  EXPECT_EQ(merge.getOutputConfig().width, config.width);
  EXPECT_EQ(VideoEffectPlayer::getInstance().playerIndex(), player);
  EXPECT_TRUE(engine->textureRegistrar().markFrameAvailable(before));  // not destroyed
  EXPECT_EQ(newTexture(), before + 1);                                  // none made meanwhile
}

// After the block each manager holds the only strong reference to its handler, so a weak pointer
// expires exactly when initHandle installs a replacement.
TEST_F(MediaMethods, ASecondInitHandleHandsOverNewHandlersAndKeepsOneControllerChannel) {
  // Handlers the managers hold before the call: each of the four is replaced, so none is left.
  std::weak_ptr<CustomVideoRender> render;
  std::weak_ptr<CustomVideoProcess> process;
  std::weak_ptr<CustomVideoCapture> capture;
  std::weak_ptr<CustomMediaPlayer> player;
  {
    // Output capture hides whatever the handlers print while they are made here, so the later
    // capture sees only initHandle's lines.
    testing::internal::CaptureStdout();
    auto earlierRender = std::make_shared<CustomVideoRender>();
    auto earlierProcess = std::make_shared<CustomVideoProcess>();
    auto earlierCapture = std::make_shared<CustomVideoCapture>();
    auto earlierPlayer = std::make_shared<CustomMediaPlayer>();
    testing::internal::GetCapturedStdout();
    ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(earlierRender);
    ZegoCustomVideoProcessManager::getInstance()->setCustomVideoProcessHandler(earlierProcess);
    ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(earlierCapture);
    ZegoMediaPlayerVideoManager::getInstance()->setVideoHandler(earlierPlayer);
    render = earlierRender;
    process = earlierProcess;
    capture = earlierCapture;
    player = earlierPlayer;
  }
  testing::internal::CaptureStdout();
  ASSERT_EQ(call("initHandle").kind, Kind::kSuccess);
  const std::string made = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(render.expired());
  EXPECT_TRUE(process.expired());
  EXPECT_TRUE(capture.expired());
  EXPECT_TRUE(player.expired());
  // initHandle prints these class-name lines when it makes the render and process handlers.
  EXPECT_NE(made.find("CustomZegoRender\n"), std::string::npos) << made;
  EXPECT_NE(made.find("CustomZegoProcess\n"), std::string::npos) << made;

  // Publishing started through one handler stops through the next, however many came between.
  realtime_standin::Driver realtime;
  // Capture starts on the main channel, then 1 to 3 further initHandle calls swap the handlers;
  // the stop, arriving through the newest handler, must still end the encoding the first one
  // began.
  for (int calls = 1; calls <= 3; ++calls) {
    SCOPED_TRACE(calls);
    ASSERT_TRUE(realtime.startCapture(ZGFlutterPublishChannel_Main));
    EXPECT_TRUE(merge.isEncoding());
    for (int i = 0; i < calls; ++i) ASSERT_EQ(call("initHandle").kind, Kind::kSuccess);
    ASSERT_TRUE(realtime.stopCapture(ZGFlutterPublishChannel_Main));
    EXPECT_FALSE(merge.isEncoding());
  }
  // Ends the main channel's state the loop leaves behind, so later tests start with it stopped.
  MainChannelManager::getInstance().onStop();

  // The controller's event channel is set up once: the listener from before the call is still
  // the one the channel knows, so it can cancel.
  const std::string controllerChannel = "com.tovani.studio/texture_renderer_controller_event_handler";
  // The listener is made before initHandle; a successful cancel afterwards shows the channel was
  // not set up again.
  ASSERT_EQ(driver->listen(controllerChannel).kind, Kind::kSuccess);
  ASSERT_EQ(call("initHandle").kind, Kind::kSuccess);
  EXPECT_EQ(driver->cancel(controllerChannel).kind, Kind::kSuccess);
  // Once the controller has been reset (the plugin went away), the next call sets it up anew:
  // a listener of the old channel is unknown to the new one.
  ASSERT_EQ(driver->listen(controllerChannel).kind, Kind::kSuccess);
  // After reset, the next initHandle registers the controller channel anew, so the listener made
  // just before is unknown to it and cancel fails.
  TovaniTextureRendererController::getInstance()->reset();
  ASSERT_EQ(call("initHandle").kind, Kind::kSuccess);
  EXPECT_EQ(driver->cancel(controllerChannel).kind, Kind::kError);
}

// After stopVideoAnimationPlayer the texture id is 0 but player index 1 is kept, so a frame from
// player 1 finds no texture: the plugin logs an Mp4 event saying so on the event channel and
// renders nothing.
TEST_F(MediaMethods, AFrameOfTheStoppedAlphaPlayerIsDroppedWithTheMp4Event) {
  ASSERT_EQ(driver->listen(kEvents).kind, Kind::kSuccess);
  const int64_t texture = newTexture();
  ASSERT_EQ(call("setVideoAnimationPlayer", args({{"texture_id", i64(texture)}, {"player_index", i32(1)}})).kind,
            Kind::kSuccess);
  ASSERT_EQ(call("stopVideoAnimationPlayer").kind, Kind::kSuccess);
  EXPECT_EQ(VideoEffectPlayer::getInstance().textureId(), 0);
  EXPECT_EQ(VideoEffectPlayer::getInstance().playerIndex(), 1);
  realtime_standin::Driver realtime;
  realtime_standin::VideoFrame frame = realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 64, 32);
  ASSERT_TRUE(realtime.deliverPlayerFrame(1, frame));
  const EncodableValue mp4 = args({{"method", EncodableValue("logI")}, {"funcName", EncodableValue("Mp4")},
                                   {"info", EncodableValue("mp4 textureId is empty")}});
  // Pumps the engine until the logI event with exactly these three keys appears among the events
  // on kEvents.
  ASSERT_TRUE(driver->pumpUntil([&] {
    for (const auto& event : driver->events(kEvents)) {
      if (event.value == mp4) return true;
    }
    return false;
  }));
  EXPECT_FALSE(driver->latestFrame(texture).has_value());
  // The merge and preview switches take no arguments and succeed.
  for (const char* method : {"openMerge", "closeMerge", "openPreview", "closePreview"}) {
    EXPECT_EQ(call(method).kind, Kind::kSuccess) << method;
  }
}

}  // namespace
