// One Flutter pixel-buffer texture fed with CPU frames. A producer hands over a frame, which is
// kept as a copy; the raster thread then converts the latest frame to RGBA in the copy callback
// and borrows the result until its release callback runs.
#pragma once

#include <flutter/texture_registrar.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <memory>

class TovaniTextureRenderer {
 public:
  // Registers the texture on the registrar; the id is -1 when it refuses (or there is none).
  TovaniTextureRenderer(flutter::TextureRegistrar* registrar, uint32_t width, uint32_t height);
  // Unregisters the texture (once, when registered). Waits while the raster thread borrows the
  // pixels.
  virtual ~TovaniTextureRenderer();
  TovaniTextureRenderer(const TovaniTextureRenderer&) = delete;
  TovaniTextureRenderer& operator=(const TovaniTextureRenderer&) = delete;

  // Keeps a copy of the frame and marks the texture's frame available. False when the texture
  // is not registered (nothing is kept). Waits while the raster thread borrows the pixels.
  bool setFrame(const uint8_t* bytes, uint32_t length, const ZGFlutterVideoFrameParam& param);

  // When set, the four-byte conversions write each row right to left and keep the source alpha.
  // Off by default; the system never sets it.
  void setMirror(bool mirror);
  bool mirror() const;

  // The conversions of the copy callback on their own, over width x height pixels of packed rows
  // (the RGBA output is width x 4 bytes a row). With mirror, rows run right to left and the
  // source alpha is kept instead of 255.
  static void bgraToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, bool mirror = false);
  static void argbToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, bool mirror = false);
  static void abgrToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, bool mirror = false);
  // NV12 of an even size (the U, V plane right after the Y plane, both with rows of width bytes)
  // through libyuv; false, writing nothing, for an odd or too large size.
  static bool nv12ToRgba(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

  int64_t textureId() const { return textureId_; }
  // The creation size until the first frame, then the size of the last frame.
  uint32_t width() const;
  uint32_t height() const;
  // The registrar the texture is registered on; none when it is not (or no longer) registered.
  flutter::TextureRegistrar* registrar() const;

 private:
  // The frame state the copy callback works on. The texture object's callback shares it, so a
  // copy that the raster thread starts while the renderer goes away still finds valid memory.
  struct Core;

  const std::shared_ptr<Core> core_;
  int64_t textureId_ = -1;
  // Handed to the unregistration, which frees it once the engine no longer uses it.
  std::unique_ptr<flutter::TextureVariant> texture_;
};
