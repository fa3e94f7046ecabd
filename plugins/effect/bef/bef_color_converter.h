// GPU pixel-format converters: each draws a full-target quad with a conversion shader, from one
// texture into another. Made by createColorConverter, used on one GL worker with its context
// current.
#pragma once

#include "plugins/effect/bef/pixel_format.h"

#include <angle/gles_loader.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace BEF {

// The GL objects of a converter and the size of its last conversion.
struct ConverterGLRecord {
  int32_t width = 0;
  int32_t height = 0;
  GLuint framebuffer = 0;
  GLuint program = 0;
  // Kept from the first conversion on: the quad's vertex array and buffers, and the locations
  // the conversion looks up (-1: missing).
  GLuint vertexArray = 0;
  GLuint buffers[2] = {0, 0};
  GLint position = -1;
  GLint uv = -1;
  GLint inputTexture = -1;
  GLint flipX = -1;
  GLint flipY = -1;
};

// The copy converter and base of the family. Kind 4 (RGBA to I420) draws the taller viewport of
// an I420 target.
class BEFColorConverter {
 public:
  explicit BEFColorConverter(int32_t kind = 0);
  BEFColorConverter(const BEFColorConverter&) = delete;
  BEFColorConverter& operator=(const BEFColorConverter&) = delete;
  virtual ~BEFColorConverter();

  // Draws source into target (width x height; a single-channel width x 3/2 height for an I420
  // target) and restores the framebuffer binding. -1 for an empty size, else the GL error code.
  virtual int32_t convert(GLuint source, GLuint target, int32_t width, int32_t height);
  virtual const char* getVertexShader() const;
  virtual const char* getFragmentShader() const;
  // Sets the class's uniforms on the program; 0 on success.
  virtual int32_t setUniforms();
  // True when the shader samples the source only at texel centres, where linear filtering gives
  // the texel itself: the draw then samples the nearest texel, which costs a quarter of the
  // texel reads, and the source's own filters are restored after it.
  virtual bool samplesTexelCentres() const { return false; }

  // Makes the framebuffer and the program; -1 when a shader does not compile or the program does
  // not link.
  int32_t init();
  // Deletes the framebuffer and the program.
  void releaseGL();

  static GLuint createTexture(GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT);
  // Specifies level 0 of texture for a frame of the format (null pixels: storage only), with
  // rows read tightly packed. An I420 frame reads exactly its W x H + 2 (W / 2) (H / 2) bytes,
  // also where an odd size leaves the texture's last row partly unfilled.
  static int32_t uploadPixels(GLuint texture, const void* pixels, int32_t width, int32_t height, PixelFormat format);

  int32_t kind() const { return kind_; }
  // An absent name reads 0.
  int32_t parameter(const std::string& name) { return parameters_[name]; }

 protected:
  const ConverterGLRecord& glRecord() const { return *gl_; }

  std::unordered_map<std::string, int32_t> parameters_;

 private:
  std::unique_ptr<ConverterGLRecord> gl_;
  int32_t kind_;
};

class BGRA_RGBAConverter : public BEFColorConverter {
 public:
  const char* getFragmentShader() const override;
};

class RGBA_BGRAConverter : public BEFColorConverter {
 public:
  const char* getFragmentShader() const override;
};

// Base of the YUV converters: range, matrix and output-size uniforms.
class YUV_RGBAConverter : public BEFColorConverter {
 public:
  explicit YUV_RGBAConverter(int32_t kind);
  int32_t setUniforms() override;
};

class YUY2_RGBAConverter : public YUV_RGBAConverter {
 public:
  YUY2_RGBAConverter() : YUV_RGBAConverter(2) {}
  const char* getFragmentShader() const override;
};

class I420_RGBAConverter : public YUV_RGBAConverter {
 public:
  I420_RGBAConverter() : YUV_RGBAConverter(3) {}
  ~I420_RGBAConverter() override;
  // The converter the factory makes: sizes whose chroma planes fill whole texture rows (an even
  // width, a height that is a multiple of 4) go through a second program with cheaper texel
  // addressing and the same bytes; other sizes through this one.
  static std::unique_ptr<I420_RGBAConverter> withWholeRowsPath();

  int32_t convert(GLuint source, GLuint target, int32_t width, int32_t height) override;
  const char* getFragmentShader() const override;
  bool samplesTexelCentres() const override { return true; }

 private:
  // Made by withWholeRowsPath, initialised on its first use; its GL objects go with it.
  std::unique_ptr<I420_RGBAConverter> wholeRows_;
  bool wholeRowsReady_ = false;
  bool wholeRowsUsable_ = false;
};

class RGBA_I420Converter : public YUV_RGBAConverter {
 public:
  RGBA_I420Converter() : YUV_RGBAConverter(4) {}
  const char* getFragmentShader() const override;
  int32_t setUniforms() override;
};

// The converter for a pair of formats, or null for a pair without one.
std::unique_ptr<BEFColorConverter> createColorConverter(int32_t sourceFormat, int32_t targetFormat);

}  // namespace BEF
