// The HTTP protocol of the publishing service, as pure functions: the service address, the four requests, the
// documents they carry, the mapping of reply statuses to one error, and the check of a published link.
//
// The exchanges (base = the address's scheme, host, port and base path):
//
//   publish          POST   base                       Content-Type, X-Quivane-Key   the document's bytes   200
//   read settings    GET    base/<token>/settings      X-Quivane-Key                 none                   200
//   change settings  PATCH  base/<token>/settings      X-Quivane-Key, Content-Type   the change as JSON     200
//   revoke           DELETE base/<token>[?purge=1]     X-Quivane-Key                 none                   204
//
// A link token is exactly 22 characters of A-Z, a-z, 0-9, "_" and "-"; a builder given any other token makes no
// request. The owner key travels only in the "X-Quivane-Key" header, unchanged; a key holding a line break or another
// control character (other than a tab) would end that header and start others, so it makes no request either
// (failed("invalid_key")). Nothing here logs a request or its parts.
// Nothing is remembered between calls; every function may run on any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace quivane::app {

// Where the publishing service answers. The application's is fixed at build time: https, the configured host, no
// port, "/v1/publish". Published links name the same scheme, host and port.
struct PublishServiceAddress {
    QString scheme;
    QString host;
    int port = -1;  // -1: the scheme's default
    QString basePath;

    // The application's address (the host from the build setting; a placeholder under ".invalid" when unset).
    static PublishServiceAddress application();

    bool operator==(const PublishServiceAddress&) const = default;
};

// The error of every publishing operation.
struct ProjectPublishError {
    enum class Kind { failed, server, unavailable, unauthorized, tooLarge, rateLimited, linkNotFound };

    Kind kind = Kind::failed;
    QString code;                   // failed: a local code or a status or transport number; server: the service's
    int status = 0;                 // server: the HTTP status
    std::optional<QString> detail;  // server: the service's explanation, trimmed; none when absent or blank;
                                    // failed: the sentence shown in place of the code (no_credential)

    static ProjectPublishError failed(QString code);
    // failed("no_credential") shown as `explanation` (what is wrong with the key file, never the key).
    static ProjectPublishError noCredential(QString explanation);
    static ProjectPublishError server(int status, QString code, std::optional<QString> detail);
    static ProjectPublishError of(Kind kind);

    // The text shown to the user, in the interface language. The service's code and detail appear as sent.
    QString errorDescription() const;

    bool operator==(const ProjectPublishError&) const = default;
};

// A link's settings as the service reports them (never the passphrase itself).
struct PublishLinkSettings {
    bool allowComments = false;
    std::optional<qint64> expiresAt;  // Unix seconds; none: never expires
    bool hasPassphrase = false;
    std::optional<qint64> revokedAt;  // carried as reported

    bool operator==(const PublishLinkSettings&) const = default;
};

// A change of a link's settings. Each field: absent leaves the setting as it is; for the passphrase and the expiry
// an inner none removes it; a value sets it.
struct PublishLinkSettingsUpdate {
    std::optional<std::optional<QString>> passphrase;
    std::optional<std::optional<qint64>> expiresAt;
    std::optional<bool> allowComments;

    bool operator==(const PublishLinkSettingsUpdate&) const = default;
};

// One request, ready to send.
struct PublishRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order they are sent
    QByteArray body;
};

namespace publish_protocol {

// The largest reply body that is read; a longer one is abandoned and read as no body at all.
inline constexpr qsizetype kMaxReplyBytes = 1024 * 1024;

inline constexpr int kPublishStatus = 200;
inline constexpr int kFetchSettingsStatus = 200;
inline constexpr int kUpdateSettingsStatus = 200;
inline constexpr int kRevokeStatus = 204;

bool isLinkToken(const QString& token);

// The four requests. Each fails with failed("invalid_url") for a bad token or an address that makes no URL, and
// with failed("invalid_key") for a key that cannot be a header value.
std::expected<PublishRequest, ProjectPublishError> publishRequest(const PublishServiceAddress& address,
                                                                  const QByteArray& document, const QString& key);
std::expected<PublishRequest, ProjectPublishError> fetchSettingsRequest(const PublishServiceAddress& address,
                                                                        const QString& token, const QString& key);
std::expected<PublishRequest, ProjectPublishError> updateSettingsRequest(const PublishServiceAddress& address,
                                                                         const QString& token,
                                                                         const PublishLinkSettingsUpdate& update,
                                                                         const QString& key);
std::expected<PublishRequest, ProjectPublishError> revokeRequest(const PublishServiceAddress& address,
                                                                 const QString& token, bool purge, const QString& key);

// The change as compact JSON holding only its set fields, in the order passphrase, expiresAt, allowComments
// ("{}" when none is set).
QByteArray encodeUpdate(const PublishLinkSettingsUpdate& update);

// The status check, in this order: the expected status passes without looking at the body; 401 and 403 are
// unauthorized, 404 linkNotFound, 413 tooLarge, 429 rateLimited; any other status is server(status, error, detail)
// when the body is a JSON object with a non-empty string "error", else failed("<status>").
std::optional<ProjectPublishError> validateStatus(const QByteArray& body, int status, int expected);

// The link of a publish reply: the status check, then {"url": "<link>"} whose link passes linkToken; an
// undecodable reply or a refused link is failed("invalid_response").
std::expected<QUrl, ProjectPublishError> publishedUrl(const QByteArray& body, int status,
                                                      const PublishServiceAddress& address);

// The token of a published link of exactly the form <scheme>://<host>[:<port>]/r/<token> of the address (scheme
// and host compared case-sensitively; no user, password, query or fragment; the port only when the address has
// one); anything else is failed("invalid_url").
std::expected<QString, ProjectPublishError> linkToken(const QString& link, const PublishServiceAddress& address);

// A settings document; malformed JSON, a missing required member or a member of the wrong type is
// failed("invalid_response").
std::expected<PublishLinkSettings, ProjectPublishError> decodeLinkSettings(const QByteArray& body);

// The reply of a read or change: the status check against 200, then the settings.
std::expected<PublishLinkSettings, ProjectPublishError> linkSettingsReply(const QByteArray& body, int status);

}  // namespace publish_protocol

}  // namespace quivane::app
