// Shared pieces of the converter and cache tests: texture upload by pixel format, read-back, and
// the CPU reference of the BT.601 limited-range formulas.
#pragma once

#include "plugins/effect/bef/texture_converter_cache.h"
#include "tests/support/gl_test_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace convtest {

inline GLuint upload(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, BEF::PixelFormat format) {
  const GLuint texture = TextureConverterCache::createTexture();
  TextureConverterCache::uploadPixels(bytes.data(), width, height, texture, format);
  return texture;
}

inline uint8_t toByte(double value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// BT.601 limited range YUV (bytes) to RGB bytes.
inline std::array<uint8_t, 3> yuvToRGB(uint8_t yByte, uint8_t uByte, uint8_t vByte) {
  const double y = yByte / 255.0, u = uByte / 255.0, v = vByte / 255.0;
  return {toByte(1.164384 * y + 1.596027 * v - 0.874202),
          toByte(1.164384 * y - 0.391762 * u - 0.812968 * v + 0.531668),
          toByte(1.164384 * y + 2.017232 * u - 1.085631)};
}

// RGB in 0..1 to BT.601 limited-range Y, U, V in 0..1.
inline std::array<double, 3> rgbToYUV(double r, double g, double b) {
  return {0.257 * r + 0.504 * g + 0.098 * b + 0.0625, -0.148 * r - 0.291 * g + 0.439 * b + 0.5,
          0.439 * r - 0.368 * g - 0.071 * b + 0.5};
}

// Binds a framebuffer of the test's own around a conversion and checks that the binding survives.
class BindingGuard {
 public:
  BindingGuard() {
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  }
  ~BindingGuard() {
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), framebuffer_) << "framebuffer binding not restored";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
  }

 private:
  GLuint framebuffer_ = 0;
};

// Compares bytes within a tolerance, naming the first differing byte.
inline void expectNear(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_NEAR(actual[i], expected[i], tolerance) << "byte " << i;
  }
}

}  // namespace convtest
