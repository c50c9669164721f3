/*
 * Drives the main content from the card session model. It bootstraps the model once and applies
 * the start-up project only after the bootstrap returns. It recomputes the content height when
 * rows are rearranged or the backup destination appears or goes. It relays changes of the model's
 * history counter as a global notification. The height and the last history sequence are cached,
 * so contentHeightChanged and the notification are emitted only on a real change, while
 * layoutChanged is emitted on every recompute.
 */
#include "app/shell/main_content_controller.hpp"

#include "app/projects/project_selection_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/app_notifications.hpp"
#include "app/shell/content_layout.hpp"
#include "app/card_session/display_helpers.hpp"

#include <QPointer>

namespace quivane::app {

MainContentController::MainContentController(CardSessionModelPort& model, ProjectSelectionModel& projectSelection,
                                             ApplyProject applyProject, QObject* parent)
    : QObject(parent),
      model_(model),
      projectSelection_(projectSelection),
      applyProject_(std::move(applyProject)),
      lastHistorySequence_(model.historyRefreshSequence()) {
    connect(&model_, &CardSessionModelPort::historyRefreshSequenceChanged, this,
            &MainContentController::relayHistoryCounter);
    connect(&model_, &CardSessionModelPort::rowsRearranged, this, &MainContentController::recomputeHeight);
    // The first height assumes no backup destination, matching the default of
    // backupDestinationShown_. No signal is emitted here.
    contentHeight_ = quivane::app::contentHeight(model_.rowFolderSourceFlags(), false);
}

void MainContentController::start() {
    if (started_) return;
    started_ = true;
    // The project is applied only once the model runs, so its destinations and settings act on a running model.
    model_.bootstrap([self = QPointer<MainContentController>(this)] {
        if (!self) return;
        if (const std::optional<QuivaneProject> project = self->projectSelection_.consumeInitialProject()) {
            if (self->applyProject_) self->applyProject_(*project);
        }
    });
}

void MainContentController::selectNoProject() { projectSelection_.clearSelection(); }

void MainContentController::selectProject(const QUuid& id) {
    if (const std::optional<QuivaneProject> project = projectSelection_.selectProject(id)) {
        if (applyProject_) applyProject_(*project);
    }
}

void MainContentController::setBackupDestinationShown(bool shown) {
    // An unchanged value returns early, so repeated reads of the settings do not emit
    // layoutChanged.
    if (shown == backupDestinationShown_) return;
    backupDestinationShown_ = shown;
    recomputeHeight();
}

void MainContentController::followBackupSettings(const platform::DefaultsStore& defaults) {
    const auto read = [this, &defaults] {
        const auto text = [&](const QString& key) {
            // A missing string setting becomes an empty string. Only whether a destination results
            // matters here.
            return settings::readStringSetting(defaults, key).value_or(QString());
        };
        setBackupDestinationShown(
            backupDestinationForDisplay(settings::readBoolSetting(defaults, settings::keys::BackupEnabled),
                                        text(settings::keys::BackupRootPath), text(settings::keys::BackupDisplayName),
                                        text(settings::keys::BackupVolumeUuid))
                .has_value());
    };
    // Reads once now, so the shown state matches the settings before any change arrives.
    read();
    // The connection's context is this controller, so the handler stops when the controller goes.
    // Changes to other keys are ignored.
    connect(&defaults, &platform::DefaultsStore::changed, this, [read](const QString& key) {
        if (key == settings::keys::BackupEnabled || key == settings::keys::BackupRootPath ||
            key == settings::keys::BackupDisplayName || key == settings::keys::BackupVolumeUuid) {
            read();
        }
    });
}

void MainContentController::recomputeHeight() {
    const double height = quivane::app::contentHeight(model_.rowFolderSourceFlags(), backupDestinationShown_);
    // Emitted on every call, even when the total is unchanged, such as when rows of equal height
    // swap places.
    emit layoutChanged();
    if (height == contentHeight_) return;
    contentHeight_ = height;
    emit contentHeightChanged(height);
}

void MainContentController::relayHistoryCounter() {
    const std::int64_t sequence = model_.historyRefreshSequence();
    // The model may signal without a new value; only a changed sequence is relayed.
    if (sequence == lastHistorySequence_) return;
    lastHistorySequence_ = sequence;
    emit AppNotifications::instance().historyIngestDidFinish();
}

HistoryActions MainContentController::makeHistoryActions(HistoryOperations& operations) const {
    return quivane::app::makeHistoryActions(operations, &projectSelection_);
}

void MainContentController::updateActiveInlineAssignmentEditor(const QUuid& editorId, bool active) {
    if (active) {
        activeEditor_ = editorId;
    } else if (activeEditor_ == editorId) {
        activeEditor_.reset();
    }
}

}  // namespace quivane::app
