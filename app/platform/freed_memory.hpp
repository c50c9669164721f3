// Giving back to the system what the allocator kept of freed memory. After a big piece of work (a report of tens of
// thousands of files) the allocator keeps the freed pages for reuse, and the application would stay hundreds of
// megabytes larger while it sits idle.
//
// Linux: glibc's malloc_trim, over every arena (the worker threads' included), and mallopt.
#pragma once

namespace quivane::app::platform {

void returnFreedMemory();

// From the first call on, blocks of up to 32 MiB come from the allocator's own heaps rather than being mapped each
// time, and up to 64 MiB freed at a heap's top stays there for reuse. The PDF writer takes two 10 MB buffers for every
// page it finishes and lets them go at once; with the allocator's sliding defaults each page mapped or grew the heap,
// touched fresh pages and handed them back, a third of the time a report of many pages took to draw. What is kept is
// given back by returnFreedMemory once the export is over.
void keepLargeFreedBlocksForReuse();

}  // namespace quivane::app::platform
