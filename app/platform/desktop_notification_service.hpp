// The Linux notification centre: the org.freedesktop.Notifications service on the session bus.
//
// Linux asks no permission, so "authorised" means the service answers: the first request calls its GetCapabilities,
// a reply grants, an error (no session bus, no service, a timeout) denies; the answer is kept for the life of the
// object and later requests are answered from it. Posts go out only once authorised; every failure is dropped.
// Servers that read markup in bodies (capability "body-markup") get &, < and > escaped, so names users typed
// are shown as typed.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>

#include "app/platform/notification_service.hpp"

namespace quivane::app::platform {

class DesktopNotificationService final : public QObject, public NotificationService {
    Q_OBJECT
public:
    // `bus` is where the service is looked for; tests give a private bus.
    explicit DesktopNotificationService(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    NotificationAuthorization authorization() const override { return authorization_; }
    void requestAuthorization(QObject* context, std::function<void(bool granted)> done) override;
    void post(const QString& title, const QString& body) override;

    // The application name servers show with each notification.
    static QString applicationName();

private:
    struct Waiter {
        QPointer<QObject> context;
        bool hadContext;
        std::function<void(bool)> done;
    };
    void answer(bool granted, bool readsMarkup);

    QDBusConnection bus_;
    NotificationAuthorization authorization_ = NotificationAuthorization::NotDetermined;
    bool readsMarkup_ = true;
    bool asking_ = false;
    QList<Waiter> waiters_;
};

// `text` with &, < and > written as entities, for servers that read markup.
QString escapeNotificationMarkup(const QString& text);

}  // namespace quivane::app::platform
