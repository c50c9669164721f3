// Starting the session of a row: the start request, the question about a missing safety-backup drive and its two
// answers, the session's bookkeeping, the bridge call, and the inline edit of a row's camera and card names.
#include <QUuid>

#include "app/card_session/card_session_model.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/settings/defaults_keys.hpp"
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

std::optional<StartRequestBuildResult> CardSessionModel::makeStartRequest(const CardRow& row,
                                                                          bool allowPrimaryOnly) const {
    const std::optional<PreviewRequest> preview = makePreviewRequest(row);
    if (!preview) return std::nullopt;
    const std::optional<MirrorDestination> configured = nativeConfiguredMirrorDestination();
    std::optional<MirrorDestination> mirror;
    if (!allowPrimaryOnly) {
        mirror = nativeMirrorDestination(preview->destinationRoot);
        if (configured && !mirror) {
            return StartRequestBuildResult{
                MirrorUnavailablePrompt{QUuid::createUuid(), row.id, configured->displayName}};
        }
    }
    StartIngestRequest request;
    CardPlanRequestFields& fields = request;
    fields = *preview;
    // Folder sources are never remembered, whatever the preview carried.
    request.rememberCardsAutomatically = preview->rememberCardsAutomatically && !row.isFolderSource;
    request.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    request.uiSlotId = row.id;
    request.mirrorDestination = mirror;
    request.destinationVolumes = nativeDestinationVolumeSnapshot(preview->destinationRoot, mirror);
    const QString sourceVolumeName =
        services_.volumeFacts != nullptr
            ? services_.volumeFacts->nativeVolumeName(QString::fromStdString(preview->sourcePath))
            : QString();
    request.sourceVolume = SourceVolume{sourceVolumeName.toStdString(), preview->sourcePath};
    // The run copies what its plan counted.
    request.ascMhlDitModeEnabled = preview->ascMhlDitModeEnabled;
    request.copyCameraSidecarFiles = preview->copyCameraSidecarFiles;
    return StartRequestBuildResult{std::move(request)};
}

void CardSessionModel::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
    const std::optional<CardRow> current = row(rowId);
    // A row whose session is starting or running is never started twice, whatever its state shows.
    if (!current || !canStart(*current) || runSessions_.isStarting(rowId) || !bridge_) return;
    // The application is ending: no run starts now.
    if (endingSessions_) return;
    // The destination's volume is asked about once more: a drive that went away leaves its empty mount folder on
    // the system disk, and nothing may be copied there.
    if (destinationMountIsGone(*current->destinationRoot)) {
        updateRow(rowId, [this](CardRow& row) { markRowDestinationUnavailable(row); });
        return;
    }
    std::optional<StartRequestBuildResult> built = makeStartRequest(*current, allowPrimaryOnly);
    if (!built) return;
    if (auto* prompt = std::get_if<MirrorUnavailablePrompt>(&*built)) {
        setMirrorUnavailablePrompt(std::move(*prompt));
        setFooterStatus(localizedText("Mirror unavailable"));
        return;
    }
    const StartIngestRequest request = std::get<StartIngestRequest>(std::move(*built));

    if (!hasIngestedThisSession_) {
        hasIngestedThisSession_ = true;
        emit hasIngestedThisSessionChanged();
    }
    runSessions_.setStarting(rowId, true);
    runSessions_.stopPolling(rowId);
    runSessions_.forgetTimeRemaining(rowId);
    runSessions_.clearSafeToRemove(rowId);
    // Previews still out for the row are answered for nobody now: the copy owns the row.
    previewPlanner_.withdraw(rowId);
    runSessions_.setMirror(rowId, request.mirrorDestination);
    updateRow(rowId, [](CardRow& row) {
        row.runStarted = true;
        row.state = CardRowState::copying;
        row.issueSummary.reset();
        // The message behind an earlier run's issue would otherwise stand as this run's tooltip.
        row.issueSummaryHelp.reset();
        row.issueTone.reset();
        row.currentFile.reset();
        row.filesFailed = 0;
        clearSafetyBackupFigures(row);
        NativeProgress progress;
        if (row.plan) {
            progress.filesTotal = std::max(row.plan->filesScanned, row.plan->filesNew);
            progress.bytesTotal = row.plan->bytesToCopy;
        }
        row.progress = progress;
    });
    // A new session: nothing an earlier one reported (warnings, its source gone) carries over.
    runSessions_.beginSession(rowId, request.sessionId);
    // The run adds its card to the destination's catalog: the names there are read again at the next preview.
    catalogCardNamesByRoot_.erase(request.destinationRoot);
    if (services_.projectSelection != nullptr) {
        if (const std::optional<QUuid>& project = services_.projectSelection->selectedProjectID()) {
            runSessions_.setProject(request.sessionId, *project);
        }
    }
    setFooterStatus(localizedText("Starting ingest..."));

    runInBackground([bridge = bridge_, request] { return bridge->startIngest(request); },
                    [this, rowId, sessionId = request.sessionId](BridgeResult<void> started) {
                        if (started) {
                            // The application began to end while this start was on its way.
                            if (endingSessions_ && ownsSession(rowId, sessionId)) cancelSessions({sessionId});
                            // The session's own events may have overtaken this reply and ended it already.
                            if (ownsSession(rowId, sessionId)) setFooterStatus(localizedText("Ingest running"));
                            return;
                        }
                        undoFailedStart(rowId, sessionId, QString::fromStdString(started.error().description()));
                    });
}

void CardSessionModel::undoFailedStart(const std::string& rowId, const std::string& sessionId,
                                       const QString& description) {
    runSessions_.setStarting(rowId, false);
    if (ownsSession(rowId, sessionId)) runSessions_.dropSession(rowId);
    finishEndingSessionsIfDone();
    runSessions_.forgetProject(sessionId);
    runSessions_.clearSafeToRemove(rowId);
    runSessions_.stopMirrorFollowing(rowId);
    runSessions_.forgetTimeRemaining(rowId);
    updateRow(rowId, [&](CardRow& row) {
        row.state = CardRowState::warning;
        row.issueSummary = description.toStdString();
        row.issueTone = NativeIssueTone::failed;
        row.filesFailed = 0;
        row.progress.etaSeconds.reset();
    });
    setBridgeMessage(description);
    setFooterStatus(localizedText("Start failed"));
}

void CardSessionModel::turnOffSafetyBackupFromMirrorPrompt(const std::string& rowId) {
    setMirrorUnavailablePrompt(std::nullopt);
    services_.defaults->setValue(settings::keys::MirrorEnabled, false);
    startIngest(rowId, true);
}

void CardSessionModel::cancelMirrorUnavailableStart() {
    setMirrorUnavailablePrompt(std::nullopt);
    setFooterStatus(localizedText("Start cancelled"));
}

void CardSessionModel::updateAssignment(const std::string& rowId, const std::string& camName,
                                        const std::string& cardSubfolder) {
    const std::optional<CardRow> current = row(rowId);
    if (!current || (current->state != CardRowState::detected && current->state != CardRowState::ready)) return;
    const std::string name = trimLeadingWhitespace(camName);
    const std::string folder = trimLeadingWhitespace(cardSubfolder);
    CardRow next = *current;
    next.camDisplayName = name;
    if (!isBlank(name)) {
        // A blank name changes only what is shown; the layout keeps the last real name.
        next.camName = name;
        if (current->camName != name) next.camId = stableIdentifier("cam", name);
    }
    next.cardDisplayName = folder;
    if (!isBlank(folder)) next.cardSubfolder = folder;
    if (next == *current) return;
    updateRow(rowId, [&](CardRow& row) { row = std::move(next); });
    setFooterStatus(localizedText("Assignment updated"));
}

}  // namespace quivane::app
