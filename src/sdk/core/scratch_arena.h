// Working memory of one call, carved from blocks that stay resident between calls.
//
// A call that builds large results needs a few megabytes of short-lived arrays besides them
// (per-row lookups, row lists, sort orders). From malloc these land in whichever arena the
// serving thread has, and glibc gives such memory back to the system when the call frees it,
// so the next call on another thread, or even the same one, pays a fault for every page again.
// Here the arrays come from a monotonic arena whose blocks are taken from a BufferPool:
// freeing is a no-op, the blocks go back to the pool together when the arena ends, and the
// next call takes them resident.
//
// Memory from here holds whatever its last user wrote (another call's data): a caller reads
// only what it wrote. Not synchronised: one arena serves one call on one thread.
#pragma once

#include <cstddef>
#include <memory_resource>

#include "sdk/core/buffer_pool.h"

namespace sdk {

// The blocks of a ScratchArena: from the pool when it would keep them (at least its
// min_bytes), otherwise, or without a pool, from operator new.
class PoolBlocks : public std::pmr::memory_resource {
 public:
  explicit PoolBlocks(BufferPool* pool) : pool_(pool) {}

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  bool Pooled(size_t bytes) const { return pool_ != nullptr && bytes >= pool_->min_bytes(); }

  BufferPool* const pool_;
};

namespace internal {
// Holds the upstream so that it is built before the arena that uses it.
struct ScratchBlocks {
  explicit ScratchBlocks(BufferPool* pool) : blocks(pool) {}
  PoolBlocks blocks;
};
}  // namespace internal

class ScratchArena : private internal::ScratchBlocks, public std::pmr::monotonic_buffer_resource {
 public:
  // Size `first_block` to hold a whole call's scratch: later blocks are only needed when the
  // call asks for more.
  explicit ScratchArena(BufferPool* pool, size_t first_block = size_t{4} << 20)
      : internal::ScratchBlocks(pool), std::pmr::monotonic_buffer_resource(first_block, &blocks) {}
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;
};

}  // namespace sdk
