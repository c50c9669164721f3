#include "app/shell/slot_card_model_port.hpp"

namespace quivane::app {

SlotCardModelPort::SlotCardModelPort(SlotCardViewModel& model, QObject* parent)
    : CardSessionModelPort(parent), model_(model) {
  connect(&model_, &SlotCardViewModel::rowsChanged, this, &CardSessionModelPort::rowsChanged);
  connect(&model_, &SlotCardViewModel::historyRefreshSequenceChanged, this,
          &CardSessionModelPort::historyRefreshSequenceChanged);
}

void SlotCardModelPort::bootstrap(std::function<void()> finished) { model_.bootstrap(std::move(finished)); }

std::int64_t SlotCardModelPort::historyRefreshSequence() const { return model_.historyRefreshSequence(); }

QList<bool> SlotCardModelPort::rowFolderSourceFlags() const {
  QList<bool> flags;
  for (const NativeSlotRow& row : model_.rows()) flags.append(row.isFolderSource);
  return flags;
}

}  // namespace quivane::app
