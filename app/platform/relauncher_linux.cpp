/*
 * Starts this process's own executable again, detached, and fails when that executable's path is
 * unknown.
 */
#include "app/platform/relauncher.hpp"

#include <QCoreApplication>
#include <QProcess>

namespace quivane::app::platform {

bool DetachedRelauncher::startDetached(const QStringList& arguments) {
    const QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, arguments);
}

}  // namespace quivane::app::platform
