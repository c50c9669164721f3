// Starting the session of a row: the start request, what the starter of runs is given of the model, and the inline
// edit of a row's camera and card names.
#include <QUuid>

#include "app/card_session/card_session_model.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

namespace {

// Leading white space and line breaks go; trailing ones stay, so a name can be typed with a space at its end.
std::string trimLeadingWhitespace(const std::string& value) {
    const QString text = QString::fromStdString(value);
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start).toStdString();
}

bool isBlank(const std::string& value) { return QString::fromStdString(value).trimmed().isEmpty(); }

}  // namespace

// Gives nullopt when no preview request can be made for the row, a prompt when a configured mirror
// must be asked about first, and otherwise a start request built from the preview.
std::optional<StartRequestBuildResult> CardSessionModel::makeStartRequest(const CardRow& row,
                                                                          bool allowPrimaryOnly) const {
    const std::optional<PreviewRequest> preview = makePreviewRequest(row);
    if (!preview) return std::nullopt;
    const std::optional<MirrorDestination> configured = configuredMirrorDestination();
    std::optional<MirrorDestination> mirror;
    // With allowPrimaryOnly the mirror is neither looked up nor asked about, so the request goes
    // without one.
    if (!allowPrimaryOnly) {
        mirror = mountedMirrorDestination(preview->destinationRoot);
        // Only a configured mirror that is not mounted for this destination root stops the build.
        // The prompt carries a fresh id, the row's id and the mirror's display name. With no
        // mirror configured, the request goes on with an empty mirror.
        if (configured && !mirror) {
            return StartRequestBuildResult{
                MirrorUnavailablePrompt{QUuid::createUuid(), row.id, configured->displayName}};
        }
    }
    StartIngestRequest request;
    // Assigning through the base-class reference copies just the plan fields the preview shares
    // with the request. Every other field is set one by one below.
    CardPlanRequestFields& fields = request;
    fields = *preview;
    // Folder sources are never remembered, whatever the preview carried.
    request.rememberCardsAutomatically = preview->rememberCardsAutomatically && !row.isFolderSource;
    // The session id is a brace-less UUID in upper case. A verification's session id is the same
    // form in lower case.
    request.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    request.uiSlotId = row.id;
    request.mirrorDestination = mirror;
    request.destinationVolumes = startDestinationVolumes(preview->destinationRoot, mirror);
    // Without volume facts the source volume's name is left empty, and the source path is still
    // sent.
    const QString sourceVolumeName =
        services_.volumeFacts != nullptr
            ? services_.volumeFacts->volumeDisplayName(QString::fromStdString(preview->sourcePath))
            : QString();
    request.sourceVolume = SourceVolume{sourceVolumeName.toStdString(), preview->sourcePath};
    // The run copies what its plan counted.
    request.ascMhlDitModeEnabled = preview->ascMhlDitModeEnabled;
    request.copyCameraSidecarFiles = preview->copyCameraSidecarFiles;
    return StartRequestBuildResult{std::move(request)};
}

// The starter is given hooks that call back into this model, and its start hook leads here again.
// So a row can be restarted through the same path the view uses.
void CardSessionModel::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
    runStarter_.startIngest(rowId, allowPrimaryOnly);
}

RunStarter::Hooks CardSessionModel::runStarterHooks() {
    // Every hook captures this, so a hook is valid only while the model lives.
    return RunStarter::Hooks{
        .bridge = [this] { return bridge_; },
        .request = [this](const CardRow& row,
                          bool allowPrimaryOnly) { return makeStartRequest(row, allowPrimaryOnly); },
        .start = [this](const std::string& rowId, bool allowPrimaryOnly) { startIngest(rowId, allowPrimaryOnly); },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .addRow =
            [this](CardRow row) {
                // Appending copies all the rows and replaces them through setRows, so the added
                // row always goes last.
                std::vector<CardRow> rows = cardRows_.rows();
                rows.push_back(std::move(row));
                setRows(std::move(rows));
            },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .markIngested =
            [this] {
                // Only the first mark of a session emits. Later marks change nothing and stay
                // silent.
                if (hasIngestedThisSession_) return;
                hasIngestedThisSession_ = true;
                emit hasIngestedThisSessionChanged();
            },
        .destinationGone = [this](const std::string& root) { return destinationMountIsGone(root); },
        .markDestinationUnavailable =
            [this](const std::string& rowId) {
                // The row is changed through updateRow, so the row's usual change path and signals
                // apply.
                updateRow(rowId, [this](CardRow& row) { markRowDestinationUnavailable(row); });
            },
        .withdrawPreviews = [this](const std::string& rowId) { previewPlanner_.withdraw(rowId); },
        // The names there are read again at the next preview.
        .forgetCatalogNames =
            [this](const std::string& root) {
                // Both the names and the ids of that root go, so the next preview learns them
                // again from its history.
                catalogCardNamesByRoot_.erase(root);
                catalogCardIdsByRoot_.erase(root);
            },
        .selectedProject = [this]() -> std::optional<QUuid> {
            // With no project-selection service there is never a selected project.
            if (services_.projectSelection == nullptr) return std::nullopt;
            return services_.projectSelection->selectedProjectID();
        },
        .promptChanged = [this] { emit mirrorUnavailablePromptChanged(); },
    };
}

// Only a row that is detected or ready takes an edit. An unknown id or a row in any other state is
// left as it is.
void CardSessionModel::updateAssignment(const std::string& rowId, const std::string& camName,
                                        const std::string& cardSubfolder) {
    const std::optional<CardRow> current = row(rowId);
    if (!current || (current->state != CardRowState::detected && current->state != CardRowState::ready)) return;
    const std::string name = trimLeadingWhitespace(camName);
    const std::string folder = trimLeadingWhitespace(cardSubfolder);
    // Example: the camera name "  A cam " becomes "A cam ", which is both shown and used as the
    // name. The camera id is worked out again only when the name differs from the one the row had.
    CardRow next = *current;
    next.camDisplayName = name;
    if (!isBlank(name)) {
        // A blank name changes only what is shown; the layout keeps the last real name.
        next.camName = name;
        // Retyping the row's current name keeps its camera id.
        if (current->camName != name) next.camId = stableIdentifier("cam", name);
    }
    next.cardDisplayName = folder;
    if (!isBlank(folder)) next.cardSubfolder = folder;
    // An edit that changes nothing neither updates the row nor sets the footer status.
    if (next == *current) return;
    updateRow(rowId, [&](CardRow& row) { row = std::move(next); });
    setFooterStatus(localizedText("Assignment updated"));
}

}  // namespace quivane::app
