// A named pipe planted where the engine expects a file, and a way to end work that waits on it all the same: an open
// for reading waits until someone opens the pipe for writing, so a test that shows the engine never waits must still
// end when it does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace quivane::test {

// Makes a named pipe at `path`; false when the system refuses.
inline bool make_pipe(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// The result of `running`. When it has not ended within `patience`, a test failure says it waits on `pipe`, and a
// writer opens and closes the pipe until it ends (each open it waits in then returns, and its reads see the end).
template <class T>
T end_despite_pipe(std::future<T>& running, const std::filesystem::path& pipe,
                   std::chrono::seconds patience = std::chrono::seconds(20)) {
    if (running.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "the work waits on the pipe " << pipe;
        while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    return running.get();
}

// For as long as it lives, a pipe that work on this thread must never wait on: should the watchdog still live after
// `patience`, a writer opens and closes the pipe until it ends (so the work waiting in an open, or in a read, goes
// on and the test ends), and its end is a test failure saying the work waited.
class PipeWatchdog {
public:
    explicit PipeWatchdog(std::filesystem::path pipe, std::chrono::seconds patience = std::chrono::seconds(20))
        : pipe_(std::move(pipe)), watching_(std::async(std::launch::async, [this, patience] {
              std::unique_lock lock(mutex_);
              if (ended_.wait_for(lock, patience, [this] { return done_; })) return false;
              while (!ended_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
                  const int writer = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (writer >= 0) ::close(writer);
              }
              return true;
          })) {}
    ~PipeWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        EXPECT_FALSE(watching_.get()) << "the work waited on the pipe " << pipe_;
    }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

private:
    std::filesystem::path pipe_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::future<bool> watching_;
};

}  // namespace quivane::test
