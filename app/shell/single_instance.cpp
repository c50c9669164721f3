#include "app/shell/single_instance.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace quivane::app {

namespace {

constexpr int kConnectMillis = 1000;
constexpr int kAnswerMillis = 3000;
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
constexpr qint64 kMaxMessage = 16;

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr) server_->close();  // removes the socket file
}

QString SingleInstance::defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder + QStringLiteral("/quivane-instance");
}

bool SingleInstance::askRunningInstanceToShow() {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectMillis)) return false;
    socket.write(kShow);
    socket.waitForBytesWritten(kConnectMillis);
    // The first instance answers once it has shown its window; a listener that never answers still holds the
    // socket, so this launch must not take it over.
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kAnswerMillis))
        answer += socket.readAll();
    if (answer != kShown) errorText_ = QStringLiteral("The running Quivane did not answer on ") + socketPath_;
    return true;
}

SingleInstance::Outcome SingleInstance::start() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (askRunningInstanceToShow()) return errorText_.isEmpty() ? Outcome::alreadyRunning : Outcome::failed;
        // Nobody listens: whatever file is there is stale.
        QLocalServer::removeServer(socketPath_);
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        if (server_->listen(socketPath_)) {
            connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
            return Outcome::primary;
        }
        errorText_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        // Another launch may have started listening between our two steps; ask it once more.
    }
    return Outcome::failed;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that sends nothing useful is dropped after a moment.
        QTimer::singleShot(kAnswerMillis, socket, [socket] { socket->abort(); });
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
            *received += socket->read(kMaxMessage + 1 - received->size());
            if (received->size() > kMaxMessage) {
                socket->abort();
                return;
            }
            if (!received->contains('\n')) return;
            if (*received == kShow) {
                emit showRequested();
                socket->write(kShown);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace quivane::app
