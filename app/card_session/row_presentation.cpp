#include "app/card_session/row_presentation.hpp"

#include "app/base/display_format.hpp"
#include "app/base/fonts.hpp"
#include "app/base/palette.hpp"
#include "app/base/path_text.hpp"
#include "app/bridge_client/report_warnings.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextLayout>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace quivane::app {

namespace {

std::int64_t notNegative(std::int64_t value) { return value < 0 ? 0 : value; }

// Trimmed of white space and line breaks, Unicode's included.
QString trimmedText(const std::string& text) { return QString::fromStdString(text).trimmed(); }

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

QColor toneColor(std::optional<IssueTone> tone) {
    if (!tone) return palette::runStatusNeutralColor();
    switch (*tone) {
        case IssueTone::info:
            return palette::secondCameraInfoColor();
        case IssueTone::warning:
            return palette::runStatusWarningsColor();
        case IssueTone::failed:
            return palette::runStatusFailedColor();
        case IssueTone::cancelled:
            break;
    }
    return palette::runStatusNeutralColor();
}

// What the safety backup still lacks of the files already offloaded, said whatever else the plan says.
std::optional<QString> backupLackingPart(const PlanPreview& plan, bool shorter, Language language) {
    if (plan.filesNeedingBackup <= 0) return std::nullopt;
    if (shorter) return localizedCount("%1$lld to back up", plan.filesNeedingBackup, language);
    return localizedFormat("%1$lld of %2$lld still to back up",
                           {plan.filesNeedingBackup, std::max(plan.filesNeedingBackup, plan.filesAlreadyOffloaded)},
                           language);
}

// The plan in parts, most telling first: files new, files checked against earlier copies before they are skipped
// (a plan with such files never says nothing is to copy: they are named apart from the ones already proven
// offloaded), what the safety backup still lacks, files already offloaded, files the filter leaves out. `shorter`
// says what Start will do in fewer words, for a row too narrow for the whole plan (which its tooltip then gives).
QString planParts(const PlanPreview& plan, bool shorter, Language language);

// What a start would find of the drives, said first: a destination short of room (with the bytes needed and free, the
// row's title says the drive is full), and a safety backup the run will leave out (on the destination's own drive, or
// read-only). A read-only destination is said by the row's title alone.
QStringList planDriveParts(const PlanPreview& plan, bool shorter, Language language) {
    QStringList parts;
    if (plan.destinationShortOfRoom) parts << driveRoomText(*plan.destinationShortOfRoom, language);
    if (plan.backupOnDestinationDrive) {
        parts << localizedText(shorter ? "No backup" : "No backup: it is on the destination's drive", language);
    } else if (plan.backupReadOnly) {
        parts << localizedText(shorter ? "No backup" : "No backup: the backup drive is read-only", language);
    }
    return parts;
}

QString planLine(const PlanPreview& plan, bool shorter, Language language) {
    QStringList parts = planDriveParts(plan, shorter, language);
    parts << planParts(plan, shorter, language);
    return parts.join(QStringLiteral(" · "));
}

QString planParts(const PlanPreview& plan, bool shorter, Language language) {
    const std::optional<QString> backup = backupLackingPart(plan, shorter, language);
    if (plan.filesNew <= 0 && plan.filesToCheck <= 0 && !backup) {
        return localizedFormat("Nothing new to copy - %1$lld already offloaded · %2$lld filtered",
                               {plan.filesAlreadyOffloaded, plan.filesFiltered}, language);
    }
    QStringList parts;
    if (plan.filesNew > 0) {
        parts << localizedFormat("%1$lld new · %2$@", {plan.filesNew, formatByteCount(plan.bytesToCopy, language)},
                                 language);
    }
    // Files a drive will refuse by name: said before Start, not found out from the failures.
    if (shorter && plan.filesNameRefused + plan.filesNameRefusedByBackup > 0) {
        parts << localizedCount("%1$lld names refused", plan.filesNameRefused + plan.filesNameRefusedByBackup,
                                language);
    }
    if (!shorter && plan.filesNameRefused > 0) {
        parts << localizedCount("%1$lld names the destination refuses", plan.filesNameRefused, language);
    }
    if (!shorter && plan.filesNameRefusedByBackup > 0) {
        parts << localizedCount("%1$lld names the backup refuses", plan.filesNameRefusedByBackup, language);
    }
    if (plan.filesToCheck > 0) {
        parts << localizedCount(shorter ? "%1$lld to check" : "%1$lld to check against earlier copies",
                                plan.filesToCheck, language);
        // A card taken for another on its files alone: if they differ, it is filed as a card of its own, there.
        if (plan.otherCardFolder && !plan.otherCardFolder->empty()) {
            parts << localizedFormat("if another card, it goes to %1$@", {fromStd(*plan.otherCardFolder)}, language);
        }
    }
    // Nothing new, but the safety backup lacks files: Start backs them up.
    if (backup) parts << *backup;
    // In fewer words, only what Start will do: the files it leaves as they are wait in the tooltip.
    if (shorter) return parts.join(QStringLiteral(" · "));
    const std::int64_t proven = plan.filesAlreadyOffloaded - std::max<std::int64_t>(plan.filesToCheck, 0);
    if (proven > 0 || (plan.filesNew > 0 && plan.filesToCheck <= 0)) {
        parts << localizedCount("%1$lld already offloaded", std::max<std::int64_t>(proven, 0), language);
    }
    parts << localizedCount("%1$lld filtered", plan.filesFiltered, language);
    return parts.join(QStringLiteral(" · "));
}

// A running row whose session proves the copies earlier runs made before it copies anything, or that has nothing
// else to copy once they are proven (it then finishes as it is: no "Verifying 0/0" before "Safe to remove").
bool checkingEarlierCopies(const CardRow& row) {
    const RowProgress& p = row.progress;
    if (row.state != CardRowState::copying && row.state != CardRowState::verifying) return false;
    if (p.filesToCheck <= 0 || p.filesDone != 0 || p.bytesDone != 0 || row.currentFile) return false;
    return p.filesToCheck > p.filesChecked || p.filesTotal == 0;
}

QString runningLine(const char* key, const CardRow& row, Language language) {
    const QString file = row.currentFile ? fromStd(*row.currentFile) : localizedText("media", language);
    return localizedFormat(key, {progressStats(row.progress, language), file}, language);
}

QString doneLine(const CardRow& row, Language language) {
    QString base;
    // A warning of the run takes the line; a note (tone info) goes beside the title, so the line still says the
    // card is safe to remove.
    if (row.issueSummary && row.issueTone == IssueTone::warning) {
        base = fromStd(*row.issueSummary);
    } else if (row.isVerifyOnly) {
        // A verification reads copies on a drive; there is no card in any reader to call safe to remove.
        base = localizedCount("%1$lld files verified", notNegative(row.verifiedFiles), language);
    } else {
        base = safeToRemoveDetailText(row.verifiedFiles,
                                      row.alreadyVerifiedFiles.value_or(row.plan ? row.plan->filesAlreadyOffloaded : 0),
                                      language);
    }
    return base + backupSuffix(row, language);
}

QString orFallback(const std::optional<std::string>& value, const char* fallback) {
    return value ? fromStd(*value) : QString::fromUtf8(fallback);
}

// The engine's words for a row's role, how its card was recognised and why its volume counts as a card, in the
// user's words; a word this table does not know is shown as it is.
QString engineWordText(const std::string& word, Language language) {
    static const std::map<std::string, const char*, std::less<>> kWords{
        {"source_card", "Camera card"},
        {"folder_source", "Folder source"},
        {"verify_destination", "Verification of a past run"},
        {"marker", "Card marker"},
        {"volume_uuid", "Volume UUID"},
        {"volume_serial", "Volume serial number"},
        {"fingerprint", "Fingerprint of its oldest files"},
        {"camera_structure", "Camera folders on the card"},
        {"removable_without_camera_structure", "Removable drive without camera folders"},
        {"local_volume_candidate", "Folder in the volumes folder"},
        {"assigned_destination_volume", "Holds the destination"},
        {"fixed_external_disk", "External disk"},
        {"disk_image", "Disk image"},
        {"read_only_volume", "Read-only volume"},
    };
    const auto found = kWords.find(word);
    return found == kWords.end() ? fromStd(word) : localizedText(found->second, language);
}

// A typed name the row did not take, while the row still waits for its run.
std::optional<QString> refusedNameText(const CardRow& row, Language language) {
    if (!row.refusedName || (row.state != CardRowState::detected && row.state != CardRowState::ready)) {
        return std::nullopt;
    }
    const QString name = fromStd(*row.refusedName);
    if (name.contains(u'/')) {
        return localizedFormat("“%1$@” not taken · a name is one folder, without “/”", {name}, language);
    }
    if (folderNameLongerThanAnyDriveTakes(*row.refusedName)) {
        return localizedFormat("“%1$@” not taken · it is longer than any drive takes a folder name", {name}, language);
    }
    return localizedFormat("“%1$@” not taken · it cannot be a folder name", {name}, language);
}

}  // namespace

// ---- identity and safe-to-remove lines ----

std::string badgeText(const CardRow& row) {
    static const QRegularExpression camPattern(
        QStringLiteral("^cam\\s+([a-z0-9])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString name = trimmedText(row.camName);
    const QRegularExpressionMatch match = camPattern.match(name);
    if (match.hasMatch()) return match.captured(1).toUpper().toStdString();
    if (name.isEmpty()) return "A";
    // The first character, a surrogate pair kept whole.
    const qsizetype length = name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate() ? 2 : 1;
    return name.left(length).toUpper().toStdString();
}

bool backupIsActivelyInProgress(const CardRow& row) {
    if (row.backupFailedFiles != 0 || row.backupCompletionConfirmed) return false;
    if (row.backupState == BackupState::backingUp || row.backupState == BackupState::queued) return true;
    return row.backupInProgressFiles > 0;
}

QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles, Language language) {
    if (verifiedFiles != 0) {
        return localizedCount("Safe to remove - %1$lld files verified", notNegative(verifiedFiles), language);
    }
    return localizedCount("Safe to remove - %1$lld files already verified", notNegative(alreadyVerifiedFiles),
                          language);
}

QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles) {
    return safeToRemoveDetailText(verifiedFiles, alreadyVerifiedFiles, interfaceLanguage());
}

// ---- status column ------------------------------------------------------------------------------------------------

QString centerTitle(CardRowState state, Language language) {
    switch (state) {
        case CardRowState::empty:
            return localizedText("No card", language);
        case CardRowState::detected:
            return localizedText("Idle", language);
        case CardRowState::scanning:
            return localizedText("Scanning", language);
        case CardRowState::ready:
            return localizedText("Ready", language);
        case CardRowState::copying:
            return localizedText("Copying", language);
        case CardRowState::verifying:
            return localizedText("Verifying", language);
        case CardRowState::done:
            return localizedText("Done", language);
        case CardRowState::warning:
            break;
    }
    return localizedText("Needs attention", language);
}

QColor titleColor(CardRowState state, std::optional<IssueTone> tone) {
    switch (state) {
        case CardRowState::copying:
        case CardRowState::verifying:
            return palette::primaryTextColor();
        case CardRowState::done:
            return palette::runStatusCompletedColor();
        case CardRowState::warning:
            return toneColor(tone);
        default:
            return palette::secondaryTextColor();
    }
}

bool safetyBackupFailed(const CardRow& row) {
    if (row.state != CardRowState::done || !row.backupState || row.backupCompletionConfirmed) return false;
    return row.backupFailedFiles > 0 || *row.backupState == BackupState::failed;
}

bool safetyBackupIncomplete(const CardRow& row) {
    // A card seen again (after a restart too) whose plan says its backup lacks files.
    if (row.state == CardRowState::ready) return row.plan && row.plan->filesNeedingBackup > 0;
    if (row.state != CardRowState::done || !row.backupState || row.backupCompletionConfirmed) return false;
    return !safetyBackupFailed(row) && row.backupNotCopiedFiles > 0;
}

std::optional<QString> centerNote(const CardRow& row, Language language) {
    const bool waiting =
        row.state == CardRowState::detected || row.state == CardRowState::scanning || row.state == CardRowState::ready;
    if (waiting && row.takenName) return localizedFormat("%1$@ is taken", {fromStd(*row.takenName)}, language);
    if (row.state == CardRowState::ready && row.autoStartWithheld) {
        return localizedText("Known by its files: waits for Start", language);
    }
    // A ready row's plan leaves hidden files on the card: said beside the title, where the plan line leaves room.
    if (row.state == CardRowState::ready && row.plan && row.plan->filesHidden > 0) {
        return localizedCount("%1$lld hidden files skipped", row.plan->filesHidden, language);
    }
    if (row.state != CardRowState::done || row.issueTone != IssueTone::info || !row.issueSummary) {
        return std::nullopt;
    }
    return fromStd(*row.issueSummary);
}

std::optional<QString> shorterCenterNote(const CardRow& row, Language language) {
    if (row.state == CardRowState::ready && row.autoStartWithheld && !row.takenName) {
        return localizedText("Waits for Start", language);
    }
    return std::nullopt;
}

// A ready row whose plan a start would refuse before it copies (its destination read-only, or short of room): the
// title says why in place of "Ready".
std::optional<QString> planRefusedTitle(const CardRow& row, Language language) {
    if (row.state != CardRowState::ready || !row.plan) return std::nullopt;
    if (row.plan->destinationReadOnly) return driveReasonTitle("dest_read_only", WarningDrive::destination, language);
    if (row.plan->destinationShortOfRoom) return driveReasonTitle("dest_full", WarningDrive::destination, language);
    return std::nullopt;
}

// A ready row whose plan leaves its safety backup out.
bool planLeavesBackupOut(const CardRow& row) {
    return row.state == CardRowState::ready && row.plan &&
           (row.plan->backupOnDestinationDrive || row.plan->backupReadOnly);
}

QString centerTitle(const CardRow& row, Language language) {
    if (const std::optional<QString> refused = planRefusedTitle(row, language)) return *refused;
    if (safetyBackupFailed(row)) return localizedText("Backup failed", language);
    if (safetyBackupIncomplete(row)) return localizedText("Backup incomplete", language);
    if (checkingEarlierCopies(row)) return localizedText("Checking", language);
    return centerTitle(row.state, language);
}

QColor titleColor(const CardRow& row) {
    if (planRefusedTitle(row, Language::English)) return palette::runStatusFailedColor();
    if (safetyBackupFailed(row)) return palette::runStatusFailedColor();
    if (safetyBackupIncomplete(row)) return palette::runStatusWarningsColor();
    return titleColor(row.state, row.issueTone);
}

QColor detailColor(const CardRow& row) {
    if (refusedNameText(row, Language::English)) return palette::runStatusWarningsColor();
    if (planRefusedTitle(row, Language::English) || planLeavesBackupOut(row)) return palette::runStatusWarningsColor();
    if (safetyBackupFailed(row) || safetyBackupIncomplete(row)) return palette::runStatusWarningsColor();
    // A done row's note stands beside its title: the detail line says the card is safe to remove, in its colour.
    if (row.state == CardRowState::done && centerNote(row)) return palette::runStatusCompletedColor();
    return detailColor(row.state, row.issueTone);
}

QColor progressColor(const CardRow& row) {
    if (safetyBackupFailed(row)) return palette::runStatusFailedColor();
    if (safetyBackupIncomplete(row)) return palette::runStatusWarningsColor();
    return progressColor(row.state, row.issueTone);
}

QColor noteColor() { return palette::secondCameraInfoColor(); }

QString centerDetail(const CardRow& row, const std::optional<std::string>& destinationRoot, Language language) {
    if (const std::optional<QString> refused = refusedNameText(row, language)) return *refused;
    switch (row.state) {
        case CardRowState::empty:
            return localizedText("Insert a card to begin.", language);
        case CardRowState::detected:
            return destinationRoot ? localizedText("Card detected - ready to preview.", language)
                                   : localizedText("Card detected - choose a destination folder", language);
        case CardRowState::scanning:
            return localizedText("Scanning card and building the preview plan...", language);
        case CardRowState::ready:
            return row.plan ? planLine(*row.plan, false, language) : localizedText("Preview ready.", language);
        case CardRowState::copying:
        case CardRowState::verifying:
            if (checkingEarlierCopies(row)) {
                return localizedFormat("Checking earlier copies · %1$lld / %2$lld",
                                       {row.progress.filesChecked, row.progress.filesToCheck}, language);
            }
            // Started, and the engine has not counted anything yet.
            if (row.progress == RowProgress{} && !row.currentFile) {
                return localizedText("Starting ingest...", language);
            }
            return runningLine(row.state == CardRowState::copying ? "%1$@ · Copying %2$@" : "%1$@ · Verifying %2$@",
                               row, language);
        case CardRowState::done:
            return doneLine(row, language);
        case CardRowState::warning:
            break;
    }
    return row.issueSummary ? fromStd(*row.issueSummary) : localizedText("Run needs attention.", language);
}

QColor detailColor(CardRowState state, std::optional<IssueTone> tone) {
    if (state == CardRowState::warning) return toneColor(tone);
    if (state != CardRowState::done) return palette::secondaryTextColor();
    if (tone == IssueTone::warning) return palette::runStatusWarningsColor();
    if (tone == IssueTone::info) return palette::secondCameraInfoColor();
    return palette::runStatusCompletedColor();
}

std::optional<QString> shorterCenterDetail(const CardRow& row, Language language) {
    if (row.state != CardRowState::ready || !row.plan || row.refusedName) return std::nullopt;
    return planLine(*row.plan, true, language);
}

QString detailTooltip(const CardRow& row) {
    if (row.issueSummaryHelp) return fromStd(*row.issueSummaryHelp);
    if (row.issueSummary) return fromStd(*row.issueSummary);
    return {};
}

QString backupSuffix(const CardRow& row, Language language) {
    if (!row.backupState) return {};
    if (row.backupCompletionConfirmed) return localizedText(" · mirrored", language);
    if (row.backupFailedFiles > 0 || *row.backupState == BackupState::failed) {
        // The title says the backup failed: the line says how far it got.
        if (row.backupTotalFiles <= 0) return {};
        return localizedFormat(" · %1$lld of %2$lld backed up",
                               {notNegative(row.backupVerifiedFiles), row.backupTotalFiles}, language);
    }
    if (const std::optional<QString> incomplete = backupIncompleteWords(row, language))
        return QStringLiteral(" · ") + *incomplete;
    // A state this version does not know is shown as the engine said it.
    if (*row.backupState == BackupState::unrecognised) {
        return localizedFormat(" · mirror %1$@", {fromStd(row.backupState->word)}, language);
    }
    if (row.backupTotalFiles > 0) {
        return localizedFormat(" · mirroring %1$lld/%2$lld", {row.backupVerifiedFiles, row.backupTotalFiles}, language);
    }
    return localizedText(" · mirror queued", language);
}

std::optional<QString> backupIncompleteWords(const CardRow& row, Language language) {
    if (row.backupNotCopiedFiles <= 0) return std::nullopt;
    // A line that leads with the backup drive's trouble under the title "Backup incomplete" says only how much the
    // backup holds: the title has said it is incomplete.
    if (safetyBackupIncomplete(row) && row.issueIsBackupTrouble && row.issueTone == IssueTone::warning &&
        row.issueSummary) {
        return localizedFormat("%1$lld of %2$lld backed up", {row.backupVerifiedFiles, row.backupTotalFiles}, language);
    }
    return localizedFormat("Backup incomplete · %1$lld of %2$lld", {row.backupVerifiedFiles, row.backupTotalFiles},
                           language);
}

QString progressStats(const RowProgress& progress, Language language) {
    const QString speed =
        progress.throughputMbps
            ? localizedFormat("%1$lld MB/s", {static_cast<qint64>(std::llround(*progress.throughputMbps))}, language)
            : QStringLiteral("-- MB/s");
    return localizedFormat("%1$lld / %2$lld files · %3$@", {progress.filesDone, progress.filesTotal, speed}, language);
}

QString percentText(double percent) {
    return QString::number(static_cast<qint64>(std::llround(percent))) + QLatin1Char('%');
}

bool showsTimeRemaining(const CardRow& row) {
    return (row.state == CardRowState::copying || row.state == CardRowState::verifying) &&
           row.progress.etaSeconds.has_value();
}

bool showsPercent(CardRowState state) {
    return state == CardRowState::copying || state == CardRowState::verifying || state == CardRowState::done;
}

QColor progressColor(CardRowState state, std::optional<IssueTone> tone) {
    switch (state) {
        case CardRowState::done:
            return palette::runStatusCompletedColor();
        case CardRowState::warning:
            return toneColor(tone);
        case CardRowState::verifying:
            return QColor::fromRgbF(0.50f, 0.73f, 1.00f);
        default:
            return QColor::fromRgbF(0.36f, 0.62f, 1.00f);
    }
}

double railFraction(double percent) {
    const double fraction = percent / 100.0;
    if (!(fraction > 0)) return 0;  // NaN draws nothing
    return std::min(fraction, 1.0);
}

QColor railTrackColor() { return palette::whiteAt(0.12f); }

// ---- animation ----------------------------------------------------------------------------------------------------

double animationPhase(double seconds, double period) {
    if (!(period > 0)) return 0;
    double phase = std::fmod(seconds, period) / period;
    if (phase < 0) phase += 1;
    return phase;
}

double arrowActiveOpacity(double phase, const FlowArrowCurve& curve) {
    double x = 0;
    if (phase < curve.fadePortion) {
        x = phase / curve.fadePortion;
    } else if (phase > 1 - curve.fadePortion) {
        x = (1 - phase) / curve.fadePortion;
    } else {
        return curve.maximumOpacity;
    }
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x) * curve.maximumOpacity;
}

double arrowOffset(double phase, const FlowArrowCurve& curve) {
    return curve.leadingOffset +
           (0.5 - 0.5 * std::cos(std::numbers::pi * phase)) * (curve.trailingOffset - curve.leadingOffset);
}

double driveIconOpacity(double seconds, double period) {
    return 0.52 + 0.48 * (std::sin(2 * std::numbers::pi * animationPhase(seconds, period)) + 1) / 2;
}

QColor flowArrowColor() { return QColor::fromRgbF(0.58f, 0.64f, 0.72f); }

// ---- destination column -------------------------------------------------------------------------------------------

QString destinationFolderName(const QString& path) {
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

namespace {

// The characters of `text` after the drive's name it begins with: what is said of the drive.
qsizetype stateLength(const QString& text, const QString& name) {
    return text.startsWith(name) ? text.size() - name.size() : 0;
}

}  // namespace

BackupLinePresentation backupLinePresentation(const BackupDestination& backup, bool driveIsSource, bool driveGone,
                                              Language language) {
    BackupLinePresentation line;
    const QString rootPath = fromStd(backup.rootPath);
    line.volumeLocked = backup.volumeUuid && !fromStd(*backup.volumeUuid).trimmed().isEmpty();
    line.folderName = lastPathComponent(rootPath);
    const QString displayName = fromStd(backup.displayName).trimmed();
    line.driveName = displayName.isEmpty() ? lastPathComponent(rootPath) : displayName;
    line.driveIsSource = driveIsSource;
    if (driveIsSource) {
        line.driveText = localizedFormat("%1$@ · a source", {line.driveName}, language);
        line.driveStateLength = stateLength(line.driveText, line.driveName);
        line.helpText = localizedFormat("The safety backup drive %1$@ is read as a source: nothing is backed up to it",
                                        {line.driveName}, language);
        return line;
    }
    if (driveGone) {
        line.driveGone = true;
        line.driveText = localizedFormat("%1$@ · not connected", {line.driveName}, language);
        line.driveStateLength = stateLength(line.driveText, line.driveName);
        line.helpText =
            localizedFormat("The safety backup drive %1$@ is not connected: nothing is backed up to it until it is",
                            {line.driveName}, language);
        return line;
    }
    line.driveText = line.driveName;
    line.driveStateLength = 0;
    line.helpText = line.volumeLocked
                        ? localizedFormat("Mirrors to %1$@", {line.driveName}, language)
                        : localizedFormat("Mirrors to %1$@ on %2$@", {line.folderName, line.driveName}, language);
    return line;
}

// ---- badge and info popover ---------------------------------------------------------------------------------------

std::uint64_t fnv1a64(const QByteArray& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

int stablePaletteIndex(const QString& key) { return static_cast<int>(fnv1a64(key.toUtf8()) % 6); }

int identityPaletteIndex(const QString& text, const QString& identityKey) {
    const QList<uint> scalars = text.trimmed().toUpper().toUcs4();
    if (scalars.size() == 1) {
        const uint c = scalars.first();
        if (c >= 'A' && c <= 'Z') return static_cast<int>((c - 'A') % 6);
        if (c >= '0' && c <= '9') return static_cast<int>((c - '0') % 6);
    }
    return stablePaletteIndex(identityKey);
}

QColor identityBadgeColor(int index) {
    static const std::array<QColor, 6> colours{
        QColor::fromRgbF(0.23f, 0.51f, 0.96f), QColor::fromRgbF(0.96f, 0.62f, 0.04f),
        QColor::fromRgbF(0.66f, 0.33f, 0.97f), QColor::fromRgbF(0.08f, 0.72f, 0.65f),
        QColor::fromRgbF(0.96f, 0.25f, 0.37f), QColor::fromRgbF(0.52f, 0.80f, 0.09f),
    };
    return colours[static_cast<std::size_t>(std::clamp(index, 0, 5))];
}

std::optional<QString> badgeSymbol(const CardRow& row) {
    if (row.isVerifyOnly) return QStringLiteral("checkmark.shield.fill");
    if (row.isFolderSource) return QStringLiteral("folder.fill");
    return std::nullopt;
}

namespace {

// "14 Dec", "12月14日": the local day of a Unix time, without the year.
QString shortDayText(std::int64_t unixSeconds, Language language) {
    const QDate day = QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime).date();
    return interfaceLocale(language).toString(
        day, language == Language::TraditionalChinese ? QStringLiteral("M月d日") : QStringLiteral("d MMM"));
}

// A name as the row shows it, "-" when blank.
QString shownName(const std::string& name) {
    const QString trimmed = trimmedText(name);
    return trimmed.isEmpty() ? QStringLiteral("-") : trimmed;
}

// Which card the row is taken for and why, in words: the evidence of the card the catalog recognised.
QString identityEvidence(const CardRow& row, Language language) {
    if (row.isVerifyOnly) return QStringLiteral("--");
    if (!row.recognizedCard) return localizedText("Not recognised as an earlier card", language);
    const RecognizedCard& card = *row.recognizedCard;
    if (card.identityMethod == "marker") return localizedText("Known by its marker", language);
    if (card.identityMethod == "volume_uuid") return localizedText("Known by its volume UUID", language);
    if (card.identityMethod == "volume_serial") return localizedText("Known by its volume serial number", language);
    if (card.identityMethod == "fingerprint") {
        const QString name = fromStd(card.cardSubfolder);
        if (card.lastSeenAt) {
            return localizedFormat("Same files as %1$@ of %2$@", {name, shortDayText(*card.lastSeenAt, language)},
                                   language);
        }
        return localizedFormat("Same files as %1$@", {name}, language);
    }
    return engineWordText(card.identityMethod, language);
}

// Where the card's files go below the destination root: the date, camera and card folders the plan lays out, then
// the media-type folders, "{JPEG, Video}" when there are several.
QString layoutText(const PlanPreview& plan, Language language) {
    QStringList directories;
    for (const std::string& directory : plan.layoutDirectories)
        directories << fromStd(directory);
    QString folder = plan.destinationFolder ? fromStd(*plan.destinationFolder) : QString();
    if (!directories.isEmpty()) {
        const QString media = directories.size() == 1
                                  ? directories.front()
                                  : QStringLiteral("{") + directories.join(QStringLiteral(", ")) + QStringLiteral("}");
        folder = folder.isEmpty() ? media : folder + QStringLiteral("/") + media;
    }
    return folder.isEmpty() ? localizedText("No subfolders", language) : folder;
}

}  // namespace

std::vector<std::pair<QString, QString>> slotInfoRows(const CardRow& row, Language language) {
    const auto word = [language](const std::optional<std::string>& value) {
        return value ? engineWordText(*value, language) : QStringLiteral("--");
    };
    std::vector<std::pair<QString, QString>> rows{
        {localizedText("Volume", language),
         row.volumeName ? fromStd(*row.volumeName) : localizedText("No source", language)},
        {localizedText("Filesystem", language), orFallback(row.filesystem, "--")},
        {localizedText("Source", language), orFallback(row.mountPath, "--")},
        {localizedText("Role", language),
         row.role ? engineWordText(std::string(rowRoleWord(*row.role)), language) : QStringLiteral("--")},
        {localizedText("Card", language),
         row.isVerifyOnly ? QStringLiteral("--")
                          : shownName(row.camDisplayName) + QStringLiteral(" · ") + shownName(row.cardDisplayName)},
        {localizedText("Identity", language), identityEvidence(row, language)},
        {localizedText("Reason", language), word(row.classificationReason)},
    };
    if (row.plan) {
        rows.emplace_back(localizedText("Layout", language), layoutText(*row.plan, language));
        rows.emplace_back(localizedText("Scanned", language),
                          localizedCount("%1$lld files", row.plan->filesScanned, language));
    }
    return rows;
}

int wrappedLineCount(const QString& text, const QFont& font, double width, int limit) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (lines <= limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

QString middleTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (wrappedLineCount(text, font, width, maxLines) <= maxLines) return text;
    const auto candidate = [&text](qsizetype kept) {
        qsizetype head = (kept + 1) / 2;
        qsizetype tail = kept / 2;
        if (head > 0 && text.at(head - 1).isHighSurrogate()) --head;
        if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) --tail;
        return text.left(head) + QChar(0x2026) + text.right(tail);
    };
    // The most characters kept that still fit; fewer kept never takes more lines.
    qsizetype low = 0;
    qsizetype high = text.size() - 1;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (wrappedLineCount(candidate(middle), font, width, maxLines) <= maxLines) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return candidate(low);
}

// ---- row decisions ------------------------------------------------------------------------------------------------

bool startSlotVisible(const CardRow& row) {
    return !row.isVerifyOnly && row.state != CardRowState::scanning && row.state != CardRowState::copying &&
           row.state != CardRowState::verifying;
}

bool startButtonEnabled(const CardRow& row, bool isStarting, bool isRefreshing) {
    return startSlotVisible(row) && canStart(row) && !isStarting && !isRefreshing;
}

std::optional<ReasonRemedy> rowRemedy(const CardRow& row) {
    if (row.isVerifyOnly || row.state != CardRowState::warning || row.remedy == ReasonRemedy::none) return std::nullopt;
    return row.remedy;
}

QString remedyButtonTitle(ReasonRemedy remedy, Language language) {
    return remedy == ReasonRemedy::setAsideHistory ? localizedText("New History", language) : QString();
}

QString remedyButtonHelp(ReasonRemedy remedy, Language language) {
    return remedy == ReasonRemedy::setAsideHistory ? localizedText("Set Aside and Start a New History", language)
                                                   : QString();
}

bool namesEditable(CardRowState state) { return state == CardRowState::detected || state == CardRowState::ready; }

bool flowArrowsActive(CardRowState state) { return state == CardRowState::copying || state == CardRowState::verifying; }

bool isTallRow(const CardRow& row, bool backupConfigured) { return backupConfigured || row.isFolderSource; }

double cardRowHeight(const CardRow& row, bool backupConfigured) {
    return isTallRow(row, backupConfigured) ? 72.0 : 60.0;
}

QString folderSourceDisplayName(const CardRow& row, Language language) {
    if (!row.mountPath) return localizedText("Folder source", language);
    // The last component as a file URL names it: trailing slashes do not count, the root folder keeps its path.
    return destinationFolderName(fromStd(*row.mountPath));
}

SourceActionPresentation sourceAction(const CardRow& row, bool canEject, bool isEjecting, Language language) {
    SourceActionPresentation shown;
    if (row.isVerifyOnly) {
        const bool ended = row.state == CardRowState::done || row.state == CardRowState::warning;
        if (!ended) return shown;
        shown.action = SourceAction::removeVerification;
        shown.visible = true;
        shown.enabled = !isEjecting;
        shown.title = localizedText("Remove", language);
        shown.symbol = QStringLiteral("minus.circle");
        return shown;
    }
    shown.visible = true;
    shown.enabled = canEject && !isEjecting;
    if (row.isFolderSource) {
        shown.action = SourceAction::removeFolderSource;
        shown.title = localizedText("Remove", language);
        shown.symbol = QStringLiteral("minus.circle");
    } else if (!row.mountPath) {
        // The card went (pulled, unmounted): there is nothing to eject; the control takes the kept row away.
        shown.action = SourceAction::eject;
        shown.title = localizedText("Remove", language);
        shown.symbol = QStringLiteral("minus.circle");
    } else {
        shown.action = SourceAction::eject;
        shown.title = localizedText("Eject", language);
        shown.symbol = QStringLiteral("eject.fill");
    }
    return shown;
}

std::optional<std::string> shortcutTarget(const std::vector<ShortcutCandidate>& candidates,
                                          const std::optional<std::string>& hoveredRowId) {
    std::optional<std::string> only;
    int count = 0;
    for (const ShortcutCandidate& candidate : candidates) {
        if (!candidate.actionable) continue;
        ++count;
        only = candidate.rowId;
    }
    if (count == 1) return only;
    if (count == 0 || !hoveredRowId) return std::nullopt;
    for (const ShortcutCandidate& candidate : candidates) {
        if (candidate.actionable && candidate.rowId == *hoveredRowId) return candidate.rowId;
    }
    return std::nullopt;
}

// ---- inline name editor -------------------------------------------------------------------------------------------

double inlineAssignmentWidth(const QString& text, double maxWidth, const QFont& font) {
    const double width = std::max(QFontMetricsF(font).horizontalAdvance(text) + 6.0, 22.0);
    return std::min(maxWidth, width);
}

QFont inlineAssignmentFont() { return interfaceFont(14, QFont::DemiBold); }

}  // namespace quivane::app
