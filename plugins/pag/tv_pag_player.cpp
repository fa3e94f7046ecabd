#include "plugins/pag/tv_pag_player.h"

#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/pag/pag_event_handler.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace {

constexpr wchar_t kContextWindowClass[] = L"PAGContext Window Class";

}  // namespace

TvPAGPlayer::TvPAGPlayer() = default;

TvPAGPlayer::~TvPAGPlayer() {
  if (renderThread_.joinable()) stop();
  images_.clear();
  texts_.clear();
  path_.clear();
  surface_.reset();
  file_.reset();
  player_.reset();
}

void TvPAGPlayer::play(int64_t textureId, std::string path, int32_t width, int32_t height,
                       std::vector<PAGTextReplacement> texts, std::vector<PAGImageReplacement> images) {
  if (playing_.load()) return;
  // A player that was stopped, or ended and was never stopped, has no thread running: join
  // what is left of it before the fields change.
  if (renderThread_.joinable()) renderThread_.join();
  textureId_ = textureId;
  width_ = width;
  height_ = height;
  texts_ = std::move(texts);
  images_ = std::move(images);
  path_ = std::move(path);
  controller_ = TovaniTextureRendererController::getInstance();

  playing_.store(true);
  try {
    renderThread_ = std::thread(&TvPAGPlayer::renderThread, this, path_);
  } catch (...) {
    playing_.store(false);
    throw;
  }
}

void TvPAGPlayer::stop() {
  {
    // Cleared under the pacing mutex, so a render thread about to sleep either sees the flag
    // clear or is already waiting and gets the wake-up.
    std::lock_guard<std::mutex> lock(pacingMutex_);
    playing_.store(false);
  }
  pacingWake_.notify_all();
  if (renderThread_.joinable()) renderThread_.join();
  releasePagObjects();
}

void TvPAGPlayer::releasePagObjects() {
  file_.reset();
  surface_.reset();
  player_.reset();
}

double TvPAGPlayer::progressOf(int64_t g, double frameCount) {
  if (!(frameCount > 0)) return 0.0;
  return static_cast<double>(g) / frameCount;
}

void TvPAGPlayer::renderThread(std::string path) {
  std::unique_ptr<pag::ByteData> bytes = pag::ByteData::FromPath(path);
  if (player_ == nullptr) player_ = std::make_shared<pag::PAGPlayer>();
  player_->setScaleMode(pag::PAGScaleMode::Zoom);

  std::shared_ptr<pag::PAGFile> file;
  if (bytes != nullptr && bytes->length() > 0) {
    file = pag::PAGFile::Load(bytes->data(), bytes->length());
  }
  if (file != nullptr) {
    file_ = file;
    const int numTexts = file->numTexts();
    const int numImages = file->numImages();
    for (const auto& image : images_) {
      if (image.index >= 0 && image.index < numImages) {
        file->replaceImage(image.index, pag::PAGImage::FromPath(image.path));
      }
    }
    for (const auto& text : texts_) {
      if (text.index >= 0 && text.index < numTexts) {
        pag::TextDocumentHandle document = file->getTextData(text.index);
        if (document == nullptr) continue;
        document->text = text.text;
        file->replaceText(text.index, document);
      }
    }
    width_ = file->width();
    height_ = file->height();
    surface_ = pag::PAGSurface::MakeOffscreen(width_, height_);
    player_->setSurface(surface_);
    player_->setComposition(file);
  }
  renderFrames();
  bytes.reset();
}

void TvPAGPlayer::renderFrames() {
  if (file_ == nullptr) return;

  // A composition that cannot get a surface (a zero or oversized area) shows nothing, but
  // still ends, so the Dart side is not left waiting for its end.
  const int64_t area = static_cast<int64_t>(width_) * height_ * 4;
  if (surface_ != nullptr && area > 0 && area <= std::numeric_limits<int32_t>::max()) {
    const float frameTimeSingle = 1000.0f / file_->frameRate();
    const double frameTime = static_cast<double>(frameTimeSingle);
    const int64_t durationMs = file_->duration() / 1000;
    const double frameCount = static_cast<double>(durationMs) / frameTime;
    const int32_t frameBytes = static_cast<int32_t>(area);
    const ZGFlutterVideoFrameParam param{ZGFlutterVideoFrameFormat_RGBA32, {width_ * 4, 0, 0, 0}, width_, height_, 0};

    if (frameCount >= 0 && !std::isnan(frameCount)) {
      for (int64_t g = 0;; ++g) {
        if (!playing_.load()) return;
        const int64_t t0 = nowMs();
        player_->setProgress(progressOf(g, frameCount));
        player_->flush();
        std::shared_ptr<uint8_t[]> pixels(new uint8_t[static_cast<size_t>(frameBytes)]());
        if (auto surface = player_->getSurface()) {
          surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, pixels.get(),
                              static_cast<size_t>(width_) * 4);
        }
        deliverFrame(pixels.get(), frameBytes, param);
        pixels.reset();

        // A damaged file can carry any frame rate, so the frame time may be huge or infinite:
        // the wait is worked out in double and held to what a millisecond count can carry
        // (stop cuts any wait short). NaN compares false and is no wait.
        const int64_t now = nowMs();
        const double remaining = frameTime - static_cast<double>(now - t0);
        const int32_t wait = remaining >= static_cast<double>(std::numeric_limits<int32_t>::max())
                                 ? std::numeric_limits<int32_t>::max()
                                 : (remaining > 0 ? static_cast<int32_t>(remaining) : 0);
        if (wait > 0 && static_cast<double>(g) < frameCount) sleepMs(wait);
        if (!playing_.load()) return;
        if (!(static_cast<double>(g + 1) <= frameCount)) break;
      }
    }
  }
  // Played to its end: what the player keeps for drawing (the file with its decoded pictures and
  // kept pixels, the surface) goes now, not when the Dart side sends "stop".
  releasePagObjects();
  PAGEventHandler::getInstance()->sendEvent("play_end", textureId_);
}

int64_t TvPAGPlayer::nowMs() {
  // A steady clock: a change of the wall clock must not stall or rush the animation.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TvPAGPlayer::sleepMs(int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(pacingMutex_);
  pacingWake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !playing_.load(); });
}

void TvPAGPlayer::deliverFrame(const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param) {
  controller_->renderFrame(textureId_, bytes, length, param);
}

void TvPAGPlayer::startStopwatch() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER count{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  stopwatchFrequency_ = frequency.QuadPart;
  stopwatchStart_ = count.QuadPart;
}

int64_t TvPAGPlayer::elapsedMicros(bool restart) {
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const int64_t elapsed =
      stopwatchFrequency_ > 0 ? (count.QuadPart - stopwatchStart_) * 1000000 / stopwatchFrequency_ : 0;
  if (restart) stopwatchStart_ = count.QuadPart;
  return elapsed;
}

HWND TvPAGPlayer::createContextWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &pagContextWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kContextWindowClass;
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, kContextWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 600, 600, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window != nullptr) contextWindow_ = window;
  return window;
}

LRESULT pagContextWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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
