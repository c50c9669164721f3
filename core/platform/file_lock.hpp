// An advisory lock on a whole open file (flock(2)): the writer of a temporary file holds one for as long as it writes,
// so a clean-up can tell a file a live writer holds from one a killed process or a pulled drive left behind. The
// lock conflicts between any two open descriptions of one file, also within one process, and goes when the last
// descriptor of its description closes. No test double: tests take real locks.
#pragma once

namespace quivane::platform {

// Takes the lock (`operation` as flock(2) takes it: LOCK_EX, LOCK_SH, LOCK_UN, with LOCK_NB not to wait), trying
// again when a signal interrupts. 0, or the errno of the failure (EWOULDBLOCK: another holder has it).
int flock_retrying(int fd, int operation);

}  // namespace quivane::platform
