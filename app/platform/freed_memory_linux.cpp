#include "app/platform/freed_memory.hpp"

#include <malloc.h>

namespace quivane::app::platform {

void returnFreedMemory() { malloc_trim(0); }

}  // namespace quivane::app::platform
