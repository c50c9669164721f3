/*
 * Gives the application object its name, version, desktop entry and window icon. The icon comes
 * from a resource compiled into the program, and that resource is registered before the first icon
 * lookup.
 */
#include "app/shell/ui/application_identity.hpp"

#include <QApplication>

#ifndef QUIVANE_VERSION
#define QUIVANE_VERSION "0"
#endif

// Resources in a static library are registered by hand, once.
static void registerApplicationIconResource() {
    // A function-local static is initialised once, even with concurrent callers, so only the first
    // icon lookup registers the resource.
    static const bool registered = [] {
        Q_INIT_RESOURCE(application_icon);
        return true;
    }();
    (void)registered;
}

namespace quivane::app {

QIcon applicationIcon() {
    registerApplicationIconResource();
    return QIcon(QStringLiteral(":/application/%1.svg").arg(QLatin1String(kDesktopEntryName)));
}

void applyApplicationIdentity() {
    QApplication::setApplicationName(QLatin1String(kApplicationName));
    QApplication::setApplicationVersion(QStringLiteral(QUIVANE_VERSION));
    QGuiApplication::setDesktopFileName(QLatin1String(kDesktopEntryName));
    QApplication::setWindowIcon(applicationIcon());
}

}  // namespace quivane::app
