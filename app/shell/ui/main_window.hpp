// The one main window: a menu bar ("Quivane" and "Window" menus, the BETA capsule at its right end) over the
// content. It has no maximise button and undoes maximise and full-screen requests; closing it only hides it, so
// showMainWindow can bring the same window, with its content, back.
#pragma once

#include <QMainWindow>

class QAction;
class QScreen;

namespace quivane::app {

class Updater;
class BetaCapsule;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // The updater drives "Check for Updates…"; it must outlive the window.
    explicit MainWindow(Updater& updater, QWidget* parent = nullptr);

    // Sizes the window so the area under the menu bar is `size` (980 × 64 at launch), and keeps that area at least
    // `minimum` (860 × 64). Both heights are limited to what the screen's available area holds below the menu bar
    // (and the window manager's frame); a window whose bottom would then pass the screen's bottom moves up.
    void setContentSize(QSize size, QSize minimum);
    // Centres the window on its screen's available area.
    void centreOnScreen();

    QAction* aboutAction() const { return about_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    QAction* showMainWindowAction() const { return showMainWindow_; }
    BetaCapsule* betaCapsule() const { return capsule_; }

signals:
    // "Quivane" in the Window menu.
    void showMainWindowRequested();
    // "Quit Quivane".
    void quitRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildMenus(Updater& updater);
    // Moves the window up so that its frame, `frameHeight` high, ends on the screen.
    void keepOnScreen(const QScreen& target, int frameHeight);
    void showUpdateResult(const struct UpdateCheckResult& result);

    QAction* about_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* showMainWindow_ = nullptr;
    BetaCapsule* capsule_ = nullptr;
};

// The About box: name, version and what the application does, as plain text.
void showAboutBox(QWidget* parent);

}  // namespace quivane::app
