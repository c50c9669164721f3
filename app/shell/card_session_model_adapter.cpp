/*
 * Presents CardSessionModel through the port the main content uses. Row changes are passed on, and
 * row insertions, removals and moves all become rowsRearranged. Several model signals funnel into
 * figuresMayHaveChanged, which rebuilds the status bar figures and emits only when they differ
 * from the set last sent. The other methods pass straight to the model.
 */
#include "app/shell/card_session_model_adapter.hpp"

namespace quivane::app {

CardSessionModelAdapter::CardSessionModelAdapter(CardSessionModel& model, QObject* parent)
    : CardSessionModelPort(parent), model_(model) {
    connect(&model_, &CardSessionModel::rowsChanged, this, &CardSessionModelPort::rowsChanged);
    const CardRows& rows = model_.cardRows();
    connect(&rows, &CardRows::rowsInserted, this, &CardSessionModelPort::rowsRearranged);
    connect(&rows, &CardRows::rowsRemoved, this, &CardSessionModelPort::rowsRearranged);
    connect(&rows, &CardRows::rowsMoved, this, &CardSessionModelPort::rowsRearranged);
    connect(&model_, &CardSessionModel::historyRefreshSequenceChanged, this,
            &CardSessionModelPort::historyRefreshSequenceChanged);
    for (auto changed :
         {&CardSessionModel::rowsChanged, &CardSessionModel::bridgeMessageChanged,
          &CardSessionModel::bridgeStartupChanged, &CardSessionModel::footerStatusChanged,
          &CardSessionModel::destinationStatusRootChanged, &CardSessionModel::destinationFreeBytesChanged,
          &CardSessionModel::hasIngestedThisSessionChanged, &CardSessionModel::destinationAvailabilityChanged}) {
        // rowsChanged is also connected to the port's rowsChanged above, so a row change both
        // reaches the port and rechecks the figures.
        connect(&model_, changed, this, &CardSessionModelAdapter::figuresMayHaveChanged);
    }
}

void CardSessionModelAdapter::figuresMayHaveChanged() {
    // A row's progress leaves the counts, the labels and the status as they were: the bar is not woken for it.
    StatusBarFigures figures = statusBarFigures();
    // figuresTold_ starts empty, and an empty optional never equals a value, so the first call
    // always emits.
    if (figuresTold_ == figures) return;
    figuresTold_ = std::move(figures);
    emit statusBarFiguresChanged();
}

StatusBarFigures CardSessionModelAdapter::statusBarFigures() const {
    StatusBarFigures figures;
    figures.destinationLabel = model_.statusBarDestinationLabel();
    figures.freeSpaceLabel = model_.statusBarFreeSpaceLabel();
    figures.counts = model_.statusBarCounts();
    figures.status = model_.statusBarLeftStatus();
    figures.showsCounts = model_.hasIngestedThisSession();
    const BridgeStartup& startup = model_.bridgeStartup();
    if (startup.state == BridgeStartup::State::failed) figures.bridgeFailureMessage = startup.failureMessage;
    // The selected root is named when it is the unavailable one; otherwise the session default is,
    // and the flag marks that. With "/a" selected and available but the default "/b" unavailable,
    // the label is "/b" and the flag is true.
    if (model_.selectedDestinationUnavailable()) {
        const std::optional<std::string> root = model_.destinationIsUnavailable(model_.selectedDestinationRoot())
                                                    ? model_.selectedDestinationRoot()
                                                    : model_.sessionDefaultDestinationRoot();
        // A missing root gives an empty string.
        figures.unavailableDestination = QString::fromStdString(root.value_or(std::string()));
        figures.unavailableDestinationIsSessionDefault = root && root == model_.sessionDefaultDestinationRoot();
    }
    return figures;
}

void CardSessionModelAdapter::bootstrap(std::function<void()> finished) { model_.bootstrap(std::move(finished)); }

std::int64_t CardSessionModelAdapter::historyRefreshSequence() const { return model_.historyRefreshSequence(); }

QList<bool> CardSessionModelAdapter::rowFolderSourceFlags() const {
    QList<bool> flags;
    // One flag per row, in the model's row order.
    for (const CardRow& row : model_.rows())
        flags.append(row.isFolderSource);
    return flags;
}

}  // namespace quivane::app
