#include "core/platform/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quivane::platform {

bool yield_processor_to_other_work() {
    // The thread's own id: with PRIO_PROCESS, Linux sets a single thread's nice value, never the whole process's.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return false;
    const int lowest = 19;
    return ::setpriority(PRIO_PROCESS, tid, std::min(now + kYieldingNiceSteps, lowest)) == 0;
}

}  // namespace quivane::platform
