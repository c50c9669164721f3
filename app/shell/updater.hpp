// The "Check for Updates…" item's updater. Nothing runs by itself: the only network access is the check the user
// starts from the menu.
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace quivane::app {

struct UpdateCheckResult {
    enum class Kind { upToDate, newerVersion, failed };
    Kind kind = Kind::failed;
    QString version;  // the feed's version (newerVersion)
    QUrl link;        // where to get it; empty unless an https link was given
    QString error;    // why the check failed (failed)
};

// What the menu item needs of an updater: whether a check can start now (and when that changes), and the check.
class Updater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool canCheckForUpdates() const = 0;
    // Starts a check the user asked for; checkFinished reports its outcome. Does nothing while it cannot check.
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void checkFinished(const quivane::app::UpdateCheckResult& result);
};

// Reads a JSON feed {"version": "1.2.3", "url": "https://..."} over https. Disabled (never able to check) unless
// the feed address is an https URL; redirects are never followed; the link is kept only when it is https.
// Nothing is downloaded or run: a newer version is only named, with its link.
class FeedUpdater final : public Updater {
    Q_OBJECT

public:
    // `tls` is the TLS configuration of the request (the system's by default).
    FeedUpdater(QUrl feed, QString currentVersion, QObject* parent = nullptr,
                QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

    bool canCheckForUpdates() const override;
    void checkForUpdates() override;

    // The feed address fixed at build time (empty when none was set).
    static QUrl buildFeedUrl();
    static bool isUsableFeed(const QUrl& feed);
    // The outcome of a feed body for the running version.
    static UpdateCheckResult readFeed(const QByteArray& body, const QString& currentVersion);

private:
    void finish(QNetworkReply* reply);
    void setChecking(bool checking);

    QUrl feed_;
    QString currentVersion_;
    QSslConfiguration tls_;
    QNetworkAccessManager* network_ = nullptr;
    bool checking_ = false;
};

}  // namespace quivane::app
