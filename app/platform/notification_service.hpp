// The desktop's notification centre as the application uses it: ask once whether notifications may be shown, then
// post a title and a body. Whether to post at all (frontmost, settings) and sharing one request among several
// callers are the caller's business; this is only the centre.
//
// Linux: DesktopNotificationService (org.freedesktop.Notifications over D-Bus). Test double:
// FakeNotificationService (tests/app/support/fake_notification_service.hpp), which can hold an answer back.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace quivane::app::platform {

enum class NotificationAuthorization { NotDetermined, Authorized, Denied };

class NotificationService {
public:
    virtual ~NotificationService() = default;

    // What the centre has answered so far; NotDetermined until a request has been answered.
    virtual NotificationAuthorization authorization() const = 0;

    // Asks the centre whether notifications may be shown and calls `done` with the answer, later, on the main thread,
    // unless `context` is destroyed first. Every call asks; share one request among callers to ask once.
    virtual void requestAuthorization(QObject* context, std::function<void(bool granted)> done) = 0;

    // Shows a notification at once, without a sound of its own. Both texts are plain text. Failures are dropped.
    virtual void post(const QString& title, const QString& body) = 0;
};

// Whether this application is the one the user is working in (its window active). Main thread.
class ApplicationFocus {
public:
    virtual ~ApplicationFocus() = default;
    virtual bool isFrontmost() const = 0;
};

// The application state of QGuiApplication: frontmost while Qt::ApplicationActive.
class GuiApplicationFocus final : public ApplicationFocus {
public:
    bool isFrontmost() const override;
};

}  // namespace quivane::app::platform
