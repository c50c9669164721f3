// A named pipe planted where the engine expects a file, and a way to end work that waits on it all the same: an open
// for reading waits until someone opens the pipe for writing, so a test that shows the engine never waits must still
// end when it does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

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

}  // namespace quivane::test
