// What the application benchmarks measure of the main thread: the CPU time it used, and a wait on the event loop
// that sleeps between looks, so that time is the application's own and not the wait's.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <functional>

namespace quivane::bench {

// CPU seconds the calling thread has used so far.
inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds (looked at every 20 ms) or `limit` passed; true when it holds.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start(20);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

}  // namespace quivane::bench
