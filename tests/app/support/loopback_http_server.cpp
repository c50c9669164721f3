/*
 * Implements the scripted test server: the constructor sets up a plain or TLS listener, accept
 * takes each incoming socket, and readFrom cuts complete requests out of a per-connection buffer,
 * logs them and answers each with the next reply from one script shared by all connections. Each
 * socket's Connection is held by a shared pointer that its readyRead handler captures, and carries
 * the unread bytes and a halted flag. Once a connection is halted, later bytes are read and
 * dropped.
 */
#include "tests/app/support/loopback_http_server.hpp"

#include "app/platform/child_process.hpp"

#include <QFile>
#include <QStandardPaths>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace quivane::app::test {

namespace {

// Unlisted codes get the placeholder phrase, so 418 gives the status line "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// Searches in received order, so with repeated headers the first one wins.
QByteArray LoggedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool LoggedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// For example, answer(404, "no") gives "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection:
// close\r\n\r\nno"; the closing header is what makes readFrom halt and disconnect after writing
// it.
ScriptedReply ScriptedReply::answer(int status, const QByteArray& body, const QByteArray& headers) {
    // A 204 carries no body by definition; any bytes given for one are sent as a (misbehaving) body anyway.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" + headers;
    if (status != 204) bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n" + body;
    return {Kind::bytes, bytes};
}

ScriptedReply ScriptedReply::raw(QByteArray bytes) { return {Kind::bytes, std::move(bytes)}; }
ScriptedReply ScriptedReply::trickle(QByteArray bytes, std::chrono::milliseconds interval) {
    return {Kind::trickle, std::move(bytes), interval};
}
ScriptedReply ScriptedReply::stall() { return {Kind::stall, {}}; }
ScriptedReply ScriptedReply::close() { return {Kind::close, {}}; }

// One per accepted socket; buffer keeps bytes not yet forming a complete request.
struct LoopbackHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    bool halted = false;  // stalled or closed: nothing more is read or answered
};

// A plain server listens at once; a TLS server first needs a key and a certificate made by openssl
// in the temporary folder.
LoopbackHttpServer::LoopbackHttpServer(Transport transport) : tls_(transport == Transport::tls) {
    if (!tls_) {
        server_ = std::make_unique<QTcpServer>();
    } else {
        const QString key = dir_.filePath("key.pem");
        const QString cert = dir_.filePath("cert.pem");
        // Started as the application starts its own children (see app/platform/child_process.hpp), so the test's
        // threads stay in the thread sanitizer's view.
        auto openssl = platform::ChildProcess::start(
            QStandardPaths::findExecutable("openssl").toStdString(),
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.toStdString(), "-out", cert.toStdString(),
             "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
            {.errors = platform::ChildProcess::Errors::withOutput, .environment = {}});
        // Each early return leaves server_ empty, so ready() stays false and port() gives 0.
        if (!openssl) return;
        // Waits for openssl to exit before its exit code and output files are read.
        openssl->readToEnd();
        if (openssl->exitCode() != 0) return;
        QFile keyFile(key), certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) return;
        certificate_ = QSslCertificate(certFile.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate_);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(config);
        // Counted at the handshake's start so that failed handshakes count too; accept therefore
        // counts only plain connections.
        connect(server.get(), &QSslServer::startedEncryptionHandshake, this, [this] { ++connections_; });
        server_ = std::move(server);
    }
    // Takes every pending socket in one go, since one signal may stand for several.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection())
            accept(socket);
    });
    // No port is given, so the system picks a free one on the loopback address.
    ready_ = server_->listen(QHostAddress::LocalHost);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

quint16 LoopbackHttpServer::port() const { return server_ ? server_->serverPort() : 0; }

QUrl LoopbackHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port()).arg(path));
}

// Replies are appended and taken from the front, first in, first out, whichever connection asks.
void LoopbackHttpServer::script(ScriptedReply reply) { script_.append(std::move(reply)); }
void LoopbackHttpServer::script(const QList<ScriptedReply>& replies) { script_.append(replies); }

// On a plain server certificate_ is null, so the configuration trusts no certificate.
QSslConfiguration LoopbackHttpServer::trustingClientTls() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({certificate_});
    return config;
}

void LoopbackHttpServer::accept(QTcpSocket* socket) {
    if (!tls_) ++connections_;
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    // Parenting to the server deletes the socket with it.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(*connection); });
    // Data can already be waiting before readyRead is connected; it is read now so the request is
    // not missed.
    if (socket->bytesAvailable() > 0) readFrom(*connection);
}

// Loops so that several requests arriving in one read are each answered in turn.
void LoopbackHttpServer::readFrom(Connection& connection) {
    QTcpSocket* socket = connection.socket;
    if (connection.halted) {
        socket->readAll();
        return;
    }
    connection.buffer += socket->readAll();
    while (!connection.halted) {
        // A head not yet ended by a blank line waits for more data.
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
        LoggedRequest request;
        // "GET /a?b=1 HTTP/1.1" gives method GET, path /a, query b=1; a line with fewer than two
        // fields leaves them empty.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() >= 2) {
            request.method = requestLine[0];
            const QByteArray target = requestLine[1];
            const qsizetype question = target.indexOf('?');
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        }
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splitting on '\n' leaves a trailing '\r'; lines without a colon, or starting with
            // one, are skipped.
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        // Without Content-Length the body is taken as empty. With headEnd 40 and length 5, 49
        // bytes must be buffered, and the body is bytes 44 to 48.
        if (request.hasHeader("Content-Length")) length = request.header("Content-Length").toLongLong();
        if (connection.buffer.size() < headEnd + 4 + length) return;
        request.body = connection.buffer.mid(headEnd + 4, length);
        connection.buffer.remove(0, headEnd + 4 + length);
        requests_.append(std::move(request));

        // An exhausted script closes the connection.
        const ScriptedReply reply = script_.isEmpty() ? ScriptedReply::close() : script_.takeFirst();
        switch (reply.kind) {
            case ScriptedReply::Kind::bytes:
                socket->write(reply.bytes);
                // Compared in lower case so any spelling of the header halts; replies without it
                // leave the connection open for the next request.
                if (reply.bytes.toLower().contains("\r\nconnection: close\r\n")) {
                    connection.halted = true;
                    socket->disconnectFromHost();
                }
                break;
            case ScriptedReply::Kind::trickle: {
                connection.halted = true;
                // The timer is a child of the socket so it dies with it; the shared counter
                // survives between ticks, each writing one byte.
                auto* timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                connect(timer, &QTimer::timeout, socket, [socket, timer, sent, bytes = reply.bytes] {
                    if (*sent < bytes.size()) socket->write(bytes.mid((*sent)++, 1));
                    if (*sent == bytes.size()) timer->stop();
                });
                timer->start(reply.interval);
                break;
            }
            case ScriptedReply::Kind::stall:
                connection.halted = true;
                break;
            case ScriptedReply::Kind::close:
                connection.halted = true;
                socket->disconnectFromHost();
                break;
        }
        // Emitted once per request, after its reply has been started.
        emit requestLogged();
    }
}

}  // namespace quivane::app::test
