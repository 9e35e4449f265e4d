#include "norvale/platform/free_memory.hpp"

#include <malloc.h>

namespace norvale::platform {

void returnFreedMemory() { (void)::malloc_trim(0); }

void returnLargeBlocksWhenFreed() {
    // Setting either value by hand turns off the allocator's own raising of both.
    constexpr int largeBlockBytes = 128 * 1024;
    (void)::mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
    (void)::mallopt(M_TRIM_THRESHOLD, largeBlockBytes);
}

}  // namespace norvale::platform
