// Builds the main window when launching has finished, brings the same window back when it was closed, and owns
// the objects the windows share.
#pragma once

#include "app/platform/destination_bookmarks.hpp"
#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/projects/current_project_snapshot.hpp"
#include "app/projects/project_store.hpp"

#include <QObject>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quivane::app {

namespace platform {
class DefaultsStore;
class VolumeFacts;
}  // namespace platform
class CardRowsPort;
class CardSessionModelPort;
class MainWindowAlerts;
class ProjectApplication;
class ProjectApplicationTarget;
class WindowHeightFollower;
class HistoryOperations;
class HistoryPanel;
class HistoryDataExportStarter;
class HistoryReportExport;
class ProjectSelectionModel;
class MainContentController;
class MainWindow;
class MainContentView;
class Updater;
namespace settings {
class SettingsModel;
class SettingsWindow;
}  // namespace settings

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // `projectStore` is where saved projects are read from (ProjectStore::applicationSupport() in the application).
    // The updater, the settings and the card model, when one is given, must outlive the delegate. Without a model
    // the content shows no rows.
    AppDelegate(Updater& updater, platform::DefaultsStore& defaults, ProjectStore projectStore,
                CardSessionModelPort* model = nullptr, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The card model the content shows; set before launching finishes (the model needs projectSelectionModel()).
    void setCardSessionModel(CardSessionModelPort* model) { model_ = model; }
    // What applying and saving projects act on; set before launching finishes. Both must outlive the delegate.
    // Without them the project menu selects projects but applies nothing.
    void setProjectApplicationTarget(ProjectApplicationTarget* target, const platform::VolumeFacts* volumes) {
        projectTarget_ = target;
        volumeFacts_ = volumes;
    }

    // Creates the window (980 × 64 of content, at least 860 wide, centred, titled "Quivane") and shows it.
    void openMainWindow();
    // Shows the main window again, restored from the minimised state, raised and active. Nothing before launch.
    void showMainWindow();
    void applicationWillTerminate();

    // Created on first use from projects.json (read by the store's own loader; an unreadable file gives none) and
    // the stored selection; shared by the main window and the settings window.
    ProjectSelectionModel& projectSelectionModel();
    // Captures the current setup for saving into a project; shared by the main window and the settings window. Its
    // destination function is installed once the card session model exists.
    CurrentProjectSnapshotProvider& projectSnapshotProvider() { return snapshotProvider_; }
    // The candidate listing a save hands snapshotForSave: one short-lived bridge client with the application's
    // volumes folder. Blocks; the provider runs it on a worker thread.
    DestinationCandidatesProvider destinationCandidatesForSave() const;

    // What the history panel lists runs through (the history service); set before the History button is used. Must
    // outlive the delegate. Without it the button does nothing.
    void setHistoryOperations(HistoryOperations* operations) { historyOperations_ = operations; }
    // The run data export and the report export the history offers; either may stay unset (not offered).
    void setHistoryExports(HistoryDataExportStarter* dataExport, HistoryReportExport* reportExport);

    // The card rows the content shows; before launch or after. Must outlive the delegate or be replaced by nullptr.
    void setCardRows(CardRowsPort* rows);

    // What the settings window shows; set before launching finishes. Must outlive the delegate. Without it the
    // "Settings…" entry stays disabled.
    void setSettingsModel(settings::SettingsModel* model) { settingsModel_ = model; }
    // Makes the Projects section's page when the settings window is made; without it the section stays empty.
    void setProjectsSettingsPage(std::function<QWidget*()> makePage) { makeProjectsPage_ = std::move(makePage); }
    // Opens the settings window (made on first use), or raises it with its show hooks run again when it is open.
    void showSettingsWindow();
    settings::SettingsWindow* settingsWindow() const { return settingsWindow_; }

    MainWindow* window() const { return window_; }
    MainContentView* content() const { return content_; }
    MainContentController* contentController() const { return controller_; }
    ProjectApplication* projectApplication() const { return projectApplication_; }
    MainWindowAlerts* alerts() const { return alerts_; }
    // The alert saying the saved projects file could not be read at launch and where it was kept; null once
    // closed, and when the file was read.
    QMessageBox* unreadableProjectsAlert() const { return unreadableProjectsAlert_; }
    // The panel the History button slides out under the main window; made at launch.
    HistoryPanel* historyPanel() const { return historyPanel_; }

signals:
    // "Quit Quivane" was chosen in the main window.
    void quitRequested();

private:
    Updater& updater_;
    platform::DefaultsStore& defaults_;
    std::optional<ProjectStore> projectStore_;
    std::unique_ptr<ProjectSelectionModel> projectSelection_;
    // Bookmarks whose drives the engine names (declared after defaults_, which its check reads); shared with the
    // workers that make and resolve them, which may end after the delegate.
    std::shared_ptr<const EngineDestinationBookmarks> bookmarks_ = std::make_shared<const EngineDestinationBookmarks>(
        engineDestinationDriveCheck(applicationBridgeFactory(defaults_)));
    CurrentProjectSnapshotProvider snapshotProvider_{bookmarks_};
    CardSessionModelPort* model_ = nullptr;
    CardRowsPort* cardRows_ = nullptr;
    MainContentController* controller_ = nullptr;
    MainWindow* window_ = nullptr;  // owned; hidden, never deleted, when closed
    MainContentView* content_ = nullptr;
    ProjectApplicationTarget* projectTarget_ = nullptr;
    const platform::VolumeFacts* volumeFacts_ = nullptr;
    ProjectApplication* projectApplication_ = nullptr;
    MainWindowAlerts* alerts_ = nullptr;
    WindowHeightFollower* heightFollower_ = nullptr;
    HistoryOperations* historyOperations_ = nullptr;
    HistoryDataExportStarter* historyDataExport_ = nullptr;
    HistoryReportExport* historyReportExport_ = nullptr;
    HistoryPanel* historyPanel_ = nullptr;
    settings::SettingsModel* settingsModel_ = nullptr;
    settings::SettingsWindow* settingsWindow_ = nullptr;  // owned; hidden, never deleted, when closed
    std::function<QWidget*()> makeProjectsPage_;
    int historyExtraHeight_ = 0;  // the inline history panel's height below the content (0 for a panel window)
    QPointer<QMessageBox> unreadableProjectsAlert_;
};

}  // namespace quivane::app
