// Field buffers that come zeroed from the allocator.
//
// A field is created with all of its slots zero, and most large fields are then written slot
// by slot anyway. Value-initialising a std::vector writes those zeros over memory the kernel
// has just zeroed when it handed the pages out (large buffers are mapped on their own), a
// second pass over tens of megabytes per query. calloc knows when memory is fresh and writes
// nothing then; this allocator takes memory from calloc and leaves default construction of
// plain values to it.
//
// Given a BufferPool, large buffers come from it and go back to it, so that a series of
// queries reuses resident memory; a reused buffer is zeroed here, since it holds its last
// user's bytes (those of another query, perhaps another user's), unless the allocator is
// told that its owner writes every byte it keeps before anyone reads it.
//
// For buffers sized once from empty: growing one again after shrinking it leaves the slots
// that come back with their old values.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/core/buffer_pool.h"

namespace sdk {

template <typename T>
class ZeroedAllocator {
 public:
  using value_type = T;
  // The pool travels with the buffer it gave.
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  ZeroedAllocator() = default;
  explicit ZeroedAllocator(BufferPool* pool, bool zero_reused = true) noexcept
      : pool_(pool), zero_reused_(zero_reused) {}
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>& other) noexcept  // NOLINT(google-explicit-constructor)
      : pool_(other.pool()), zero_reused_(other.zero_reused()) {}

  BufferPool* pool() const { return pool_; }
  bool zero_reused() const { return zero_reused_; }

  T* allocate(size_t n) {
    if (Pooled(n)) {
      bool fresh = false;
      void* p = pool_->Take(n * sizeof(T), &fresh);
      if (!fresh && zero_reused_) std::memset(p, 0, n * sizeof(T));
      return static_cast<T*>(p);
    }
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (Pooled(n)) {
      pool_->Give(p);
    } else {
      std::free(p);
    }
  }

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

  friend bool operator==(const ZeroedAllocator& a, const ZeroedAllocator& b) {
    return a.pool_ == b.pool_;
  }

 private:
  bool Pooled(size_t n) const { return pool_ != nullptr && n * sizeof(T) >= pool_->min_bytes(); }

  BufferPool* pool_ = nullptr;
  bool zero_reused_ = true;
};

template <typename T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

}  // namespace sdk
