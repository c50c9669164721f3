/*
 * Adapts the card session model to the card-rows port. The constructor forwards the model's row
 * and state signals, and every accessor and action calls the model directly. Row insertions,
 * removals and moves all reach the view as one "rearranged" signal, while a change to a single row
 * is passed on as a row change. The starting set is the only value put together here.
 */
#include "app/card_session/card_session_rows.hpp"

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

CardSessionRows::CardSessionRows(CardSessionModel& model, QObject* parent) : CardRowsPort(parent), model_(model) {
    const CardRows& rows = model_.cardRows();
    connect(&rows, &CardRows::rowChanged, this, &CardRowsPort::rowChanged);
    // Inserted, removed and moved rows all become rowsRearranged, so the view reads the whole list
    // again each time.
    connect(&rows, &CardRows::rowsInserted, this, &CardRowsPort::rowsRearranged);
    connect(&rows, &CardRows::rowsRemoved, this, &CardRowsPort::rowsRearranged);
    connect(&rows, &CardRows::rowsMoved, this, &CardRowsPort::rowsRearranged);
    connect(&model_, &CardSessionModel::isRefreshingChanged, this, &CardRowsPort::isRefreshingChanged);
    connect(&model_, &CardSessionModel::startingRowIdsChanged, this, &CardRowsPort::startingRowIdsChanged);
    connect(&model_, &CardSessionModel::ejectingRowIdsChanged, this, &CardRowsPort::ejectingRowIdsChanged);
    // Every row's backup line says whether the backup's drive is read as a source, or is not there.
    connect(&model_, &CardSessionModel::backupDriveIsSourceChanged, this, &CardRowsPort::rowsRearranged);
}

const std::vector<CardRow>& CardSessionRows::rows() const { return model_.rows(); }
bool CardSessionRows::isRefreshing() const { return model_.isRefreshing(); }
// Rebuilds the member set on every call as the union of the rows whose start is on its way and
// those listing drives. The reference stays valid only until the next call.
const std::set<std::string>& CardSessionRows::startingRowIds() const {
    startingOrListing_ = model_.startingRowIds();
    startingOrListing_.insert(model_.rowsListingDrives().begin(), model_.rowsListingDrives().end());
    return startingOrListing_;
}
const std::set<std::string>& CardSessionRows::ejectingRowIds() const { return model_.ejectingRowIds(); }

std::optional<BackupDestination> CardSessionRows::backupDestination() const {
    return model_.configuredBackupDestination();
}

bool CardSessionRows::backupDriveIsSource() const { return model_.backupDriveIsASource(); }
bool CardSessionRows::backupDriveGone() const { return model_.backupDriveIsGone(); }

bool CardSessionRows::canEject(const std::string& rowId) const { return model_.canEject(rowId); }
void CardSessionRows::setAsideDamagedHistory() { model_.setAsideDamagedHistory(); }

void CardSessionRows::eject(const std::string& rowId) { model_.eject(rowId); }
void CardSessionRows::removeFolderSource(const std::string& rowId) { model_.removeFolderSource(rowId); }
// The model's result from the removal is discarded.
void CardSessionRows::removeVerificationRow(const std::string& rowId) { (void)model_.removeVerifyOnlyRow(rowId); }

void CardSessionRows::chooseDestination(const std::string& rowId) { model_.chooseDestination(rowId); }
void CardSessionRows::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
    model_.startIngest(rowId, allowPrimaryOnly);
}
void CardSessionRows::addFolderSource() { model_.addFolderSource(); }

// The QStrings are converted to UTF-8 std::strings before they reach the model.
void CardSessionRows::updateAssignment(const std::string& rowId, const QString& cameraName, const QString& cardName) {
    model_.updateAssignment(rowId, cameraName.toStdString(), cardName.toStdString());
}

}  // namespace quivane::app
