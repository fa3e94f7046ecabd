// External textures as the plugins see them.
#pragma once

#include <flutter_texture_registrar.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <variant>

namespace flutter {

// A texture whose pixels the engine asks for, on its raster thread, through a copy callback.
class PixelBufferTexture {
 public:
  // width and height: the size the engine last got (0, 0 at first). The callback returns the
  // pixels lent until the buffer's release callback runs, or null when it has none.
  using CopyBufferCallback =
      std::function<const FlutterDesktopPixelBuffer*(size_t width, size_t height)>;

  explicit PixelBufferTexture(CopyBufferCallback copy_buffer_callback)
      : copy_buffer_callback_(std::move(copy_buffer_callback)) {}

  const FlutterDesktopPixelBuffer* CopyPixelBuffer(size_t width, size_t height) const {
    return copy_buffer_callback_(width, height);
  }

 private:
  CopyBufferCallback copy_buffer_callback_;
};

using TextureVariant = std::variant<PixelBufferTexture>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // Registers the texture, which must stay alive until its unregistration completes. Returns
  // its id, or -1 when the engine refuses it.
  virtual int64_t RegisterTexture(TextureVariant* texture) = 0;

  // Tells the engine that the texture has a new frame; false for an unknown id.
  virtual bool MarkTextureFrameAvailable(int64_t texture_id) = 0;

  // Removes the texture; callback runs once the engine no longer uses the texture object, so
  // the object may be freed there. It runs even for an unknown id.
  virtual void UnregisterTexture(int64_t texture_id, std::function<void()> callback) = 0;
};

}  // namespace flutter
