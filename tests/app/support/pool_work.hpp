// Waiting for work the code under test handed to the global thread pool, without a guessed time.
#pragma once

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>

#include "app/base/thread_handoff.hpp"

namespace quivane::app::test {

// Runs the event loop, thirty seconds at most, until the global pool has no work left and every call that work handed
// back to the main thread (a queued call, posted before the work ended) has run: a result that was to reach a caller
// has reached it, or never will. False when the pool stayed busy.
inline bool awaitPoolWorkHandedBack() {
    QThreadPool* pool = QThreadPool::globalInstance();
    return QTest::qWaitFor(
        [pool] {
            if (pool->activeThreadCount() != 0) return false;
            // What the last piece of work posted runs now; it may start more work.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            return pool->activeThreadCount() == 0;
        },
        30000);
}

// Holds every thread of the global pool: work handed to the pool after `hold` is queued behind the holding work and
// runs, in the order it came, only once the hold is released (at the latest when the object goes). `hold` may be
// called on a pool thread; that thread is the last to be held, once its own work ends.
class GlobalPoolHold {
public:
    GlobalPoolHold() = default;
    GlobalPoolHold(const GlobalPoolHold&) = delete;
    GlobalPoolHold& operator=(const GlobalPoolHold&) = delete;
    ~GlobalPoolHold() { release(); }

    void hold() {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        holds_ += threads;
        for (int i = 0; i < threads; ++i) {
            handOverToPool(*pool, [this] {
                holding_.release();
                released_.acquire();
            });
        }
    }
    // Whether every holding piece of work has a thread, within ten seconds.
    bool everyThreadHeld() {
        const int holds = holds_.load();
        if (!holding_.tryAcquire(holds, 10000)) return false;
        holding_.release(holds);
        return true;
    }
    void release() { released_.release(holds_.exchange(0)); }

private:
    std::atomic<int> holds_ = 0;
    QSemaphore holding_;
    QSemaphore released_;
};

}  // namespace quivane::app::test
