// The bytes this process has allocated and not freed, under glibc's allocator or a sanitizer's.
#include "support/heap.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Declared here: g++ ships the sanitizers' runtimes but not clang's headers for them.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace wirelamp::testing {

std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;  // in use in every arena, and in blocks of their own mapping
#endif
}

}  // namespace wirelamp::testing
