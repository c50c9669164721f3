// An HTTP/1.1 server on 127.0.0.1 for tests of the application's network clients, plain or over TLS with a
// certificate made for the test (by the openssl command). It runs on the test's thread: wait with an event loop
// (QSignalSpy::wait, QTRY_*) while a client talks to it.
//
// Every complete request is logged as received (method, path, query, headers, body bytes), then answered by the next
// scripted reply, in the order the requests arrive over all connections: bytes written as given, bytes written one
// at a time at an interval, a stall (the connection stays open and silent), or a close. A request with no reply left in
// the script is closed on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace quivane::app::test {

struct LoggedRequest {
    QByteArray method;
    QByteArray path;                               // without the query
    QByteArray query;                              // after "?", empty when none
    QList<QPair<QByteArray, QByteArray>> headers;  // as received, in order
    QByteArray body;

    // The first header of that name (compared without case); empty when there is none.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct ScriptedReply {
    enum class Kind { bytes, trickle, stall, close };
    Kind kind = Kind::close;
    QByteArray bytes;
    std::chrono::milliseconds interval{0};  // trickle: between two bytes

    // A complete HTTP/1.1 reply with Content-Length and "Connection: close"; `headers` are extra lines, each ending
    // in "\r\n".
    static ScriptedReply answer(int status, const QByteArray& body = {}, const QByteArray& headers = {});
    static ScriptedReply raw(QByteArray bytes);
    // The reply's bytes one at a time, `interval` apart (a transfer that is slow but never silent for long).
    static ScriptedReply trickle(QByteArray bytes, std::chrono::milliseconds interval);
    static ScriptedReply stall();
    static ScriptedReply close();
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    enum class Transport { plain, tls };

    explicit LoopbackHttpServer(Transport transport = Transport::plain);
    ~LoopbackHttpServer() override;

    // False when the server could not listen (or, over TLS, the certificate could not be made).
    bool ready() const { return ready_; }
    quint16 port() const;
    // "http://127.0.0.1:<port><path>" ("https" over TLS).
    QUrl url(const QString& path = {}) const;

    void script(ScriptedReply reply);
    void script(const QList<ScriptedReply>& replies);

    const QList<LoggedRequest>& requests() const { return requests_; }
    // Connections accepted; over TLS, those whose handshake began (whether or not it succeeded).
    int connections() const { return connections_; }

    // The server's certificate, and a client configuration that trusts exactly it.
    QSslCertificate certificate() const { return certificate_; }
    QSslConfiguration trustingClientTls() const;

signals:
    void requestLogged();

private:
    struct Connection;
    void accept(QTcpSocket* socket);
    void readFrom(Connection& connection);

    QTemporaryDir dir_;
    std::unique_ptr<QTcpServer> server_;
    QSslCertificate certificate_;
    QList<ScriptedReply> script_;
    QList<LoggedRequest> requests_;
    int connections_ = 0;
    bool ready_ = false;
    bool tls_ = false;
};

}  // namespace quivane::app::test
