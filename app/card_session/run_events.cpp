// The session events of running ingests and verifications, applied to their rows: a row's held progress is applied
// before any other event of that row, so the row shows the figures in the order the engine sent them.
#include "app/card_session/run_events.hpp"

#include <algorithm>
#include <set>

#include "app/base/display_format.hpp"
#include "app/base/localization.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/card_session/display_helpers.hpp"
#include "app/history/run_display.hpp"

namespace quivane::app {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The drive an issue concerns, by the role the engine gives it: the safety backup's, else the run's destination. A
// path too long that names no drive is the card's own.
WarningDrive issueDrive(const SessionIssueEvent& issue) {
    if (issue.reason == "path_too_long" && !issue.drive) return WarningDrive::none;
    return issue.drive == "backup" ? WarningDrive::backup : WarningDrive::destination;
}

// The room a full drive lacked, when the engine said it.
std::optional<DriveRoom> issueRoom(const SessionIssueEvent& issue) {
    if (issue.reason != "dest_full" || !issue.neededBytes) return std::nullopt;
    return DriveRoom{*issue.neededBytes, issue.freeBytes, issue.keptFreePercent};
}

// The row's own words for an engine issue, in the interface language: what went wrong and, for a drive, which one
// (the engine says whether it is the destination or the safety backup), with the file it concerns or the room a full
// drive lacks. The engine's message, with whatever the system said, stays behind it in the tooltip (issueText).
QString rowIssueText(const SessionIssueEvent& issue) {
    const QString title =
        driveReasonTitle(issue.reason, issueDrive(issue)).value_or(localizedWarningReason(issue.reason));
    if (const std::optional<DriveRoom> room = issueRoom(issue)) {
        return localizedFormat("%1$@: %2$@", {title, driveRoomText(*room)});
    }
    // A card file's path names the file; a drive's root says nothing the title does not.
    const QString path = text(issue.path);
    if (!path.isEmpty() && !path.startsWith(u'/')) return localizedFormat("%1$@: %2$@", {title, path});
    return title;
}

// What stands behind the row's words in its tooltip. A drive's trouble is said first as the row says it (the drive's
// role, a full drive's figures) and the engine's sentence, in its own language, goes on the line below; any other
// issue reads "<reason>: <the engine's message>".
QString issueText(const SessionIssueEvent& issue) {
    if (driveReasonTitle(issue.reason, issueDrive(issue))) {
        const QString message = text(issue.message).trimmed();
        return message.isEmpty() ? rowIssueText(issue) : rowIssueText(issue) + u'\n' + message;
    }
    return localizedFormat("%1$@: %2$@", {reasonWords(issue.reason, issue.message).title, text(issue.message)});
}

// The words of a failure that ended the session as a whole (a refusal before anything was done, or the engine's
// own failure): what is wrong by the drive's role where a drive's, and what to do.
ReasonWords sessionEndWords(const SessionIssueEvent& issue) {
    ReasonWords words = reasonWords(issue.reason, issue.message);
    if (const std::optional<QString> drive = driveReasonTitle(issue.reason, issueDrive(issue))) words.title = *drive;
    return words;
}

QString failedRunSummary(const SessionFinishedEvent& event) {
    // A run that stopped short says what it left in the count line's words and numbers, as its receipt does.
    if (const RunFileCounts counts = RunFileCounts::of(event); counts.notCopied > 0) {
        return localizedFormat("%1$@ - %2$@",
                               {localizedIssueReason(text(event.status.word)), runShortfallText(counts)});
    }
    // Every file failed for one cause: the line says it, with the count.
    if (event.filesFailed > 0) {
        if (const std::optional<QString> cause = sharedFailureCause(event.integrityIssues, interfaceLanguage())) {
            return localizedFormat("%1$@ - %2$@", {*cause, localizedCount("%1$lld files failed", event.filesFailed)});
        }
    }
    return localizedFormat("%1$@: %2$lld failed / %3$lld warnings",
                           {localizedIssueReason(text(event.status.word)), event.filesFailed, event.warnings});
}

IssueTone toneOfRunStatus(RunStatus status) {
    switch (status) {
        case RunStatus::completed:
            return IssueTone::info;
        case RunStatus::completedWithWarnings:
            return IssueTone::warning;
        case RunStatus::failed:
            return IssueTone::failed;
        case RunStatus::running:
        case RunStatus::cancelled:
        case RunStatus::unrecognised:
            break;
    }
    return IssueTone::cancelled;
}

bool hasText(const std::optional<std::string>& value) { return value && !text(*value).trimmed().isEmpty(); }

// Warnings that leave every copy and its proof as they should be: a copy placed under a changed name, a missing copy
// made again and verified, the card's marker not written, zero-byte files left out of a hash list, files the filter
// or an earlier run accounts for, a copied file whose name text shows escaped, a copy proven on its second attempt
// after it read back wrong, an unreadable file set aside from a hash-list history that then went on, a camera the
// files name left unread. A run with only these says "Safe to remove" all the same.
bool leavesProofIntact(const std::string& reason) {
    static const std::set<std::string, std::less<>> kIntact{
        "name_collision_resolved", "dest_missing_recopied",  "marker_write_skipped", "mhl_zero_byte_omitted",
        "skipped_filtered",        "skipped_already_copied", "name_escaped",         "read_back_retried",
        "history_file_set_aside",  "camera_facts_unread",
    };
    return kIntact.contains(reason);
}

// The one line a row whose source went away shows until its run ends.
QString sourceGoneSummary(bool folderSource) { return sourceGoneText(folderSource); }

// The run's own drive stopped it: gone, full or turned read-only. A backup drive's trouble ends only the backup.
bool stopsTheRun(const SessionIssueEvent& issue) {
    return issue.drive != "backup" &&
           (issue.reason == "dest_disconnected" || issue.reason == "dest_full" || issue.reason == "dest_read_only");
}

// The safety backup's drive itself went wrong (full, gone, failing, read-only, or the destination's own drive): the
// backup ends there.
bool endsTheBackup(const SessionIssueEvent& issue) {
    return issue.drive == "backup" &&
           (issue.reason == "dest_disconnected" || issue.reason == "dest_full" || issue.reason == "dest_write_error" ||
            issue.reason == "dest_read_only" || issue.reason == "backup_on_destination_drive");
}

}  // namespace

RunEvents::RunEvents(const CardRows& rows, RunSessions& sessions, Hooks hooks)
    : rows_(rows), sessions_(sessions), hooks_(std::move(hooks)) {}

void RunEvents::apply(const EventPayload& payload) {
    std::visit(
        [this](const auto& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, event::StateChanged>) {
                applyStateChanged(event.progress);
            } else if constexpr (std::is_same_v<Event, event::Progress>) {
                if (!sessions_.ownsSession(event.progress.slotId, event.progress.sessionId)) return;
                sessions_.bufferProgress(event.progress, event.progress.slotId);
            } else if constexpr (std::is_same_v<Event, event::Warning>) {
                applyWarning(event.issue);
            } else if constexpr (std::is_same_v<Event, event::Failure>) {
                applyFailure(event.issue);
            } else if constexpr (std::is_same_v<Event, event::SourceSafeToRemove>) {
                applySourceSafeToRemove(event.event);
            } else if constexpr (std::is_same_v<Event, event::Finished>) {
                applyFinished(event.event);
            } else if constexpr (std::is_same_v<Event, event::CardFiled>) {
                applyCardFiled(event.event);
            } else {
                sessions_.flushPendingProgress();
            }
        },
        payload);
}

void RunEvents::applyStateChanged(const SessionProgress& progress) {
    if (!sessions_.ownsSession(progress.slotId, progress.sessionId)) return;
    sessions_.flushPendingProgress(progress.slotId);
    sessions_.applyProgress(progress, progress.slotId);
}

void RunEvents::applyWarning(const SessionIssueEvent& issue) {
    if (!sessions_.ownsSession(issue.slotId, issue.sessionId)) return;
    sessions_.flushPendingProgress(issue.slotId);
    sessions_.countWarning(issue.slotId, leavesProofIntact(issue.reason));
    const std::string summary = rowIssueText(issue).toStdString();
    const std::string help = issueText(issue).toStdString();
    if (issue.reason == "mhl_write_skipped") sessions_.noteListMissing(issue.slotId, help);
    if (endsTheBackup(issue)) sessions_.noteBackupTrouble(issue.slotId, {summary, help});
    // Once the card (or folder) is gone, that is what the row says, with the first message behind it.
    const bool sourceGone = sessions_.sourceGone(issue.slotId);
    bool leftRunning = false;
    hooks_.updateRow(issue.slotId, [&](CardRow& row) {
        if (sourceGone) return;
        row.issueSummary = summary;
        row.issueSummaryHelp = help;
        row.issueTone = IssueTone::warning;
        if (row.state == CardRowState::copying || row.state == CardRowState::verifying) return;
        row.state = CardRowState::warning;
        row.progress.etaSeconds.reset();
        leftRunning = true;
    });
    if (leftRunning) sessions_.forgetTimeRemaining(issue.slotId);
}

void RunEvents::applyFailure(const SessionIssueEvent& issue) {
    if (!sessions_.ownsSession(issue.slotId, issue.sessionId)) return;
    sessions_.flushPendingProgress(issue.slotId);
    const CardRow* current = rows_.find(issue.slotId);
    const bool verifyOnly = current != nullptr && current->isVerifyOnly;
    const bool folderSource = current != nullptr && current->isFolderSource;
    const QString detail = issueText(issue);
    const std::string summary = rowIssueText(issue).toStdString();

    // A failure of the run's own (its destination drive gone, a primary copy found damaged with the card gone) after
    // the card was said safe to remove takes that word back: the card may hold the only good copy. A safety backup's
    // trouble leaves the primary's copies, and the word, as they are.
    if (!verifyOnly && issue.drive != "backup" && sessions_.isSafeToRemove(issue.slotId)) {
        sessions_.clearSafeToRemove(issue.slotId);
        sessions_.stopBackupFollowing(issue.slotId);
        hooks_.updateRow(issue.slotId, [&](CardRow& row) {
            row.state = CardRowState::warning;
            clearSafetyBackupFigures(row);
        });
        hooks_.setFooterStatus(localizedText("Ingest needs attention"));
    }

    // Once the source is gone every file left fails for that one reason: the row says once that the card (or the
    // folder) went away, keeps the first message behind it, and only counts the files.
    if (!verifyOnly && stopsTheRun(issue)) sessions_.noteDestinationStop(issue.slotId, issue.reason, issueRoom(issue));
    const bool sourceAlreadyGone = sessions_.sourceGone(issue.slotId);
    if (!verifyOnly && (sourceAlreadyGone || issue.reason == "source_disconnected")) {
        sessions_.markSourceGone(issue.slotId);
        if (!issue.path.empty()) {
            if (!sourceAlreadyGone) sessions_.forgetTimeRemaining(issue.slotId);
            hooks_.updateRow(issue.slotId, [&](CardRow& row) {
                if (!sourceAlreadyGone) {
                    row.state = CardRowState::warning;
                    row.issueSummary = sourceGoneSummary(folderSource).toStdString();
                    row.issueSummaryHelp = detail.toStdString();
                    row.issueTone = IssueTone::failed;
                    row.progress.etaSeconds.reset();
                    row.currentFile.reset();
                }
                row.filesFailed += 1;
            });
            return;
        }
    }

    if (!issue.path.empty()) {
        // One file failed; the engine goes on with the others and ends the session with "finished" (or with a
        // failure that names no file).
        hooks_.updateRow(issue.slotId, [&](CardRow& row) {
            row.issueSummary = summary;
            row.issueSummaryHelp = detail.toStdString();
            row.issueTone = IssueTone::warning;
            row.filesFailed += 1;
            row.currentFile = issue.path;
        });
        if (verifyOnly) hooks_.setFooterStatus(localizedText("Verification running"));
        return;
    }

    sessions_.stopBackupFollowing(issue.slotId);
    sessions_.forgetTimeRemaining(issue.slotId);
    const bool sourceGone = sessions_.sourceGone(issue.slotId);
    const ReasonWords words = sessionEndWords(issue);
    hooks_.updateRow(issue.slotId, [&](CardRow& row) {
        if (sourceGone) {
            // The removal was said already; the message that ended the session goes behind it.
            row.state = CardRowState::warning;
            row.issueSummary = sourceGoneSummary(row.isFolderSource).toStdString();
            if (!row.issueSummaryHelp) row.issueSummaryHelp = detail.toStdString();
            row.issueTone = IssueTone::failed;
            row.filesFailed = 0;
            row.progress.etaSeconds.reset();
            return;
        }
        showRefusal(row, words);
        // A verification refused before it read anything found no copy failed: it asks for attention, and counts
        // no failure.
        if (verifyOnly) row.issueTone = IssueTone::warning;
    });
    sessions_.forgetProject(issue.sessionId);
    hooks_.endSession(issue.slotId);
    const QString footer = localizedText(verifyOnly ? "Verification failed" : "Ingest failed");
    hooks_.setFooterStatus(footer);
    hooks_.postFailureNotification(issue.slotId, footer);
}

void RunEvents::applyCardFiled(const CardFiledEvent& event) {
    if (!sessions_.ownsSession(event.slotId, event.sessionId)) return;
    sessions_.flushPendingProgress(event.slotId);
    // The run is the project's from its first file on, whether or not its "finished" event ever comes.
    if (const std::optional<QUuid> project = sessions_.project(event.sessionId);
        project && hooks_.recordRunningRunInProject)
        hooks_.recordRunningRunInProject(*project, event.cardId);
    hooks_.updateRow(event.slotId, [&](CardRow& row) {
        // The run records the folder names it lays the card out under: a shown name follows a new folder name (a
        // blank one, which leaves the folder out, stays blank).
        row.camId = event.camId;
        if (row.camName != event.camName) {
            row.camName = event.camName;
            if (!text(row.camDisplayName).trimmed().isEmpty()) row.camDisplayName = event.camName;
        }
        row.cardId = event.cardId;
        if (row.cardSubfolder != event.cardSubfolder) {
            row.cardSubfolder = event.cardSubfolder;
            if (!text(row.cardDisplayName).trimmed().isEmpty()) row.cardDisplayName = event.cardSubfolder;
        }
    });
}

void RunEvents::applySourceSafeToRemove(const SourceSafeToRemoveEvent& event) {
    if (!sessions_.ownsSession(event.slotId, event.sessionId)) return;
    sessions_.flushPendingProgress(event.slotId);
    sessions_.forgetTimeRemaining(event.slotId);
    sessions_.markSafeToRemove(event.slotId);
    hooks_.updateRow(event.slotId, [&](CardRow& row) {
        row.state = CardRowState::done;
        row.verifiedFiles = event.filesCopied;
        row.verifiedBytes = event.bytesCopied;
        // What the run found already offloaded and proven, said at once (the plan shown before it may be an older
        // one's, or none).
        if (event.filesSkipped) row.alreadyVerifiedFiles = *event.filesSkipped;
        row.issueSummary.reset();
        row.issueTone.reset();
        row.remedy = ReasonRemedy::none;
        row.filesFailed = 0;
        row.progress.percent = 100;
        row.progress.filesDone = event.filesCopied;
        row.progress.bytesDone = event.bytesCopied;
        row.progress.etaSeconds.reset();
        row.currentFile.reset();
    });
    hooks_.setFooterStatus(localizedText("Safe to remove"));
    sessions_.startBackupPollingIfNeeded(event.slotId);
}

void RunEvents::applyFinished(const SessionFinishedEvent& event) {
    // The camera facts and the run's place in its project are kept even when the session no longer owns its row.
    hooks_.updateRow(event.slotId, [&](CardRow& row) {
        row.cameraSerial = event.cameraSerial;
        row.cameraModel = event.cameraModel;
        row.cameraLens = event.cameraLens;
        row.sidecarCodec = event.sidecarCodec;
        row.secondCameraModel = event.secondCameraModel;
        row.secondCameraSerial = event.secondCameraSerial;
    });
    hooks_.recordRunInProject(sessions_.takeProject(event.sessionId), event.runId);

    if (!sessions_.ownsSession(event.slotId, event.sessionId)) return;
    sessions_.flushPendingProgress(event.slotId);
    sessions_.forgetTimeRemaining(event.slotId);
    const CardRow* current = rows_.find(event.slotId);
    if (current != nullptr && current->isVerifyOnly) return finishVerifySession(event);

    const bool succeeded = event.status == RunStatus::completed ||
                           (event.status == RunStatus::completedWithWarnings && event.filesFailed == 0);
    const bool good = succeeded || sessions_.isSafeToRemove(event.slotId);
    const bool secondCamera = hasText(event.secondCameraModel);
    const bool sourceGone = sessions_.sourceGone(event.slotId);
    const std::string stopReason = sessions_.stopReason(event.slotId);
    // Every warning of the run was reported, and none touches a copy or its proof: the row is safe to remove and
    // says so, with the warnings as a note beside it.
    const bool warningsLeaveProofIntact = sessions_.warningsLeaveProofIntact(event.slotId, event.warnings);
    // The copies are proven, but a drive lacks their hash list: the row says so and why, not only a count.
    const std::optional<std::string> listMissing = sessions_.listMissing(event.slotId);
    // A damaged copy moved aside and made again from the card is a repair, not a failed check: the new copy was
    // verified like any other.
    const auto replaced = static_cast<std::int64_t>(std::ranges::count(
        event.integrityIssues, std::string_view("dest_missing_recopied"), &FileIntegrityIssue::reason));
    const auto failedChecks = static_cast<std::int64_t>(event.integrityIssues.size()) - replaced;

    hooks_.playCompletionSound(good);
    hooks_.updateRow(event.slotId, [&](CardRow& row) {
        row.progress.etaSeconds.reset();
        if (!good) {
            clearSafetyBackupFigures(row);
            row.state = CardRowState::warning;
            row.filesFailed = event.filesFailed;
            if (sourceGone && event.filesCopied == 0 && event.filesSkipped == 0 && event.filesFailed == 0 &&
                event.filesNotCopied == 0) {
                // The card (or folder) was gone before the run began: it did not start, and it has no count of files
                // it did not copy.
                row.issueSummary = localizedText(row.isFolderSource ? "Not started - the folder is not there"
                                                                    : "Not started - the card is not there")
                                       .toStdString();
                row.issueTone = IssueTone::failed;
                return;
            }
            // A run its card (or folder) or its destination drive stopped: what stopped it and what it left, in the
            // words and numbers of the run's record, as its history row and receipt say them.
            if (const RunFileCounts counts = RunFileCounts::of(event);
                !stopReason.empty() && counts.withoutCopy() > 0) {
                row.issueSummary =
                    runStopHeadline(stopReason, row.isFolderSource, counts, sessions_.stopRoom(event.slotId))
                        .toStdString();
                row.issueTone = IssueTone::failed;
                return;
            }
            // A run that failed without failing a file (refused at its start, its destination's drive not there) is
            // told by its own reason, which its failure event brought, not by a count of no failures.
            if (event.status == RunStatus::failed && event.filesFailed == 0 && row.issueSummaryHelp) {
                // In the row's own words, as the failure said it; the engine's message stays in the tooltip.
                if (!row.issueSummary) row.issueSummary = row.issueSummaryHelp;
                row.issueTone = IssueTone::failed;
                return;
            }
            row.issueSummary = failedRunSummary(event).toStdString();
            row.issueTone = toneOfRunStatus(event.status);
            return;
        }
        row.state = CardRowState::done;
        row.verifiedFiles = std::max(row.verifiedFiles, event.filesCopied);
        // What the run found already offloaded and proven, for a run that copied nothing new (the plan shown
        // before it may be an older one's).
        row.alreadyVerifiedFiles = event.filesSkipped;
        row.verifiedBytes = std::max(row.verifiedBytes, event.bytesCopied);
        row.progress.percent = 100;
        row.progress.filesDone = std::max(row.progress.filesDone, event.filesCopied);
        row.progress.bytesDone = std::max(row.progress.bytesDone, event.bytesCopied);
        row.currentFile.reset();
        row.filesFailed = 0;
        // The run's own summary takes the line, and no single warning's message stands behind it.
        row.issueSummary.reset();
        row.issueSummaryHelp.reset();
        row.issueTone.reset();
        row.remedy = ReasonRemedy::none;
        row.issueIsBackupTrouble = false;
        if (!succeeded) {
            // The card was safe before the run went wrong: the row stays done, but says what failed.
            row.issueSummary = failedRunSummary(event).toStdString();
            row.issueTone = IssueTone::warning;
            row.filesFailed = event.filesFailed;
        } else if (failedChecks > 0) {
            row.issueSummary = localizedFormat("%1$lld file(s) failed integrity check", {failedChecks}).toStdString();
            row.issueTone = IssueTone::warning;
        } else if (listMissing) {
            row.issueSummary = localizedWarningReason("mhl_write_skipped").toStdString();
            row.issueSummaryHelp = listMissing;
            row.issueTone = IssueTone::warning;
        } else if (const auto trouble = sessions_.backupTrouble(event.slotId)) {
            // The card is safe on its destination; its backup's drive failed: said by the drive's role with what it
            // lacked, in place of a count of warnings.
            row.issueSummary = trouble->summary;
            row.issueSummaryHelp = trouble->help;
            row.issueTone = IssueTone::warning;
            row.issueIsBackupTrouble = true;
        } else if (event.warnings >= 1 && !warningsLeaveProofIntact) {
            row.issueSummary = localizedCount("%1$lld warnings logged", event.warnings).toStdString();
            row.issueTone = IssueTone::warning;
        } else if (replaced > 0) {
            // Every copy is on the drive and verified: the repair is a note beside "Safe to remove".
            row.issueSummary = localizedCount("%1$lld damaged copies replaced", replaced).toStdString();
            row.issueTone = IssueTone::info;
        } else if (event.warnings >= 1) {
            row.issueSummary = localizedCount("%1$lld warnings logged", event.warnings).toStdString();
            row.issueTone = IssueTone::info;
        } else if (secondCamera) {
            row.issueSummary = localizedText("2 cameras detected on this card").toStdString();
            row.issueTone = IssueTone::info;
        }
    });
    hooks_.postCompletionNotification(event, good);
    if (good) {
        hooks_.setFooterStatus(localizedText("Ingest complete"));
        sessions_.startBackupPollingIfNeeded(event.slotId);
    } else {
        hooks_.setFooterStatus(localizedText("Ingest needs attention"));
        sessions_.stopBackupFollowing(event.slotId);
    }
    if (event.multiCameraMismatch) hooks_.raiseCameraMismatchPrompt();
    hooks_.endSession(event.slotId);
    hooks_.raiseHistoryRefresh();
    hooks_.refreshDestinationStatusLater();
}

void RunEvents::finishVerifySession(const SessionFinishedEvent& event) {
    const std::int64_t verified = event.filesVerified.value_or(0);
    const bool clean = event.status == RunStatus::completed && event.filesFailed == 0;
    hooks_.playCompletionSound(clean);
    hooks_.updateRow(event.slotId, [&](CardRow& row) {
        row.state = clean ? CardRowState::done : CardRowState::warning;
        row.verifiedFiles = verified;
        row.filesFailed = event.filesFailed;
        row.progress.percent = 100;
        row.progress.filesDone = std::max(row.progress.filesDone, verified + event.filesFailed);
        row.progress.filesTotal = std::max(row.progress.filesTotal, verified + event.filesFailed);
        row.progress.etaSeconds.reset();
        row.currentFile.reset();
        row.issueSummary =
            localizedFormat("verified %1$lld · failed %2$lld", {verified, event.filesFailed}).toStdString();
        row.issueTone = clean ? IssueTone::info : IssueTone::failed;
    });
    hooks_.postVerificationNotification(event, clean);
    // A backup another row called complete may hold a copy this verification proved damaged.
    if (const CardRow* verified = rows_.find(event.slotId); verified != nullptr && verified->destinationRoot)
        sessions_.recheckConfirmedBackups(*verified->destinationRoot);
    if (const CardRow* verified = rows_.find(event.slotId); verified != nullptr && event.filesFailed > 0)
        takeBackSafeToRemove(verified->cardId);
    hooks_.setFooterStatus(localizedText(clean ? "Verification complete" : "Verification needs attention"));
    hooks_.endSession(event.slotId);
    hooks_.raiseHistoryRefresh();
}

void RunEvents::takeBackSafeToRemove(const std::string& cardId) {
    if (cardId.empty()) return;
    std::vector<std::string> taken;
    for (const CardRow& row : rows_.rows()) {
        if (row.isVerifyOnly || row.cardId != cardId || !row.mountPath || row.state != CardRowState::done ||
            sessions_.runsSession(row.id)) {
            continue;
        }
        taken.push_back(row.id);
    }
    for (const std::string& rowId : taken) {
        sessions_.clearSafeToRemove(rowId);
        hooks_.updateRow(rowId, [](CardRow& row) {
            row.state = CardRowState::warning;
            row.issueSummary = localizedText("A copy failed verification - press Start to copy it again").toStdString();
            row.issueSummaryHelp.reset();
            row.issueTone = IssueTone::failed;
        });
    }
}

}  // namespace quivane::app
