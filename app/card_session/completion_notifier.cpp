/*
 * Builds a finished run's notification text and posts it while the application is in the
 * background. A post first checks for a centre and for focus. It then waits for permission and
 * checks focus again before it reaches the centre. Permission requests are shared: posts that come
 * while one request is open are queued, and all of them get its answer.
 */
#include "app/card_session/completion_notifier.hpp"

#include <QPointer>
#include <algorithm>

#include "app/base/localization.hpp"

namespace quivane::app {

QString completionNotificationTitle(const CardRow& row) {
    return QString::fromStdString(assignmentSnapshotDisplay(row.camDisplayName)) + QStringLiteral(" \u00B7 ") +
           QString::fromStdString(assignmentSnapshotDisplay(row.cardDisplayName));
}

// A negative count is clamped to 0 before it is formatted.
QString localizedNotificationCount(std::string_view key, std::int64_t count) {
    return localizedCount(key, std::max<std::int64_t>(count, 0));
}

QString ingestNotificationBody(const SessionFinishedEvent& event) {
    // A run counts as a success when it completed, or when it completed with warnings and no files
    // failed. Example: completed with warnings and 2 failed files gives "needs attention".
    const bool succeeded = event.status == RunStatus::completed ||
                           (event.status == RunStatus::completedWithWarnings && event.filesFailed == 0);
    if (!succeeded) return localizedText("Offload needs attention");
    if (event.status == RunStatus::completedWithWarnings || event.warnings > 0 || !event.integrityIssues.empty()) {
        return localizedText("Offload completed with warnings");
    }
    // Example: 10 files copied and 3 skipped give "13 files verified".
    return localizedNotificationCount("Offload complete \u2014 %1$lld files verified",
                                      event.filesCopied + event.filesSkipped);
}

QString verificationNotificationBody(const SessionFinishedEvent& event) {
    if (event.status == RunStatus::completed && event.filesFailed == 0) {
        // A missing verified count is shown as 0.
        return localizedNotificationCount("Verification complete \u2014 %1$lld files verified",
                                          event.filesVerified.value_or(0));
    }
    return localizedNotificationCount("Verification needs attention \u2014 %1$lld failed", event.filesFailed);
}

CompletionNotifier::CompletionNotifier(platform::NotificationService* center, const platform::ApplicationFocus* focus,
                                       QObject* parent)
    : QObject(parent), center_(center), focus_(focus) {}

bool CompletionNotifier::frontmost() const { return focus_ == nullptr || focus_->isFrontmost(); }

void CompletionNotifier::post(const QString& title, const QString& body) {
    if (center_ == nullptr || frontmost()) return;
    // The guard lets a callback that arrives after the notifier is destroyed do nothing.
    QPointer<CompletionNotifier> self(this);
    requestAuthorizationIfNeeded([self, title, body](bool granted) {
        // The user may have come back to the window while the centre was being asked.
        if (!self || !granted || self->frontmost()) return;
        self->center_->post(title, body);
    });
}

void CompletionNotifier::requestAuthorizationIfNeeded(std::function<void(bool)> done) {
    // With no centre the answer is false at once, and nothing is queued.
    if (center_ == nullptr) return done(false);
    switch (center_->authorization()) {
        case platform::NotificationAuthorization::Authorized:
            return done(true);
        case platform::NotificationAuthorization::Denied:
            return done(false);
        case platform::NotificationAuthorization::NotDetermined:
            break;
    }
    // Each caller waits in the queue, and only the first one opens a request.
    waiting_.push_back(std::move(done));
    if (requestOpen_) return;
    requestOpen_ = true;
    center_->requestAuthorization(this, [this](bool granted) {
        requestOpen_ = false;
        // The queue is taken out before the waiters run. A waiter that asks again then opens a new
        // request instead of joining a list that is being emptied.
        const std::vector<std::function<void(bool)>> waiting = std::exchange(waiting_, {});
        for (const auto& waiter : waiting)
            waiter(granted);
    });
}

}  // namespace quivane::app
