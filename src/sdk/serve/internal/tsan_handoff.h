// Hand-offs through gRPC's completion queue, told to ThreadSanitizer. A call object is given
// to gRPC on one thread and comes back from the queue on another; the queue's own
// synchronisation lives in the system's libgrpc, which is not built with ThreadSanitizer, so
// without these marks every call object would look raced between the two threads. Empty
// outside the ThreadSanitizer build (SDK_TSAN_HANDOFF, set by CMake with TSAN=ON).
#pragma once

#ifdef SDK_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace sdk::serve {

// Before an operation with `tag` is started on the queue: what this thread wrote so far is
// visible to whoever takes the tag back.
inline void HandOffTag([[maybe_unused]] const void* tag) {
#ifdef SDK_TSAN_HANDOFF
  __tsan_release(const_cast<void*>(tag));
#endif
}

// After the queue returned `tag`.
inline void TakeBackTag([[maybe_unused]] const void* tag) {
#ifdef SDK_TSAN_HANDOFF
  __tsan_acquire(const_cast<void*>(tag));
#endif
}

// The same for what a slice given to gRPC owns: gRPC calls the slice's release function on
// whichever thread drops the last reference, ordered by its own reference count. Mark the
// object before the slice is handed over, and take it back first thing in the release.
inline void HandOffSliceOwner(const void* owner) { HandOffTag(owner); }
inline void TakeBackSliceOwner(const void* owner) { TakeBackTag(owner); }

}  // namespace sdk::serve
