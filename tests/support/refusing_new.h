// Replaces the program's operator new and delete, for a test program that makes allocations
// fail: include it in one source file of the program only, which defines refuseAllocation.
// Every allocation first asks it, and throws std::bad_alloc (or gives null, for the nothrow
// forms) when it says so. All forms are replaced, so that what one allocates another frees.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// Whether the allocation of size bytes now asked for is refused.
bool refuseAllocation(std::size_t size);

// GCC takes the free of the replaced deletes for a mismatch once it inlines them: both sides
// are malloc and free here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (refuseAllocation(size)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
