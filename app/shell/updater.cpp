/*
 * Checks a JSON update feed over https for a version newer than the running one. checkForUpdates
 * sends one GET with manual redirects, the given TLS configuration and a transfer timeout, marks
 * the updater busy, and aborts the reply once it grows past the size cap. finish turns the reply
 * into an UpdateCheckResult, clears the busy flag and emits checkFinished. readFeed is static and
 * works on a body alone, without any network. setChecking emits canCheckForUpdatesChanged only
 * when the combined answer flips.
 */
#include "app/shell/updater.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>

#ifndef QUIVANE_UPDATE_FEED_URL
// With no feed set at build time the URL has no https scheme, so isUsableFeed rejects it and no
// check can start.
#define QUIVANE_UPDATE_FEED_URL ""
#endif

namespace quivane::app {

namespace {

// 64 × 1024 = 65,536 bytes, the largest body accepted.
constexpr qint64 kMaxFeedBytes = 64 * 1024;
constexpr int kTimeoutMillis = 15000;

UpdateCheckResult failure(QString error) {
    UpdateCheckResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

FeedUpdater::FeedUpdater(QUrl feed, QString currentVersion, QObject* parent, QSslConfiguration tls)
    : Updater(parent), feed_(std::move(feed)), currentVersion_(std::move(currentVersion)), tls_(std::move(tls)) {}

QUrl FeedUpdater::buildFeedUrl() { return QUrl(QStringLiteral(QUIVANE_UPDATE_FEED_URL)); }

bool FeedUpdater::isUsableFeed(const QUrl& feed) {
    return feed.isValid() && feed.scheme() == u"https" && !feed.host().isEmpty();
}

bool FeedUpdater::canCheckForUpdates() const { return isUsableFeed(feed_) && !checking_; }

void FeedUpdater::setChecking(bool checking) {
    // The answer is compared before and after the change. For example, setChecking(true) on an
    // unusable feed leaves it false and emits nothing.
    const bool before = canCheckForUpdates();
    checking_ = checking;
    if (before != canCheckForUpdates()) emit canCheckForUpdatesChanged(canCheckForUpdates());
}

void FeedUpdater::checkForUpdates() {
    if (!canCheckForUpdates()) return;
    // Created on the first check and parented to the updater, then reused for later checks.
    if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(feed_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(tls_);
    request.setTransferTimeout(kTimeoutMillis);
    setChecking(true);
    QNetworkReply* reply = network_->get(request);
    // Once more than 65,536 bytes have arrived the reply is aborted, and finish then reports it
    // through the error branch.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void FeedUpdater::finish(QNetworkReply* reply) {
    // Deferred deletion keeps the reply readable for the rest of this method.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    UpdateCheckResult result;
    if (reply->error() != QNetworkReply::NoError) {
        result = failure(reply->errorString());
    } else if (status != 200) {
        // Redirects included: the feed must answer at its own address.
        result = failure(QStringLiteral("The update feed answered with HTTP status %1").arg(status));
    } else {
        // Reading one byte past the cap lets an oversized body reach readFeed as 65,537 bytes,
        // which it rejects.
        result = readFeed(reply->read(kMaxFeedBytes + 1), currentVersion_);
    }
    // Clearing the busy flag before emitting lets a checkFinished listener start a new check
    // straight away.
    setChecking(false);
    emit checkFinished(result);
}

UpdateCheckResult FeedUpdater::readFeed(const QByteArray& body, const QString& currentVersion) {
    if (body.size() > kMaxFeedBytes) return failure(QStringLiteral("The update feed is too large"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject()) return failure(QStringLiteral("The update feed is not a JSON object"));
    const QJsonObject feed = document.object();
    // Compared without trailing zeros, so "1.2.0" is the same version as "1.2".
    const QVersionNumber offered = QVersionNumber::fromString(feed.value(u"version").toString()).normalized();
    if (offered.isNull()) return failure(QStringLiteral("The update feed names no version"));
    UpdateCheckResult result;
    // An offered version that equals or is older than the running one counts as up to date.
    // Segments compare as numbers, so 1.10 is newer than 1.9.
    if (QVersionNumber::compare(offered, QVersionNumber::fromString(currentVersion).normalized()) <= 0) {
        result.kind = UpdateCheckResult::Kind::upToDate;
        return result;
    }
    result.kind = UpdateCheckResult::Kind::newerVersion;
    // The feed's own text is reported, not the normalized number.
    result.version = feed.value(u"version").toString();
    const QUrl link(feed.value(u"url").toString(), QUrl::StrictMode);
    // A link that is not https is dropped, but the result still names the newer version.
    if (link.isValid() && link.scheme() == u"https" && !link.host().isEmpty()) result.link = link;
    return result;
}

}  // namespace quivane::app
