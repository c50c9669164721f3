/*
 * Builds the main window once launching has finished and wires it to the shared models.
 * openMainWindow makes the window and content view, then connects the project selection, status
 * bar, history panel, project application and content controller so the bar and rows follow their
 * models. The project selection model is made on first request and shared with every later caller,
 * and one snapshot provider and one bookmark set serve both the window's save and the settings
 * window. setCardRows and setHistoryExports may come before or after the window exists; after,
 * they also update the widgets already made.
 */
#include "app/shell/ui/app_delegate.hpp"

#include "app/settings/application_bridge.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/localization.hpp"
#include "app/history/ui/history_panel.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/shell/content_layout.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/card_session/destination_candidates.hpp"
#include "app/shell/footer_logic.hpp"
#include "app/shell/main_content_controller.hpp"
#include "app/shell/project_application.hpp"
#include "app/shell/ui/main_window_alerts.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "app/shell/ui/window_height_follower.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/settings/ui/settings_window.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QtMath>

namespace quivane::app {

// The store stays in the optional until projectSelectionModel moves it into the selection model.
AppDelegate::AppDelegate(Updater& updater, platform::DefaultsStore& defaults, ProjectStore projectStore,
                         CardSessionModelPort* model, QObject* parent)
    : QObject(parent), updater_(updater), defaults_(defaults), projectStore_(std::move(projectStore)), model_(model) {
    // A saved destination is asked of the engine: the folder an unplugged drive left behind is never saved.
    snapshotProvider_.setDestinationDriveCheck(engineDestinationDriveCheck(applicationBridgeFactory(defaults_)));
}

// The panel pointer is cleared before the window goes, so anything reached while the window is
// destroyed finds no panel rather than a freed one.
AppDelegate::~AppDelegate() {
    delete settingsWindow_;
    delete historyPanel_;
    historyPanel_ = nullptr;
    delete window_;
    delete controller_;
}

// Loads projects.json only on the first call; later calls return the same model, which now holds
// the moved store.
ProjectSelectionModel& AppDelegate::projectSelectionModel() {
    if (!projectSelection_) {
        ProjectStore& store = *projectStore_;
        const QList<QuivaneProject> loaded = store.load();
        projectSelection_ = std::make_unique<ProjectSelectionModel>(std::move(store), loaded, defaults_);
    }
    return *projectSelection_;
}

// The returned function captures the bridge factory and the backup question by value, so it can
// run on a worker thread without reading defaults_. A stored destination of " /media/CARD " is
// asked about as "/media/CARD".
DestinationCandidatesProvider AppDelegate::destinationCandidatesForSave() const {
    // The stored safety-backup drive, read here on the main thread, is told among the drives by the engine.
    std::optional<BackupDriveQuestion> backup;
    if (const std::optional<ConfiguredBackupDrive> stored = storedBackupDrive(defaults_)) {
        const QString primary = defaults_.stringValue(settings::keys::CurrentSessionDestination).value_or(QString());
        backup = BackupDriveQuestion{*stored, primary.trimmed().toStdString()};
    }
    return [factory = applicationBridgeFactory(defaults_), backup] {
        return listDestinationCandidatesOnce(factory, {}, std::nullopt, backup);
    };
}

void AppDelegate::openMainWindow() {
    // A second call does nothing: the window is hidden when closed and never made again.
    if (window_ != nullptr) return;
    window_ = new MainWindow(updater_);
    content_ = new MainContentView(window_);
    content_->setCardRows(cardRows_);
    window_->setCentralWidget(content_);
    // Rounded up so no content is clipped, for example a content height of 63.2 gives 64; the
    // minimum size keeps that height and only lets the width shrink to kMinimumContentWidth.
    const int height = qCeil(content_->contentHeight());
    window_->setContentSize(QSize(qRound(kContentWidth), height), QSize(qRound(kMinimumContentWidth), height));
    connect(window_, &MainWindow::showMainWindowRequested, this, &AppDelegate::showMainWindow);
    connect(window_, &MainWindow::quitRequested, this, &AppDelegate::quitRequested);
    heightFollower_ = new WindowHeightFollower(window_, this);
    // The window holds its content, and below it the history panel where that panel is an area of the window.
    connect(content_, &MainContentView::contentHeightChanged, heightFollower_,
            [this](double height) { heightFollower_->setContentHeight(height + historyExtraHeight_); });
    ProjectSelectionModel& projects = projectSelectionModel();
    StatusBar* bar = content_->statusBar();
    // Captures the selection model by reference, which is safe because the delegate owns it for
    // its whole life.
    const auto showProjects = [bar, &projects] { bar->setProjects(projects.projects(), projects.selectedProjectID()); };
    connect(&projects, &ProjectSelectionModel::projectsChanged, bar, showProjects);
    connect(&projects, &ProjectSelectionModel::selectedProjectIDChanged, bar, showProjects);
    showProjects();
    // The bar's button goes through the action, so it does nothing while the action is disabled
    // for lack of a settings model.
    connect(bar, &StatusBar::openSettings, window_->settingsAction(), &QAction::trigger);
    window_->settingsAction()->setEnabled(settingsModel_ != nullptr);
    connect(window_->settingsAction(), &QAction::triggered, this, &AppDelegate::showSettingsWindow);
    std::optional<HistoryPanelArea> inlineArea;
    // The area's callback records the panel's extra height, so the content-height connection above
    // keeps adding it on later changes.
    if (historyPanelNeedsInlineArea(QGuiApplication::platformName())) {
        inlineArea = HistoryPanelArea{content_, [this] { return qCeil(content_->contentHeight()); },
                                      [this](int extra) {
                                          historyExtraHeight_ = extra;
                                          heightFollower_->setContentHeight(content_->contentHeight() + extra);
                                      }};
    }
    historyPanel_ = new HistoryPanel(window_, defaults_, *bookmarks_, this, std::move(inlineArea));
    historyPanel_->setDataExport(historyDataExport_);
    historyPanel_->setReportExport(historyReportExport_);
    connect(bar, &StatusBar::openHistory, this, [this] {
        // The history actions are made anew on each press; with no controller or no history
        // operations the press is ignored.
        if (controller_ == nullptr || historyOperations_ == nullptr) return;
        historyPanel_->controller().toggle(controller_->makeHistoryActions(*historyOperations_));
    });
    // Both must be set for saving and applying; otherwise no project application or alerts exist
    // and the bar's save request stays unconnected.
    if (projectTarget_ != nullptr && volumeFacts_ != nullptr) {
        SnapshotForSave snapshot = [this](std::function<void(std::expected<ProjectSnapshot, QString>)> done) {
            snapshotProvider_.snapshotForSave(
                defaults_, destinationCandidatesForSave(), [done = std::move(done)](SnapshotForSaveResult result) {
                    // A failed snapshot reaches the caller as text rather than as the provider's
                    // error value.
                    if (!result) return done(std::unexpected(snapshotErrorDescription(result.error())));
                    done(std::move(*result));
                });
        };
        projectApplication_ = new ProjectApplication(*projectTarget_, projects, defaults_, bookmarks_, *volumeFacts_,
                                                     std::move(snapshot), this);
        projectApplication_->setDestinationDriveCheck(engineDestinationDriveCheck(applicationBridgeFactory(defaults_)));
        alerts_ = new MainWindowAlerts(window_, *projectApplication_, this);
        connect(bar, &StatusBar::saveCurrentSetup, projectApplication_, &ProjectApplication::beginSaveCurrentSetup);
    }
    // Without a card model no controller is made, so the rows, the figures and the project choice
    // from the bar are never connected.
    if (model_ != nullptr) {
        MainContentController::ApplyProject apply;
        if (projectApplication_ != nullptr) {
            // Left empty when there is no project application, so choosing a project applies
            // nothing.
            apply = [application = projectApplication_](const QuivaneProject& project) {
                application->applyProject(project);
            };
        }
        controller_ = new MainContentController(*model_, projects, std::move(apply));
        controller_->followBackupSettings(defaults_);
        const auto showRows = [this] {
            content_->setRows(controller_->rowFolderSourceFlags(), controller_->backupDestinationShown());
        };
        connect(controller_, &MainContentController::layoutChanged, content_, showRows);
        connect(content_, &MainContentView::inlineEditorActiveChanged, controller_,
                &MainContentController::updateActiveInlineAssignmentEditor);
        showRows();
        const auto showFigures = [this, bar] {
            const StatusBarFigures figures = model_->statusBarFigures();
            bar->setDestinationLabel(figures.destinationLabel);
            bar->setFreeSpaceLabel(figures.freeSpaceLabel);
            bar->setCounts(figures.counts);
            bar->setStatus(figures.status);
            bar->setShowsCounts(figures.showsCounts);
            // The session-default destination counts as a project's only while a project is
            // selected; projectSelection_ exists here because projectSelectionModel ran above.
            bar->setNotice(leftZoneNotice(
                figures.bridgeFailureMessage,
                projectApplication_ != nullptr ? projectApplication_->unavailableDestinationProject() : std::nullopt,
                figures.unavailableDestination,
                figures.unavailableDestinationIsSessionDefault && projectSelection_->selectedProjectID().has_value()));
        };
        connect(model_, &CardSessionModelPort::statusBarFiguresChanged, bar, showFigures);
        // Whether a destination gone away is a project's depends on the selection too.
        connect(&projects, &ProjectSelectionModel::selectedProjectIDChanged, bar, showFigures);
        connect(bar, &StatusBar::selectNoProject, controller_, [this] {
            controller_->selectNoProject();
            if (projectApplication_ != nullptr) projectApplication_->clearUnavailableDestinationNotice();
        });
        connect(bar, &StatusBar::selectProject, controller_, &MainContentController::selectProject);
        if (projectApplication_ != nullptr) {
            connect(projectApplication_, &ProjectApplication::unavailableDestinationProjectChanged, bar, showFigures);
            // Row changes let the project application recheck whether a project's destination came
            // back.
            connect(model_, &CardSessionModelPort::rowsChanged, projectApplication_,
                    &ProjectApplication::destinationMayHaveChanged);
        }
        // Fills the bar once now, since the model's signal comes only on later changes.
        showFigures();
    }
    // The window is shown before the alert below so the alert has a visible parent.
    window_->centreOnScreen();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The projects were lost from the menu only for now: the user learns why, and where the file is kept.
    if (const std::optional<QString> notice = projects.store().unreadableFileNotice()) {
        unreadableProjectsAlert_ = openWindowAlert(window_, localizedText("Saved projects could not be read"), *notice);
    }
    // Started only after every connection above is made.
    if (controller_ != nullptr) controller_->start();
}

// Also taken before launch and kept for openMainWindow; after launch the content switches to the
// new rows at once.
void AppDelegate::setCardRows(CardRowsPort* rows) {
    cardRows_ = rows;
    if (content_ != nullptr) content_->setCardRows(rows);
}

// Kept for a panel made later, or handed to the panel that already exists.
void AppDelegate::setHistoryExports(HistoryDataExportStarter* dataExport, HistoryReportExport* reportExport) {
    historyDataExport_ = dataExport;
    historyReportExport_ = reportExport;
    if (historyPanel_ != nullptr) {
        historyPanel_->setDataExport(dataExport);
        historyPanel_->setReportExport(reportExport);
    }
}

void AppDelegate::showMainWindow() {
    if (window_ == nullptr) return;
    // A window closed earlier released the panel and stopped following; follow it again.
    if (historyPanel_ != nullptr) historyPanel_->controller().registerObservers();
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppDelegate::showSettingsWindow() {
    // With no settings model nothing opens, matching the disabled menu entry.
    if (settingsModel_ == nullptr) return;
    if (settingsWindow_ == nullptr) {
        settingsWindow_ = new settings::SettingsWindow(*settingsModel_);
        // The projects page is made once, with the window; reopening reuses it.
        if (makeProjectsPage_)
            settingsWindow_->setSectionPage(settings::SettingsSection::projects, makeProjectsPage_());
    }
    settingsWindow_->present(window_);
}

void AppDelegate::applicationWillTerminate() {
    // The history panel closes; the window and its model live until the process ends.
    if (historyPanel_ != nullptr) historyPanel_->controller().closeAndRelease();
}

}  // namespace quivane::app
