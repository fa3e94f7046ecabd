// Reference counting of shared Skia objects: SkRefCnt counts, sk_sp owns one reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class SkRefCnt {
 public:
  SkRefCnt() = default;
  SkRefCnt(const SkRefCnt&) = delete;
  SkRefCnt& operator=(const SkRefCnt&) = delete;
  virtual ~SkRefCnt() = default;

  void ref() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void unref() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  mutable std::atomic<int> count_{1};
};

// Owns one reference to a T (nothing when empty).
template <typename T>
class sk_sp {
 public:
  sk_sp() = default;
  sk_sp(std::nullptr_t) {}
  // Adopts the reference the caller holds.
  explicit sk_sp(T* object) : object_(object) {}
  sk_sp(const sk_sp& other) : object_(other.object_) {
    if (object_) object_->ref();
  }
  sk_sp(sk_sp&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U>
  sk_sp(sk_sp<U>&& other) noexcept : object_(other.release()) {}
  ~sk_sp() {
    if (object_) object_->unref();
  }
  sk_sp& operator=(sk_sp other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T* object = nullptr) { *this = sk_sp(object); }
  // Gives the reference up to the caller.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};
