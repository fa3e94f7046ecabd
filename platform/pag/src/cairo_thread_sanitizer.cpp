// Cairo keeps the contexts and patterns it destroys for the next ones it makes, handing them
// between threads through atomics of its own, which the thread sanitizer cannot see in the
// uninstrumented library. Frames drawn with worker threads make such objects on one thread and
// destroy them on another, and the last step of a destroy (the free of an object cairo does not
// keep) is a tail call that shows no cairo frame to suppress. In the thread-sanitizer build each
// destroy is wrapped (-Wl,--wrap) so that the sanitizer sees it acquire and release the object,
// as cairo's recycling does.
#include <cairo.h>

extern "C" {

void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __real_cairo_destroy(cairo_t* cr);
void __real_cairo_pattern_destroy(cairo_pattern_t* pattern);

void __wrap_cairo_destroy(cairo_t* cr) {
  __tsan_acquire(cr);
  __real_cairo_destroy(cr);
  __tsan_release(cr);
}

void __wrap_cairo_pattern_destroy(cairo_pattern_t* pattern) {
  __tsan_acquire(pattern);
  __real_cairo_pattern_destroy(pattern);
  __tsan_release(pattern);
}

}  // extern "C"
