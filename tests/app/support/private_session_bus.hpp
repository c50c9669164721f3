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
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/platform/child_process.hpp"

namespace quivane::app::test {

class PrivateSessionBus {
public:
    // The daemon is started as the application starts its own children (see app/platform/child_process.hpp), so
    // the test's threads stay in the thread sanitizer's view.
    PrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        auto started = platform::ChildProcess::start(daemon.toStdString(),
                                                     {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!started) return;
        process_.emplace(std::move(*started));
        std::string output;
        for (int round = 0; round < 10 && output.find('\n') == std::string::npos; ++round) {
            if (process_->readFor(std::chrono::seconds(5), output)) break;
        }
        address_ = QString::fromStdString(output.substr(0, output.find('\n'))).trimmed();
    }
    ~PrivateSessionBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        // The daemon is killed and reaped with its handle.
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
    std::optional<platform::ChildProcess> process_;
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
