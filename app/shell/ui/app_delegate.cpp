#include "app/shell/ui/app_delegate.hpp"

#include "app/card_session/application_bridge.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/shell/content_layout.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/shell/destination_candidates.hpp"
#include "app/shell/main_content_controller.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"

#include <QtMath>

namespace quivane::app {

AppDelegate::AppDelegate(Updater& updater, platform::DefaultsStore& defaults, ProjectStore projectStore,
                         CardSessionModelPort* model, QObject* parent)
    : QObject(parent), updater_(updater), defaults_(defaults), projectStore_(std::move(projectStore)), model_(model) {}

AppDelegate::~AppDelegate() {
  delete window_;
  delete controller_;
}

ProjectSelectionModel& AppDelegate::projectSelectionModel() {
  if (!projectSelection_) {
    ProjectStore& store = *projectStore_;
    const QList<QuivaneProject> loaded = store.load();
    projectSelection_ = std::make_unique<ProjectSelectionModel>(std::move(store), loaded, defaults_);
  }
  return *projectSelection_;
}

DestinationCandidatesProvider AppDelegate::destinationCandidatesForSave() const {
  return [factory = applicationBridgeFactory(defaults_)] { return nativeDestinationCandidates(factory); };
}

void AppDelegate::applicationDidFinishLaunching() {
  if (window_ != nullptr) return;
  window_ = new MainWindow(updater_);
  content_ = new MainContentView(window_);
  content_->setCardRows(cardRows_);
  window_->setCentralWidget(content_);
  const int height = qCeil(content_->contentHeight());
  window_->setContentSize(QSize(qRound(kContentWidth), height), QSize(qRound(kMinimumContentWidth), height));
  connect(window_, &MainWindow::showMainWindowRequested, this, &AppDelegate::showMainWindow);
  connect(content_, &MainContentView::contentHeightChanged, window_, [this](double contentHeight) {
    const int pixels = qCeil(contentHeight);
    window_->setContentSize(QSize(window_->centralWidget()->width(), pixels),
                            QSize(qRound(kMinimumContentWidth), pixels));
  });
  ProjectSelectionModel& projects = projectSelectionModel();
  if (model_ != nullptr) {
    // Applying a project to the rows and settings comes with the main window's project operations.
    controller_ = new MainContentController(*model_, projects, {});
    controller_->followMirrorSettings(defaults_);
    const auto showRows = [this] {
      content_->setRows(controller_->rowFolderSourceFlags(), controller_->mirrorDestinationShown());
    };
    connect(controller_, &MainContentController::layoutChanged, content_, showRows);
    connect(content_, &MainContentView::inlineEditorActiveChanged, controller_,
            &MainContentController::updateActiveInlineAssignmentEditor);
    showRows();
  }
  window_->centreOnScreen();
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (controller_ != nullptr) controller_->start();
}

void AppDelegate::setCardRows(CardRowsPort* rows) {
  cardRows_ = rows;
  if (content_ != nullptr) content_->setCardRows(rows);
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
