// The thread-sanitizer build sees races in our own code around Cairo's objects, while Cairo's
// own recycling of contexts and patterns between threads, which the sanitizer cannot follow in
// the uninstrumented library, stays quiet. Each case runs in a child process of its own: a
// report there ends it with the sanitizer's exit status.
#include <cairo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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

TEST(PagThreadSanitizerTest, ContextsAndPatternsRecycledBetweenThreadsAreQuiet) {
  if (!kSanitized) GTEST_SKIP() << "races are seen in the thread sanitizer's build only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        constexpr int kObjects = 64;
        // One thread makes and destroys many (Cairo keeps a few for the next ones made, and
        // frees the rest); a second, unordered with it, makes as many, taking those kept, and
        // hands them to a third under a mutex, which destroys them (more than Cairo keeps, so it
        // frees some the first made), as a frame's thread and its workers do.
        std::atomic<bool> made{false};
        std::thread first([&] {
          std::vector<cairo_t*> contexts;
          std::vector<cairo_pattern_t*> patterns;
          for (int i = 0; i < kObjects; ++i) {
            contexts.push_back(cairo_create(surface));
            patterns.push_back(cairo_pattern_create_rgba(0, 0, 1, 1));
          }
          for (cairo_t* cr : contexts) cairo_destroy(cr);
          for (cairo_pattern_t* pattern : patterns) cairo_pattern_destroy(pattern);
          made.store(true, std::memory_order_relaxed);
        });
        std::mutex handed;
        std::vector<cairo_t*> contexts;
        std::vector<cairo_pattern_t*> patterns;
        std::thread second([&] {
          while (!made.load(std::memory_order_relaxed)) std::this_thread::yield();
          const std::lock_guard lock(handed);
          for (int i = 0; i < kObjects; ++i) {
            contexts.push_back(cairo_create(surface));
            patterns.push_back(cairo_pattern_create_rgba(0, 1, 0, 1));
          }
        });
        second.join();
        std::thread third([&] {
          // The last made first: those the second took from Cairo's keeping are freed.
          const std::lock_guard lock(handed);
          for (auto cr = contexts.rbegin(); cr != contexts.rend(); ++cr) cairo_destroy(*cr);
          for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern) cairo_pattern_destroy(*pattern);
        });
        third.join();
        first.join();
        cairo_surface_destroy(surface);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
