// A D-Bus message bus of the test's own (a dbus-daemon child process), so services the application talks to can be
// stood in for without touching the user's session bus. connect() opens one more connection to it: a fake service
// registers on one connection while the code under test calls from another.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <functional>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

namespace quivane::app::test {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(5000)) return;
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when dbus-daemon is missing or did not start; tests skip then.
    const QString& address() const { return address_; }

    QDBusConnection connect() {
        const QString name = QStringLiteral("quivane-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        names_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess process_;
    QString address_;
    QStringList names_;
};

// Makes one more call ("Marker") on `connection` to the object at `path` of `service` and runs the event loop until
// its reply has been handled. A bus keeps the messages between two connections in order, so by then every reply to a
// call made earlier on `connection` to that service has been handled too: what the code under test would do with one
// has been done. False when no reply came within ten seconds.
inline bool awaitEarlierReplies(const QDBusConnection& connection, const QString& service, const QString& path) {
    const QDBusMessage marker =
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.quivane.Test"), QStringLiteral("Marker"));
    QDBusPendingCallWatcher watcher(connection.asyncCall(marker, 10000));
    bool replied = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&replied] { replied = true; });
    return QTest::qWaitFor([&] { return replied; }, 10000);
}

// A D-Bus object standing in for a service: it records every call and replies with what `answer` gives for it
// (no arguments by default). Register it with QDBusConnection::registerVirtualObject.
class ScriptedDBusObject final : public QDBusVirtualObject {
public:
    std::function<QVariantList(const QDBusMessage&)> answer;
    QList<QDBusMessage> calls;

    // The calls of one method, in order.
    QList<QDBusMessage> callsOf(const QString& member) const {
        QList<QDBusMessage> found;
        for (const QDBusMessage& call : calls) {
            if (call.member() == member) found.append(call);
        }
        return found;
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.append(message);
        connection.send(message.createReply(answer ? answer(message) : QVariantList{}));
        return true;
    }
};

}  // namespace quivane::app::test
