// One PAG animation played once into one Flutter texture: a render thread of its own loads the
// file, applies the replacements, renders every frame off screen at the file's frame rate and
// hands it to the texture controller, then reports the end.
#pragma once

#include <pag/pag.h>
#include <windows.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TovaniTextureRendererController;

struct PAGTextReplacement {
  std::string text;
  int32_t index = -1;
};

struct PAGImageReplacement {
  std::string path;
  int32_t index = -1;
};

class TvPAGPlayer {
 public:
  TvPAGPlayer();
  TvPAGPlayer(const TvPAGPlayer&) = delete;
  TvPAGPlayer& operator=(const TvPAGPlayer&) = delete;
  // Stops a render thread that still exists: a player is never destroyed while its thread is
  // joinable.
  virtual ~TvPAGPlayer();

  // Platform thread. While not playing: stores the arguments and starts the render thread;
  // otherwise does nothing. Throws std::system_error when the thread cannot be started.
  void play(int64_t textureId, std::string path, int32_t width, int32_t height,
            std::vector<PAGTextReplacement> texts, std::vector<PAGImageReplacement> images);
  // Platform thread. Ends the render thread after the frame in progress (no end event) and
  // releases the libpag objects (a player that played to its end released them then).
  void stop();

  bool isPlaying() const { return playing_.load(); }

  // Not used by the system: a stopwatch on the performance counter, and a hidden window.
  void startStopwatch();
  int64_t elapsedMicros(bool restart);
  HWND createContextWindow();

  // The progress of frame g of a composition of frameCount frames. A composition shorter than
  // one millisecond has a frame count of 0; its one frame is at progress 0.
  static double progressOf(int64_t g, double frameCount);

 protected:
  // The clock and the pacing sleep of the frame loop, in whole milliseconds. The sleep ends
  // early when stop clears playing, so stop never waits out a long frame time.
  virtual int64_t nowMs();
  virtual void sleepMs(int32_t milliseconds);
  // Hands one frame to the texture controller.
  virtual void deliverFrame(const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param);

  std::shared_ptr<pag::PAGPlayer> player_;
  std::shared_ptr<pag::PAGFile> file_;
  std::shared_ptr<pag::PAGSurface> surface_;
  int32_t width_ = 0;
  int32_t height_ = 0;

 private:
  void renderThread(std::string path);
  void renderFrames();
  void releasePagObjects();

  int64_t stopwatchStart_ = 0;
  int64_t stopwatchFrequency_ = 0;
  std::atomic<bool> playing_{false};
  // Wakes the pacing sleep when stop clears playing.
  std::mutex pacingMutex_;
  std::condition_variable pacingWake_;
  std::thread renderThread_;
  int64_t textureId_ = -1;
  std::string path_;
  std::vector<PAGTextReplacement> texts_;
  std::vector<PAGImageReplacement> images_;
  HWND contextWindow_ = nullptr;
  // Taken on the platform thread by play, so the routing of frames outlives the render thread.
  std::shared_ptr<TovaniTextureRendererController> controller_;
};

LRESULT pagContextWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
