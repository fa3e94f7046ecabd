// The one process-wide beauty-effect engine. Everything that touches its EGL context runs on the
// effect worker (the BEFEffectThread base): the hidden window, the context, the beauty SDK, the
// converter cache and the tasks that other threads submit (output-size set-up, beauty frames,
// uploads, merge requests). Finished textures and merge requests go out through IRenderCallback.
// The settings call the SDK on the caller's thread, kept apart from the worker's processing and
// render callbacks by the engine mutex.
#pragma once

#include "plugins/effect/bef/bef_effect_thread.h"
#include "plugins/effect/bef/gl_context_holder.h"
#include "plugins/effect/bef/texture_converter_cache.h"
#include "plugins/effect/render_callback.h"

#include <bef_effect_ai_api.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// An image handed to the SDK's render cache from memory.
struct RenderCacheImage {
  int32_t pixelFormat = BEF_AI_PIXEL_FORMAT_RGBA8888;
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 4;
};

// A processor-clock timing record: started with a label, read while it runs. It never ends (end
// does nothing), and nothing reads the process-wide one.
class TimingRecord {
 public:
  TimingRecord() = default;
  // Starts the clock with the label.
  explicit TimingRecord(std::string label);
  void restart(std::string label);
  // Processor-clock ticks since the start.
  std::clock_t elapsed() const;
  std::string label() const;
  bool isEnded() const { return false; }
  void end() {}

 private:
  mutable std::mutex mutex_;
  std::clock_t start_ = 0;
  std::string label_;
  bool ended_ = false;
};

// The process-wide timing record of the beauty processing, restarted in every beauty task.
TimingRecord& effectTiming();
void beginTiming();
void endTiming();

class EffectHandle : public BEF::BEFEffectThread {
 public:
  EffectHandle() = default;
  // Stops a running worker while the overrides it calls still exist.
  ~EffectHandle() override;

  // Keeps the model path, starts the worker and returns once the engine is set up. A null path
  // does nothing. Throws std::system_error when the worker thread cannot be made.
  virtual void start(const char* modelPath);
  virtual bool isInitialized() const { return initialized_.load(); }
  virtual void setRenderCallback(IRenderCallback* callback);
  virtual int64_t getProcessTimeMs() const { return lastProcessTimeMs_.load(); }

  // Task submitters: each blocks until the worker has run its task (returns at once while the
  // worker does not run). The pixels stay the caller's and are read during the call only.
  virtual EffectTask postFrame(int32_t layerKey, int32_t width, int32_t height, const uint8_t* pixels,
                               int32_t pixelFormat, int32_t taskType, bool isStatic);
  EffectTask setOutputSize(int32_t width, int32_t height);
  EffectTask requestRender();

  // Only on the worker with its context current, that is from inside a render callback. A
  // texture this worker reported (an upload, a conversion, the beauty output, a set-up) is not
  // drawn again when the copy could only repeat its bytes: at the texture's own size the texture
  // itself is returned, and a copy at the size of the last copy of a picture that has not been
  // rewritten since is returned as it stands.
  uint32_t copyTexture(uint32_t texture, int32_t width, int32_t height);

  // Reads the output texture back into the first CPU buffer (getOutputBuffer) at the engine size,
  // converted to the pixel format: RGBA (1 and any other code), BGRA (3) and I420 (6) on the GPU,
  // RGB (2) and BGR (4) blended over white to three bytes a pixel on the CPU. Two pixel-pack
  // buffers alternate: each call reads the texture into one and hands out what the other got one
  // call earlier; the first call (and one whose format differs from that earlier read) reads the
  // texture directly. Returns the bytes written, 0 when the frame does not fit the buffers (they
  // keep the set-up size, 1280 x 720 x 4 bytes). Only on the worker with its context current.
  uint32_t readOutputPixels(int32_t pixelFormat);
  // The first CPU buffer (1280 x 720 x 4 bytes from the set-up on; null before).
  uint8_t* getOutputBuffer();
  virtual void emptyHook() {}
  // Registers the hidden window's class and makes the 10 x 10 window; null when that fails.
  static HWND createContextWindow();

  // Settings (the caller holds the holder mutex). Failures are printed, never returned.
  virtual void setComposerNodes(const std::vector<std::string>& nodePaths, const std::vector<std::string>& tags);
  virtual void appendComposerNodes(const std::vector<std::string>& nodePaths, const std::vector<std::string>& tags);
  virtual void updateComposerNode(const std::string& nodePath, const std::string& key, float value);
  virtual void removeComposerNodes(const std::vector<std::string>& nodePaths);
  virtual void setColorFilter(const std::string& filterPath);
  virtual void setFilterIntensity(float value);
  virtual void setEffect(const std::string& stickerPath);
  virtual void setRenderCacheTextureWithBuffer(const std::string& key, const RenderCacheImage& image);
  virtual void setRenderCacheTexture(const std::string& key, const std::string& imagePath);
  virtual void processTouch(int32_t event, float x, float y, float force, float majorRadius, int32_t pointerId,
                            int32_t pointerCount);
  virtual void processGesture(int32_t event, float x, float y, float dx, float dy, float factor);
  virtual int32_t setLogCallback(bef_effect_ai_log_callback callback);

 protected:
  void initializeHandle() override;
  int32_t runTask(EffectTask& task) override;
  void releaseHandle() override;

  // Called after every non-empty composer node list has been handed to the SDK.
  virtual void onComposerNodesSet(int32_t value) { (void)value; }

 private:
  enum class NodeCall { kSet, kAppend, kRemove };

  // The two pixel-pack buffers and the framebuffer of readOutputPixels, made on its first call.
  struct ReadbackRecord {
    GLuint packBuffers[2] = {0, 0};
    GLuint framebuffer = 0;
    int32_t lastWritten = 1;  // the buffer the last call read into
    bool supported = false;   // pixel-pack buffers exist (ES 3)
    uint32_t size = 0;        // bytes of each buffer
    uint32_t bytesIn[2] = {0, 0};
    int32_t formatIn[2] = {0, 0};
  };

  void loadGLLibraries();
  void releaseReadback();
  void setWindows8Flag(bool value);
  void createLayerTexture(const EffectTask& task);
  void uploadFrame(const EffectTask& task);
  void beautifyFrame(const EffectTask& task);
  void dispatchRender();
  // The texture of the task's layer, made on the layer's first frame.
  GLuint layerTexture(int32_t layerKey);
  // The RGBA texture of an uploaded layer texture: itself for RGBA and RGB frames, else its
  // conversion; 0 when the format has no conversion.
  GLuint rgbaTextureOf(GLuint layerTexture, const EffectTask& task);
  // Records that the worker wrote a picture of that size into the texture, which it reports.
  void noteWritten(GLuint texture, int32_t width, int32_t height);
  // Forgets every recorded picture and copy: texture names are about to be freed (and may be
  // handed out again).
  void forgetWrittenTextures();
  void changeComposerNodes(NodeCall call, const std::vector<std::string>& nodePaths,
                           const std::vector<std::string>& tags);

  GLContextHolder glContext_;
  HWND window_ = nullptr;
  std::unique_ptr<TextureConverterCache> converterCache_;
  GLuint outputTexture_ = 0;
  // The size of the picture in each reported texture and a count that every rewrite raises.
  struct WrittenPicture {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t version = 0;
  };
  std::map<GLuint, WrittenPicture> writtenPictures_;
  // The last copy drawn of each reported texture: of which version, at which size, into which.
  struct LastCopy {
    uint64_t version = 0;
    int32_t width = 0;
    int32_t height = 0;
    GLuint copy = 0;
  };
  std::map<GLuint, LastCopy> lastCopies_;
  uint64_t writeCount_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::atomic<int64_t> lastProcessTimeMs_{0};
  IRenderCallback* renderCallback_ = nullptr;  // not owned; guarded by engineMutex_
  std::string modelPath_;
  std::mutex engineMutex_;
  std::atomic<bool> initialized_{false};
  bool windows8OrNewer_ = false;
  bool firstRead_ = true;
  std::unique_ptr<ReadbackRecord> readback_;
  // Backs the pixels of the worker's output record; sized once at set-up.
  std::vector<uint8_t> outputBuffer_;
  // The second CPU buffer: where readOutputPixels gathers four-byte pixels before blending.
  std::vector<uint8_t> readbackBuffer_;
  bef_effect_handle_t sdkHandle_ = 0;
};

// The process-wide holder of the engine. Every frame, clock and setting call from another thread
// takes its recursive mutex around the call into the engine.
class EffectHandleHolder {
 public:
  // Made on first use (safe from any thread); the engine it holds is made with it and starts
  // nothing until EffectHandle::start.
  static EffectHandleHolder& getInstance();

  EffectHandle& effectHandle() { return *handle_; }
  std::recursive_mutex& mutex() { return mutex_; }

  // A frame source's (or a setting's) hold of the mutex. The mutex is not fair, and a merge clock
  // whose merges take longer than its period would take it again at once, for ever: a source
  // that waits for it is therefore let go first between two merges (yieldToWaitingSources).
  class SourceLock {
   public:
    explicit SourceLock(EffectHandleHolder& holder);
    ~SourceLock();
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

   private:
    EffectHandleHolder& holder_;
  };

  // For the merge clock between two requests, without the mutex: returns once every source
  // that was waiting for the mutex when it was called has had it, or once giveUp() holds
  // (checked again at every wakeYields()).
  void yieldToWaitingSources(const std::function<bool()>& giveUp);
  void wakeYields();
  // How many sources wait for the mutex now.
  size_t waitingSources();

 private:
  EffectHandleHolder();

  std::unique_ptr<EffectHandle> handle_;
  std::recursive_mutex mutex_;

  std::mutex turnMutex_;  // guards the two below; taken without mutex_ or inside it, briefly
  std::condition_variable turnTaken_;
  uint64_t nextTicket_ = 0;
  std::set<uint64_t> waitingTickets_;
};

// The folder of the executable, with '/' separators and no trailing '/'; printed as it is found.
std::string getAppPath();
