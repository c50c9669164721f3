// The main window content's logic, apart from its widgets: it starts the card model when the window is first
// shown and applies the initially selected project after that, follows the rows for the content height, turns the
// model's history counter into historyIngestDidFinish, and records which inline name editor is active.
#pragma once

#include "app/card_session/card_row.hpp"
#include "app/history/history_actions.hpp"
#include "app/projects/project.hpp"

#include <QList>
#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace quivane::app {

namespace platform {
class DefaultsStore;
}

// The status bar's figures as the card session model has them.
struct StatusBarFigures {
    QString destinationLabel = QStringLiteral("--");  // the selected destination's folder name
    QString freeSpaceLabel = QStringLiteral("--");
    RowStatusCounts counts;
    QString status;
    bool showsCounts = false;                       // a run or verification was started since launch
    std::optional<QString> bridgeFailureMessage;    // while the bridge failed to start
    std::optional<QString> unavailableDestination;  // the selected destination, while its drive is gone
    // That destination is the session's own (a saved project's, when one was applied), not one a row was given.
    bool unavailableDestinationIsSessionDefault = false;

    bool operator==(const StatusBarFigures&) const = default;
};

// What the main window content needs of the card session model. The model runs on the main thread and calls
// every completion there.
class CardSessionModelPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts the model (bridge client, devices, destination status, event drain, device watch). `finished` runs once
    // it has returned, whether or not the bridge came up: the model records a failure in its own status.
    virtual void bootstrap(std::function<void()> finished) = 0;
    // Counted up after every finished run and every applied project destination; never down.
    virtual std::int64_t historyRefreshSequence() const = 0;
    // One entry per row in display order: whether it is a folder source.
    virtual QList<bool> rowFolderSourceFlags() const = 0;
    // The default shows no destination, no cards and no failure.
    virtual StatusBarFigures statusBarFigures() const { return {}; }

signals:
    void historyRefreshSequenceChanged();
    // Any change of the rows (once for all the rows it touched).
    void rowsChanged();
    // Rows came, went or changed places (what the content's height is made of).
    void rowsRearranged();
    void statusBarFiguresChanged();
};

class MainContentController final : public QObject {
    Q_OBJECT

public:
    // Applies a project's destinations and settings to the running model.
    using ApplyProject = std::function<void(const QuivaneProject&)>;

    // The model and the selection model must outlive the controller.
    MainContentController(CardSessionModelPort& model, ProjectSelectionModel& projectSelection,
                          ApplyProject applyProject, QObject* parent = nullptr);

    // The window was first shown: bootstrap, then the project restored at start-up, if any, is applied. The project
    // waits for the bootstrap to return, so it acts on a running model. Later calls do nothing.
    void start();

    // "No Project": the selection becomes none and its stored setting is removed; rows and settings stay as they are.
    void selectNoProject();
    // A project chosen from the menu is selected and applied; an id of no project clears the selection only.
    void selectProject(const QUuid& id);

    // Whether a safety-backup destination is shown (every row is taller then).
    void setBackupDestinationShown(bool shown);
    // Follows the four safety-backup settings: the destination is shown while they name one (enabled, with a volume
    // UUID), and every change of them from anywhere re-sizes the content at once. `defaults` must outlive this.
    void followBackupSettings(const platform::DefaultsStore& defaults);
    bool backupDestinationShown() const { return backupDestinationShown_; }
    QList<bool> rowFolderSourceFlags() const { return model_.rowFolderSourceFlags(); }
    double contentHeight() const { return contentHeight_; }

    // A fresh HistoryActions over the history operations, for one opening of the history panel.
    HistoryActions makeHistoryActions(HistoryOperations& operations) const;

    // An inline name editor began (active) or ended; a late "ended" of one editor leaves another's record alone.
    void updateActiveInlineAssignmentEditor(const QUuid& editorId, bool active);
    std::optional<QUuid> activeInlineAssignmentEditorId() const { return activeEditor_; }

signals:
    void contentHeightChanged(double height);
    void layoutChanged();

private:
    void relayHistoryCounter();
    void recomputeHeight();

    CardSessionModelPort& model_;
    ProjectSelectionModel& projectSelection_;
    ApplyProject applyProject_;
    bool started_ = false;
    bool backupDestinationShown_ = false;
    double contentHeight_ = 0;
    std::int64_t lastHistorySequence_ = 0;
    std::optional<QUuid> activeEditor_;
};

}  // namespace quivane::app
