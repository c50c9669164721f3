// Waiting for work the code under test handed to the global thread pool, without a guessed time.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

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

}  // namespace quivane::app::test
