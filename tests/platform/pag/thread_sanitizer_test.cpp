// The thread-sanitizer build sees races in our own code around Cairo's objects: what it ignores of
// Cairo's own recycling of contexts and patterns between threads (the frees within a destroy,
// which it cannot follow in the uninstrumented library) orders nothing. (The threaded tests are
// what shows the recycling quiet: frames drawn with workers make contexts on one thread and
// destroy them on another.) The case runs in a child process of its own: a report there ends it
// with the sanitizer's exit status.
#include <cairo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The sanitizer's exit status for a process that had reports.
constexpr int kReported = 66;

// A pattern and a context made and destroyed, as drawing a group does.
void makeAndDestroy(cairo_surface_t* surface) {
  cairo_pattern_t* pattern = cairo_pattern_create_rgba(1, 0, 0, 0.5);
  cairo_pattern_destroy(pattern);
  cairo_t* cr = cairo_create(surface);
  cairo_destroy(cr);
}

TEST(PagThreadSanitizerTest, ARaceInOurCodeAroundCairosObjectsIsReported) {
  if (!kSanitized) GTEST_SKIP() << "races are seen in the thread sanitizer's build only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        // Two threads write a plain int, each beside making and destroying Cairo objects, one
        // after the other but with nothing that orders them for the sanitizer (a relaxed flag):
        // the second takes the objects the first gave back to Cairo.
        int shared = 0;
        std::atomic<bool> done{false};
        std::thread first([&] {
          shared = 1;
          makeAndDestroy(surface);
          done.store(true, std::memory_order_relaxed);
        });
        std::thread second([&] {
          while (!done.load(std::memory_order_relaxed)) std::this_thread::yield();
          makeAndDestroy(surface);
          shared = 2;
        });
        first.join();
        second.join();
        cairo_surface_destroy(surface);
        std::exit(shared == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(kReported), "data race");
}

}  // namespace
