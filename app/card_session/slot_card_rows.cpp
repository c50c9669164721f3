/*
 * Adapts the slot card view model to the card rows port, so the port's users see one interface
 * while the model does the work. The constructor relays the model's row and state signals: a
 * single row change passes through as rowChanged, and inserts, removes and moves all reach the
 * port as one rowsRearranged signal, without saying which rows moved. Each read and action then
 * hands straight to the model, turning Qt strings into std::string where needed.
 */
#include "app/card_session/slot_card_rows.hpp"

#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {

SlotCardRows::SlotCardRows(SlotCardViewModel& model, QObject* parent) : CardRowsPort(parent), model_(model) {
    const CardRows& rows = model_.cardRows();
    // `this` is the receiver context, so these relays are cut off when the adapter is destroyed.
    connect(&rows, &CardRows::rowChanged, this, &CardRowsPort::rowChanged);
    connect(&rows, &CardRows::rowsInserted, this, &CardRowsPort::rowsRearranged);
    connect(&rows, &CardRows::rowsRemoved, this, &CardRowsPort::rowsRearranged);
    connect(&rows, &CardRows::rowsMoved, this, &CardRowsPort::rowsRearranged);
    connect(&model_, &SlotCardViewModel::isRefreshingChanged, this, &CardRowsPort::isRefreshingChanged);
    connect(&model_, &SlotCardViewModel::startingRowIdsChanged, this, &CardRowsPort::startingRowIdsChanged);
    connect(&model_, &SlotCardViewModel::ejectingRowIdsChanged, this, &CardRowsPort::ejectingRowIdsChanged);
}

const std::vector<NativeSlotRow>& SlotCardRows::rows() const { return model_.rows(); }
bool SlotCardRows::isRefreshing() const { return model_.isRefreshing(); }
const std::set<std::string>& SlotCardRows::startingRowIds() const { return model_.startingRowIds(); }
const std::set<std::string>& SlotCardRows::ejectingRowIds() const { return model_.ejectingRowIds(); }

std::optional<MirrorDestination> SlotCardRows::mirrorDestination() const {
    return model_.nativeConfiguredMirrorDestination();
}

bool SlotCardRows::canEject(const std::string& rowId) const { return model_.canEject(rowId); }
void SlotCardRows::eject(const std::string& rowId) { model_.eject(rowId); }
void SlotCardRows::removeFolderSource(const std::string& rowId) { model_.removeFolderSource(rowId); }
// The model's result from removeVerifyOnlyRow is dropped, because the port's method returns
// nothing.
void SlotCardRows::removeVerificationRow(const std::string& rowId) { (void)model_.removeVerifyOnlyRow(rowId); }

void SlotCardRows::chooseDestination(const std::string& rowId) { model_.chooseDestination(rowId); }
void SlotCardRows::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
    model_.startIngest(rowId, allowPrimaryOnly);
}
void SlotCardRows::addFolderSource() { model_.addFolderSource(); }

void SlotCardRows::updateAssignment(const std::string& rowId, const QString& cameraName, const QString& cardName) {
    // Both names are converted with QString::toStdString, which encodes them as UTF-8 for the
    // model.
    model_.updateAssignment(rowId, cameraName.toStdString(), cardName.toStdString());
}

}  // namespace quivane::app
