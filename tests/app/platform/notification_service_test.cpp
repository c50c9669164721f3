#include <QDBusArgument>
#include <QDBusConnection>
#include <QTest>
#include <gtest/gtest.h>

#include "app/platform/desktop_notification_service.hpp"
#include "tests/app/support/private_session_bus.hpp"

namespace quivane::app::platform {
namespace {

class DesktopNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        serverConnection = bus.connect();
        ASSERT_TRUE(serverConnection.isConnected());
        server.answer = [this](const QDBusMessage& call) -> QVariantList {
            if (call.member() == "GetCapabilities") return {capabilities};
            if (call.member() == "Notify") return {QVariant::fromValue(quint32(server.calls.size()))};
            return {};
        };
    }
    void startServer() {
        ASSERT_TRUE(serverConnection.registerVirtualObject("/org/freedesktop/Notifications", &server));
        ASSERT_TRUE(serverConnection.registerService("org.freedesktop.Notifications"));
    }
    // Requests authorisation and waits for the answer; nullopt when none came.
    static std::optional<bool> authorize(DesktopNotificationService& service) {
        std::optional<bool> answer;
        service.requestAuthorization(nullptr, [&](bool granted) { answer = granted; });
        EXPECT_FALSE(answer);  // never answered from inside the request
        (void)QTest::qWaitFor([&] { return answer.has_value(); }, 10000);
        return answer;
    }
    QList<QDBusMessage> notifications(qsizetype expected) {
        (void)QTest::qWaitFor([&] { return server.callsOf("Notify").size() >= expected; }, 10000);
        return server.callsOf("Notify");
    }

    quivane::app::test::PrivateSessionBus bus;
    QDBusConnection serverConnection{QString()};
    quivane::app::test::ScriptedDBusObject server;
    QStringList capabilities{"body", "body-markup"};
};

TEST_F(DesktopNotifications, AServerThatAnswersAuthorisesOnceAndReceivesEscapedBodies) {
    startServer();
    DesktopNotificationService service(bus.connect());
    EXPECT_EQ(service.authorization(), NotificationAuthorization::NotDetermined);

    // Two requests while the first is in flight share one call to the server.
    int answers = 0;
    service.requestAuthorization(nullptr, [&](bool granted) { answers += granted ? 1 : 100; });
    service.requestAuthorization(nullptr, [&](bool granted) { answers += granted ? 1 : 100; });
    (void)QTest::qWaitFor([&] { return answers >= 2; }, 10000);
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(service.authorization(), NotificationAuthorization::Authorized);
    EXPECT_EQ(authorize(service), true);  // from the kept answer
    EXPECT_EQ(server.callsOf("GetCapabilities").size(), 1);

    service.post("Cam A · <Card 1>", "Offload complete — 12 files verified & <b>checked</b>");
    const QList<QDBusMessage> sent = notifications(1);
    ASSERT_EQ(sent.size(), 1);
    const QVariantList args = sent.first().arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_FALSE(args[0].toString().isEmpty());         // the application's name
    EXPECT_EQ(args[3].toString(), "Cam A · <Card 1>");  // summaries are never markup
    EXPECT_EQ(args[4].toString(), "Offload complete — 12 files verified &amp; &lt;b&gt;checked&lt;/b&gt;");
    QVariantMap hints;
    args[6].value<QDBusArgument>() >> hints;
    EXPECT_EQ(hints.value("suppress-sound").toBool(), true);
}

TEST_F(DesktopNotifications, AServerWithoutMarkupGetsTheBodyAsTyped) {
    capabilities = {"body"};
    startServer();
    DesktopNotificationService service(bus.connect());
    ASSERT_EQ(authorize(service), true);
    service.post("Cam B · Card 1", "Tom & Jerry <3");
    const QList<QDBusMessage> sent = notifications(1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().arguments().value(4).toString(), "Tom & Jerry <3");
}

TEST_F(DesktopNotifications, NoServerOrNoBusDeniesAndPostsNothing) {
    const QDBusConnection client = bus.connect();
    DesktopNotificationService service(client);  // nobody owns the name
    EXPECT_EQ(authorize(service), false);
    EXPECT_EQ(service.authorization(), NotificationAuthorization::Denied);
    service.post("title", "body");

    // A server that appears later is not asked again: the answer holds for the life of the service.
    startServer();
    EXPECT_EQ(authorize(service), false);
    service.post("title", "body");
    // Only the marker call reached the server: it was neither asked again nor sent the notification.
    ASSERT_TRUE(quivane::app::test::awaitEarlierReplies(client, "org.freedesktop.Notifications",
                                                        "/org/freedesktop/Notifications"));
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls.first().member(), "Marker");

    DesktopNotificationService noBus(QDBusConnection(QStringLiteral("quivane-never-connected")));
    EXPECT_EQ(authorize(noBus), false);
    noBus.post("title", "body");

    // A caller whose context is gone is not called back.
    bool called = false;
    {
        QObject context;
        service.requestAuthorization(&context, [&](bool) { called = true; });
    }
    // A later request is answered after it.
    EXPECT_EQ(authorize(service), false);
    EXPECT_FALSE(called);
}

TEST(NotificationMarkup, EscapesOnlyTheThreeMarkupCharacters) {
    EXPECT_EQ(escapeNotificationMarkup("a & b < c > d \"e\" 'f' &amp;"), "a &amp; b &lt; c &gt; d \"e\" 'f' &amp;amp;");
}

}  // namespace
}  // namespace quivane::app::platform
