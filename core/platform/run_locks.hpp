// Locks that tell a live run from one whose process is gone.
//
// A run holds the lock of its own file for as long as it runs; the lock goes with the holder when the holder lets
// it go or its process ends in any way (killed, crashed, the machine restarted). Another holder, in this process or
// another, cannot take it meanwhile. Linux: flock(2) on the file, which conflicts between any two open descriptions
// of one file, also within one process; the file is removed when its hold ends. No test double: tests take real
// locks, in child processes where they need a holder that dies.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "core/platform/facility.hpp"

namespace quivane::platform {

// One held lock; destroying it removes the lock's file and lets the lock go.
class RunLockHold {
public:
    virtual ~RunLockHold() = default;
};

class RunLocks {
public:
    virtual ~RunLocks() = default;
    // Takes the lock of `path` without waiting, creating the file when missing: the hold, or nullptr while another
    // holder has it (or has just let it go: ask again); the errno when the file cannot be made or opened (ELOOP for
    // a link at the name, EINVAL for anything but a regular file there: opening never waits on a pipe).
    virtual std::expected<std::unique_ptr<RunLockHold>, int> try_hold(const std::filesystem::path& path) = 0;
};

template <>
RunLocks& default_instance<RunLocks>();

}  // namespace quivane::platform
