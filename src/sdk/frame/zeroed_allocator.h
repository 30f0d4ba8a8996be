// Field buffers that come zeroed from the allocator.
//
// A field is created with all of its slots zero, and most large fields are then written slot
// by slot anyway. Value-initialising a std::vector writes those zeros over memory the kernel
// has just zeroed when it handed the pages out (large buffers are mapped on their own), a
// second pass over tens of megabytes per query. calloc knows when memory is fresh and writes
// nothing then; this allocator takes memory from calloc and leaves default construction of
// plain values to it.
//
// For buffers sized once from empty: growing one again after shrinking it leaves the slots
// that come back with their old values.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace sdk {

template <typename T>
class ZeroedAllocator {
 public:
  using value_type = T;

  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  // Default construction: the bytes are calloc's zeros already.
  template <typename U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>,
                  "plain values only: their zero bytes are their zero value");
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

template <typename T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

}  // namespace sdk
