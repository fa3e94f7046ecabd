#include "plugins/media/texture/TovaniTextureRenderer.h"

#include "common/stage_timing.h"

#include <libyuv.h>

#include <climits>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Whether a frame of width x height pixels at num/den bytes per pixel (integer arithmetic,
// rounded down) is exactly length bytes, without overflow for any 32-bit size.
bool lengthMatches(uint32_t width, uint32_t height, uint64_t num, uint64_t den, size_t length) {
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > length) return false;  // every format here takes at least one byte per pixel
  return pixels * num / den == length;
}

// Four-byte pixels to R, G, B, A: r, g, b, a name the source byte of each output channel; a
// is only read with mirror, which also writes each row right to left (without it A is 255).
void reorderToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int r, int g, int b, int a,
                   bool mirror) {
  const size_t rowBytes = size_t{width} * 4;
  for (uint32_t row = 0; row < height; ++row, src += rowBytes, dst += rowBytes) {
    for (uint32_t column = 0; column < width; ++column) {
      const uint8_t* in = src + size_t{column} * 4;
      uint8_t* out = dst + size_t{mirror ? width - 1 - column : column} * 4;
      out[0] = in[r];
      out[1] = in[g];
      out[2] = in[b];
      out[3] = mirror ? in[a] : 255;
    }
  }
}

void releaseLentPixels(void* context) { static_cast<std::mutex*>(context)->unlock(); }

}  // namespace

struct TovaniTextureRenderer::Core {
  Core(flutter::TextureRegistrar* textureRegistrar, uint32_t w, uint32_t h)
      : registrar(textureRegistrar), width(w), height(h) {}

  bool registered() const { return registrar != nullptr && textureId >= 0; }
  const FlutterDesktopPixelBuffer* copyPixelBuffer();
  // Fills converted (or points at source) for the current frame; null when it cannot be shown.
  const uint8_t* convert();

  // Locked from a copy that lends pixels until their release, both on the raster thread.
  std::mutex mutex;
  flutter::TextureRegistrar* registrar;  // none once unregistered
  int64_t textureId = -1;
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> source;
  std::vector<uint8_t> converted;
  int32_t format = ZGFlutterVideoFrameFormat_RGBA32;
  std::unique_ptr<FlutterDesktopPixelBuffer> pixelBuffer;
  bool mirror = false;
};

const uint8_t* TovaniTextureRenderer::Core::convert() {
  const size_t pixels = size_t{width} * height;
  switch (format) {
    case ZGFlutterVideoFrameFormat_NV12:
      if (!lengthMatches(width, height, 3, 2, source.size())) return nullptr;
      converted.resize(pixels * 4);
      return nv12ToRgba(source.data(), converted.data(), width, height) ? converted.data() : nullptr;
    case ZGFlutterVideoFrameFormat_BGRA32:
    case ZGFlutterVideoFrameFormat_RGBA32:
    case ZGFlutterVideoFrameFormat_ARGB32:
    case ZGFlutterVideoFrameFormat_ABGR32:
      // A four-byte frame of another length than its size says is not shown: converting (or
      // lending) it would read past its end.
      if (!lengthMatches(width, height, 4, 1, source.size())) return nullptr;
      break;
    default:
      return nullptr;
  }
  if (format == ZGFlutterVideoFrameFormat_RGBA32) return source.data();  // lent as it is
  converted.resize(source.size());
  if (format == ZGFlutterVideoFrameFormat_BGRA32) {
    bgraToRgba(source.data(), converted.data(), width, height, mirror);
  } else if (format == ZGFlutterVideoFrameFormat_ARGB32) {
    argbToRgba(source.data(), converted.data(), width, height, mirror);
  } else {
    abgrToRgba(source.data(), converted.data(), width, height, mirror);
  }
  return converted.data();
}

void TovaniTextureRenderer::bgraToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       bool mirror) {
  reorderToRgba(src, dst, width, height, 2, 1, 0, 3, mirror);
}

void TovaniTextureRenderer::argbToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       bool mirror) {
  reorderToRgba(src, dst, width, height, 1, 2, 3, 0, mirror);
}

void TovaniTextureRenderer::abgrToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       bool mirror) {
  reorderToRgba(src, dst, width, height, 3, 2, 1, 0, mirror);
}

bool TovaniTextureRenderer::nv12ToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
  // Chroma is subsampled 2 x 2 with the plane's stride equal to the width, so only even sizes
  // describe a complete frame.
  if (width % 2 != 0 || height % 2 != 0 || width > INT_MAX / 4 || height > INT_MAX) return false;
  const int w = static_cast<int>(width);
  libyuv::NV12ToABGR(src, w, src + size_t{width} * height, w, dst, w * 4, w, static_cast<int>(height));
  return true;
}

void TovaniTextureRenderer::setMirror(bool mirror) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->mirror = mirror;
}

bool TovaniTextureRenderer::mirror() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->mirror;
}

const FlutterDesktopPixelBuffer* TovaniTextureRenderer::Core::copyPixelBuffer() {
  std::unique_lock<std::mutex> lock(mutex);
  if (!registered() || source.empty()) return nullptr;
  const uint8_t* pixels = nullptr;
  {
    const stage_timing::StageScope timing(stage_timing::Stage::PreviewCopy, false);
    pixels = convert();
  }
  if (pixels == nullptr) return nullptr;
  if (!pixelBuffer) pixelBuffer = std::make_unique<FlutterDesktopPixelBuffer>();
  pixelBuffer->buffer = pixels;
  pixelBuffer->width = width;
  pixelBuffer->height = height;
  pixelBuffer->release_callback = releaseLentPixels;
  pixelBuffer->release_context = &mutex;
  lock.release();  // stays locked until the engine releases the pixels
  return pixelBuffer.get();
}

TovaniTextureRenderer::TovaniTextureRenderer(flutter::TextureRegistrar* registrar,
                                             uint32_t width, uint32_t height)
    : core_(std::make_shared<Core>(registrar, width, height)),
      texture_(std::make_unique<flutter::TextureVariant>(flutter::PixelBufferTexture(
          [core = core_](size_t, size_t) { return core->copyPixelBuffer(); }))) {
  if (registrar != nullptr) textureId_ = registrar->RegisterTexture(texture_.get());
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->textureId = textureId_;
}

TovaniTextureRenderer::~TovaniTextureRenderer() {
  std::unique_ptr<flutter::TextureVariant> texture = std::move(texture_);
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->registered()) {
      std::shared_ptr<flutter::TextureVariant> handedOver = std::move(texture);
      core_->registrar->UnregisterTexture(core_->textureId,
                                          [handedOver]() mutable { handedOver.reset(); });
    }
    core_->textureId = -1;
    core_->registrar = nullptr;
  }
  // A texture object that was never registered goes here, outside the lock; the frame state
  // goes with the last of this renderer and its texture object.
}

bool TovaniTextureRenderer::setFrame(const uint8_t* bytes, uint32_t length,
                                     const ZGFlutterVideoFrameParam& param) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (!core_->registered() || (bytes == nullptr && length != 0)) return false;
  core_->source.assign(bytes, bytes + length);
  core_->width = static_cast<uint32_t>(param.width);
  core_->height = static_cast<uint32_t>(param.height);
  core_->format = param.format;
  core_->registrar->MarkTextureFrameAvailable(core_->textureId);
  return true;
}

uint32_t TovaniTextureRenderer::width() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->width;
}

uint32_t TovaniTextureRenderer::height() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->height;
}

flutter::TextureRegistrar* TovaniTextureRenderer::registrar() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->registered() ? core_->registrar : nullptr;
}
