// A tmpfs mounted on a folder for a test's lifetime, standing for a drive without a volume UUID; unmounted (lazily,
// so a test that fails half-way leaves no mount behind) when it goes. Mounting needs root: a test checks `mounted`
// and skips where it is not allowed.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quivane::app::test {

struct ScopedTmpfs {
    explicit ScopedTmpfs(std::filesystem::path folder) : point(std::move(folder)) {
        std::filesystem::create_directories(point);
        mounted = ::mount("quivane-test", point.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted) failure = std::strerror(errno);
    }
    ~ScopedTmpfs() {
        if (mounted) (void)::umount2(point.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    // Unmounts now; the folder stays, an empty folder of the disk below.
    bool unmount() {
        if (mounted && ::umount2(point.c_str(), MNT_DETACH) == 0) mounted = false;
        return !mounted;
    }

    std::filesystem::path point;
    bool mounted = false;
    std::string failure;
};

}  // namespace quivane::app::test
