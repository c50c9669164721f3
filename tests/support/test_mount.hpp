// A drive for a test: a tmpfs, or a bind of a folder (so a drive that is pulled keeps what it held for its return),
// mounted at a folder for the test's lifetime and unmounted lazily when it goes. Where the machine allows no mount,
// `mounted()` is false and `why()` says why, for the test's skip.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quivane::test {

class TestMount {
public:
    // A tmpfs with these mount options.
    explicit TestMount(std::filesystem::path at, const char* tmpfs_options = "size=64m")
        : at_(std::move(at)), tmpfs_options_(tmpfs_options) {
        mount_again();
    }
    // A bind of `bound`.
    TestMount(std::filesystem::path at, std::filesystem::path bound) : at_(std::move(at)), bound_(std::move(bound)) {
        mount_again();
    }
    ~TestMount() { unmount(); }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Takes the drive away as a desktop does with a busy drive that is pulled: lazily. True once it is not mounted.
    bool unmount() {
        if (mounted_ && ::umount2(at_.c_str(), MNT_DETACH) == 0) mounted_ = false;
        return !mounted_;
    }
    // Brings the drive back: a bind with what it held, a tmpfs empty. True once it is mounted.
    bool mount_again() {
        if (mounted_) return true;
        std::filesystem::create_directories(at_);
        mounted_ = bound_.empty() ? ::mount("tmpfs", at_.c_str(), "tmpfs", 0, tmpfs_options_.c_str()) == 0
                                  : ::mount(bound_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_) why_ = std::strerror(errno);
        return mounted_;
    }

private:
    std::filesystem::path at_;
    std::filesystem::path bound_;
    std::string tmpfs_options_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace quivane::test
