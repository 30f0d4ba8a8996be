// Large buffers backed by transparent huge pages.
//
// A large query fills a few hundred megabytes of fresh memory. On a virtual machine every
// 4 KiB page fault is expensive, and the kernel's work on them made up a third of such a
// query's time; where the kernel grants huge pages on request, the same memory costs one fault
// per 2 MiB.
#pragma once

#include <cstddef>

namespace sdk {

// Asks the kernel to back the 2 MiB-aligned part of [data, data + size) with huge pages; to
// be called before the memory is first written. Does nothing for buffers below 4 MiB, and
// nothing else when the kernel declines.
void AdviseHugePages(void* data, size_t size);

}  // namespace sdk
