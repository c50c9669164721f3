// Work and values handed from one thread to another through Qt: a task given to a thread pool, a queued call back to
// the main thread. Qt passes them through its own locks and atomics, which are built without the thread sanitizer
// and so are invisible to it; without a mark, every value read on the receiving side looks like a race with the
// thread that wrote it. These marks tell the sanitizer what Qt does: everything the sending thread wrote before the
// hand-off is seen by the receiving thread after it. Without the sanitizer they compile to nothing.
//
// The marks only describe a hand-off that is real; they make no access safe. A value still reached from two threads
// at once after a hand-off is reported, as it should be.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUIVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUIVANE_THREAD_SANITIZER 1
#endif
#endif

#if defined(QUIVANE_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace quivane::app {

// This thread hands `value` over: what it wrote so far is seen by a thread that later calls handoffReceived on the
// same address.
inline void handoffReleased(const void* value) noexcept {
#if defined(QUIVANE_THREAD_SANITIZER)
    __tsan_release(const_cast<void*>(value));
#else
    (void)value;
#endif
}

// This thread takes over `value`, handed over with handoffReleased on the same address.
inline void handoffReceived(const void* value) noexcept {
#if defined(QUIVANE_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void*>(value));
#else
    (void)value;
#endif
}

// A callable handed to another thread with what it holds, for Qt to move into its queue and run there (through
// handOverToPool and handOverToThread below). Qt moves the callable into the entry it queues (on the sending thread,
// after the last write of what it carries), so each construction marks the release at the callable's new address. The
// receiving thread marks the acquire there before it calls it, and the release after; the thread that destroys it
// marks the acquire first (a queued call whose receiver is gone is destroyed without running, and one that ran may be
// destroyed by the sending thread).
template <class Callable>
class ThreadHandoff {
public:
    explicit ThreadHandoff(Callable callable) : callable_(std::move(callable)) { handoffReleased(this); }
    ThreadHandoff(ThreadHandoff&& other) noexcept(std::is_nothrow_move_constructible_v<Callable>)
        : callable_((handoffReceived(&other), std::move(other.callable_))) {
        handoffReleased(this);
    }
    // std::function (which Qt 6.4's thread pool takes) asks for a copyable callable.
    ThreadHandoff(const ThreadHandoff& other) : callable_((handoffReceived(&other), other.callable_)) {
        handoffReleased(this);
    }
    ThreadHandoff& operator=(const ThreadHandoff&) = delete;
    ThreadHandoff& operator=(ThreadHandoff&&) = delete;
    ~ThreadHandoff() { handoffReceived(this); }

    decltype(auto) operator()() {
        handoffReceived(this);
        // Qt may let the callable go on the sending thread once it ran here (a queued call's entry is released by
        // whichever side drops it last): what the call did is handed back for that.
        const struct HandBack {
            ThreadHandoff* self;
            ~HandBack() { handoffReleased(self); }
        } handBack{this};
        return callable_();
    }

private:
    Callable callable_;
};

// Where the end of every pool's work is handed over (its address only is used).
inline char poolWorkEndedMark = 0;

// QThreadPool::start for work handed to one of the pool's threads (by default the global pool's). When it ends, what
// it did is handed to whoever waits for the pool (see handoffPoolWorkWaitedFor).
template <class Work>
void handOverToPool(QThreadPool& pool, Work work) {
    pool.start(ThreadHandoff([work = std::move(work)]() mutable {
        work();
        handoffReleased(&poolWorkEndedMark);
    }));
}
template <class Work>
void handOverToPool(Work work) {
    handOverToPool(*QThreadPool::globalInstance(), std::move(work));
}

// This thread has waited for the pools' work (QThreadPool::waitForDone; the application object waits for the global
// pool's as it goes, and the function-local statics that work read are destroyed only after main returns): it takes
// over what that work did.
inline void handoffPoolWorkWaitedFor() noexcept { handoffReceived(&poolWorkEndedMark); }

// QMetaObject::invokeMethod for a call handed to `receiver`'s thread.
template <class Call>
bool handOverToThread(QObject* receiver, Call call, Qt::ConnectionType type) {
    return QMetaObject::invokeMethod(receiver, ThreadHandoff<Call>(std::move(call)), type);
}

// Runs `work` on `pool`, then `done` with its result on the main thread, unless `owner` (an object of the main thread)
// is gone by then. What the work held (a bridge client, say) is let go on the pool's thread before the result is handed
// over. The pool is the global one, or one whose work is waited for before the application object goes.
template <class Work, class Done>
void runOffMainThread(QThreadPool& pool, QObject* owner, Work work, Done done) {
    QPointer<QObject> self(owner);
    handOverToPool(pool, [self, work = std::optional<Work>(std::move(work)), done = std::move(done)]() mutable {
        auto result = (*work)();
        work.reset();
        // The application object lives on the main thread and outlives the pool's work; the owner is looked at only
        // there.
        handOverToThread(
            QCoreApplication::instance(),
            [self, done = std::move(done), result = std::move(result)]() mutable {
                if (self) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// The same on the global pool.
template <class Work, class Done>
void runOffMainThread(QObject* owner, Work work, Done done) {
    runOffMainThread(*QThreadPool::globalInstance(), owner, std::move(work), std::move(done));
}

// A value handed over as the first result of a QPromise: the pool's work stores it (addResult), then marks it
// handed over with this before it finishes the promise. Qt keeps the promise's results behind its own lock, so the
// reader takes the value with handedOverResult.
template <class T>
void handOverFirstResult(const QPromise<T>& promise) {
    handoffReleased(&*promise.future().constBegin());
}

// The first result of `future`, handed over with handOverFirstResult; the future has finished with a result.
template <class T>
T handedOverResult(const QFuture<T>& future) {
    const T& stored = *future.constBegin();
    handoffReceived(&stored);
    return stored;
}

}  // namespace quivane::app
