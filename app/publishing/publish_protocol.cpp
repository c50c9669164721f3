/*
 * Builds the HTTP requests for the publishing service and reads its replies. Each request function
 * checks the link token, builds the URL from a PublishServiceAddress through serviceUrl() and adds
 * the key header through makeRequest(); POST and PATCH also set a JSON body. Replies first go
 * through validateStatus(), which maps any status other than the expected one to a
 * ProjectPublishError, and only then is the body decoded; a published URL is accepted only when
 * linkToken() finds a well-formed token under the configured address. Failures are returned as
 * values, and errorDescription() turns them into localized text.
 */
#include "app/publishing/publish_protocol.hpp"

#include "app/base/localization.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <cmath>

#ifndef QUIVANE_PUBLISH_HOST
// The build can set the host; otherwise this default is used.
#define QUIVANE_PUBLISH_HOST "publish.quivane.invalid"
#endif

namespace quivane::app {

namespace {

// Tokens have exactly this many characters; linkToken() also uses it for the expected path length.
constexpr qsizetype kTokenLength = 22;
constexpr QLatin1StringView kLinkPathPrefix("/r/");

ProjectPublishError invalidUrl() { return ProjectPublishError::failed(QStringLiteral("invalid_url")); }
ProjectPublishError invalidResponse() { return ProjectPublishError::failed(QStringLiteral("invalid_response")); }

bool isTokenCharacter(QChar c) {
    // ASCII letters, digits, underscore and hyphen only.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

// A key that can travel as a header value: no control character but the tab. Qt writes header values as they
// are, so a line break would end the header and start another.
bool isHeaderValue(const QByteArray& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

// The host as links and requests write it: in lower case, as QUrl folds it, whatever case it was configured in.
QString hostOf(const PublishServiceAddress& address) { return address.host.toLower(); }

QString authorityOf(const PublishServiceAddress& address) {
    // A port of -1, as application() uses, means none, so only the host is written; host "h" with
    // port 8443 gives "h:8443".
    return address.port >= 0 ? hostOf(address) + u':' + QString::number(address.port) : hostOf(address);
}

// The service URL for a path below the base, or invalid_url when the address and path make none.
std::expected<QUrl, ProjectPublishError> serviceUrl(const PublishServiceAddress& address, const QString& suffix) {
    const QString text = address.scheme + QStringLiteral("://") + authorityOf(address) + address.basePath + suffix;
    const QUrl url(text, QUrl::StrictMode);
    // The URL must be valid in strict mode and absolute, and both the parsed host and the
    // configured host must be non-empty.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || address.host.isEmpty()) {
        return std::unexpected(invalidUrl());
    }
    return url;
}

std::expected<PublishRequest, ProjectPublishError> makeRequest(QByteArray method, QUrl url, const QString& key) {
    // The key goes out as UTF-8 bytes; a key with a control character is refused before any
    // request exists.
    const QByteArray keyBytes = key.toUtf8();
    if (!isHeaderValue(keyBytes)) return std::unexpected(ProjectPublishError::failed(QStringLiteral("invalid_key")));
    PublishRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // At this point the key is the only header; setJsonBody may append Content-Type after it.
    request.headers.append({QByteArrayLiteral("X-Quivane-Key"), keyBytes});
    return request;
}

void setJsonBody(PublishRequest& request, QByteArray body) {
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = std::move(body);
}

std::optional<QJsonObject> jsonObject(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Any parse error, or a top-level array or scalar, gives none.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// An optional integer member: absent or null is none; a number with an exact 64-bit integer value is that value;
// anything else is an error (the outer none).
std::optional<std::optional<qint64>> optionalInteger(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::optional<qint64>{};
    if (!value.isDouble()) return std::nullopt;
    const QVariant number = value.toVariant();
    // When the JSON value converts to a 64-bit integer it is taken as is; the double path below
    // handles the rest.
    if (number.typeId() == QMetaType::LongLong) return std::optional<qint64>{number.toLongLong()};
    const double d = value.toDouble();
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The accepted range is [-2^63, 2^63): 2^63 itself does not fit a qint64, while -2^63 does;
    // for example 1.5 fails the trunc test and 1e19 fails the range.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kTwoTo63 || d >= kTwoTo63) return std::nullopt;
    return std::optional<qint64>{static_cast<qint64>(d)};
}

}  // namespace

PublishServiceAddress PublishServiceAddress::application() {
    // Host names are compared in lower case (QUrl folds them so): a host configured with capitals still matches.
    return {QStringLiteral("https"), QStringLiteral(QUIVANE_PUBLISH_HOST).toLower(), -1, QStringLiteral("/v1/publish")};
}

ProjectPublishError ProjectPublishError::failed(QString code) {
    ProjectPublishError error;
    error.kind = Kind::failed;
    error.code = std::move(code);
    return error;
}

ProjectPublishError ProjectPublishError::noCredential(QString explanation) {
    // no_credential is a failed error whose detail replaces the generic message in
    // errorDescription().
    ProjectPublishError error = failed(QStringLiteral("no_credential"));
    error.detail = std::move(explanation);
    return error;
}

ProjectPublishError ProjectPublishError::server(int status, QString code, std::optional<QString> detail) {
    ProjectPublishError error;
    error.kind = Kind::server;
    error.status = status;
    error.code = std::move(code);
    error.detail = std::move(detail);
    return error;
}

ProjectPublishError ProjectPublishError::of(Kind kind) {
    ProjectPublishError error;
    error.kind = kind;
    return error;
}

QString ProjectPublishError::errorDescription() const {
    // The service's code and detail are arguments of a one-pass fill: placeholders inside them stay as sent.
    switch (kind) {
        case Kind::failed:
            // A local failure that explains itself (the refused key file) says so in its own words.
            if (detail.has_value()) return *detail;
            // For example the code "invalid_url" gives "Publish failed (invalid_url)" in the
            // source language.
            return localizedFormat("Publish failed (%1$@)", {code});
        case Kind::server:
            if (detail.has_value()) {
                // Status, code and detail fill three placeholders: 500, "busy" and "retry" give
                // "Publish failed (500: busy — retry)" in the source language.
                return localizedFormat("Publish failed (%1$d: %2$@ — %3$@)", {status, code, *detail});
            }
            return localizedFormat("Publish failed (%1$d: %2$@)", {status, code});
        case Kind::unavailable:
            return localizedText("Cloud publishing is unavailable");
        case Kind::unauthorized:
            return localizedText("The publishing service refused the request: not authorized");
        case Kind::tooLarge:
            return localizedText("Report too large to publish");
        case Kind::rateLimited:
            return localizedText("Too many publishes — try again in a minute");
        case Kind::linkNotFound:
            return localizedText("Link not found on the server");
    }
    // Only for a kind outside the listed values; gives empty text.
    return {};
}

namespace publish_protocol {

bool isLinkToken(const QString& token) {
    // Compared in UTF-16 units: every allowed character is one unit and one UTF-8 byte.
    if (token.size() != kTokenLength) return false;
    for (const QChar c : token) {
        if (!isTokenCharacter(c)) return false;
    }
    return true;
}

std::expected<PublishRequest, ProjectPublishError> publishRequest(const PublishServiceAddress& address,
                                                                  const QByteArray& document, const QString& key) {
    // Publishing posts to the base path itself, with no suffix.
    auto url = serviceUrl(address, {});
    if (!url) return std::unexpected(url.error());
    auto request = makeRequest(QByteArrayLiteral("POST"), std::move(*url), key);
    // The body is added only when the request was built; a refused key passes its error through.
    if (request) setJsonBody(*request, document);
    return request;
}

std::expected<PublishRequest, ProjectPublishError> fetchSettingsRequest(const PublishServiceAddress& address,
                                                                        const QString& token, const QString& key) {
    // The token is checked before it goes into the path, so it cannot add segments, a query or a
    // fragment.
    if (!isLinkToken(token)) return std::unexpected(invalidUrl());
    auto url = serviceUrl(address, u'/' + token + QStringLiteral("/settings"));
    if (!url) return std::unexpected(url.error());
    return makeRequest(QByteArrayLiteral("GET"), std::move(*url), key);
}

std::expected<PublishRequest, ProjectPublishError> updateSettingsRequest(const PublishServiceAddress& address,
                                                                         const QString& token,
                                                                         const PublishLinkSettingsUpdate& update,
                                                                         const QString& key) {
    if (!isLinkToken(token)) return std::unexpected(invalidUrl());
    auto url = serviceUrl(address, u'/' + token + QStringLiteral("/settings"));
    if (!url) return std::unexpected(url.error());
    auto request = makeRequest(QByteArrayLiteral("PATCH"), std::move(*url), key);
    if (request) setJsonBody(*request, encodeUpdate(update));
    return request;
}

std::expected<PublishRequest, ProjectPublishError> revokeRequest(const PublishServiceAddress& address,
                                                                 const QString& token, bool purge, const QString& key) {
    if (!isLinkToken(token)) return std::unexpected(invalidUrl());
    // With purge the query "purge=1" follows the token; without it the URL ends at the token.
    auto url = serviceUrl(address, u'/' + token + (purge ? QStringLiteral("?purge=1") : QString()));
    if (!url) return std::unexpected(url.error());
    return makeRequest(QByteArrayLiteral("DELETE"), std::move(*url), key);
}

QByteArray encodeUpdate(const PublishLinkSettingsUpdate& update) {
    // An ordered object keeps the members in the order they are set.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // passphrase and expiresAt are double optionals: the outer none leaves the key out and the
    // inner none writes null, so a removed passphrase with nothing else changed encodes as
    // {"passphrase":null}.
    if (update.passphrase.has_value()) {
        if (update.passphrase->has_value()) {
            json["passphrase"] = (*update.passphrase)->toStdString();
        } else {
            json["passphrase"] = nullptr;
        }
    }
    if (update.expiresAt.has_value()) {
        if (update.expiresAt->has_value()) {
            // The cast makes expiresAt a JSON integer whatever integer type the update holds.
            json["expiresAt"] = static_cast<std::int64_t>(**update.expiresAt);
        } else {
            json["expiresAt"] = nullptr;
        }
    }
    if (update.allowComments.has_value()) json["allowComments"] = *update.allowComments;
    return QByteArray::fromStdString(json.dump());
}

std::optional<ProjectPublishError> validateStatus(const QByteArray& body, int status, int expected) {
    using Kind = ProjectPublishError::Kind;
    // Only the exact expected status counts as success; any other status, 2xx included, goes
    // through the checks below.
    if (status == expected) return std::nullopt;
    switch (status) {
        case 401:
        case 403:
            return ProjectPublishError::of(Kind::unauthorized);
        case 404:
            return ProjectPublishError::of(Kind::linkNotFound);
        case 413:
            return ProjectPublishError::of(Kind::tooLarge);
        case 429:
            return ProjectPublishError::of(Kind::rateLimited);
        default:
            break;
    }
    // For other statuses, a JSON object with a non-empty string "error" gives a server error;
    // detail is kept only when it is a string that is not blank after trimming.
    if (const auto object = jsonObject(body)) {
        const QJsonValue error = object->value(QLatin1StringView("error"));
        if (error.isString() && !error.toString().isEmpty()) {
            std::optional<QString> detail;
            const QJsonValue detailValue = object->value(QLatin1StringView("detail"));
            if (detailValue.isString()) {
                const QString trimmed = detailValue.toString().trimmed();
                if (!trimmed.isEmpty()) detail = trimmed;
            }
            return ProjectPublishError::server(status, error.toString(), std::move(detail));
        }
    }
    // Without a usable body the error code is the status itself, for example "502".
    return ProjectPublishError::failed(QString::number(status));
}

std::expected<QUrl, ProjectPublishError> publishedUrl(const QByteArray& body, int status,
                                                      const PublishServiceAddress& address) {
    // The status is checked before the body is parsed, so an error reply is never read as a link.
    if (auto error = validateStatus(body, status, kPublishStatus)) return std::unexpected(std::move(*error));
    const auto object = jsonObject(body);
    if (!object) return std::unexpected(invalidResponse());
    const QJsonValue url = object->value(QLatin1StringView("url"));
    if (!url.isString()) return std::unexpected(invalidResponse());
    const QUrl link(url.toString(), QUrl::StrictMode);
    // The link must lie under the configured scheme and authority with a "/r/<token>" path; the
    // token is only checked here, and the QUrl is returned.
    if (!link.isValid() || link.isRelative() || !linkToken(url.toString(), address)) {
        return std::unexpected(invalidResponse());
    }
    return link;
}

std::expected<QString, ProjectPublishError> linkToken(const QString& link, const PublishServiceAddress& address) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::unexpected(invalidUrl());
    // QUrl folds the scheme and host to lower case, so both are also compared in the text as written; the text's
    // authority must be exactly the host in lower case (and port), which also refuses a user or password.
    const QString prefix = address.scheme + QStringLiteral("://");
    if (!link.startsWith(prefix, Qt::CaseSensitive)) return std::unexpected(invalidUrl());
    qsizetype authorityEnd = prefix.size();
    while (authorityEnd < link.size() && link[authorityEnd] != u'/' && link[authorityEnd] != u'?' &&
           link[authorityEnd] != u'#') {
        ++authorityEnd;
    }
    if (QStringView(link).sliced(prefix.size(), authorityEnd - prefix.size()) != authorityOf(address)) {
        return std::unexpected(invalidUrl());
    }
    // The parsed URL is checked as well; url.port() is -1 when the text gives no port, matching an
    // address without one.
    if (url.scheme() != address.scheme || url.host() != hostOf(address) || url.port() != address.port ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::unexpected(invalidUrl());
    }
    const QString path = url.path(QUrl::FullyDecoded);
    // The length is counted in UTF-8 bytes: "/r/" plus 22 token characters is 25 bytes, and any
    // multi-byte character makes the path longer than its count of characters.
    if (path.toUtf8().size() != kLinkPathPrefix.size() + kTokenLength || !path.startsWith(kLinkPathPrefix)) {
        return std::unexpected(invalidUrl());
    }
    const QString token = path.sliced(kLinkPathPrefix.size());
    // A path of the right length can still hold characters outside the token set, such as a "/"
    // decoded from "%2F".
    if (!isLinkToken(token)) return std::unexpected(invalidUrl());
    return token;
}

std::expected<PublishLinkSettings, ProjectPublishError> decodeLinkSettings(const QByteArray& body) {
    const auto object = jsonObject(body);
    if (!object) return std::unexpected(invalidResponse());
    const QJsonValue allowComments = object->value(QLatin1StringView("allowComments"));
    const QJsonValue hasPassphrase = object->value(QLatin1StringView("hasPassphrase"));
    const auto expiresAt = optionalInteger(*object, QLatin1StringView("expiresAt"));
    const auto revokedAt = optionalInteger(*object, QLatin1StringView("revokedAt"));
    // allowComments and hasPassphrase must be booleans; expiresAt and revokedAt may be absent or
    // null but must otherwise be whole numbers.
    if (!allowComments.isBool() || !hasPassphrase.isBool() || !expiresAt || !revokedAt) {
        return std::unexpected(invalidResponse());
    }
    return PublishLinkSettings{allowComments.toBool(), *expiresAt, hasPassphrase.toBool(), *revokedAt};
}

std::expected<PublishLinkSettings, ProjectPublishError> linkSettingsReply(const QByteArray& body, int status) {
    // Only a reply with kFetchSettingsStatus is decoded; every other status maps through
    // validateStatus().
    if (auto error = validateStatus(body, status, kFetchSettingsStatus)) return std::unexpected(std::move(*error));
    return decodeLinkSettings(body);
}

}  // namespace publish_protocol

}  // namespace quivane::app
