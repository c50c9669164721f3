#include "app/publishing/publish_client.hpp"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quivane::app {

namespace {

// Keeps nothing and sends nothing.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The body of one request, readable once. Qt sends a request again on a new connection when the first one closed
// before any reply; a body that cannot be rewound makes that fail instead, so a document is never posted twice. A
// GET or a DELETE has no body and may go out again that way.
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return data_.size(); }
    bool seek(qint64 position) override { return (!started_ || position == pos()) && QIODevice::seek(position); }
    bool reset() override { return seek(0); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 count = std::min(max, data_.size() - pos());
        if (count <= 0) return 0;
        std::memcpy(out, data_.constData() + pos(), static_cast<std::size_t>(count));
        started_ = true;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    bool started_ = false;
};

// Failures below the HTTP layer (connection, TLS, proxy): QNetworkReply's numbers 1 to 199.
bool isTransportFailure(QNetworkReply::NetworkError error) { return error > 0 && error < 200; }

// The reply as far as it was read, one exchange's state.
struct Progress {
    QByteArray body;
    bool oversized = false;  // the body passed the cap: abandoned, read as none
    bool timedOut = false;   // the exchange's time limit ran out
    bool ended = false;
};

QNetworkRequest networkRequest(const PublishRequest& request, std::chrono::milliseconds limit,
                               const QSslConfiguration& tls) {
    QNetworkRequest network(request.url);
    network.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    network.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    network.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    network.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    network.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    network.setTransferTimeout(static_cast<int>(limit.count()));
    network.setSslConfiguration(tls);
    for (const auto& [name, value] : request.headers)
        network.setRawHeader(name, value);
    return network;
}

}  // namespace

struct NetworkPublishClient::Reply {
    std::optional<ProjectPublishError> failure;  // set: the exchange failed before a status could be read
    int status = 0;
    QByteArray body;
};

NetworkPublishClient::NetworkPublishClient(PublishServiceAddress address, QObject* parent,
                                           std::chrono::milliseconds limit, QSslConfiguration tls)
    : ProjectPublishClient(parent), address_(std::move(address)), limit_(limit), tls_(std::move(tls)) {}

quint64 NetworkPublishClient::publish(const QByteArray& document, const QString& key) {
    return start(Exchange::publish, publish_protocol::publishRequest(address_, document, key));
}

quint64 NetworkPublishClient::fetchSettings(const QString& token, const QString& key) {
    return start(Exchange::fetchSettings, publish_protocol::fetchSettingsRequest(address_, token, key));
}

quint64 NetworkPublishClient::updateSettings(const QString& token, const PublishLinkSettingsUpdate& update,
                                             const QString& key) {
    return start(Exchange::updateSettings, publish_protocol::updateSettingsRequest(address_, token, update, key));
}

quint64 NetworkPublishClient::revoke(const QString& token, bool purge, const QString& key) {
    return start(Exchange::revoke, publish_protocol::revokeRequest(address_, token, purge, key));
}

quint64 NetworkPublishClient::start(Exchange exchange, std::expected<PublishRequest, ProjectPublishError> request) {
    const quint64 id = ++lastExchange_;
    if (!request) {
        // No request exists; the failure still arrives after the call, like every other ending.
        QMetaObject::invokeMethod(
            this, [this, id, error = request.error()] { emit failed(id, error); }, Qt::QueuedConnection);
        return id;
    }

    // Everything of one exchange hangs under `holder` and goes with it when the exchange ends.
    auto* holder = new QObject(this);
    auto* network = new QNetworkAccessManager(holder);
    network->setCookieJar(new NoCookieJar(network));
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    const QNetworkRequest sent = networkRequest(*request, limit_, tls_);
    QNetworkReply* reply = nullptr;
    if (request->method == "GET") {
        reply = network->get(sent);
    } else if (request->method == "POST") {
        reply = network->post(sent, new OneShotBody(request->body, holder));
    } else if (request->method == "DELETE") {
        reply = network->deleteResource(sent);
    } else {
        reply = network->sendCustomRequest(sent, request->method, new OneShotBody(request->body, holder));
    }

    auto progress = std::make_shared<Progress>();
    auto abandon = [reply, progress] {
        if (progress->oversized) return;
        progress->oversized = true;
        progress->body.clear();
        progress->body.squeeze();
        // Aborted from the event loop rather than from inside the reply's own signal.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto take = [reply, progress, abandon] {
        if (progress->oversized || progress->timedOut) return;
        progress->body += reply->read(publish_protocol::kMaxReplyBytes + 1 - progress->body.size());
        if (progress->body.size() > publish_protocol::kMaxReplyBytes || reply->bytesAvailable() > 0) abandon();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, abandon] {
        bool known = false;
        const qlonglong declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > publish_protocol::kMaxReplyBytes) abandon();
    });
    connect(reply, &QNetworkReply::readyRead, reply, take);

    auto* limit = new QTimer(holder);
    limit->setSingleShot(true);
    limit->setInterval(limit_);
    connect(limit, &QTimer::timeout, reply, [reply, progress] {
        progress->timedOut = true;
        reply->abort();
    });

    connect(reply, &QNetworkReply::finished, this, [this, id, exchange, reply, progress, holder, take] {
        if (progress->ended) return;
        progress->ended = true;
        take();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        Reply result;
        if (progress->timedOut) {
            result.failure = ProjectPublishError::failed(QString::number(QNetworkReply::TimeoutError));
        } else if (progress->oversized && status.isValid()) {
            result.status = status.toInt();
        } else if (error == QNetworkReply::OperationCanceledError) {
            // Nothing else cancels an exchange but its transfer timeout, which counts as running out of time.
            result.failure = ProjectPublishError::failed(QString::number(QNetworkReply::TimeoutError));
        } else if (error == QNetworkReply::ContentReSendError) {
            // A body is never sent twice (see OneShotBody): the connection closed before any reply.
            result.failure = ProjectPublishError::failed(QString::number(QNetworkReply::RemoteHostClosedError));
        } else if (isTransportFailure(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
            result.failure = ProjectPublishError::failed(QString::number(error));
        } else if (!status.isValid()) {
            result.failure = ProjectPublishError::failed(QStringLiteral("invalid_response"));
        } else {
            result.status = status.toInt();
            result.body = std::move(progress->body);
        }
        holder->deleteLater();
        finish(id, exchange, result);
    });
    limit->start();
    return id;
}

void NetworkPublishClient::finish(quint64 id, Exchange exchange, const Reply& reply) {
    if (reply.failure) {
        emit failed(id, *reply.failure);
        return;
    }
    switch (exchange) {
        case Exchange::publish: {
            const auto link = publish_protocol::publishedUrl(reply.body, reply.status, address_);
            if (link) {
                emit published(id, *link);
            } else {
                emit failed(id, link.error());
            }
            return;
        }
        case Exchange::fetchSettings:
        case Exchange::updateSettings: {
            const auto settings = publish_protocol::linkSettingsReply(reply.body, reply.status);
            if (!settings) {
                emit failed(id, settings.error());
            } else if (exchange == Exchange::fetchSettings) {
                emit settingsFetched(id, *settings);
            } else {
                emit settingsUpdated(id, *settings);
            }
            return;
        }
        case Exchange::revoke: {
            if (const auto error =
                    publish_protocol::validateStatus(reply.body, reply.status, publish_protocol::kRevokeStatus)) {
                emit failed(id, *error);
            } else {
                emit revoked(id);
            }
            return;
        }
    }
}

}  // namespace quivane::app
