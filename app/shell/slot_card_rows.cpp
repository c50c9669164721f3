/*
 * Exposes a SlotCardViewModel as a CardRowsPort. Four of the model's signals are forwarded
 * unchanged, and the accessors and row actions delegate to the model, converting QString arguments
 * to std::string where the model expects them.
 */
#include "app/shell/slot_card_rows.hpp"

#include "app/card_session/slot_card_view_model.hpp"

#include <algorithm>

namespace quivane::app {

SlotCardRows::SlotCardRows(SlotCardViewModel& model, QObject* parent) : CardRowsPort(parent), model_(model) {
  connect(&model_, &SlotCardViewModel::rowsChanged, this, &CardRowsPort::rowsChanged);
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

// A row can be ejected only when it exists, has a mount path and is in one of five states; an
// unknown id or a row in any other state returns false.
bool SlotCardRows::canEject(const std::string& rowId) const {
  // Stand-in until the model answers with its record of running sessions: the rule for a row without one.
  const auto& rows = model_.rows();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const NativeSlotRow& each) { return each.id == rowId; });
  if (row == rows.end() || !row->mountPath) return false;
  switch (row->state) {
    case SlotVisualState::detected:
    case SlotVisualState::scanning:
    case SlotVisualState::ready:
    case SlotVisualState::done:
    case SlotVisualState::warning:
      return true;
    default:
      return false;
  }
}

void SlotCardRows::removeFolderSource(const std::string& rowId) {
  // Removing a folder source also refreshes the footer from what removeRows returns; a
  // verification row is removed with the same arguments but leaves the footer unchanged.
  model_.updateFooterAfterRemoval(model_.removeRows(rowId, std::nullopt, QString()));
}

void SlotCardRows::removeVerificationRow(const std::string& rowId) {
  model_.removeRows(rowId, std::nullopt, QString());
}

void SlotCardRows::chooseDestination(const std::string& rowId) { model_.chooseDestination(rowId); }
void SlotCardRows::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
  model_.startIngest(rowId, allowPrimaryOnly);
}
void SlotCardRows::addFolderSource() { model_.addFolderSource(); }

void SlotCardRows::updateAssignment(const std::string& rowId, const QString& cameraName, const QString& cardName) {
  // The names are handed over as UTF-8 through toStdString.
  model_.updateAssignment(rowId, cameraName.toStdString(), cardName.toStdString());
}

// ---- waiting for the model's SlotCardViewModel::eject; until then the Eject button does nothing. --------------------

void SlotCardRows::eject(const std::string&) {}

}  // namespace quivane::app
