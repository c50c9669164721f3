/*
 * Reveals a file by asking the file manager's ShowItems for its URL, falling back to opening the
 * containing folder when there is no bus or the call fails; openUrl goes through the injected
 * opener.
 */
#include "app/platform/file_reveal.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace quivane::app::platform {

DesktopFileReveal::DesktopFileReveal(QDBusConnection bus, Opener opener, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), opener_(std::move(opener)) {
    // An empty opener is replaced, so opener_ is always callable.
    if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// An invalid URL never reaches the opener and gives false.
bool DesktopFileReveal::openUrl(const QUrl& url) { return url.isValid() && opener_(url); }

void DesktopFileReveal::reveal(const QString& path) {
    const QFileInfo file(path);
    if (path.isEmpty()) return;
    const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
    if (!bus_.isConnected()) {
        openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, left empty here.
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    // After 5 seconds without a reply the call counts as failed and falls back.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) openUrl(folder);
    });
}

}  // namespace quivane::app::platform
