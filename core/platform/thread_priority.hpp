// The calling thread's share of the processor beside the process's other threads.
//
// Linux: a thread's nice value is its own (setpriority on its thread id), and the threads and child processes it starts
// take it over from birth. Raising it is always allowed; taking it back needs a privilege, so a thread that yields
// keeps yielding for the rest of its life: only a thread started for that work should be asked to.
#pragma once

namespace quivane::platform {

// How many steps of nice value work that nothing waits on yields to the work beside it.
inline constexpr int kYieldingNiceSteps = 10;

// Raises the calling thread's nice value by kYieldingNiceSteps (to the lowest priority at most): beside the process's
// other threads, and the programs they start, it and everything it starts from now on run only on the processor time
// they leave. It still runs at full speed when they are idle. Returns whether the nice value could be set; a thread
// whose could not runs as before.
bool yield_processor_to_other_work();

}  // namespace quivane::platform
