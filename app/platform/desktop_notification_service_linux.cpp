/*
 * Implements the notification service over D-Bus. requestAuthorization queues each caller as a
 * waiter and starts at most one GetCapabilities call at a time, and answer() settles the
 * authorisation once, then calls each waiter whose context still lives. post() sends Notify only
 * after a grant, escaping the body when the server reads markup.
 */
#include "app/platform/desktop_notification_service.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace quivane::app::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Long enough for a server started on demand, short enough that a hung one does not hold notifications for ever.
constexpr int kCallTimeoutMs = 10000;

}  // namespace

// True only while Qt reports the application as active; inactive, hidden and suspended states all
// count as not frontmost.
bool GuiApplicationFocus::isFrontmost() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

// Each character is copied or replaced, so "a<b & c" becomes "a&lt;b &amp; c"; quotes are left
// untouched.
QString escapeNotificationMarkup(const QString& text) {
    QString out;
    // The output is never shorter than the input, so reserving its length saves the early
    // regrowths.
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&') {
            out += QLatin1String("&amp;");
        } else if (c == u'<') {
            out += QLatin1String("&lt;");
        } else if (c == u'>') {
            out += QLatin1String("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

DesktopNotificationService::DesktopNotificationService(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QString DesktopNotificationService::applicationName() {
    const QString name = QGuiApplication::applicationDisplayName();
    // An application with no display name set still shows a name with its notifications.
    return name.isEmpty() ? QStringLiteral("Quivane") : name;
}

void DesktopNotificationService::requestAuthorization(QObject* context, std::function<void(bool)> done) {
    // hadContext tells a null context, whose callback always runs, from one that was given and
    // later destroyed, whose callback is skipped.
    waiters_.append(Waiter{QPointer<QObject>(context), context != nullptr, std::move(done)});
    if (authorization_ != NotificationAuthorization::NotDetermined) {
        // Answer later even when the answer is known, as the contract promises.
        const bool granted = authorization_ == NotificationAuthorization::Authorized;
        QMetaObject::invokeMethod(
            this, [this, granted] { answer(granted, readsMarkup_); }, Qt::QueuedConnection);
        return;
    }
    // A call already in flight answers this waiter too, because answer() takes the whole list.
    if (asking_) return;
    asking_ = true;
    // Without a bus the request is denied, still queued so the caller hears only after
    // requestAuthorization returns.
    if (!bus_.isConnected()) {
        QMetaObject::invokeMethod(
            this, [this] { answer(false, true); }, Qt::QueuedConnection);
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    // The watcher is owned by this object and deletes itself once the reply or the timeout
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // A reply grants; an error denies, and the markup flag then stays true. On success the
        // body is escaped only when the server lists "body-markup".
        answer(!reply.isError(), reply.isError() || reply.value().contains(QStringLiteral("body-markup")));
    });
}

void DesktopNotificationService::answer(bool granted, bool readsMarkup) {
    // Only the first answer sets the state; later queued answers pass the stored one through, so
    // the decision never changes.
    if (authorization_ == NotificationAuthorization::NotDetermined) {
        authorization_ = granted ? NotificationAuthorization::Authorized : NotificationAuthorization::Denied;
        readsMarkup_ = readsMarkup;
    }
    asking_ = false;
    const bool answered = authorization_ == NotificationAuthorization::Authorized;
    // The list is emptied before any callback runs, so a callback that requests again lands in a
    // fresh list.
    const QList<Waiter> waiters = std::exchange(waiters_, {});
    for (const Waiter& waiter : waiters) {
        if (waiter.hadContext && waiter.context.isNull()) continue;
        waiter.done(answered);
    }
}

void DesktopNotificationService::post(const QString& title, const QString& body) {
    // Posts made before a grant, or after the bus is lost, are dropped.
    if (authorization_ != NotificationAuthorization::Authorized || !bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // The application plays its own sound, so the server is asked for silence.
    const QVariantMap hints = {{QStringLiteral("suppress-sound"), true}};
    // Notify takes the application name, replaces-id 0 for a new notification, no icon, summary,
    // body, no actions, hints and timeout -1 for the server's default.
    call << applicationName() << quint32(0) << QString() << title
         << (readsMarkup_ ? escapeNotificationMarkup(body) : body) << QStringList() << hints << qint32(-1);
    // No reply is awaited: a failed notification is dropped without a word.
    bus_.asyncCall(call, kCallTimeoutMs);
}

}  // namespace quivane::app::platform
