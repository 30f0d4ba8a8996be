// Working memory of one call, carved from blocks that stay resident between calls.
//
// A call that builds large results needs a few megabytes of short-lived arrays besides them
// (per-row lookups, row lists, sort orders). From malloc these land in whichever arena the
// serving thread has, and glibc gives such memory back to the system when the call frees it,
// so the next call on another thread, or even the same one, pays a fault for every page again.
// Here the arrays are cut from blocks of a BufferPool: freeing is a no-op, the blocks go back
// to the pool together when the arena ends, and the next call takes them resident.
//
// Memory from here holds whatever its last user wrote (another call's data): a caller reads
// only what it wrote. Not synchronised: one arena serves one call on one thread.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "sdk/core/buffer_pool.h"

namespace sdk {

class ScratchArena : public std::pmr::memory_resource {
 public:
  // Blocks of `block_bytes` (a request larger than that gets a block of its own) from `pool`;
  // blocks the pool would not keep (below its min_bytes), or all of them without a pool, come
  // from operator new and are freed at the end. Size the block to hold a whole call's scratch.
  explicit ScratchArena(BufferPool* pool, size_t block_bytes = size_t{4} << 20);
  ~ScratchArena() override;
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  // Bytes handed out so far, padding included.
  size_t used() const { return used_; }

 private:
  struct Block {
    void* data;
    size_t size;
  };

  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  Block NewBlock(size_t bytes);
  bool Pooled(size_t bytes) const { return pool_ != nullptr && bytes >= pool_->min_bytes(); }

  BufferPool* const pool_;
  const size_t block_bytes_;
  std::vector<Block> blocks_;
  char* next_ = nullptr;  // free space of the last block
  size_t left_ = 0;
  size_t used_ = 0;
};

}  // namespace sdk
