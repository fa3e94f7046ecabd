// A slideshow: a list of picture files played as a stream of RGBA frames of a fixed size, with
// transitions, into the merge as the layer whose key is the slideshow's id.
#pragma once

#include "include/core/SkCanvas.h"
#include "plugins/media/sources/PPTFrameStore.h"

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a slideshow's playback reaches outside itself: where its frames go, the pause between
// steps and the making of its thread. These defaults are the process-wide merge, a sleep on the
// steady clock and a std::thread; tests put their own.
class PPTPlaybackHooks {
 public:
  virtual ~PPTPlaybackHooks() = default;
  // Returns when the frame has been taken; the buffer is reused right after.
  virtual void inputFrame(unsigned char** planes, unsigned int* length, ZGFlutterVideoFrameParam param, int32_t id);
  virtual void sleepFor(int32_t milliseconds);
  virtual std::thread startThread(std::function<void()> body);

  // The hooks of the slideshows made without hooks of their own (those of the media methods):
  // these defaults unless others were put in place; null puts the defaults back.
  static std::shared_ptr<PPTPlaybackHooks> current();
  static void setCurrent(std::shared_ptr<PPTPlaybackHooks> hooks);
};

// Transition types.
enum PPTTransitionType : int32_t {
  kPPTSlideIn = 0,  // the current picture moves right, the next follows from the left
  kPPTFade = 1,
  // any other value: the current picture moves left, the next comes in from the right
};

constexpr int32_t kPPTStepPauseMs = 15;
constexpr SkColor kPPTBackgroundColor = 0xFF202020;
constexpr SkColor kPPTStartColor = 0xFF0000FF;

class CustomPPTResource {
 public:
  CustomPPTResource();
  explicit CustomPPTResource(std::shared_ptr<PPTPlaybackHooks> hooks);
  CustomPPTResource(const CustomPPTResource&) = delete;
  CustomPPTResource& operator=(const CustomPPTResource&) = delete;
  // Stops and joins the playback thread.
  ~CustomPPTResource();

  // Platform thread. Records the values; then with pictures: starts playing, or, while playing,
  // decodes them again for the running playback. With an empty list: as stop. A list with a
  // width or height of 0 or less, or above kMaxSourceImageSide, changes nothing. Throws
  // std::system_error when the thread cannot be made, and std::bad_alloc without memory for the
  // values, the store's record of the playback or a picture (a stopped slideshow then stays
  // stopped, a playing one plays on).
  void start(int32_t id, int64_t textureId, int32_t width, int32_t height, const std::vector<std::string>& images,
             int32_t type, int32_t duration);
  // Platform thread. Ends playback after the step in progress, joins the thread and drops the
  // decoded pictures. Nothing when not playing.
  void stop();
  // With the store's mutex held throughout: drops the pictures and decodes the list again.
  void reloadImages();
  bool isRunning() const { return running_.load(); }

  // One step of each transition type into the hand-off buffer planes[0] of *length bytes;
  // true when the step completed the transition. Playback thread.
  bool drawSlideIn(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param);
  bool drawFade(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param);
  bool drawSlideOut(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param);
  // Draw picture index of this slideshow at its rectangle moved right by xOffset, or with the
  // alpha (0 to 255).
  void drawImage(SkCanvas* canvas, int32_t xOffset, int32_t index);
  void drawImageAlpha(SkCanvas* canvas, int32_t alpha, int32_t index);
  // The slideshow's drawing frame, given a buffer of exactly length bytes.
  std::shared_ptr<PPTImageFrameData> getFrameData(uint32_t* length);
  // The index step: the next picture becomes the current one.
  void advanceIndices();

 private:
  // The values start writes while playback reads them, copied under fieldsMutex_.
  struct StepSettings {
    int32_t id;
    int32_t width;
    int32_t type;
    int32_t duration;
    int32_t imageCount;
  };
  StepSettings stepSettings();

  void run();
  void play();
  // The common frame of the three steps around the type's pre-step, move and draw; rewind puts
  // the type's transition back to the state from which its pre-step takes the index step.
  template <typename PreStep, typename MoveAndDraw, typename Rewind>
  bool drawStep(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param, PreStep preStep,
                MoveAndDraw moveAndDraw, Rewind rewind);
  void drawPicture(SkCanvas* canvas, int32_t xOffset, float alpha, int32_t index, bool withAlpha);
  void joinThread();

  std::atomic<bool> running_{false};
  std::thread thread_;
  int32_t id_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int64_t textureId_ = 0;
  std::vector<std::string> images_;
  int32_t duration_ = 0;
  int32_t type_ = 0;
  // Transition state: the playback thread's alone; it survives stops and restarts.
  int32_t offset_ = 0;
  int32_t currentIndex_ = 0;
  int32_t nextIndex_ = 0;
  int32_t imageCount_ = 1;
  int32_t alpha_ = 0;
  // Counts the lists start has recorded: the playback's first decode stops when it changes.
  uint64_t list_ = 0;

  // Guards id_ to type_, imageCount_ and list_ against the playback thread; written only by start.
  std::mutex fieldsMutex_;
  std::shared_ptr<PPTPlaybackHooks> hooks_;
  PPTFrameStore& store_;
};
