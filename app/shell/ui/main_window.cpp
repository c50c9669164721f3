/*
 * Builds the main window: a menu bar drawn inside the window whose actions feed signals, the
 * updater and an about box, with the beta capsule in its corner. Sizing goes through
 * setContentSize. It caps the height to the screen, applies the minimum sizes, then moves the
 * window up if its frame would reach past the screen's bottom. changeEvent clears any maximised or
 * full-screen state the window manager applies.
 */
#include "app/shell/ui/main_window.hpp"

#include "app/base/localization.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/ui/beta_capsule.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <algorithm>

#ifndef QUIVANE_VERSION
#define QUIVANE_VERSION "0"
#endif

namespace quivane::app {

MainWindow::MainWindow(Updater& updater, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quivane"));
    // The window manager draws the title bar: offer closing and minimising, never maximising.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    buildMenus(updater);
}

void MainWindow::buildMenus(Updater& updater) {
    QMenuBar* bar = menuBar();
    // A non-native bar is drawn inside the window, where its corner widget can hold the capsule.
    bar->setNativeMenuBar(false);

    QMenu* application = bar->addMenu(localizedText("Quivane"));
    about_ = application->addAction(localizedText("About Quivane"));
    checkForUpdates_ = application->addAction(localizedText("Check for Updates…"));
    application->addSeparator();
    settings_ = application->addAction(localizedText("Settings…"));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // ApplicationShortcut lets the shortcut fire from any window of the application, not only this
    // one.
    settings_->setShortcutContext(Qt::ApplicationShortcut);
    settings_->setEnabled(false);  // until the application hands over the settings (AppDelegate)
    application->addSeparator();
    quit_ = application->addAction(localizedText("Quit Quivane"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* window = bar->addMenu(localizedText("Window"));
    showMainWindow_ = window->addAction(localizedText("Quivane"));

    connect(about_, &QAction::triggered, this, [this] { showAboutBox(this); });
    // The application ends its running sessions before it quits (ApplicationQuit).
    connect(quit_, &QAction::triggered, this, &MainWindow::quitRequested);
    connect(showMainWindow_, &QAction::triggered, this, &MainWindow::showMainWindowRequested);

    // Read once here; later changes arrive through the signal connected below.
    checkForUpdates_->setEnabled(updater.canCheckForUpdates());
    connect(&updater, &Updater::canCheckForUpdatesChanged, checkForUpdates_, &QAction::setEnabled);
    connect(checkForUpdates_, &QAction::triggered, &updater, &Updater::checkForUpdates);
    connect(&updater, &Updater::checkFinished, this, &MainWindow::showUpdateResult);

    // The capsule sits at the right end of the menu bar, vertically centred.
    auto* corner = new QWidget(bar);
    // Lets clicks fall through to the menu bar beneath the corner.
    corner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(corner);
    layout->setContentsMargins(0, 0, 8, 0);
    capsule_ = new BetaCapsule(corner);
    layout->addWidget(capsule_, 0, Qt::AlignVCenter);
    bar->setCornerWidget(corner, Qt::TopRightCorner);
}

void MainWindow::showUpdateResult(const UpdateCheckResult& result) {
    // exec makes the box modal; it lives on the stack and is gone when the method returns.
    QMessageBox box(this);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(localizedText("Check for Updates…"));
    QPushButton* open = nullptr;
    switch (result.kind) {
        case UpdateCheckResult::Kind::upToDate:
            box.setText(localizedText("You are running the latest version of Quivane."));
            break;
        case UpdateCheckResult::Kind::newerVersion:
            box.setText(localizedFormat("Quivane %1$@ is available.", {result.version}));
            // Only a valid https link gets the download button; every other result offers only OK.
            if (result.link.isValid() && result.link.scheme() == u"https") {
                open = box.addButton(localizedText("Open Download Page"), QMessageBox::AcceptRole);
            }
            break;
        case UpdateCheckResult::Kind::failed:
            box.setIcon(QMessageBox::Warning);
            box.setText(localizedFormat("Could not check for updates: %1$@", {result.error}));
            break;
    }
    // OK takes the reject role, so closing the box also counts as not opening the page.
    box.addButton(localizedText("OK"), QMessageBox::RejectRole);
    box.exec();
    // open stays null unless the button was added, so only a click on that button opens the link.
    if (open != nullptr && box.clickedButton() == open) QDesktopServices::openUrl(result.link);
}

void MainWindow::setContentSize(QSize size, QSize minimum) {
    // The sizes given are for the content area, so the menu bar's height is added to the window's
    // size and minimum.
    const int bar = menuBar()->sizeHint().height();
    const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // The frame the window manager draws around the window (nothing before it is shown, or without one).
    const int frameExtra = std::max(frameGeometry().height() - geometry().height(), 0);
    if (target != nullptr) {
        // Never taller than its screen: past that height the rows scroll and the status bar stays in view.
        const int room = target->availableGeometry().height() - frameExtra - bar;
        if (room > 0) {
            size.setHeight(std::min(size.height(), room));
            minimum.setHeight(std::min(minimum.height(), room));
        }
    }
    // The central widget gets the same minimum so its layout cannot squeeze it below it.
    if (centralWidget() != nullptr) centralWidget()->setMinimumSize(minimum);
    setMinimumSize(minimum.width(), minimum.height() + bar);
    resize(size.width(), size.height() + bar);
    // Passes the full outer height: content, menu bar and frame.
    if (target != nullptr) keepOnScreen(*target, size.height() + bar + frameExtra);
}

void MainWindow::keepOnScreen(const QScreen& target, int frameHeight) {
    // A window that grew past the bottom of its screen grows upwards instead, never above the screen's top.
    const QRect available = target.availableGeometry();
    const QRect frame = frameGeometry();
    // The bottom is an inclusive pixel row, hence the − 1.
    const int bottom = frame.top() + frameHeight - 1;
    if (bottom <= available.bottom()) return;
    // Example: available rows 0 to 1039 and a 1100-pixel frame give 1039 − 1100 + 1 = −60, clamped
    // to 0. The left edge stays put.
    const int top = std::max(available.top(), available.bottom() - frameHeight + 1);
    move(frame.left(), top);
}

void MainWindow::centreOnScreen() {
    const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (target == nullptr) return;
    QRect frame = frameGeometry();
    // Centres the outer frame, not only the client area, on the available geometry.
    frame.moveCenter(target->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const Qt::WindowStates unwanted = Qt::WindowMaximized | Qt::WindowFullScreen;
    // Clears only the maximised and full-screen bits and keeps the others, such as minimised.
    if (windowState() & unwanted) setWindowState(windowState() & ~unwanted);
}

void showAboutBox(QWidget* parent) {
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(localizedText("About Quivane"));
    box.setText(QStringLiteral("Quivane"));
    // The informative text is the version line, a blank line, then the description.
    box.setInformativeText(
        localizedFormat("Version %1$@", {QStringLiteral(QUIVANE_VERSION)}) + QStringLiteral("\n\n") +
        localizedText("Offloads camera and sound cards onto backup drives and proves every copy by checksum."));
    box.addButton(localizedText("OK"), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace quivane::app
