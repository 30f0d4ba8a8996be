#include "sdk/core/scratch_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace sdk {
namespace {

// Blocks start page-aligned; no request here asks for more.
constexpr size_t kBlockAlign = 4096;

}  // namespace

ScratchArena::ScratchArena(BufferPool* pool, size_t block_bytes)
    : pool_(pool), block_bytes_(block_bytes) {}

ScratchArena::~ScratchArena() {
  for (const Block& b : blocks_) {
    if (Pooled(b.size)) {
      pool_->Give(b.data);
    } else {
      ::operator delete (b.data, std::align_val_t{kBlockAlign});
    }
  }
}

ScratchArena::Block ScratchArena::NewBlock(size_t bytes) {
  if (Pooled(bytes)) {
    bool fresh = false;
    return {pool_->Take(bytes, &fresh), bytes};
  }
  return {::operator new (bytes, std::align_val_t{kBlockAlign}), bytes};
}

void* ScratchArena::do_allocate(size_t bytes, size_t alignment) {
  if (alignment > kBlockAlign) throw std::bad_alloc();
  if (bytes > block_bytes_) {
    // A block of its own; the current one keeps serving smaller requests.
    blocks_.push_back(NewBlock(bytes));
    used_ += bytes;
    return blocks_.back().data;
  }
  size_t pad = (alignment - reinterpret_cast<uintptr_t>(next_) % alignment) % alignment;
  if (next_ == nullptr || pad > left_ || bytes > left_ - pad) {
    blocks_.push_back(NewBlock(block_bytes_));
    next_ = static_cast<char*>(blocks_.back().data);
    left_ = block_bytes_;
    pad = 0;
  }
  void* p = next_ + pad;
  next_ += pad + bytes;
  left_ -= pad + bytes;
  used_ += pad + bytes;
  return p;
}

}  // namespace sdk
