/*
 * Wraps glibc allocator controls; the heap tuning is applied at most once per process.
 */
#include "app/platform/freed_memory.hpp"

#include <malloc.h>

namespace quivane::app::platform {

void returnFreedMemory() { malloc_trim(0); }

void keepLargeFreedBlocksForReuse() {
    // A static local is initialised once, even with concurrent callers, so mallopt runs once.
    static const bool kept = [] {
        constexpr int kLargestBlockFromTheHeap = 32 * 1024 * 1024;
        constexpr int kKeptAtTheTop = 64 * 1024 * 1024;
        mallopt(M_MMAP_THRESHOLD, kLargestBlockFromTheHeap);
        mallopt(M_TRIM_THRESHOLD, kKeptAtTheTop);
        return true;
    }();
    (void)kept;
}

}  // namespace quivane::app::platform
