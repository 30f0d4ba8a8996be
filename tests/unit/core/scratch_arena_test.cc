#include "sdk/core/scratch_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace sdk {
namespace {

constexpr size_t kKiB = 1024;

// Fills every request with its own byte, then checks no later request wrote over an earlier
// one and each is aligned as asked.
void UseAndCheck(ScratchArena& arena, const std::vector<std::pair<size_t, size_t>>& requests) {
  std::vector<unsigned char*> got;
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto [bytes, align] = requests[i];
    auto* p = static_cast<unsigned char*>(arena.allocate(bytes, align));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << i;
    std::memset(p, static_cast<int>(i + 1), bytes);
    got.push_back(p);
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    for (size_t b = 0; b < requests[i].first; ++b) {
      ASSERT_EQ(got[i][b], static_cast<unsigned char>(i + 1)) << i << " byte " << b;
    }
  }
}

TEST(ScratchArena, HandsOutDisjointAlignedMemoryAndKeepsItsBlocksInThePool) {
  // Requests of odd sizes and alignments, more than one block, and one larger than a block.
  const std::vector<std::pair<size_t, size_t>> requests = {
      {1, 1},          {24, 8},   {3, 1},          {100 * kKiB, 64}, {7, 16},
      {200 * kKiB, 8}, {5, 4096}, {600 * kKiB, 8}, {40, 8},
  };
  struct Case {
    const char* name;
    bool pool;
    size_t first_block;
  } cases[] = {
      {"pooled blocks", true, 256 * kKiB},
      {"small blocks from the heap, larger ones pooled", true, 32 * kKiB},
      {"no pool", false, 256 * kKiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferPool pool({.min_bytes = 64 * kKiB});
    BufferPool* p = c.pool ? &pool : nullptr;
    {
      ScratchArena arena(p, c.first_block);
      UseAndCheck(arena, requests);
      std::pmr::vector<int> v({1, 2, 3}, &arena);
      v.resize(100'000, 7);
      EXPECT_EQ(v[2], 3);
      EXPECT_EQ(v.back(), 7);
    }
    const size_t kept = pool.idle_count();
    if (c.pool) {
      EXPECT_GT(kept, 0u);
    } else {
      EXPECT_EQ(kept, 0u);
    }
    // A second call takes the same blocks back rather than mapping new ones, and returns them.
    {
      ScratchArena arena(p, c.first_block);
      UseAndCheck(arena, requests);
      if (kept > 0) {
        EXPECT_LT(pool.idle_count(), kept);
      }
    }
    EXPECT_EQ(pool.idle_count(), kept);
  }
}

}  // namespace
}  // namespace sdk
