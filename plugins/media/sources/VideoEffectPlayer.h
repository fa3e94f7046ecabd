// The alpha-video player: frames of one chosen media player arrive side by side, a grey mask on
// the left whose red channel is the alpha and the colour picture on the right. On a GL worker of
// its own (a 1 x 1 pbuffer context and a converter cache of its own) each W x H frame becomes a
// (W / 2) x H RGBA frame with that alpha, read back into memory for the player's texture.
#pragma once

#include "plugins/effect/bef/gl_context_holder.h"
#include "plugins/effect/bef/texture_converter_cache.h"
#include "plugins/media/sources/AnimationThread.h"

#include <angle/gles_loader.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class VideoEffectPlayer : public AnimationThread {
 public:
  // The process-wide player, made on first use and kept until the process ends; its worker is
  // stopped at exit.
  static VideoEffectPlayer& getInstance();

  VideoEffectPlayer() : VideoEffectPlayer(false) {}
  // Stops the worker, then releases the context.
  ~VideoEffectPlayer() override;

  // The media-player index whose frames are composed (-1: none) and the texture they go to
  // (only a value above 0 lets frames through). Written on the UI thread, read by the
  // media-player thread.
  void setPlayerIndex(int32_t index) { playerIndex_.store(index); }
  int32_t playerIndex() const { return playerIndex_.load(); }
  void setTextureId(int64_t textureId) { textureId_.store(textureId); }
  int64_t textureId() const { return textureId_.load(); }

  // Held by the media-player thread from a composition until its output has been handed on.
  std::recursive_mutex& mutex() { return playerMutex_; }

  // Stops a running worker and starts a new one, which sets up again on the same context.
  void restart();

  // Composes one side-by-side frame of width x height RGBA pixels (rows of width x 4 bytes) on
  // the worker; returns when it is done, or at once while the worker does not run.
  void composeFrame(int32_t width, int32_t height, const uint8_t* pixels);
  // The last composed frame, (outputWidth x 4)-byte rows, valid until the next request; null
  // before the first.
  const uint8_t* outputBuffer() const { return output_.empty() ? nullptr : output_.data(); }
  uint32_t outputSize() const { return static_cast<uint32_t>(output_.size()); }
  int32_t outputWidth() const { return outputWidth_; }
  int32_t outputHeight() const { return outputHeight_; }

 protected:
  void onThreadStart() override;
  void onRequest(int64_t value) override;
  void onThreadExit() override;

  virtual void loadGLLibraries();

 private:
  explicit VideoEffectPlayer(bool processWide) : processWide_(processWide) {}
  void createProgram();
  // Draws the frame's side-by-side halves into one and reads it back, on the worker's context.
  void composeAndRead(const AnimationFrame& frame);
  void releaseGLObjects();

  std::atomic<int32_t> playerIndex_{-1};
  std::atomic<int64_t> textureId_{-1};
  std::recursive_mutex playerMutex_;

  // GL objects of the worker's context, made by each start and freed when the worker ends.
  GLuint program_ = 0;
  GLuint vertexShader_ = 0;
  GLuint fragmentShader_ = 0;
  GLuint framebuffer_ = 0;
  GLint textureLocation_ = -1;
  GLuint outputTexture_ = 0;
  GLuint inputTexture_ = 0;

  const bool processWide_;
  GLContextHolder glContext_;
  bool hasContext_ = false;  // written on the worker, read after it has been joined
  std::unique_ptr<TextureConverterCache> converterCache_;

  // Written by the worker inside a request, read by the requester after it.
  int32_t outputWidth_ = 0;
  int32_t outputHeight_ = 0;
  std::vector<uint8_t> output_;
};
