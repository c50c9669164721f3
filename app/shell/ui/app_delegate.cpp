#include "app/shell/ui/app_delegate.hpp"

#include "app/shell/content_layout.hpp"
#include "app/shell/main_content_controller.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"

#include <QtMath>

namespace quivane::app {

AppDelegate::AppDelegate(Updater& updater, CardSessionModelPort* model, QObject* parent)
    : QObject(parent), updater_(updater), model_(model) {}

AppDelegate::~AppDelegate() { delete window_; }

void AppDelegate::applicationDidFinishLaunching() {
  if (window_ != nullptr) return;
  window_ = new MainWindow(updater_);
  content_ = new MainContentView(window_);
  window_->setCentralWidget(content_);
  const int height = qCeil(content_->contentHeight());
  window_->setContentSize(QSize(qRound(kContentWidth), height), QSize(qRound(kMinimumContentWidth), height));
  connect(window_, &MainWindow::showMainWindowRequested, this, &AppDelegate::showMainWindow);
  connect(content_, &MainContentView::contentHeightChanged, window_, [this](double contentHeight) {
    const int pixels = qCeil(contentHeight);
    window_->setContentSize(QSize(window_->centralWidget()->width(), pixels),
                            QSize(qRound(kMinimumContentWidth), pixels));
  });
  if (model_ != nullptr) {
    controller_ = new MainContentController(*model_, {}, this);
    const auto showRows = [this] {
      content_->setRows(controller_->rowFolderSourceFlags(), controller_->mirrorDestinationShown());
    };
    connect(controller_, &MainContentController::layoutChanged, content_, showRows);
    showRows();
  }
  window_->centreOnScreen();
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (controller_ != nullptr) controller_->start();
}

void AppDelegate::showMainWindow() {
  if (window_ == nullptr) return;
  if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void AppDelegate::applicationWillTerminate() {
  // The history panel is closed here once it exists; the window and its model live until the process ends.
}

}  // namespace quivane::app
