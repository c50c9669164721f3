// What a finished run tells a user who is not looking at the window: the title and body of its desktop
// notification, and the notifier that posts it while the application is in the background.
//
// The notifier asks the notification centre for permission at most once at a time: every post that arrives while
// a request is open waits for that request's answer. Once answered, the centre's stored answer is used and nothing
// is asked again. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "app/bridge_client/events.hpp"
#include "app/card_session/card_row.hpp"
#include "app/platform/notification_service.hpp"

namespace quivane::app {

// "<camera> · <card>", each label shown as "-" when blank.
QString completionNotificationTitle(const CardRow& row);
// The body of an ingest's "finished" event: "Offload needs attention" when the run did not succeed (also when the
// card was already safe to remove), "Offload completed with warnings" when it succeeded with warnings or integrity
// issues, else "Offload complete — N files verified" with the files copied plus skipped.
QString ingestNotificationBody(const SessionFinishedEvent& event);
// The body of a verification's "finished" event: "Verification complete — N files verified" when it completed with
// nothing failed, else "Verification needs attention — N failed".
QString verificationNotificationBody(const SessionFinishedEvent& event);
// A body text holding one count; a negative count is shown as 0.
QString localizedNotificationCount(std::string_view key, std::int64_t count);

class CompletionNotifier final : public QObject {
    Q_OBJECT
public:
    // Either pointer may be null: without a centre nothing is posted; without a focus the application counts as
    // frontmost, so nothing is posted either. Both must outlive the notifier.
    CompletionNotifier(platform::NotificationService* center, const platform::ApplicationFocus* focus,
                       QObject* parent = nullptr);

    // Posts unless the application is frontmost now or when permission has been answered, or permission is denied.
    // Returns at once; the post may follow later.
    void post(const QString& title, const QString& body);

    // Calls `done` with whether alerts may be shown: at once when the centre has answered before, else when the
    // one open request (started here if none is open) is answered.
    void requestAuthorizationIfNeeded(std::function<void(bool granted)> done);

private:
    bool frontmost() const;

    platform::NotificationService* center_;
    const platform::ApplicationFocus* focus_;
    bool requestOpen_ = false;
    std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace quivane::app
