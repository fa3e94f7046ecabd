// Cairo keeps the contexts and patterns it destroys for the next ones it makes, handing them
// between threads through atomics of its own, which the thread sanitizer cannot see in the
// uninstrumented library. Frames drawn with worker threads make such objects on one thread and
// destroy them on another, and the last step of a destroy (the free of an object cairo does not
// keep) is a tail call that shows no cairo frame to suppress: it would be reported against the
// thread that first allocated the object. In the thread-sanitizer build each destroy is wrapped
// (-Wl,--wrap) so that the sanitizer ignores the memory accesses (the free) within it. It adds no
// ordering between threads: races in our own code around these objects are still reported.
#include <cairo.h>

extern "C" {

void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
void __real_cairo_destroy(cairo_t* cr);
void __real_cairo_pattern_destroy(cairo_pattern_t* pattern);

}  // extern "C"

namespace {

// Memory accesses the sanitizer ignores while the object lives.
class IgnoredAccesses {
 public:
  IgnoredAccesses() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  }
  ~IgnoredAccesses() {
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
  IgnoredAccesses(const IgnoredAccesses&) = delete;
  IgnoredAccesses& operator=(const IgnoredAccesses&) = delete;
};

}  // namespace

extern "C" {

void __wrap_cairo_destroy(cairo_t* cr) {
  const IgnoredAccesses ignored;
  __real_cairo_destroy(cr);
}

void __wrap_cairo_pattern_destroy(cairo_pattern_t* pattern) {
  const IgnoredAccesses ignored;
  __real_cairo_pattern_destroy(pattern);
}

}  // extern "C"
