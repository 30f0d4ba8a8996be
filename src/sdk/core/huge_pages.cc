#include "sdk/core/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace sdk {

void AdviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (data == nullptr || size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last <= first) return;
  // Only advice: without huge pages the buffer works the same.
  madvise(static_cast<char*>(data) + (first - begin), last - first, MADV_HUGEPAGE);
}

}  // namespace sdk
