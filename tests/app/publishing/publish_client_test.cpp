// The publishing client against a real HTTP/1.1 (and TLS) server on loopback: the bytes on the wire, every reply
// mapped to one outcome, and the rules of the transport (no redirect, no cookie, time limit, reply cap, TLS
// verification). A recognisable key is used throughout; Qt's own log output, network debug included, is captured
// and must never hold it.
#include "app/publishing/publish_client.hpp"
#include "tests/app/support/loopback_http_server.hpp"
#include "tests/app/support/publish_values.hpp"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace quivane::app {

// Lets googletest print `ProjectPublishError` values in failure messages instead of raw bytes.
void PrintTo(const ProjectPublishError& error, std::ostream* out);

namespace {

using testing::failed;
using testing::kToken;

using Kind = ProjectPublishError::Kind;
using test::LoggedRequest;
using test::LoopbackHttpServer;
using test::ScriptedReply;

// A key with a recognisable form, so any leak into errors or log output can be found by plain
// substring search.
const QString kKey = QStringLiteral("FAKE-KEY-5b1e7c0d9a");
// A short time limit keeps the timeout cases fast.
constexpr auto kShortLimit = std::chrono::milliseconds(400);

PublishServiceAddress addressOf(const LoopbackHttpServer& server) {
    return {server.url().scheme(), QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/v1/publish")};
}

QByteArray linkOf(const LoopbackHttpServer& server) {
    // The link a publish reply returns: the test server's own scheme, host and port with `/r/` and
    // `kToken` as the path.
    return server.url(QStringLiteral("/r/") + kToken).toString().toUtf8();
}

// How an exchange ended.
struct Outcome {
    enum class Kind { published, fetched, updated, revoked, failed };
    // Defaults to `failed`, so a `wait` that times out returns something every success check
    // rejects.
    Kind kind = Kind::failed;
    QUrl link;
    PublishLinkSettings settings;
    ProjectPublishError error;
};

// Every ending signal of one client, by exchange number.
class Endings {
public:
    // Connects all five ending signals, each storing one `Outcome` under its exchange id. `record`
    // flags any id that ends twice, which enforces one ending per exchange.
    explicit Endings(ProjectPublishClient& client) {
        QObject::connect(&client, &ProjectPublishClient::published, [this](quint64 id, const QUrl& link) {
            record(id, {Outcome::Kind::published, link, {}, {}});
        });
        QObject::connect(&client, &ProjectPublishClient::settingsFetched,
                         [this](quint64 id, const PublishLinkSettings& s) {
                             record(id, {Outcome::Kind::fetched, {}, s, {}});
                         });
        QObject::connect(&client, &ProjectPublishClient::settingsUpdated,
                         [this](quint64 id, const PublishLinkSettings& s) {
                             record(id, {Outcome::Kind::updated, {}, s, {}});
                         });
        QObject::connect(&client, &ProjectPublishClient::revoked, [this](quint64 id) {
            record(id, {Outcome::Kind::revoked, {}, {}, {}});
        });
        QObject::connect(&client, &ProjectPublishClient::failed, [this](quint64 id, const ProjectPublishError& e) {
            // Every failure is checked here for the key, in both its text and its code.
            EXPECT_FALSE(e.errorDescription().contains(kKey));
            EXPECT_FALSE(e.code.contains(kKey));
            record(id, {Outcome::Kind::failed, {}, {}, e});
        });
    }

    bool ended(quint64 id) const { return outcomes_.contains(id); }

    // Waits for the exchange's one ending.
    Outcome wait(quint64 id) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended(id); }, 15000)) << "exchange " << id << " never ended";
        // After a timeout a default `Outcome` is returned instead of calling `at` on a missing id,
        // so the test fails instead of throwing.
        return ended(id) ? outcomes_.at(id) : Outcome{};
    }

    ProjectPublishError waitForFailure(quint64 id) {
        const Outcome outcome = wait(id);
        EXPECT_EQ(outcome.kind, Outcome::Kind::failed);
        return outcome.error;
    }

private:
    void record(quint64 id, Outcome outcome) {
        EXPECT_FALSE(ended(id)) << "exchange " << id << " ended twice";
        outcomes_[id] = std::move(outcome);
    }

    std::map<quint64, Outcome> outcomes_;
};

// A global, because `qInstallMessageHandler` takes a plain function pointer with no context to
// carry the list.
QStringList* gCaptured = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (gCaptured != nullptr) gCaptured->append(message);
}

class PublishClient : public ::testing::Test {
protected:
    void SetUp() override {
        gCaptured = &captured_;
        previousHandler_ = qInstallMessageHandler(captureMessage);
        // Turns on every `qt.network` category, debug included, so that anything Qt logs about the
        // exchanges is captured and checked.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.network.*=true\nqt.network.*.debug=true"));
    }
    void TearDown() override {
        // Filter rules and the previous handler are restored before the scan, so messages logged
        // later do not land in a list that is going away.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previousHandler_);
        gCaptured = nullptr;
        for (const QString& message : captured_)
            EXPECT_FALSE(message.contains(kKey)) << message.toStdString();
    }

    QStringList captured_;
    QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(PublishClient, TheFourExchangesSendExactlyTheirRequests) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.ready());
    const QByteArray settings = R"({"allowComments":true,"expiresAt":1767225600,"hasPassphrase":true})";
    // Eight replies in request order: one publish, one fetch, four settings updates and two
    // revokes, which answer 204.
    server.script({ScriptedReply::answer(200, R"({"url":")" + linkOf(server) + "\"}"),
                   ScriptedReply::answer(200, settings), ScriptedReply::answer(200, settings),
                   ScriptedReply::answer(200, settings), ScriptedReply::answer(200, settings),
                   ScriptedReply::answer(200, settings), ScriptedReply::answer(204), ScriptedReply::answer(204)});
    NetworkPublishClient client(addressOf(server));
    Endings endings(client);

    // Bytes that a re-encoding would change: member order, spacing, an escaped and a raw non-ASCII letter, a NUL.
    static const char raw[] = "{\"z\":1,  \"a\":\"\\u00e9\xc3\xa9\",\n\"n\":\"\0\"}";
    // `sizeof raw - 1` drops only the terminating NUL and keeps the embedded one, which a
    // constructor taking a C string would cut off.
    const QByteArray document(raw, sizeof raw - 1);
    const quint64 publish = client.publish(document, kKey);
    // The id is returned before any signal fires, so a caller can always connect or record the id
    // first.
    EXPECT_FALSE(endings.ended(publish));  // never ends inside the call
    const Outcome published = endings.wait(publish);
    ASSERT_EQ(published.kind, Outcome::Kind::published) << published.error.errorDescription().toStdString();
    EXPECT_EQ(published.link.toString().toUtf8(), linkOf(server));

    const Outcome fetched = endings.wait(client.fetchSettings(kToken, kKey));
    ASSERT_EQ(fetched.kind, Outcome::Kind::fetched);
    EXPECT_EQ(fetched.settings, (PublishLinkSettings{true, 1767225600, true, {}}));

    // Fields left unset are omitted, giving `{}`. A passphrase given as an empty optional is sent
    // as `null`, to clear it. The last update sets all three fields.
    const PublishLinkSettingsUpdate updates[] = {
        {},
        {std::optional<QString>{}, {}, {}},
        {{}, {}, false},
        {QString("new passphrase"), qint64{1767225600}, true},
    };
    for (const PublishLinkSettingsUpdate& update : updates) {
        EXPECT_EQ(endings.wait(client.updateSettings(kToken, update, kKey)).kind, Outcome::Kind::updated);
    }
    EXPECT_EQ(endings.wait(client.revoke(kToken, false, kKey)).kind, Outcome::Kind::revoked);
    EXPECT_EQ(endings.wait(client.revoke(kToken, true, kKey)).kind, Outcome::Kind::revoked);

    struct Expected {
        const char* method;
        QByteArray path;
        const char* query;
        QByteArray body;
        bool json;
    };
    const QByteArray settingsPath = "/v1/publish/" + kToken.toUtf8() + "/settings";
    // One entry per request in send order; only the purging revoke adds `purge=1`.
    const Expected expected[] = {
        {"POST", "/v1/publish", "", document, true},
        {"GET", settingsPath, "", {}, false},
        {"PATCH", settingsPath, "", "{}", true},
        {"PATCH", settingsPath, "", R"({"passphrase":null})", true},
        {"PATCH", settingsPath, "", R"({"allowComments":false})", true},
        {"PATCH", settingsPath, "", R"({"passphrase":"new passphrase","expiresAt":1767225600,"allowComments":true})",
         true},
        {"DELETE", "/v1/publish/" + kToken.toUtf8(), "", {}, false},
        {"DELETE", "/v1/publish/" + kToken.toUtf8(), "purge=1", {}, false},
    };
    ASSERT_EQ(server.requests().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const LoggedRequest& request = server.requests()[static_cast<qsizetype>(i)];
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(request.method, e.method);
        EXPECT_EQ(request.path, e.path);
        EXPECT_EQ(request.query, e.query);
        EXPECT_EQ(request.body, e.body);
        EXPECT_EQ(request.header("X-Quivane-Key"), kKey.toUtf8());
        EXPECT_EQ(request.header("Content-Type"), e.json ? "application/json" : "");
        // `header` gives an empty value both when the header is absent and when it is empty, so
        // presence is checked separately.
        EXPECT_EQ(request.hasHeader("Content-Type"), e.json);
        for (const char* never : {"Cookie", "Authorization", "If-None-Match", "If-Modified-Since"}) {
            EXPECT_FALSE(request.hasHeader(never)) << never;
        }
        // Only the headers Qt itself writes besides ours.
        for (const auto& header : request.headers) {
            static const QList<QByteArray> allowed = {
                "host",          "x-quivane-key",   "content-type",    "content-length",
                "connection",    "accept-encoding", "accept-language", "user-agent",
                "cache-control", "pragma"};
            // Compared in lower case, since header names are case-insensitive.
            EXPECT_TRUE(allowed.contains(header.first.toLower())) << header.first.data();
        }
    }
}

TEST_F(PublishClient, ABadTokenOrKeyFailsWithoutARequest) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.ready());
    NetworkPublishClient client(addressOf(server));
    Endings endings(client);
    // Tokens of 21 and 23 letters, and 21 letters followed by a dot, slash, space or accented
    // letter: each must be rejected before anything is sent.
    const QString bad[] = {
        QString(21, u'a'),        QString(23, u'a'),        QString(21, u'a') + u'.',
        QString(21, u'a') + u'/', QString(21, u'a') + u' ', QString(21, u'a') + QChar(0x00e9),
    };
    for (const QString& token : bad) {
        // Every operation that takes a token is tried; each must still end asynchronously, through
        // the `failed` signal.
        const quint64 ids[] = {client.fetchSettings(token, kKey), client.updateSettings(token, {}, kKey),
                               client.revoke(token, true, kKey)};
        for (const quint64 id : ids)
            EXPECT_FALSE(endings.ended(id));  // never inside the call
        for (const quint64 id : ids)
            EXPECT_EQ(endings.waitForFailure(id), failed("invalid_url")) << token.toStdString();
    }
    // A key with a line break would add headers of its own.
    EXPECT_EQ(endings.waitForFailure(client.publish("{}", kKey + "\r\nX-Injected: 1")), failed("invalid_key"));
    // A good exchange after them: the one connection and request the server sees are its own.
    server.script(ScriptedReply::answer(204));
    // The server counts one connection and one request, both from this revoke, so none of the
    // rejected calls reached it.
    EXPECT_EQ(endings.wait(client.revoke(kToken, false, kKey)).kind, Outcome::Kind::revoked);
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests().first().hasHeader("X-Injected"));
}

TEST_F(PublishClient, EveryReplyEndsInOneOutcome) {
    enum class Op { publish, fetch, update, revoke };
    struct Case {
        const char* name;
        Op op;
        ScriptedReply reply;
        // A set error means the case must fail with exactly that error; none means it must
        // succeed.
        std::optional<ProjectPublishError> error;  // none: success
        std::optional<PublishLinkSettings> settings = std::nullopt;
    };
    const QByteArray errorObject = R"({"error":"quota","detail":"over the limit"})";
    // Status 401 or 403 gives `unauthorized` whatever the body says. Details are trimmed: " \n
    // \r\n" becomes empty and "  disk full\n" becomes "disk full". An empty error string, an array
    // or HTML falls back to the bare status code. Revoke succeeds on 204 but not on an empty 200.
    const Case cases[] = {
        {"revoke 200 empty", Op::revoke, ScriptedReply::answer(200), failed("200")},
        {"revoke 204", Op::revoke, ScriptedReply::answer(204), std::nullopt},
        {"publish 201 plain", Op::publish, ScriptedReply::answer(201), failed("201")},
        {"publish 201 error object", Op::publish, ScriptedReply::answer(201, errorObject),
         ProjectPublishError::server(201, "quota", "over the limit")},
        {"publish 401", Op::publish, ScriptedReply::answer(401, {}, "WWW-Authenticate: Basic realm=\"x\"\r\n"),
         ProjectPublishError::of(Kind::unauthorized)},
        {"fetch 403 error object", Op::fetch, ScriptedReply::answer(403, errorObject),
         ProjectPublishError::of(Kind::unauthorized)},
        {"revoke 404", Op::revoke, ScriptedReply::answer(404, errorObject),
         ProjectPublishError::of(Kind::linkNotFound)},
        {"publish 413", Op::publish, ScriptedReply::answer(413), ProjectPublishError::of(Kind::tooLarge)},
        {"publish 429", Op::publish, ScriptedReply::answer(429), ProjectPublishError::of(Kind::rateLimited)},
        {"500 blank detail", Op::publish, ScriptedReply::answer(500, "{\"error\":\"boom\",\"detail\":\" \\n \\r\\n\"}"),
         ProjectPublishError::server(500, "boom", {})},
        {"500 detail", Op::update, ScriptedReply::answer(500, R"({"error":"boom","detail":"  disk full\n"})"),
         ProjectPublishError::server(500, "boom", "disk full")},
        {"500 empty error", Op::publish, ScriptedReply::answer(500, R"({"error":""})"), failed("500")},
        {"500 array", Op::fetch, ScriptedReply::answer(500, R"([{"error":"boom"}])"), failed("500")},
        {"500 html", Op::revoke, ScriptedReply::answer(500, "<html><h1>Internal Server Error</h1></html>"),
         failed("500")},
        {"settings expiry null", Op::fetch,
         ScriptedReply::answer(200, R"({"allowComments":false,"expiresAt":null,"hasPassphrase":false})"), std::nullopt,
         PublishLinkSettings{false, {}, false, {}}},
        {"settings expiry absent", Op::update,
         ScriptedReply::answer(200, R"({"allowComments":true,"hasPassphrase":false,"revokedAt":5})"), std::nullopt,
         PublishLinkSettings{true, {}, false, 5}},
        {"settings without hasPassphrase", Op::fetch, ScriptedReply::answer(200, R"({"allowComments":false})"),
         failed("invalid_response")},
        {"settings of the wrong type", Op::update,
         ScriptedReply::answer(200, R"({"allowComments":"no","hasPassphrase":false})"), failed("invalid_response")},
        {"publish 200 link on another host", Op::publish,
         ScriptedReply::answer(200, R"({"url":"http://127.0.0.2/r/AbCdEfGhIjKlMnOpQr_-09"})"),
         failed("invalid_response")},
    };
    LoopbackHttpServer server;
    ASSERT_TRUE(server.ready());
    NetworkPublishClient client(addressOf(server));
    Endings endings(client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply per case; the shared server serves them in order on the same client.
        server.script(c.reply);
        quint64 id = 0;
        switch (c.op) {
            case Op::publish:
                id = client.publish("{}", kKey);
                break;
            case Op::fetch:
                id = client.fetchSettings(kToken, kKey);
                break;
            case Op::update:
                id = client.updateSettings(kToken, {{}, {}, true}, kKey);
                break;
            case Op::revoke:
                id = client.revoke(kToken, false, kKey);
                break;
        }
        const Outcome outcome = endings.wait(id);
        if (c.error) {
            EXPECT_EQ(outcome.kind, Outcome::Kind::failed);
            EXPECT_EQ(outcome.error, *c.error);
        } else {
            EXPECT_NE(outcome.kind, Outcome::Kind::failed) << outcome.error.errorDescription().toStdString();
            if (c.settings) {
                EXPECT_EQ(outcome.settings, *c.settings);
            }
        }
    }
    // Exactly one request per case, so no reply led to a retry.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(PublishClient, ARedirectIsTheReplyAndIsNeverFollowed) {
    LoopbackHttpServer elsewhere;
    LoopbackHttpServer server;
    ASSERT_TRUE(elsewhere.ready() && server.ready());
    // The other server would accept a publish, so following the redirect would have succeeded and
    // the test would see it.
    elsewhere.script(ScriptedReply::answer(200, R"({"url":")" + linkOf(server) + "\"}"));
    const QByteArray location = "Location: " + elsewhere.url("/v1/publish").toString().toUtf8() + "\r\n";
    server.script(
        {ScriptedReply::answer(302, {}, location), ScriptedReply::answer(307, R"({"error":"moved"})", location)});
    NetworkPublishClient client(addressOf(server));
    Endings endings(client);
    // The redirect status becomes the outcome: a bare 302 fails with "302", and a 307 carrying an
    // error object gives that server error.
    EXPECT_EQ(endings.waitForFailure(client.publish("{}", kKey)), failed("302"));
    EXPECT_EQ(endings.waitForFailure(client.revoke(kToken, false, kKey)),
              ProjectPublishError::server(307, "moved", {}));
    // A followed redirect would have reached the other server before a request sent to it now.
    NetworkPublishClient direct(addressOf(elsewhere));
    Endings directEndings(direct);
    (void)directEndings.wait(direct.publish("{}", kKey));
    EXPECT_EQ(server.requests().size(), 2);
    // The other server saw only the direct client's connection.
    EXPECT_EQ(elsewhere.connections(), 1);
}

TEST_F(PublishClient, CookiesAreNeitherKeptNorSent) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.ready());
    // Two replies each try to set a cookie, and the third request is checked as well, so a cookie
    // from either reply would show.
    server.script({ScriptedReply::answer(204, {}, "Set-Cookie: session=abc; Path=/\r\n"),
                   ScriptedReply::answer(204, {}, "Set-Cookie: other=def; Path=/v1\r\n"), ScriptedReply::answer(204)});
    NetworkPublishClient client(addressOf(server));
    Endings endings(client);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(endings.wait(client.revoke(kToken, false, kKey)).kind, Outcome::Kind::revoked);
    ASSERT_EQ(server.requests().size(), 3);
    for (const LoggedRequest& request : server.requests())
        EXPECT_FALSE(request.hasHeader("Cookie"));
}

TEST_F(PublishClient, TransportFailuresCarryQtsNumber) {
    // A closed port: refused at once ("1"), well before the 30-second limit runs out.
    quint16 closedPort = 0;
    {
        // The probe closes at the end of the block, leaving a port that was just free and has
        // nothing listening on it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    NetworkPublishClient refused({"http", "127.0.0.1", closedPort, "/v1/publish"});
    Endings refusedEndings(refused);
    EXPECT_EQ(refusedEndings.waitForFailure(refused.publish("{}", kKey)), failed("1"));

    LoopbackHttpServer server;
    ASSERT_TRUE(server.ready());
    // A complete 200 answer with 200 bytes of body, sent a piece at a time with 20 ms pauses.
    const QByteArray slowReply = ScriptedReply::answer(200, QByteArray(200, ' ')).bytes;
    server.script({ScriptedReply::stall(), ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"url\""),
                   ScriptedReply::trickle(slowReply, std::chrono::milliseconds(20)), ScriptedReply::close()});
    // Uses the 400 ms limit so the three time-outs below end quickly.
    NetworkPublishClient client(addressOf(server), nullptr, kShortLimit);
    Endings endings(client);
    // A silent server, a reply that stops half-way, and one that never pauses long but takes longer than the whole
    // limit: "4" for each.
    EXPECT_EQ(endings.waitForFailure(client.fetchSettings(kToken, kKey)), failed("4"));
    EXPECT_EQ(endings.waitForFailure(client.publish("{}", kKey)), failed("4"));
    EXPECT_EQ(endings.waitForFailure(client.fetchSettings(kToken, kKey)), failed("4"));
    // Closed before any reply: "2". A document or a change is sent once only, never again on a new connection.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(endings.waitForFailure(client.publish("{}", kKey)), failed("2"));
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(endings.waitForFailure(client.updateSettings(kToken, {}, kKey)), failed("2"));
    EXPECT_EQ(server.requests().size(), 5);
    // Qt may send a request without a body once more, as HTTP allows for these methods; the outcome is the same.
    EXPECT_EQ(endings.waitForFailure(client.revoke(kToken, true, kKey)), failed("2"));
    EXPECT_EQ(endings.waitForFailure(client.fetchSettings(kToken, kKey)), failed("2"));
    // The revoke and the fetch may each be sent twice, and the publish and update once each: 5 + 2
    // + 2 = 9 at most.
    EXPECT_LE(server.requests().size(), 9);
}

TEST_F(PublishClient, ABodyOverOneMebibyteIsReadAsNone) {
    constexpr qsizetype kCap = publish_protocol::kMaxReplyBytes;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.ready());
    const QByteArray link = R"({"url":")" + linkOf(server) + "\"}";
    // Padded with spaces to exactly `kCap` bytes, the largest body still read; `overCap` is one
    // byte more.
    const QByteArray atCap = link + QByteArray(kCap - link.size(), ' ');
    const QByteArray overCap = atCap + ' ';
    // The error object is valid, but with `kCap` spaces after it the body is over the cap, so the
    // failure falls back to the bare "500" instead of a server error.
    const QByteArray errorOverCap = R"({"error":"boom"})" + QByteArray(kCap, ' ');
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool revoke;
        std::optional<ProjectPublishError> error;
    };
    // A 404 over the cap still maps to `linkNotFound`, since the status alone decides that case. A
    // 204 declaring 2,000,000 bytes still revokes.
    const Case cases[] = {
        {"200 at the cap", ScriptedReply::answer(200, atCap), false, std::nullopt},
        {"200 over the cap", ScriptedReply::answer(200, overCap), false, failed("invalid_response")},
        {"200 over the cap, length not declared",
         ScriptedReply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + overCap), false,
         failed("invalid_response")},
        {"500 error object over the cap", ScriptedReply::answer(500, errorOverCap), false, failed("500")},
        {"404 over the cap", ScriptedReply::answer(404, overCap), false, ProjectPublishError::of(Kind::linkNotFound)},
        {"204 over the cap", ScriptedReply::raw("HTTP/1.1 204 No Content\r\nContent-Length: 2000000\r\n\r\n"), true,
         std::nullopt},
    };
    NetworkPublishClient client(addressOf(server));
    Endings endings(client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(c.reply);
        const Outcome outcome =
            endings.wait(c.revoke ? client.revoke(kToken, false, kKey) : client.publish("{}", kKey));
        if (c.error) {
            EXPECT_EQ(outcome.error, *c.error);
        } else {
            EXPECT_NE(outcome.kind, Outcome::Kind::failed) << outcome.error.errorDescription().toStdString();
        }
    }
}

TEST_F(PublishClient, TlsVerifiesThePeer) {
    LoopbackHttpServer server(LoopbackHttpServer::Transport::tls);
    ASSERT_TRUE(server.ready());
    server.script(ScriptedReply::answer(200, R"({"url":")" + linkOf(server) + "\"}"));

    // A self-signed certificate the system does not trust: the handshake fails and no request is sent.
    NetworkPublishClient untrusting(addressOf(server));
    Endings untrustingEndings(untrusting);
    EXPECT_EQ(untrustingEndings.waitForFailure(untrusting.publish("{}", kKey)),
              failed(QByteArray::number(QNetworkReply::SslHandshakeFailedError).constData()));
    // A connection was made, but the handshake failed before any request was sent.
    EXPECT_GE(server.connections(), 1);
    EXPECT_TRUE(server.requests().isEmpty());

    // Trusted, the same exchange goes through and its https link passes.
    NetworkPublishClient trusting(addressOf(server), nullptr, NetworkPublishClient::kDefaultLimit,
                                  server.trustingClientTls());
    Endings trustingEndings(trusting);
    const Outcome outcome = trustingEndings.wait(trusting.publish("{}", kKey));
    EXPECT_EQ(outcome.kind, Outcome::Kind::published) << outcome.error.errorDescription().toStdString();
    EXPECT_EQ(outcome.link.scheme(), "https");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("X-Quivane-Key"), kKey.toUtf8());
}

}  // namespace
}  // namespace quivane::app
