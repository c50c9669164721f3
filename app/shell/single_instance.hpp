// One running application per user. The first launch listens on a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, a folder only the user can enter); a later launch connects, sends "show" and ends, and the
// first answers by showing its main window.
//
// The socket acts on the exact message "show" alone; anything else is dropped unread beyond a few bytes. A socket
// file nobody listens on (left by a crashed run) is stale: it is removed and the new launch listens in its place.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace quivane::app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        primary,         // no other instance: this one listens now
        alreadyRunning,  // another instance took "show"; this launch should end with status 0
        failed,          // neither listening nor reaching another instance (see errorText)
    };

    // `socketPath` is the full path of the socket file; see defaultSocketPath.
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/quivane-instance, else Qt's per-user runtime folder.
    static QString defaultSocketPath();

    // Asks a running instance to show its window, or becomes the one that listens. Blocks for at most a few seconds.
    Outcome start();
    QString errorText() const { return errorText_; }
    QString socketPath() const { return socketPath_; }

signals:
    // A later launch asked this one to show its window.
    void showRequested();

private:
    bool askRunningInstanceToShow();
    void acceptConnections();

    QString socketPath_;
    QString errorText_;
    QLocalServer* server_ = nullptr;
};

}  // namespace quivane::app
