// Giving back to the system what the allocator kept of freed memory. After a big piece of work (a report of tens of
// thousands of files) the allocator keeps the freed pages for reuse, and the application would stay hundreds of
// megabytes larger while it sits idle.
//
// Linux: glibc's malloc_trim, over every arena (the worker threads' included).
#pragma once

namespace quivane::app::platform {

void returnFreedMemory();

}  // namespace quivane::app::platform
