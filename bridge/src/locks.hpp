// A mutual-exclusion lock that remembers being broken: when a thread leaves a guarded section by an exception
// (an internal fault), the lock is marked poisoned for the rest of its life, so later holders can refuse to trust
// the state it guards.
#pragma once

#include <exception>
#include <mutex>

namespace quivane::bridge {

class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : owner_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool poisoned() const { return owner_.poisoned_; }
        // For waiting on a condition variable; the guard must still own the lock when it is destroyed.
        std::unique_lock<std::mutex>& lock() { return lock_; }

    private:
        PoisonMutex& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // read and written only with mutex_ held
};

}  // namespace quivane::bridge
