#include "app/shell/updater.hpp"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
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

// A one-request https server on loopback with a certificate made for the test.
class LoopbackFeed {
public:
  explicit LoopbackFeed(QByteArray response) : response_(std::move(response)) {
    const QString key = dir_.filePath("key.pem");
    const QString cert = dir_.filePath("cert.pem");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return;
    QFile keyFile(key), certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) return;
    certificate_ = QSslCertificate(certFile.readAll());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate_);
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection());
      ++requests_;
      QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
        request_ += socket->readAll();
        if (request_.contains("\r\n\r\n")) {
          socket->write(response_);
          socket->disconnectFromHost();
        }
      });
    });
    ready_ = server_.listen(QHostAddress::LocalHost);
  }
  bool ready() const { return ready_; }
  QUrl url(const char* path) const {
    return QUrl(QString("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }
  // The client trusts exactly the test's certificate.
  QSslConfiguration clientTls() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({certificate_});
    return config;
  }
  int requests() const { return requests_; }

private:
  QTemporaryDir dir_;
  QSslServer server_;
  QSslCertificate certificate_;
  QByteArray response_;
  QByteArray request_;
  int requests_ = 0;
  bool ready_ = false;
};

QByteArray httpResponse(const char* statusLine, const QByteArray& headers, const QByteArray& body) {
  return QByteArray(statusLine) + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

UpdateCheckResult checkAgainst(LoopbackFeed& feed, QList<bool>* flagChanges) {
  FeedUpdater updater(feed.url("/feed.json"), "1.0", nullptr, feed.clientTls());
  QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
  QSignalSpy finished(&updater, &Updater::checkFinished);
  updater.checkForUpdates();
  EXPECT_FALSE(updater.canCheckForUpdates());  // one check at a time
  EXPECT_TRUE(finished.wait(10000));
  for (const auto& change : changes) flagChanges->append(change.at(0).toBool());
  return finished.isEmpty() ? UpdateCheckResult{} : finished.first().at(0).value<UpdateCheckResult>();
}

TEST(UpdateFeed, ReadsALoopbackFeedAndNeverFollowsARedirect) {
  {
    LoopbackFeed feed(httpResponse("HTTP/1.1 200 OK", "Content-Type: application/json\r\n",
                                   R"({"version":"1.4","url":"https://example.com/get"})"));
    ASSERT_TRUE(feed.ready());
    QList<bool> flags;
    const UpdateCheckResult result = checkAgainst(feed, &flags);
    EXPECT_EQ(result.kind, Kind::newerVersion) << result.error.toStdString();
    EXPECT_EQ(result.version, "1.4");
    EXPECT_EQ(result.link, QUrl("https://example.com/get"));
    EXPECT_EQ(flags, (QList<bool>{false, true}));
  }
  {
    LoopbackFeed feed(httpResponse("HTTP/1.1 302 Found", "Location: /elsewhere.json\r\n", ""));
    ASSERT_TRUE(feed.ready());
    QList<bool> flags;
    const UpdateCheckResult result = checkAgainst(feed, &flags);
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_EQ(feed.requests(), 1);
  }
}

}  // namespace
}  // namespace quivane::app
