#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLEXO_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLEXO_HEAP_FROM_SANITIZER 1
#endif
#endif

#if defined(PLEXO_HEAP_FROM_SANITIZER)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// g++ ships no header for the allocator's interface; its runtimes have the call all the same.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#else
#include <malloc.h>
#endif

namespace plexo::test {

// Bytes the process's heap has handed out and not got back, all threads together, by the
// heap's own accounting (the sanitizer's allocator replaces malloc in sanitizer builds).
inline size_t heapInUse() {
#if defined(PLEXO_HEAP_FROM_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace plexo::test

#undef PLEXO_HEAP_FROM_SANITIZER
