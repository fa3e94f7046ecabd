/*
 * Runs the effect engine on the BEFEffectThread worker. initializeHandle loads the GL libraries
 * and makes a hidden window with its GL context, then creates and configures the SDK handle, the
 * output texture and the CPU buffers. runTask makes the context current and sends each task to a
 * layer set-up, a frame upload, a beautify pass or a render request, and textures are reported to
 * the render callback under engineMutex_. copyTexture avoids copies by recording which textures
 * were written at what size. readOutputPixels reads the output texture into outputBuffer_ through
 * two alternating pack buffers. EffectHandleHolder keeps one process-wide EffectHandle plus a
 * ticket scheme that lets threads waiting for its mutex be counted and yielded to.
 */
#include "plugins/effect/effect_handle.h"

#include "common/stage_timing.h"

#include <angle/egl_loader.h>
#include <angle/gles_loader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// The first SDK size. beautifyFrame replaces it with each frame's size, but outputBuffer_ keeps
// this size (1280 x 720 x 4 = 3686400 bytes), so readOutputPixels returns 0 for anything larger.
constexpr int32_t kSetUpWidth = 1280;
constexpr int32_t kSetUpHeight = 720;

// The two GL libraries, opened once by the first worker and kept until the process ends.
HMODULE eglLibrary = nullptr;
HMODULE glesLibrary = nullptr;

// Both resolvers return null until their library is open, including when it could not be loaded.
FARPROC loadEGLProc(const char* name) { return eglLibrary == nullptr ? nullptr : GetProcAddress(eglLibrary, name); }
FARPROC loadGLESv2Proc(const char* name) {
  return glesLibrary == nullptr ? nullptr : GetProcAddress(glesLibrary, name);
}
// The SDK takes the same resolvers in its own shape.
void* sdkEGLProc(const char* name) { return reinterpret_cast<void*>(loadEGLProc(name)); }
void* sdkGLESv2Proc(const char* name) { return reinterpret_cast<void*>(loadGLESv2Proc(name)); }

// A name that needs more than 64 wide characters fails the conversion and gives null.
HMODULE openLibrary(const char* utf8Name) {
  wchar_t wide[64] = {};
  if (MultiByteToWideChar(CP_UTF8, 0, utf8Name, -1, wide, 64) == 0) return nullptr;
  return LoadLibraryW(wide);
}

void printError(int32_t result, const char* what) { std::printf("error id = %d,  %s !\n", result, what); }

// Wall-clock milliseconds; beautifyFrame uses them for the SDK timestamp in seconds and for the
// processing time.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True when the version cannot be read or is below 6.2 (Windows 7 or older).
bool isWindows7OrOlder() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // A failed version query counts as Windows 7 or older.
  if (!GetVersionExW(&info)) return true;
  return info.dwMajorVersion < 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion < 2);
}

// WM_DESTROY posts a quit message to the window's thread. BeginPaint and EndPaint validate the
// update region, so WM_PAINT is not sent again.
LRESULT CALLBACK contextWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_COMMAND:
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Pixel formats other than RGB, BGRA, BGR, YUY2 and I420 are taken as RGBA.
BEF::PixelFormat normalisedFormat(int32_t format) {
  // Example: values 2 to 6 stand as they are, while 1, 0, 7 or -1 all become RGBA.
  return format >= BEF::RGB && format <= BEF::I420 ? static_cast<BEF::PixelFormat>(format) : BEF::RGBA;
}

// Stops the process-wide engine's worker before the GL driver's own exit handlers run (they were
// registered while the worker set itself up, so they run after this).
void stopEngineAtExit() { EffectHandleHolder::getInstance().effectHandle().stop(); }

}  // namespace

TimingRecord::TimingRecord(std::string label) { restart(std::move(label)); }

// start_ is processor time from std::clock, so elapsed counts clock ticks (CLOCKS_PER_SEC per
// second), not wall time.
void TimingRecord::restart(std::string label) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = std::clock();
  label_ = std::move(label);
  ended_ = false;
}

std::clock_t TimingRecord::elapsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::clock() - start_;
}

std::string TimingRecord::label() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return label_;
}

TimingRecord& effectTiming() {
  // Never destroyed: the worker may still time a task while the process exits.
  static TimingRecord* const record = new TimingRecord();
  return *record;
}

// These bracket the SDK calls of one beautify pass.
void beginTiming() { effectTiming().restart("effect_process"); }
void endTiming() { effectTiming().end(); }

HWND EffectHandle::createContextWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &contextWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"BEContext Window Class";
  // After the first worker start the class already exists and registration fails; CreateWindowExW
  // then uses the existing class.
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"BEContext Window Class", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

EffectHandle::~EffectHandle() { stop(); }

void EffectHandle::start(const char* modelPath) {
  // The path is stored before the worker starts, because initializeHandle reads it on the worker.
  // A second start returns before waiting, since no started post will come for it.
  if (modelPath == nullptr) return;
  modelPath_ = modelPath;
  if (!BEF::BEFEffectThread::start()) return;
  started().wait();
  // Only the process-wide handle registers the exit hook, and only after its set-up has finished.
  if (this == &EffectHandleHolder::getInstance().effectHandle()) std::atexit(&stopEngineAtExit);
}

void EffectHandle::setRenderCallback(IRenderCallback* callback) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  renderCallback_ = callback;
}

// Blocks until the worker has run the task and returns a copy of currentOutput_, or the task
// itself when the worker is not running.
EffectTask EffectHandle::postFrame(int32_t layerKey, int32_t width, int32_t height, const uint8_t* pixels,
                                   int32_t pixelFormat, int32_t taskType, bool isStatic) {
  EffectTask task;
  task.width = width;
  task.height = height;
  task.pixels = pixels;
  task.pixelFormat = normalisedFormat(pixelFormat);
  task.layerKey = layerKey;
  task.taskType = taskType;
  task.isStatic = isStatic;
  return submitTask(task);
}

// Set-ups always use layer 0, and the texture is reported as static.
EffectTask EffectHandle::setOutputSize(int32_t width, int32_t height) {
  return postFrame(0, width, height, nullptr, BEF::RGBA, kEffectTaskOutputSizeSetUp, true);
}

EffectTask EffectHandle::requestRender() { return postFrame(-1, 0, 0, nullptr, BEF::RGBA, kEffectTaskMergeRequest, false); }

// A texture never recorded as written is copied through the cache each time. For a recorded
// texture the copy is kept per texture with its version. Example: output written at 1280 x 720 as
// version 5 and asked for at 640 x 360 is copied once, the same request is then served from
// lastCopies_, and after the next write (version 6) it is drawn again. A 0 x 0 request always
// takes a copy path.
uint32_t EffectHandle::copyTexture(uint32_t texture, int32_t width, int32_t height) {
  const auto written = writtenPictures_.find(texture);
  if (written == writtenPictures_.end()) return converterCache_->copyTexture(texture, width, height);
  const WrittenPicture& picture = written->second;
  // Sampled at its own texel centres, a picture copied at its own size is itself.
  if (width > 0 && height > 0 && width == picture.width && height == picture.height) return texture;
  LastCopy& last = lastCopies_[texture];
  if (last.copy != 0 && last.version == picture.version && last.width == width && last.height == height) {
    return last.copy;
  }
  last = {picture.version, width, height, converterCache_->copyTexture(texture, width, height)};
  return last.copy;
}

void EffectHandle::noteWritten(GLuint texture, int32_t width, int32_t height) {
  // writeCount_ grows with every write, so rewriting the same texture at the same size still gives
  // a new version and invalidates its copy.
  writtenPictures_[texture] = {width, height, ++writeCount_};
}

// Afterwards every copyTexture goes to the cache until textures are written again.
void EffectHandle::forgetWrittenTextures() {
  writtenPictures_.clear();
  lastCopies_.clear();
}

// Each library is opened once per process, but the loaders and the SDK resolvers are rerun on
// every worker start.
void EffectHandle::loadGLLibraries() {
  if (eglLibrary == nullptr) eglLibrary = openLibrary("libEGL.dll");
  angle::LoadEGL(&loadEGLProc);
  if (glesLibrary == nullptr) glesLibrary = openLibrary("libGLESv2.dll");
  angle::LoadGLES(&loadGLESv2Proc);
  bef_effect_ai_load_egl_library_with_func(&sdkEGLProc);
  bef_effect_ai_load_glesv2_library_with_func(&sdkGLESv2Proc);
}

void EffectHandle::setWindows8Flag(bool value) {
  if (!isWindows7OrOlder()) windows8OrNewer_ = value;
}

// Set-up failures are only printed; the worker still posts started and serves tasks.
void EffectHandle::initializeHandle() {
  loadGLLibraries();

  window_ = createContextWindow();

  glContext_.initGLContext(window_);
  glContext_.makeCurrent();

  width_ = kSetUpWidth;
  height_ = kSetUpHeight;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    // The SDK is created and initialised with the context current on the worker and under
    // engineMutex_, which setRenderCallback also takes.
    int32_t result = bef_effect_ai_create(&sdkHandle_);
    if (result != BEF_RESULT_SUC) printError(result, "EffectHandle::initializeHandle:: create effect handle failed !");
    bef_effect_ai_set_render_api(sdkHandle_, BEF_RENDER_API_GLES30);
    result = bef_effect_ai_init(sdkHandle_, width_, height_, modelPath_.c_str(), "");
    if (result != BEF_RESULT_SUC) printError(result, "EffectHandle::initializeHandle:: init effect handle failed !");
    result = bef_effect_ai_composer_set_mode(sdkHandle_, BEF_COMPOSER_MODE_ON, BEF_COMPOSER_ORDER_BY_KIND);
    if (result != BEF_RESULT_SUC) {
      printError(result, "EffectHandle::initializeHandle:: bef_effect_ai_composer_set_mode failed !");
    }
  }

  converterCache_ = std::make_unique<TextureConverterCache>();
  converterCache_->createFramebuffer();
  outputTexture_ = TextureConverterCache::createTexture();

  // currentOutput_.pixels points into outputBuffer_, so every record that submitTask returns
  // refers to this buffer until releaseHandle empties it.
  outputBuffer_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
  readbackBuffer_.assign(outputBuffer_.size(), 0);
  currentOutput_.pixels = outputBuffer_.data();

  // initialized_ is what releaseHandle checks before any GL teardown. On Windows 7 or older
  // setWindows8Flag leaves its flag unchanged.
  initialized_.store(true);
  setWindows8Flag(true);
  // The context is left unbound between tasks; runTask binds it again for each one.
  glContext_.doneCurrent();
}

int32_t EffectHandle::runTask(EffectTask& task) {
  // Rebound for every task, because the handlers leave it unbound. The result is always 0,
  // whatever the handler did.
  glContext_.makeCurrent();
  switch (task.taskType) {
    case kEffectTaskOutputSizeSetUp:
      createLayerTexture(task);
      break;
    case kEffectTaskBeauty:
      beautifyFrame(task);
      break;
    case kEffectTaskUpload:
      uploadFrame(task);
      break;
    case kEffectTaskMergeRequest:
      dispatchRender();
      break;
    default:
      break;
  }
  return 0;
}

GLuint EffectHandle::layerTexture(int32_t layerKey) {
  // The map's [] inserts 0 for a new key, and the texture is made without storage; the upload then
  // specifies it.
  GLuint& texture = layerTextures_[layerKey];
  if (texture == 0) texture = TextureConverterCache::createTexture();
  return texture;
}

GLuint EffectHandle::rgbaTextureOf(GLuint texture, const EffectTask& task) {
  // RGB is handed on as uploaded. Other formats go through the cache, and an unsupported pair
  // gives 0, meaning nothing to report.
  if (task.pixelFormat == BEF::RGBA || task.pixelFormat == BEF::RGB) return texture;
  const int32_t converted =
      converterCache_->convertTexture(texture, task.pixelFormat, BEF::RGBA, task.width, task.height);
  return converted < 0 ? 0 : static_cast<GLuint>(converted);
}

void EffectHandle::createLayerTexture(const EffectTask& task) {
  const GLuint texture = TextureConverterCache::createSolidTexture(task.width, task.height);
  GLuint& entry = layerTextures_[task.layerKey];
  const GLuint replaced = entry;
  entry = texture;
  // Every set-up is reported, so the composer holds the new name (0 when none could be made)
  // before the one it replaces is freed.
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (renderCallback_ != nullptr) renderCallback_->onTextureReady(task.layerKey, texture, task.isStatic);
  }
  // replaced equals texture only when both are 0, because GL does not hand out a name that is
  // still in use.
  if (replaced != 0 && replaced != texture) {
    // Freeing the replaced texture frees its conversions and copies too.
    forgetWrittenTextures();
    converterCache_->releaseSource(replaced);
    glDeleteTextures(1, &replaced);
  }
  // A 0 x 0 texture is not recorded, so copyTexture copies it through the cache.
  if (texture != 0) noteWritten(texture, task.width, task.height);
  glContext_.swapBuffers();
  glContext_.doneCurrent();
}

void EffectHandle::uploadFrame(const EffectTask& task) {
  // A frame without a size, or in a format that has no conversion to RGBA, is dropped.
  if (task.width > 0 && task.height > 0) {
    GLuint reported = 0;
    {
      const stage_timing::StageScope timing(stage_timing::Stage::LayerUpload, true);
      const GLuint texture = layerTexture(task.layerKey);
      // The timing scope closes before the callback lock is taken, so the report is not charged to
      // the upload.
      TextureConverterCache::uploadPixels(task.pixels, task.width, task.height, texture, task.pixelFormat);
      reported = rgbaTextureOf(texture, task);
      if (reported != 0) noteWritten(reported, task.width, task.height);
    }
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (renderCallback_ != nullptr && reported != 0) renderCallback_->onTextureReady(task.layerKey, reported, task.isStatic);
  }
  // Swap and release run for dropped frames too.
  glContext_.swapBuffers();
  glContext_.doneCurrent();
}

void EffectHandle::beautifyFrame(const EffectTask& task) {
  GLuint input = 0;
  if (task.width > 0 && task.height > 0) {
    // width_ and height_ follow the latest camera frame; the SDK is given them before every pass.
    if (task.width != width_ || task.height != height_) {
      width_ = task.width;
      height_ = task.height;
    }
    const stage_timing::StageScope timing(stage_timing::Stage::CameraUpload, true);
    const GLuint texture = layerTexture(task.layerKey);
    TextureConverterCache::uploadPixels(task.pixels, task.width, task.height, texture, task.pixelFormat);
    input = rgbaTextureOf(texture, task);
  }
  if (input != 0) {
    // Ends before the texture is reported, so the merge that follows is not charged to it.
    std::optional<stage_timing::StageScope> timing;
    timing.emplace(stage_timing::Stage::Beauty, true);
    // The output texture gets new storage at the current size on every frame, with no pixels,
    // before the SDK draws into it.
    TextureConverterCache::uploadPixels(nullptr, width_, height_, outputTexture_, BEF::RGBA);
    const int64_t t0 = nowMs();
    const double timestamp = static_cast<double>(t0) / 1000.0;
    beginTiming();
    int32_t result = bef_effect_ai_set_width_height(sdkHandle_, width_, height_);
    if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_set_width_height");
    bef_effect_ai_algorithm_texture(sdkHandle_, input, timestamp);

    // engineMutex_ is held through processing and the report at the end, so a callback change
    // waits for the frame to be reported.
    std::lock_guard<std::mutex> lock(engineMutex_);
    result = bef_effect_ai_process_texture(sdkHandle_, input, outputTexture_, timestamp);
    if (result != BEF_RESULT_SUC) printError(result, "bef_effect_ai_process_texture");
    endTiming();
    lastProcessTimeMs_.store(nowMs() - t0);
    noteWritten(outputTexture_, width_, height_);
    timing.reset();
    if (renderCallback_ != nullptr) renderCallback_->onTextureReady(task.layerKey, outputTexture_, false);
  }
  glContext_.swapBuffers();
  glContext_.doneCurrent();
}

void EffectHandle::dispatchRender() {
  std::lock_guard<std::mutex> lock(engineMutex_);
  // The context that runTask made current stays current here until the next task's makeCurrent.
  if (renderCallback_ != nullptr) renderCallback_->onRender(true);
}

// Runs the teardown only after a finished set-up. The callback is told first, while the context is
// current, then textures, records, read-back objects and converters are freed before the context
// itself.
void EffectHandle::releaseHandle() {
  if (initialized_.load()) {
    glContext_.makeCurrent();
    {
      std::lock_guard<std::mutex> lock(engineMutex_);
      // The composer's GL objects and layer texture names die with this context.
      if (renderCallback_ != nullptr) renderCallback_->onContextEnding();
      bef_effect_ai_destroy(sdkHandle_);
      sdkHandle_ = 0;
    }
    for (auto& [layer, texture] : layerTextures_) {
      if (texture != 0) glDeleteTextures(1, &texture);
    }
    layerTextures_.clear();
    forgetWrittenTextures();
    glDeleteTextures(1, &outputTexture_);
    outputTexture_ = 0;
    releaseReadback();
    converterCache_->release();
    glContext_.doneCurrent();
    glContext_.releaseGLContext();
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  // The buffers are emptied even without a set-up, and firstRead_ is reset so the first read after
  // a new start is a direct one.
  currentOutput_.pixels = nullptr;
  outputBuffer_ = {};
  readbackBuffer_ = {};
  firstRead_ = true;
}

// Null before set-up and after releaseHandle.
uint8_t* EffectHandle::getOutputBuffer() { return outputBuffer_.empty() ? nullptr : outputBuffer_.data(); }

// The record is made again on the next readOutputPixels.
void EffectHandle::releaseReadback() {
  if (!readback_) return;
  for (GLuint& buffer : readback_->packBuffers) {
    if (buffer != 0) glDeleteBuffers(1, &buffer);
    buffer = 0;
  }
  if (readback_->framebuffer != 0) glDeleteFramebuffers(1, &readback_->framebuffer);
  readback_.reset();
}

// Example at 1280 x 720: RGBA or BGRA returns 3686400 bytes, and RGB or BGR reads those four-byte
// pixels and returns 2764800. I420 reads a single-channel 1280 x 1080 block, 1382400 bytes, whose
// rows hold the Y plane followed by U and V.
uint32_t EffectHandle::readOutputPixels(int32_t pixelFormat) {
  const BEF::PixelFormat format = normalisedFormat(pixelFormat);
  if (outputBuffer_.empty() || width_ < 1 || height_ < 1) return 0;
  // What is read from the GPU: four bytes a pixel, or the single-channel I420 block.
  const bool i420 = format == BEF::I420;
  const uint64_t readBytes = i420 ? uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_ * 3 / 2)
                                  : uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_) * 4;
  // outputBuffer_ keeps the set-up size, so a larger frame reads nothing and returns 0.
  if (readBytes > outputBuffer_.size()) return 0;
  const auto bytes = static_cast<uint32_t>(readBytes);

  // Made on the first read. Pixel pack buffers exist only from ES 3, so an ES 2 context reads
  // directly every time, and both buffers get the set-up size once.
  if (!readback_) {
    readback_ = std::make_unique<ReadbackRecord>();
    readback_->supported = glContext_.getEsVersion() >= 3;
    readback_->size = static_cast<uint32_t>(outputBuffer_.size());
    glGenFramebuffers(1, &readback_->framebuffer);
    if (readback_->supported) {
      glGenBuffers(2, readback_->packBuffers);
      for (GLuint buffer : readback_->packBuffers) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, readback_->size, nullptr, GL_STREAM_READ);
      }
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
  }
  if (!readback_->supported) std::printf("[ERROR] Video card does not supports GL_ARB_pixel_buffer_object.\n");

  GLuint source = outputTexture_;
  // BGRA and BGR use the RGBA to BGRA entry and I420 the RGBA to I420 entry, while RGB reads the
  // output texture itself.
  if (format == BEF::BGRA || format == BEF::BGR || i420) {
    const int32_t converted = converterCache_->convertTexture(outputTexture_, BEF::RGBA, i420 ? BEF::I420 : BEF::BGRA,
                                                              width_, height_);
    if (converted < 0) return 0;
    source = static_cast<GLuint>(converted);
  }
  const GLsizei readWidth = width_;
  const GLsizei readHeight = i420 ? height_ * 3 / 2 : height_;
  const GLenum readFormat = i420 ? GL_RED : GL_RGBA;

  GLint previousFramebuffer = 0;
  // The caller's framebuffer binding is saved so it can be restored after the read.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, readback_->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);

  // Four-byte pixels that RGB and BGR still blend go to the second buffer first.
  const bool blend = format == BEF::RGB || format == BEF::BGR;
  uint8_t* const gathered = blend ? readbackBuffer_.data() : outputBuffer_.data();
  ReadbackRecord& record = *readback_;
  // With no pack buffer bound, glReadPixels writes to client memory instead of taking the pointer
  // as a buffer offset.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (record.supported) {
    // The current frame is packed into one buffer while the other, filled by the previous read, is
    // mapped and copied, so the returned pixels lag one read behind. When that earlier buffer does
    // not match (first read, another format or size), the current frame is read directly instead.
    const int32_t next = 1 - record.lastWritten;
    const int32_t earlier = record.lastWritten;
    const bool earlierFits = !firstRead_ && record.formatIn[earlier] == format && record.bytesIn[earlier] == bytes;
    if (!earlierFits) glReadPixels(0, 0, readWidth, readHeight, readFormat, GL_UNSIGNED_BYTE, gathered);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, record.packBuffers[next]);
    // With the pack buffer bound, the null pointer means offset 0 into it.
    glReadPixels(0, 0, readWidth, readHeight, readFormat, GL_UNSIGNED_BYTE, nullptr);
    record.bytesIn[next] = bytes;
    record.formatIn[next] = format;
    record.lastWritten = next;
    if (earlierFits) {
      glBindBuffer(GL_PIXEL_PACK_BUFFER, record.packBuffers[earlier]);
      const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
      if (mapped != nullptr) {
        std::memcpy(gathered, mapped, bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      }
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  } else {
    glReadPixels(0, 0, readWidth, readHeight, readFormat, GL_UNSIGNED_BYTE, gathered);
  }
  firstRead_ = false;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));

  // Example: pixel (200, 100, 0, 128) gives alpha 128/255, which becomes (227, 177, 127). Reading
  // from readbackBuffer_ keeps the three-byte output from overlapping its input, and for BGR the
  // order stays B, G, R.
  if (!blend) return bytes;
  // Over white: each channel becomes c * a / 255 + (1 - a / 255) * 255, truncated.
  const size_t pixels = size_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* in = gathered + i * 4;
    uint8_t* out = outputBuffer_.data() + i * 3;
    const double alpha = in[3] / 255.0;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(in[c] * alpha + (1.0 - alpha) * 255.0);
  }
  return static_cast<uint32_t>(pixels * 3);
}

// The handle is made here but not started.
EffectHandleHolder::EffectHandleHolder() : handle_(std::make_unique<EffectHandle>()) {}

EffectHandleHolder& EffectHandleHolder::getInstance() {
  // Never destroyed: threads that outlive the entry function may still reach the engine.
  static EffectHandleHolder* const holder = new EffectHandleHolder();
  return *holder;
}

// The ticket is recorded before blocking on mutex_ and erased once it is held. Tickets only grow,
// so the first element of the set is the oldest waiter.
EffectHandleHolder::SourceLock::SourceLock(EffectHandleHolder& holder) : holder_(holder) {
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(holder_.turnMutex_);
    ticket = holder_.nextTicket_++;
    holder_.waitingTickets_.insert(ticket);
  }
  holder_.mutex_.lock();
  {
    std::lock_guard<std::mutex> lock(holder_.turnMutex_);
    holder_.waitingTickets_.erase(ticket);
  }
  // Wakes yielders so they can check whether the tickets they wait for have taken the mutex.
  holder_.turnTaken_.notify_all();
}

EffectHandleHolder::SourceLock::~SourceLock() { holder_.mutex_.unlock(); }

// Returns once every ticket issued before the call has taken the mutex, or giveUp is true.
// Example: with nextTicket_ 7 and tickets 5 and 6 waiting, it waits for both, and a ticket 7 that
// arrives later does not hold it. giveUp is checked only when woken.
void EffectHandleHolder::yieldToWaitingSources(const std::function<bool()>& giveUp) {
  std::unique_lock<std::mutex> lock(turnMutex_);
  const uint64_t before = nextTicket_;
  turnTaken_.wait(lock, [&] { return waitingTickets_.empty() || *waitingTickets_.begin() >= before || giveUp(); });
}

void EffectHandleHolder::wakeYields() {
  { std::lock_guard<std::mutex> lock(turnMutex_); }
  turnTaken_.notify_all();
}

size_t EffectHandleHolder::waitingSources() {
  std::lock_guard<std::mutex> lock(turnMutex_);
  return waitingTickets_.size();
}

std::string getAppPath() {
  wchar_t path[260] = {};
  GetModuleFileNameW(nullptr, path, 260);
  std::string text;
  // The size counts bytes including the terminator, which is cut off again after the conversion;
  // an empty path leaves the text empty.
  const int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    text.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, path, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size) - 1);
  }
  // Example: a module at C:\app\bin\x.exe gives C:/app/bin, the directory without its trailing
  // slash.
  std::replace(text.begin(), text.end(), '\\', '/');
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.resize(slash);
  std::printf("getAppPath: %s\n", text.c_str());
  return text;
}
