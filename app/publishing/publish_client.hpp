// The client of the publishing service: the four exchanges (publish, read settings, change settings, revoke), each
// started by a call and ended by exactly one signal, always after the call has returned. Exchanges never block the
// calling thread and nothing is remembered between them.
#pragma once

#include "app/publishing/publish_protocol.hpp"

#include <QObject>
#include <QSslConfiguration>

#include <chrono>

namespace quivane::app {

class ProjectPublishClient : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Each returns the exchange's number (never 0), which its ending signal carries.
    virtual quint64 publish(const QByteArray& document, const QString& key) = 0;
    virtual quint64 fetchSettings(const QString& token, const QString& key) = 0;
    virtual quint64 updateSettings(const QString& token, const PublishLinkSettingsUpdate& update,
                                   const QString& key) = 0;
    virtual quint64 revoke(const QString& token, bool purge, const QString& key) = 0;

signals:
    void published(quint64 exchange, const QUrl& link);
    void settingsFetched(quint64 exchange, const quivane::app::PublishLinkSettings& settings);
    void settingsUpdated(quint64 exchange, const quivane::app::PublishLinkSettings& settings);
    void revoked(quint64 exchange);
    void failed(quint64 exchange, const quivane::app::ProjectPublishError& error);
};

// The exchanges over HTTP. Each one has a network access manager of its own, deleted when it ends: no redirect is
// followed (a redirect is the reply), no cache is read or written, no cookie is kept or sent. TLS verifies the peer
// and its host name as Qt does by default. A reply body is read up to publish_protocol::kMaxReplyBytes; a longer
// one is abandoned and read as no body. The whole exchange is limited in time (30 s in the application): running
// out, or a transfer silent that long, ends it with failed("4"); any other transport failure is failed("<n>") with
// Qt's QNetworkReply::NetworkError number. A publish or change body is sent at most once: when the connection closes
// before any reply, Qt's resend on a new connection is refused and the exchange fails with "2". A read or a revoke
// carries no body, and Qt sends it again on a new connection, several times over, while the service closes the
// connection before replying (HTTP allows that for GET and DELETE: repeating one changes nothing more). Neither the
// key nor any request or reply is logged.
class NetworkPublishClient final : public ProjectPublishClient {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultLimit{30'000};

    // `tls` is the TLS configuration of every request (the system's by default).
    explicit NetworkPublishClient(PublishServiceAddress address = PublishServiceAddress::application(),
                                  QObject* parent = nullptr, std::chrono::milliseconds limit = kDefaultLimit,
                                  QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

    const PublishServiceAddress& address() const { return address_; }

    quint64 publish(const QByteArray& document, const QString& key) override;
    quint64 fetchSettings(const QString& token, const QString& key) override;
    quint64 updateSettings(const QString& token, const PublishLinkSettingsUpdate& update, const QString& key) override;
    quint64 revoke(const QString& token, bool purge, const QString& key) override;

private:
    enum class Exchange { publish, fetchSettings, updateSettings, revoke };
    struct Reply;

    quint64 start(Exchange exchange, std::expected<PublishRequest, ProjectPublishError> request);
    void finish(quint64 id, Exchange exchange, const Reply& reply);

    PublishServiceAddress address_;
    std::chrono::milliseconds limit_;
    QSslConfiguration tls_;
    quint64 lastExchange_ = 0;
};

}  // namespace quivane::app
