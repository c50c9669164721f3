// The application's in-process notifications: signals of one application-wide object, used on the main thread.
#pragma once

#include <QObject>

namespace quivane::app {

class AppNotifications final : public QObject {
    Q_OBJECT

public:
    static AppNotifications& instance();

signals:
    // A run finished or a project's destination was applied: the history may have new rows.
    void historyIngestDidFinish();
    // The history list should load its rows again; `sender` is the object that asked (none from the main window).
    void historyRowsShouldReload(QObject* sender);
    // A damaged run history file was set aside and a new one begun (from the history or from a card row): what it
    // stopped can be planned and started again, and the history shows the new one.
    void runHistorySetAside();

private:
    AppNotifications() = default;
};

}  // namespace quivane::app
