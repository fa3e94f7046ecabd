// A program that brings the media pipeline's process-wide objects up in the order its arguments
// give, waits until the merge clock publishes, and returns from main while it still does: the
// process must then end with 0 and no sanitizer report, whatever order the objects were made in
// (so whatever the order in which they are destroyed).
//
// Steps:
//   config   "setVideoConfig": the output format, which (re)starts the merge clock
//   handle   "initHandle": the merge manager's initialisation, and encoding on
//   effect   "initEffect": the effect worker and its engine
//   sink     the real-time plugin's state, made by the handler it is given
//   listen   a listener on the media event channel
//   preview  a Flutter engine with the media plugin and a preview texture; like the host's main
//            window, it goes when main returns, before the process-wide objects
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/media/tv_event_handler.h"
#include "plugins/effect/effect_handle.h"

#include <flutter/event_sink.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/engine.h>
#include <realtime_standin/frame_sink.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

class CountingSink : public flutter::EventSink<flutter::EncodableValue> {
 protected:
  void SuccessInternal(const flutter::EncodableValue*) override { ++events_; }
  void ErrorInternal(const std::string&, const std::string&, const flutter::EncodableValue*) override {}
  void EndOfStreamInternal() override {}

 private:
  std::atomic<int> events_{0};
};

class IgnoringCapture : public IZegoFlutterCustomVideoCaptureHandler {
 public:
  void handleCaptureStart(ZGFlutterPublishChannel) override {}
  void handleCaptureStop(ZGFlutterPublishChannel) override {}
  void handleEncodedTrafficControl(ZGFlutterTrafficControlInfo, ZGFlutterPublishChannel) override {}
};

// Composed frames have reached the preview slot: a merge has run (and, with encoding on, a frame
// was sent).
bool composed() { return FrameMergeManager::getInstance().takePreviewFrame().frame.data != nullptr; }

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<flutter_standin::Engine> engine;
  bool encoding = false;
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "config") == 0) {
      FrameMergeManager::getInstance().setVideoConfig(320, 180, 100);
    } else if (std::strcmp(step, "handle") == 0) {
      FrameMergeManager::getInstance().init();
      FrameMergeManager::getInstance().startEncode();
      encoding = true;
    } else if (std::strcmp(step, "effect") == 0) {
      EffectHandleHolder::getInstance().effectHandle().start(EFFECT_SAMPLE_MODELS);
    } else if (std::strcmp(step, "sink") == 0) {
      ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(std::make_shared<IgnoringCapture>());
    } else if (std::strcmp(step, "listen") == 0) {
      TvEventHandler::getInstance()->setEventSink(std::make_unique<CountingSink>());
    } else if (std::strcmp(step, "preview") == 0) {
      engine = std::make_unique<flutter_standin::Engine>();
      FlutterDesktopPluginRegistrarRef registrar = &engine->registrarFor("MediaPlugin");
      MediaPluginRegisterWithRegistrar(registrar);
      auto* windowsRegistrar =
          flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(registrar);
      const int64_t id =
          TovaniTextureRendererController::getInstance()->createTextureRenderer(windowsRegistrar->texture_registrar(), 320, 180);
      FrameMergeManager::getInstance().setTextureId(0, id);
    } else {
      std::fprintf(stderr, "unknown step %s\n", step);
      return 2;
    }
  }
  // Without a preview texture, the composed frames are kept for none: bind one that has no
  // renderer, so they can be seen.
  if (!engine) FrameMergeManager::getInstance().setTextureId(0, 1 << 20);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!composed()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "nothing was composed\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A few more frames, so that the clock is in full swing when main returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("composed%s\n", encoding ? " and published" : "");
  std::fflush(stdout);
  return 0;
}
