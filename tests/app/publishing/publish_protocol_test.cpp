// The publishing protocol without a network: the requests as built, the change bodies, the status mapping, the
// link check, the settings document and the error texts.
#include "app/publishing/publish_protocol.hpp"
#include "app/base/localization.hpp"
#include "tests/app/support/publish_values.hpp"

#include <gtest/gtest.h>

namespace quivane::app {

// Lets gtest print a ProjectPublishError in failure messages. It must sit in the type's own
// namespace so argument-dependent lookup finds it, and it shows an absent detail as none so that
// it differs from an empty one.
void PrintTo(const ProjectPublishError& error, std::ostream* out) {
    *out << "kind " << static_cast<int>(error.kind) << " code \"" << error.code.toStdString() << "\" status "
         << error.status << " detail " << (error.detail ? '"' + error.detail->toStdString() + '"' : "none");
}

namespace {

using testing::failed;
using testing::kToken;

using Kind = ProjectPublishError::Kind;
namespace protocol = publish_protocol;

// A port of -1 means no explicit port, so every expected URL below carries none.
const PublishServiceAddress kService{"https", "publish.example.com", -1, "/v1/publish"};
// The key holds spaces and non-ASCII letters, so the header checks compare against its UTF-8
// bytes.
const QString kOwnerKey = QStringLiteral("owner key ünïcode");

QByteArray header(const PublishRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "<none>";
}

TEST(PublishRequests, EachExchangeHasItsMethodUrlHeadersAndBody) {
    const QByteArray document = QByteArrayLiteral("{\"b\":1,\n \"a\":\"\xc3\xa9\"}  ");
    const auto publish = protocol::publishRequest(kService, document, kOwnerKey);
    ASSERT_TRUE(publish.has_value());
    EXPECT_EQ(publish->method, "POST");
    EXPECT_EQ(publish->url.toString(), "https://publish.example.com/v1/publish");
    EXPECT_EQ(publish->body, document);  // unchanged
    EXPECT_EQ(publish->headers.size(), 2);
    EXPECT_EQ(header(*publish, "X-Quivane-Key"), kOwnerKey.toUtf8());
    EXPECT_EQ(header(*publish, "Content-Type"), "application/json");

    // Fetch, update and revoke put the token as one path segment under the base path, and fetch
    // adds "/settings".
    const auto fetch = protocol::fetchSettingsRequest(kService, kToken, kOwnerKey);
    ASSERT_TRUE(fetch.has_value());
    EXPECT_EQ(fetch->method, "GET");
    EXPECT_EQ(fetch->url.toString(), "https://publish.example.com/v1/publish/AbCdEfGhIjKlMnOpQr_-09/settings");
    EXPECT_EQ(fetch->headers.size(), 1);
    EXPECT_EQ(header(*fetch, "X-Quivane-Key"), kOwnerKey.toUtf8());
    EXPECT_TRUE(fetch->body.isEmpty());

    // An update with no field set still sends a body, the empty object, and carries a Content-Type
    // because it has one.
    const auto update = protocol::updateSettingsRequest(kService, kToken, {}, kOwnerKey);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->method, "PATCH");
    EXPECT_EQ(update->url, fetch->url);
    EXPECT_EQ(header(*update, "Content-Type"), "application/json");
    EXPECT_EQ(update->body, "{}");

    // The purge flag only appends "?purge=1"; without it the URL is the bare token path, and
    // neither form sends a body.
    for (const bool purge : {false, true}) {
        const auto revoke = protocol::revokeRequest(kService, kToken, purge, kOwnerKey);
        ASSERT_TRUE(revoke.has_value());
        EXPECT_EQ(revoke->method, "DELETE");
        EXPECT_EQ(revoke->url.toString(),
                  QString("https://publish.example.com/v1/publish/AbCdEfGhIjKlMnOpQr_-09") + (purge ? "?purge=1" : ""));
        EXPECT_EQ(revoke->headers.size(), 1);
        EXPECT_TRUE(revoke->body.isEmpty());
    }

    // An address that makes no URL sends nothing.
    for (const PublishServiceAddress& broken : {PublishServiceAddress{"https", "", -1, "/v1/publish"},
                                                PublishServiceAddress{"https", "bad host", -1, "/v1/publish"}}) {
        // An empty host and a host with a space both fail before any request exists, and the error
        // is reported as invalid_url, the same code a bad token gives.
        EXPECT_EQ(protocol::publishRequest(broken, document, kOwnerKey).error(), failed("invalid_url"));
        EXPECT_EQ(protocol::revokeRequest(broken, kToken, false, kOwnerKey).error(), failed("invalid_url"));
    }
}

// The built-in service address must match the shape kService assumes: https, the same base path
// and the default port.
TEST(PublishRequests, TheApplicationAddressIsHttpsWithoutPort) {
    const PublishServiceAddress address = PublishServiceAddress::application();
    EXPECT_EQ(address.scheme, "https");
    EXPECT_FALSE(address.host.isEmpty());
    EXPECT_EQ(address.port, -1);
    EXPECT_EQ(address.basePath, "/v1/publish");
}

// Each update field is a nested optional. An unset outer value leaves the key out, and an outer
// value holding nothing writes JSON null. Keys always come in the order passphrase, expiresAt,
// allowComments, whichever are present.
TEST(PublishRequests, ChangeBodiesHoldOnlyTheirSetKeysInOrder) {
    struct Case {
        PublishLinkSettingsUpdate update;
        const char* body;
    };
    const Case cases[] = {
        {{}, "{}"},
        {{std::optional<QString>{}, {}, {}}, R"({"passphrase":null})"},
        {{{}, {}, false}, R"({"allowComments":false})"},
        {{{}, std::optional<qint64>{}, {}}, R"({"expiresAt":null})"},
        {{QString("p\"ä/\n"), qint64{1767225600}, true},
         "{\"passphrase\":\"p\\\"\xc3\xa4/\\n\",\"expiresAt\":1767225600,\"allowComments\":true}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocol::encodeUpdate(c.update), c.body);
}

// A token is exactly 22 characters drawn from letters, digits, '_' and '-' (kToken uses all four
// kinds). One character short or long, or a '.', '/', space or non-ASCII letter in the last place,
// is refused.
TEST(PublishRequests, EveryBuilderRefusesATokenNotOf22SafeCharacters) {
    const QString bad[] = {
        QString(21, u'a'),        QString(23, u'a'),        QString(21, u'a') + u'.',
        QString(21, u'a') + u'/', QString(21, u'a') + u' ', QString(21, u'a') + u'é',
    };
    EXPECT_TRUE(protocol::isLinkToken(QString(22, u'a')));
    for (const QString& token : bad) {
        // Token refusals come back as invalid_url, since the token would become part of the path.
        EXPECT_EQ(protocol::fetchSettingsRequest(kService, token, kOwnerKey).error(), failed("invalid_url"))
            << token.toStdString();
        EXPECT_EQ(protocol::updateSettingsRequest(kService, token, {}, kOwnerKey).error(), failed("invalid_url"));
        EXPECT_EQ(protocol::revokeRequest(kService, token, true, kOwnerKey).error(), failed("invalid_url"));
    }
}

// Only characters that could end or split a header line are refused: CR, LF, NUL and DEL. The CRLF
// case would otherwise inject a second header. Every one of the four builders applies the same
// check.
TEST(PublishRequests, AKeyThatWouldBreakItsHeaderMakesNoRequest) {
    // Sent as it stands otherwise: spaces, a tab and non-ASCII letters included.
    EXPECT_EQ(header(*protocol::revokeRequest(kService, kToken, false, "a b\tc ü"), "X-Quivane-Key"),
              "a b\tc \xc3\xbc");
    for (const QString& key :
         {QString("abc\r\nX-Other: 1"), QString("abc\n"), QString("ab") + QChar(0) + "c", QString("a\x7f")}) {
        EXPECT_EQ(protocol::publishRequest(kService, "{}", key).error(), failed("invalid_key"));
        EXPECT_EQ(protocol::fetchSettingsRequest(kService, kToken, key).error(), failed("invalid_key"));
        EXPECT_EQ(protocol::updateSettingsRequest(kService, kToken, {}, key).error(), failed("invalid_key"));
        EXPECT_EQ(protocol::revokeRequest(kService, kToken, false, key).error(), failed("invalid_key"));
    }
}

// validateStatus(body, status, expected) returns nothing only when status equals expected,
// whatever the body holds. The fixed kinds for 401, 403, 404, 413 and 429 win even over an error
// object. Any other status reads an error object with a non-empty string "error", and anything
// else becomes a plain failure named by the status number.
TEST(PublishStatus, MapsStatusesInOrder) {
    struct Case {
        int status;
        int expected;
        QByteArray body;
        std::optional<ProjectPublishError> error;
    };
    const QByteArray errorObject = R"({"error":"quota","detail":"  over the limit \n"})";
    const Case cases[] = {
        {204, 204, "not even json", std::nullopt},
        {200, 200, "", std::nullopt},
        {200, 204, "", failed("200")},
        {201, 200, "", failed("201")},
        {201, 200, errorObject, ProjectPublishError::server(201, "quota", "over the limit")},
        {302, 200, errorObject, ProjectPublishError::server(302, "quota", "over the limit")},
        {401, 200, "", ProjectPublishError::of(Kind::unauthorized)},
        {403, 200, errorObject, ProjectPublishError::of(Kind::unauthorized)},
        {404, 204, errorObject, ProjectPublishError::of(Kind::linkNotFound)},
        {413, 200, "", ProjectPublishError::of(Kind::tooLarge)},
        {429, 200, "", ProjectPublishError::of(Kind::rateLimited)},
        {500, 200, R"({"error":"boom","detail":" \n\t \r\n"})", ProjectPublishError::server(500, "boom", {})},
        {500, 200, R"({"error":"boom","detail":7})", ProjectPublishError::server(500, "boom", {})},
        {500, 200, R"({"error":"%3 %1$@","extra":[1]})", ProjectPublishError::server(500, "%3 %1$@", {})},
        {500, 200, R"({"error":"","detail":"x"})", failed("500")},
        {500, 200, R"({"error":5})", failed("500")},
        {500, 200, R"([{"error":"boom"}])", failed("500")},
        {500, 200, R"("boom")", failed("500")},
        {500, 200, "<html><body>Internal error</body></html>", failed("500")},
        {503, 200, "", failed("503")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(protocol::validateStatus(c.body, c.status, c.expected), c.error) << c.status << ' ' << c.body.data();
    }
}

// linkToken accepts only https with the configured host in lower case, no port (not even 443), no
// user info, no query (not even a bare '?'), no fragment, and the path exactly "/r/" plus a valid
// token. The base path plays no part.
TEST(PublishLink, OnlyTheExactPublishedFormPasses) {
    const QString good = "https://publish.example.com/r/" + kToken;
    EXPECT_EQ(protocol::linkToken(good, kService), kToken);
    // Percent-encoded letters decode to the same token.
    EXPECT_EQ(protocol::linkToken("https://publish.example.com/r/%41bCdEfGhIjKlMnOpQr_-09", kService), kToken);
    const QString refused[] = {
        "http://publish.example.com/r/" + kToken,
        "HTTPS://publish.example.com/r/" + kToken,
        "https://Publish.example.com/r/" + kToken,
        "https://other.example.com/r/" + kToken,
        "https://publish.example.com.evil.test/r/" + kToken,
        "https://publish.example.com:443/r/" + kToken,
        "https://publish.example.com:8443/r/" + kToken,
        "https://user@publish.example.com/r/" + kToken,
        "https://user:pw@publish.example.com/r/" + kToken,
        "https://publish.example.com/r/" + kToken + "?a=1",
        "https://publish.example.com/r/" + kToken + "?",
        "https://publish.example.com/r/" + kToken + "#top",
        "https://publish.example.com/r/" + kToken.left(21),
        "https://publish.example.com/r/" + kToken + "x",
        "https://publish.example.com/R/" + kToken,
        "https://publish.example.com/v1/publish/r/" + kToken,
        "https://publish.example.com/r/" + kToken.left(21) + "%2F",
        "https://publish.example.com/r/" + kToken + "/",
        " https://publish.example.com/r/" + kToken,
        "/r/" + kToken,
        "",
    };
    for (const QString& link : refused) {
        EXPECT_EQ(protocol::linkToken(link, kService).error(), failed("invalid_url")) << link.toStdString();
    }
}

// The configured host is lowered once and then used both to match links and to build requests, so
// a capitalised setting still accepts lower-case links.
TEST(PublishLink, AHostConfiguredWithCapitalsIsMatchedInLowerCase) {
    const PublishServiceAddress capitals{"https", "Publish.Example.COM", -1, "/v1/publish"};
    const QString link = "https://publish.example.com/r/" + kToken;
    EXPECT_EQ(protocol::linkToken(link, capitals), kToken);
    const auto published = protocol::publishedUrl(R"({"url":")" + link.toUtf8() + "\"}", 200, capitals);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->toString(), link);
    const auto request = protocol::fetchSettingsRequest(capitals, kToken, kOwnerKey);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url.host(), "publish.example.com");
    // The built-in host must already be lower case, or its own links would fail this match.
    EXPECT_EQ(PublishServiceAddress::application().host, PublishServiceAddress::application().host.toLower());
}

// publishedUrl checks the status against 200 first, then reads the string "url" and applies the
// same link rules as linkToken. A refused link is reported as invalid_response rather than
// invalid_url, because the server sent it.
TEST(PublishLink, APublishReplyYieldsItsCheckedLink) {
    const QString link = "https://publish.example.com/r/" + kToken;
    const auto ok = protocol::publishedUrl(R"({"url":")" + link.toUtf8() + R"(","other":[1,2]})", 200, kService);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->toString(), link);

    const QByteArray refused[] = {
        R"({"url":"http://publish.example.com/r/AbCdEfGhIjKlMnOpQr_-09"})",
        R"({"url":"https://elsewhere.example.com/r/AbCdEfGhIjKlMnOpQr_-09"})",
        R"({"url":"https://publish.example.com:444/r/AbCdEfGhIjKlMnOpQr_-09"})",
        R"({"url":"https://u@publish.example.com/r/AbCdEfGhIjKlMnOpQr_-09"})",
        R"({"url":"https://publish.example.com/r/AbCdEfGhIjKlMnOpQr_-09?x"})",
        R"({"url":"https://publish.example.com/r/AbCdEfGhIjKlMnOpQr_-09#x"})",
        R"({"url":"https://publish.example.com/r/AbCdEfGhIjKlMnOpQr_-0"})",
        R"({"url":"https://publish.example.com/R/AbCdEfGhIjKlMnOpQr_-09"})",
        R"({"link":"https://publish.example.com/r/AbCdEfGhIjKlMnOpQr_-09"})",
        R"({"url":42})",
        R"({"url":null})",
        R"(["https://publish.example.com/r/AbCdEfGhIjKlMnOpQr_-09"])",
        "",
    };
    for (const QByteArray& body : refused) {
        EXPECT_EQ(protocol::publishedUrl(body, 200, kService).error(), failed("invalid_response")) << body.data();
    }
    // The status comes first.
    EXPECT_EQ(protocol::publishedUrl(R"({"url":")" + link.toUtf8() + "\"}", 201, kService).error(), failed("201"));
}

// allowComments and hasPassphrase must be present booleans. expiresAt and revokedAt are optional
// integers, and null is treated as absent. Unknown keys are ignored. PublishLinkSettings is built
// in the order allowComments, expiresAt, hasPassphrase, revokedAt.
TEST(PublishSettings, DecodesTheSettingsDocument) {
    struct Case {
        QByteArray body;
        std::optional<PublishLinkSettings> settings;  // none: invalid_response
    };
    const Case cases[] = {
        {R"({"allowComments":true,"expiresAt":1767225600,"hasPassphrase":false,"revokedAt":17,"x":{}})",
         PublishLinkSettings{true, 1767225600, false, 17}},
        {R"({"allowComments":false,"expiresAt":null,"hasPassphrase":true,"revokedAt":null})",
         PublishLinkSettings{false, {}, true, {}}},
        {R"({"allowComments":false,"hasPassphrase":true})", PublishLinkSettings{false, {}, true, {}}},
        {R"({"allowComments":false,"hasPassphrase":true,"expiresAt":9007199254740993})",
         PublishLinkSettings{false, 9007199254740993, true, {}}},
        {R"({"allowComments":false})", std::nullopt},
        {R"({"hasPassphrase":false})", std::nullopt},
        {R"({"allowComments":"yes","hasPassphrase":false})", std::nullopt},
        {R"({"allowComments":false,"hasPassphrase":0})", std::nullopt},
        {R"({"allowComments":false,"hasPassphrase":false,"expiresAt":"2026-01-01"})", std::nullopt},
        {R"({"allowComments":false,"hasPassphrase":false,"expiresAt":1.5})", std::nullopt},
        {R"({"allowComments":false,"hasPassphrase":false,"revokedAt":true})", std::nullopt},
        {R"([{"allowComments":false,"hasPassphrase":false}])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = protocol::decodeLinkSettings(c.body);
        if (c.settings) {
            EXPECT_EQ(decoded, *c.settings) << c.body.data();
        } else {
            EXPECT_EQ(decoded.error(), failed("invalid_response")) << c.body.data();
        }
    }
    // linkSettingsReply checks the status before the body, so a 404 reports linkNotFound even with
    // a valid settings body.
    EXPECT_EQ(protocol::linkSettingsReply(R"({"allowComments":false,"hasPassphrase":false})", 404).error(),
              ProjectPublishError::of(Kind::linkNotFound));
}

// errorDescription names failed codes and server errors as "Publish failed (...)". A server error
// shows its status and code, plus " — detail" when a detail exists. The service's own texts are
// inserted in a single pass, so placeholder sequences inside them are never expanded.
TEST(PublishErrors, EachCaseHasItsTextFilledInOnePass) {
    struct Case {
        ProjectPublishError error;
        const char* text;
    };
    const Case cases[] = {
        {failed("invalid_url"), "Publish failed (invalid_url)"},
        {failed("500"), "Publish failed (500)"},
        {ProjectPublishError::server(500, "boom", {}), "Publish failed (500: boom)"},
        {ProjectPublishError::server(409, "conflict", "already taken"),
         "Publish failed (409: conflict — already taken)"},
        // The service's texts are filled in as they stand, placeholders included.
        {ProjectPublishError::server(500, "%3$@ %1$d %2$@", "%1$d%%"), "Publish failed (500: %3$@ %1$d %2$@ — %1$d%%)"},
        {ProjectPublishError::server(500, "<b>x</b>", "line\nbreak"), "Publish failed (500: <b>x</b> — line\nbreak)"},
        {ProjectPublishError::of(Kind::unavailable), "Cloud publishing is unavailable"},
        {ProjectPublishError::of(Kind::unauthorized), "The publishing service refused the request: not authorized"},
        {ProjectPublishError::of(Kind::tooLarge), "Report too large to publish"},
        {ProjectPublishError::of(Kind::rateLimited), "Too many publishes — try again in a minute"},
        {ProjectPublishError::of(Kind::linkNotFound), "Link not found on the server"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.text));
    // Each text is also in the Traditional Chinese table.
    for (const Case& c : cases) {
        // Only the fixed-text kinds are checked against the translation table.
        if (c.error.kind == Kind::failed || c.error.kind == Kind::server) continue;
        // The interface language is global state, so it is set back to English right after reading
        // the text, before the check. A failed expectation then cannot leave later cases or tests
        // in the other language.
        setInterfaceLanguage(Language::TraditionalChinese);
        const QString translated = c.error.errorDescription();
        setInterfaceLanguage(Language::English);
        EXPECT_NE(translated, QString::fromUtf8(c.text));
    }
}

}  // namespace
}  // namespace quivane::app
