/*
 * Tests DesktopFileReveal on a private D-Bus session bus. reveal asks the
 * org.freedesktop.FileManager1 service to show the file. When no such service answers, or there is
 * no connection at all, it passes the file's folder to the injected opener instead. The opener
 * here only records URLs.
 */
#include <QDBusConnection>
#include <QTest>
#include <gtest/gtest.h>

#include "app/platform/file_reveal.hpp"
#include "tests/app/support/private_session_bus.hpp"

namespace quivane::app::platform {
namespace {

TEST(DesktopFileReveal, AsksTheFileManagerElseOpensTheFolder) {
    quivane::app::test::PrivateSessionBus bus;
    // Skipped when no dbus-daemon is available.
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    QList<QUrl> opened;
    const auto opener = [&](const QUrl& url) {
        opened.append(url);
        return true;
    };

    // No file manager on the bus: the folder holding the file is opened instead.
    const QDBusConnection client = bus.connect();
    DesktopFileReveal reveal(client, opener);
    reveal.reveal("/tmp/reports/Cam A #1.pdf");
    (void)QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile("/tmp/reports"));

    quivane::app::test::ScriptedDBusObject manager;
    QDBusConnection service = bus.connect();
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    reveal.reveal("/tmp/reports/Cam A #1.pdf");
    (void)QTest::qWaitFor([&] { return !manager.calls.isEmpty(); }, 10000);
    ASSERT_EQ(manager.callsOf("ShowItems").size(), 1);
    EXPECT_EQ(manager.calls.first().interface(), "org.freedesktop.FileManager1");
    EXPECT_EQ(manager.calls.first().arguments().value(0).toStringList(),
              QStringList{"file:///tmp/reports/Cam%20A%20%231.pdf"});
    // Waits until replies to earlier calls have come back, so a late fallback would already show
    // in the count below.
    ASSERT_TRUE(quivane::app::test::awaitEarlierReplies(client, "org.freedesktop.FileManager1",
                                                        "/org/freedesktop/FileManager1"));
    EXPECT_EQ(opened.size(), 1);  // the file manager answered: no folder opened

    // Without a bus at all the folder is opened at once.
    DesktopFileReveal offline(QDBusConnection(QStringLiteral("quivane-never-connected")), opener);
    offline.reveal("/data/x.csv");
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile("/data"));
    EXPECT_TRUE(offline.openUrl(QUrl("https://example.org/")));
    // An empty URL is refused even though the opener would report success.
    EXPECT_FALSE(offline.openUrl(QUrl()));
}

}  // namespace
}  // namespace quivane::app::platform
