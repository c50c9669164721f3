// The card session model's hand-off of blocking bridge calls: the work runs on the global thread pool, its result
// comes back to the main thread with a queued call, and is dropped when the model is gone by then. Included by the
// model's header only.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <optional>

#include "app/base/thread_handoff.hpp"

namespace quivane::app {

template <class Work, class Done>
void CardSessionModel::runInBackground(Work work, Done done) {
    QPointer<CardSessionModel> self(this);
    handOverToPool([self, work = std::optional<Work>(std::move(work)), done = std::move(done)]() mutable {
        auto result = (*work)();
        work.reset();  // what the work held (the client) is let go before the result is handed over
        // The application object lives on the main thread and outlives the global pool's work; the model is looked
        // at only there.
        handOverToThread(
            QCoreApplication::instance(),
            [self, done = std::move(done), result = std::move(result)]() mutable {
                if (self) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quivane::app
