// A second GL worker binding the process-wide table again must not disturb a worker that is
// rendering through it.
#include "tests/support/gl_test_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(AngleRebindTest, BindingAgainWhileAnotherWorkerRendersChangesNothingForIt) {
  gltest::loadEntryPoints();
  std::atomic<bool> rendering{true};
  // Reloads the process-wide table in a tight loop until the render loop ends, so each frame's GL
  // calls can meet a rebind.
  std::thread rebinder([&] {
    while (rendering.load()) gltest::loadEntryPoints();
  });

  ASSERT_TRUE(gltest::GLTestContext::ofThisThread().makeCurrent());
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  // An 8×8 zeroed texture is attached as the colour target, so each read comes from what the clear
  // just wrote.
  const GLuint texture = gltest::makeRGBATexture(8, 8, std::vector<uint8_t>(8 * 8 * 4, 0));
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glViewport(0, 0, 8, 8);
  // Frame 37 clears red to 37/255, which reads back as 37. The frames count 0 to 199, so each one
  // stays within `uint8_t`.
  for (int frame = 0; frame < 200; ++frame) {
    const uint8_t value = static_cast<uint8_t>(frame);
    glClearColor(value / 255.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {};
    glReadPixels(7, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    ASSERT_EQ(pixel[0], value) << "frame " << frame;
    ASSERT_EQ(pixel[2], 255);
  }
  // The rebinder is stopped and joined before the GL objects are deleted.
  rendering.store(false);
  rebinder.join();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

}  // namespace
