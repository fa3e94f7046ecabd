// "addPPT" when memory runs out at each allocation the call makes, one after the other: the call
// either replies with its new texture and the slideshow plays, or ends with the error and leaves
// no texture of its own registered and the slideshow as it was (a new one not playing, a playing
// one still playing). Every allocation of this program goes through an operator new that can
// refuse the n-th one from a point on, on the test's own thread only (the handler runs on it).
#include "tests/support/refusing_new.h"
#include "tests/support/scratch_files.h"
#include "encoded_images.h"
#include "plugins/media/sources/CustomPPTResource.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/engine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
thread_local long allocationsBeforeRefusal = -1;  // -1: none is refused
thread_local bool refusedOne = false;
}  // namespace

bool refuseAllocation(std::size_t) {
  if (allocationsBeforeRefusal < 0 || allocationsBeforeRefusal-- != 0) return false;
  refusedOne = true;
  return true;
}

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// The texture id of a success, nothing else.
class Reply : public flutter::MethodResult<EncodableValue> {
 public:
  std::optional<int64_t> texture;

 protected:
  void SuccessInternal(const EncodableValue* value) override {
    if (const auto* id = value != nullptr ? std::get_if<int64_t>(value) : nullptr) texture = *id;
  }
  void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {}
  void NotImplementedInternal() override {}
};

// Counts the playback threads that run; frames go nowhere.
class PlaybackCount : public PPTPlaybackHooks {
 public:
  void inputFrame(unsigned char**, unsigned int*, ZGFlutterVideoFrameParam, int32_t) override {}
  std::thread startThread(std::function<void()> body) override {
    std::thread thread([this, body = std::move(body)] {
      body();
      --running;
    });
    ++running;
    return thread;
  }
  std::atomic<int> running{0};
};

class SlideshowAllocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine = new flutter_standin::Engine();
    MediaPluginRegisterWithRegistrar(&engine->registrarFor("MediaPlugin"));
  }
  static void TearDownTestSuite() {
    TovaniMediaMethodHandler::getInstance().stopSlideshows();
    PPTPlaybackHooks::setCurrent(nullptr);
    engine->shutdown();
    delete engine;
    flutter::PluginRegistrarManager::GetInstance()->Reset();
  }

  SlideshowAllocation() { PPTPlaybackHooks::setCurrent(playback); }

  static EncodableMap slideshow(int32_t id, const std::vector<std::string>& paths) {
    EncodableList images;
    for (const std::string& path : paths) images.emplace_back(path);
    return EncodableMap{{EncodableValue("id"), EncodableValue(id)},        {EncodableValue("width"), EncodableValue(64)},
                        {EncodableValue("height"), EncodableValue(36)},    {EncodableValue("images"), EncodableValue(images)},
                        {EncodableValue("type"), EncodableValue(1)},       {EncodableValue("transitionTime"), EncodableValue(0)},
                        {EncodableValue("duration"), EncodableValue(10)}};
  }
  static std::string picture(const char* name, int width) {
    const std::string path = test_files::scratchDir() + "ppt_allocation_" + name + ".png";
    test_images::writeFile(path, test_images::encodePng(test_images::solid(width, 18, 200, 30, 40)));
    return path;
  }

  // A slideshow id not used before in this process.
  static int32_t newId() {
    static int32_t id = 2000;
    return id++;
  }

  // A texture made now: ids grow, so those between two probes are the textures made meanwhile.
  static int64_t probe() {
    const int64_t id = TovaniTextureRendererController::getInstance()->createTextureRenderer(
        TovaniMediaMethodHandler::getInstance().registrar()->texture_registrar(), 8, 8);
    TovaniTextureRendererController::getInstance()->destroyTextureRenderer(id);
    return id;
  }

  // Runs the call with the allocation numbered refusal (from 0) refused, and checks what it left:
  // false once the call made fewer allocations, so that none was refused.
  bool callRefusing(long refusal, EncodableMap arguments, int runningBefore) {
    SCOPED_TRACE(testing::Message() << "allocation " << refusal << " refused");
    testing::internal::CaptureStdout();  // the controller's line for every texture
    const int64_t before = probe();
    Reply reply;
    bool failed = false;
    allocationsBeforeRefusal = refusal;
    refusedOne = false;
    try {
      TovaniMediaMethodHandler::getInstance().addPPT(arguments, reply);
    } catch (...) {
      failed = true;  // the dispatch's error reply
    }
    allocationsBeforeRefusal = -1;
    const bool refused = refusedOne;
    const int64_t after = probe();
    testing::internal::GetCapturedStdout();

    EXPECT_NE(failed, reply.texture.has_value());
    for (int64_t id = before + 1; id < after; ++id) {
      const bool registered = engine->textureRegistrar().markFrameAvailable(id);
      EXPECT_EQ(registered, reply.texture == id) << "texture " << id << (failed ? " of a failed call" : "");
    }
    EXPECT_EQ(playback->running, failed ? runningBefore : 1);
    if (reply.texture) TovaniTextureRendererController::getInstance()->destroyTextureRenderer(*reply.texture);
    return refused;
  }

  static inline flutter_standin::Engine* engine = nullptr;
  std::shared_ptr<PlaybackCount> playback = std::make_shared<PlaybackCount>();
};

TEST_F(SlideshowAllocation, ANewSlideshowThatCannotBeMadeLeavesNoTexture) {
  const std::string path = picture("new", 32);
  // Sixty idle slideshows first: the table of slideshows has grown for them, so that it does
  // not grow its buckets during the sweep, and each call of the sweep allocates in the same
  // order (else a call that also grows the table would shift the allocations after it by one,
  // and the sweep could pass one by).
  for (int i = 0; i < 60; ++i) {
    Reply idle;
    EncodableMap empty = slideshow(newId(), {});
    TovaniMediaMethodHandler::getInstance().addPPT(empty, idle);
    ASSERT_TRUE(idle.texture);
    TovaniTextureRendererController::getInstance()->destroyTextureRenderer(*idle.texture);
  }
  long refusal = 0;
  for (int32_t id = newId(); callRefusing(refusal, slideshow(id, {path}), 0); id = newId(), ++refusal) {
    // A slideshow that started is stopped again; one that failed is not playing.
    Reply stopped;
    EncodableMap remove{{EncodableValue("id"), EncodableValue(id)}};
    TovaniMediaMethodHandler::getInstance().removePPT(remove, stopped);
    ASSERT_EQ(playback->running, 0);
  }
  EXPECT_GT(refusal, 5);  // the call allocates: the sweep went through it
}

TEST_F(SlideshowAllocation, AReloadThatCannotBeMadeLeavesNoTextureAndTheSlideshowPlaying) {
  Reply started;
  const int32_t id = newId();
  EncodableMap first = slideshow(id, {picture("playing", 32)});
  TovaniMediaMethodHandler::getInstance().addPPT(first, started);
  ASSERT_TRUE(started.texture);
  ASSERT_EQ(playback->running, 1);
  const std::vector<std::string> reload = {picture("reload_a", 24), picture("reload_b", 16)};
  long refusal = 0;
  while (callRefusing(refusal, slideshow(id, reload), 1)) ++refusal;
  EXPECT_GT(refusal, 5);
  TovaniTextureRendererController::getInstance()->destroyTextureRenderer(*started.texture);
}

}  // namespace
