/*
 * Tests FeedUpdater, which checks an HTTPS feed for a newer version. The static readFeed turns a
 * JSON body and the running version into a result of newerVersion, upToDate or failed, dropping
 * any link that is not https. checkAgainst runs a whole check against a local TLS server, watching
 * canCheckForUpdatesChanged and checkFinished. A redirect from that server must end the check as
 * failed after a single request.
 */
#include "app/shell/updater.hpp"

#include "tests/app/support/loopback_http_server.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using Kind = UpdateCheckResult::Kind;

TEST(UpdateFeed, OnlyAnHttpsAddressEnablesTheCheck) {
    EXPECT_FALSE(FeedUpdater(QUrl(), "1.0").canCheckForUpdates());
    EXPECT_FALSE(FeedUpdater(QUrl("http://updates.example.com/feed.json"), "1.0").canCheckForUpdates());
    EXPECT_FALSE(FeedUpdater(QUrl("file:///tmp/feed.json"), "1.0").canCheckForUpdates());
    EXPECT_TRUE(FeedUpdater(QUrl("https://updates.example.com/feed.json"), "1.0").canCheckForUpdates());
}

// The cases show that versions compare numerically part by part: "1.10" is newer than "1.2", and
// "1.2.0" equals it. A missing version, a non-object or text that is not JSON fails.
TEST(UpdateFeed, NamesANewerVersionAndKeepsOnlyAnHttpsLink) {
    struct Case {
        const char* body;
        Kind kind;
        const char* version;
        const char* link;
    };
    const Case cases[] = {
        {R"({"version":"1.3.0","url":"https://example.com/quivane-1.3.0"})", Kind::newerVersion, "1.3.0",
         "https://example.com/quivane-1.3.0"},
        {R"({"version":"1.10","url":"http://example.com/plain"})", Kind::newerVersion, "1.10", ""},
        {R"j({"version":"2","url":"javascript:alert(1)"})j", Kind::newerVersion, "2", ""},
        {R"({"version":"1.2.0","url":"https://example.com/x"})", Kind::upToDate, "", ""},
        {R"({"version":"1.1.9"})", Kind::upToDate, "", ""},
        {R"({"url":"https://example.com/x"})", Kind::failed, "", ""},
        {R"(["1.3"])", Kind::failed, "", ""},
        {"not json", Kind::failed, "", ""},
    };
    for (const Case& c : cases) {
        const UpdateCheckResult result = FeedUpdater::readFeed(c.body, "1.2");
        EXPECT_EQ(result.kind, c.kind) << c.body;
        EXPECT_EQ(result.version, c.version) << c.body;
        EXPECT_EQ(result.link.toString(), c.link) << c.body;
    }
}

UpdateCheckResult checkAgainst(test::LoopbackHttpServer& feed, QList<bool>* flagChanges) {
    // trustingClientTls lets the updater accept the loopback server's certificate.
    FeedUpdater updater(feed.url("/feed.json"), "1.0", nullptr, feed.trustingClientTls());
    QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    // The flag drops to false as soon as the check starts, and turns true again when it ends, so
    // the expected changes are {false, true}.
    EXPECT_FALSE(updater.canCheckForUpdates());  // one check at a time
    EXPECT_TRUE(finished.wait(10000));
    for (const auto& change : changes)
        flagChanges->append(change.at(0).toBool());
    // If no checkFinished arrives within 10 s, a default result comes back, and the caller's
    // checks on it fail.
    return finished.isEmpty() ? UpdateCheckResult{} : finished.first().at(0).value<UpdateCheckResult>();
}

TEST(UpdateFeed, ReadsALoopbackFeedAndNeverFollowsARedirect) {
    {
        test::LoopbackHttpServer feed(test::LoopbackHttpServer::Transport::tls);
        ASSERT_TRUE(feed.ready());
        feed.script(test::ScriptedReply::answer(200, R"({"version":"1.4","url":"https://example.com/get"})",
                                                "Content-Type: application/json\r\n"));
        QList<bool> flags;
        const UpdateCheckResult result = checkAgainst(feed, &flags);
        EXPECT_EQ(result.kind, Kind::newerVersion) << result.error.toStdString();
        EXPECT_EQ(result.version, "1.4");
        EXPECT_EQ(result.link, QUrl("https://example.com/get"));
        EXPECT_EQ(flags, (QList<bool>{false, true}));
    }
    {
        test::LoopbackHttpServer feed(test::LoopbackHttpServer::Transport::tls);
        ASSERT_TRUE(feed.ready());
        feed.script(test::ScriptedReply::answer(302, {}, "Location: /elsewhere.json\r\n"));
        QList<bool> flags;
        const UpdateCheckResult result = checkAgainst(feed, &flags);
        EXPECT_EQ(result.kind, Kind::failed);
        // Only one request reached the server, so the Location header was never followed.
        EXPECT_EQ(feed.requests().size(), 1);
    }
}

}  // namespace
}  // namespace quivane::app
