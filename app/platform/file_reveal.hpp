// Showing the user a file the application wrote (an exported report) in their file manager, and opening a URL with
// the desktop's default application.
//
// Linux: DesktopFileReveal, below. Test double: FakeFileReveal (tests/app/support/fake_file_reveal.hpp), which
// records what it was asked.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace quivane::app::platform {

class FileReveal {
public:
    virtual ~FileReveal() = default;
    // Shows the folder holding `path` with the file selected where the file manager can; returns at once. Failures
    // are dropped: revealing is a courtesy after the real work is done. Main thread.
    virtual void reveal(const QString& path) = 0;
    // Opens `url` with the desktop's default handler; false when none could be started. Main thread.
    virtual bool openUrl(const QUrl& url) = 0;
};

// Asks the file manager through org.freedesktop.FileManager1.ShowItems on the session bus (Nautilus, Dolphin,
// Nemo, Thunar and others answer it); when no file manager answers, opens the folder holding the file instead.
class DesktopFileReveal final : public QObject, public FileReveal {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QUrl&)>;
    // `bus` and `opener` (QDesktopServices::openUrl by default) are parameters so tests can watch both.
    explicit DesktopFileReveal(QDBusConnection bus = QDBusConnection::sessionBus(), Opener opener = {},
                               QObject* parent = nullptr);

    void reveal(const QString& path) override;
    bool openUrl(const QUrl& url) override;

private:
    QDBusConnection bus_;
    Opener opener_;
};

}  // namespace quivane::app::platform
