/*
 * Adapts a SlotCardViewModel to the CardSessionModelPort interface. The constructor forwards the
 * model's signals and its row list's signals. figuresMayHaveChanged gathers the status-bar figures
 * from the model and emits statusBarFiguresChanged only when they differ from the last set
 * reported. The remaining methods pass straight through to the model.
 */
#include "app/shell/slot_card_model_port.hpp"

namespace quivane::app {

SlotCardModelPort::SlotCardModelPort(SlotCardViewModel& model, QObject* parent)
    : CardSessionModelPort(parent), model_(model) {
    connect(&model_, &SlotCardViewModel::rowsChanged, this, &CardSessionModelPort::rowsChanged);
    const CardRows& rows = model_.cardRows();
    // Inserts, removals and moves of rows all map to the same rowsRearranged signal.
    connect(&rows, &CardRows::rowsInserted, this, &CardSessionModelPort::rowsRearranged);
    connect(&rows, &CardRows::rowsRemoved, this, &CardSessionModelPort::rowsRearranged);
    connect(&rows, &CardRows::rowsMoved, this, &CardSessionModelPort::rowsRearranged);
    connect(&model_, &SlotCardViewModel::historyRefreshSequenceChanged, this,
            &CardSessionModelPort::historyRefreshSequenceChanged);
    // Each listed model signal triggers a recompute; rowsChanged is among them, so progress
    // updates arrive here and are filtered by comparing the figures.
    for (auto changed :
         {&SlotCardViewModel::rowsChanged, &SlotCardViewModel::bridgeMessageChanged,
          &SlotCardViewModel::bridgeStartupChanged, &SlotCardViewModel::footerStatusChanged,
          &SlotCardViewModel::destinationStatusRootChanged, &SlotCardViewModel::destinationFreeBytesChanged,
          &SlotCardViewModel::hasIngestedThisSessionChanged, &SlotCardViewModel::destinationAvailabilityChanged}) {
        connect(&model_, changed, this, &SlotCardModelPort::figuresMayHaveChanged);
    }
}

void SlotCardModelPort::figuresMayHaveChanged() {
    // A row's progress leaves the counts, the labels and the status as they were: the bar is not woken for it.
    StatusBarFigures figures = statusBarFigures();
    if (figuresTold_ == figures) return;
    figuresTold_ = std::move(figures);
    emit statusBarFiguresChanged();
}

StatusBarFigures SlotCardModelPort::statusBarFigures() const {
    StatusBarFigures figures;
    figures.destinationLabel = model_.statusBarDestinationLabel();
    figures.freeSpaceLabel = model_.statusBarFreeSpaceLabel();
    figures.counts = model_.statusBarCounts();
    figures.status = model_.statusBarLeftStatus();
    figures.showsCounts = model_.hasIngestedThisSession();
    const BridgeStartup& startup = model_.bridgeStartup();
    if (startup.state == BridgeStartup::State::failed) figures.bridgeFailureMessage = startup.failureMessage;
    // When the selected root is itself unavailable it is named; otherwise the session default is
    // named, and the flag tells which one. If the chosen root is empty, the label is an empty
    // string and the flag is false.
    if (model_.selectedDestinationUnavailable()) {
        const std::optional<std::string> root = model_.destinationIsUnavailable(model_.selectedDestinationRoot())
                                                    ? model_.selectedDestinationRoot()
                                                    : model_.sessionDefaultDestinationRoot();
        figures.unavailableDestination = QString::fromStdString(root.value_or(std::string()));
        figures.unavailableDestinationIsSessionDefault = root && root == model_.sessionDefaultDestinationRoot();
    }
    return figures;
}

void SlotCardModelPort::bootstrap(std::function<void()> finished) { model_.bootstrap(std::move(finished)); }

std::int64_t SlotCardModelPort::historyRefreshSequence() const { return model_.historyRefreshSequence(); }

// One flag per row, in the model's row order.
QList<bool> SlotCardModelPort::rowFolderSourceFlags() const {
    QList<bool> flags;
    for (const NativeSlotRow& row : model_.rows())
        flags.append(row.isFolderSource);
    return flags;
}

}  // namespace quivane::app
