/*
 * Turns a past run's status, file counts, stop reason and file issues into tones and localised
 * words. Counts pass through RunFileCounts, whose sums clamp negatives to zero and saturate. Stop
 * headlines join runStopTitle, an optional drive-room note and runShortfallText. Issue words go
 * through localizedIssueReason, which tries the warning-reason table, then the run-status table,
 * then a titleized code. fileIssueLines merges consecutive issues, and sharedFailureCause reduces
 * a run's failures to one phrase; each overload without a language uses interfaceLanguage().
 */
#include "app/history/run_display.hpp"

#include "app/base/path_text.hpp"
#include "app/bridge_client/report_warnings.hpp"

#include <QStringList>

#include <algorithm>
#include <vector>
#include <array>
#include <limits>

namespace quivane::app {

namespace {

std::int64_t notNegative(std::int64_t value) { return value < 0 ? 0 : value; }

// __builtin_add_overflow returns true when the sum does not fit and then clamps it to the maximum,
// e.g. max + 1 gives max. Callers here pass only notNegative values, so the sum can only overflow
// upward.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// The run statuses a summary names; every reason code reads as its warning title (localizedWarningReason).
constexpr std::array kIssueReasons{
    IssueReasonLabel{"failed", "Failed"},
    IssueReasonLabel{"completed_with_warnings", "Completed With Warnings"},
    IssueReasonLabel{"cancelled", "Cancelled"},
};

}  // namespace

// The comparison is exact, so "Completed", "cancelled" or an empty status all read as neutral.
HistoryRunTone historyRunTone(const QString& status) {
    if (status == u"completed") return HistoryRunTone::completed;
    if (status == u"completed_with_warnings") return HistoryRunTone::completedWithWarnings;
    if (status == u"failed") return HistoryRunTone::failed;
    return HistoryRunTone::neutral;
}

// Filtered files and warnings are left out. Example: copied 10, skipped -3, failed 2, notCopied 5
// gives 10 + 0 + 2 + 5 = 17.
std::int64_t RunFileCounts::total() const {
    return saturatingAdd(saturatingAdd(saturatingAdd(notNegative(copied), notNegative(skipped)), notNegative(failed)),
                         notNegative(notCopied));
}

std::int64_t RunFileCounts::withoutCopy() const { return saturatingAdd(notNegative(failed), notNegative(notCopied)); }

// The braces fill fields by position (copied, skipped, filtered, failed, notCopied, warnings), so
// reordering the struct's fields would silently swap counts in every of() below.
RunFileCounts RunFileCounts::of(const IngestRunRow& row) {
    return {row.filesCopied, row.filesSkipped, row.filesFiltered, row.filesFailed, row.filesNotCopied, row.warnings};
}

// A receipt names its counts differently: newCopied fills copied and alreadyOffloaded fills
// skipped.
RunFileCounts RunFileCounts::of(const RunReceipt& receipt) {
    return {receipt.newCopied, receipt.alreadyOffloaded, receipt.filtered,
            receipt.failed,    receipt.notCopied,        receipt.warnings};
}

RunFileCounts RunFileCounts::of(const ReportRun& run) {
    return {run.filesCopied, run.filesSkipped, run.filesFiltered, run.filesFailed, run.filesNotCopied, run.warnings};
}

// A session-finished event carries no filtered count, so filtered is 0.
RunFileCounts RunFileCounts::of(const SessionFinishedEvent& event) {
    return {event.filesCopied, event.filesSkipped, 0, event.filesFailed, event.filesNotCopied, event.warnings};
}

QString runShortfallText(const RunFileCounts& counts) { return runShortfallText(counts, interfaceLanguage()); }

// The raw counts are tested with > 0, so a negative count drops out just like a zero. Example:
// failed 1 and notCopied 0 give "failed 1" with no separator.
QString runShortfallText(const RunFileCounts& counts, Language language) {
    QStringList parts;
    if (counts.failed > 0) parts << localizedFormat("failed %1$lld", {counts.failed}, language);
    if (counts.notCopied > 0) parts << localizedFormat("not copied %1$lld", {counts.notCopied}, language);
    return parts.join(QStringLiteral(" · "));
}

// Any code other than the four handled here falls through to localizedWarningReason.
QString runStopTitle(std::string_view stopReason, bool folderSource, Language language) {
    if (stopReason == "source_disconnected") {
        return localizedText(folderSource ? "Source folder gone during copy" : "Card removed during copy", language);
    }
    // A run stops only for its destination drive: a backup drive that goes ends the backup, never the run.
    if (stopReason == "dest_disconnected") return localizedText("Destination drive disconnected", language);
    if (stopReason == "dest_full") return localizedText("Destination drive full", language);
    if (stopReason == "dest_read_only") return localizedText("Destination drive read-only", language);
    return localizedWarningReason(stopReason, language);
}

QString runStopHeadline(std::string_view stopReason, bool folderSource, const RunFileCounts& counts,
                        const std::optional<DriveRoom>& room) {
    return runStopHeadline(stopReason, folderSource, counts, room, interfaceLanguage());
}

QString runStopHeadline(std::string_view stopReason, bool folderSource, const RunFileCounts& counts,
                        Language language) {
    return runStopHeadline(stopReason, folderSource, counts, std::nullopt, language);
}

// The room is used only for "dest_full", and the shortfall is appended after it. Example:
// "Destination drive full: <room text> - not copied 4"; with nothing left uncopied the title
// stands alone.
QString runStopHeadline(std::string_view stopReason, bool folderSource, const RunFileCounts& counts,
                        const std::optional<DriveRoom>& room, Language language) {
    QString title = runStopTitle(stopReason, folderSource, language);
    if (stopReason == "dest_full" && room) {
        title = localizedFormat("%1$@: %2$@", {title, driveRoomText(*room, language)}, language);
    }
    const QString shortfall = runShortfallText(counts, language);
    if (shortfall.isEmpty()) return title;
    return localizedFormat("%1$@ - %2$@", {title, shortfall}, language);
}

QString sourceGoneText(bool folderSource) {
    return localizedText(folderSource ? "Source folder gone during copy" : "Card removed during copy");
}

// SkipEmptyParts drops runs of underscores, so "__a__b" gives "A B" and an empty code gives an
// empty string.
QString titleizeCode(const QString& code) {
    QStringList pieces = code.split(u'_', Qt::SkipEmptyParts);
    for (QString& piece : pieces) {
        // Upper-casing may turn one character into several (ß -> SS); keep the rest exactly as it was.
        piece = piece.left(1).toUpper() + piece.mid(1);
    }
    return pieces.join(u' ');
}

std::span<const IssueReasonLabel> issueReasonLocalizationKeys() { return kIssueReasons; }

// The warning-reason table is checked first, so a code that appears in both tables gets its
// warning title. An unknown code such as "disk_gone" is looked up as the key "Disk Gone", which
// presumably returns that text when no translation exists.
QString localizedIssueReason(const QString& code, Language language) {
    const QByteArray word = code.toUtf8();
    const std::string_view reason(word.constData(), static_cast<std::size_t>(word.size()));
    if (std::ranges::find(warningReasonLocalizationKeys(), reason, &WarningReasonTitle::reason) !=
        warningReasonLocalizationKeys().end()) {
        return localizedWarningReason(reason, language);
    }
    for (const IssueReasonLabel& entry : kIssueReasons) {
        if (code == QLatin1String(entry.code)) return localizedText(entry.label, language);
    }
    const QByteArray titled = titleizeCode(code).toUtf8();
    return localizedText(std::string_view(titled.constData(), static_cast<std::size_t>(titled.size())), language);
}

QString localizedIssueReason(const QString& code) { return localizedIssueReason(code, interfaceLanguage()); }

namespace {

// The characters a drive refuses in a name (exFAT, FAT and NTFS), each with its name: a lone quote or colon in a line
// of text is easily missed.
struct RefusedCharacterName {
    char character;
    std::string_view name;
};
constexpr std::array<RefusedCharacterName, 8> kRefusedCharacterNames{{
    {'"', "double quote"},
    {'*', "asterisk"},
    {':', "colon"},
    {'<', "less-than sign"},
    {'>', "greater-than sign"},
    {'?', "question mark"},
    {'\\', "backslash"},
    {'|', "vertical bar"},
}};

// What in a name the drive refused: the character shown in quotes that cannot be taken for it, and named.
QString refusedCharacterWords(const std::string& character, Language language) {
    // Only a single byte gets a name or the control-character form. A multi-byte UTF-8 character
    // skips both and is shown escaped in the generic form at the end.
    if (character.size() == 1) {
        const auto byte = static_cast<unsigned char>(character.front());
        if (byte < 0x20 || byte == 0x7f) {
            return localizedFormat("a control character (%1$@)",
                                   {escapedControlCharacters(QString::fromLatin1(character.data(), 1))}, language);
        }
        const auto named =
            std::ranges::find(kRefusedCharacterNames, character.front(), &RefusedCharacterName::character);
        if (named != kRefusedCharacterNames.end()) {
            return localizedFormat("the character “%1$@” (%2$@)",
                                   {QString::fromLatin1(character.data(), 1), localizedText(named->name, language)},
                                   language);
        }
    }
    return localizedFormat("the character “%1$@”", {escapedControlCharacters(QString::fromStdString(character))},
                           language);
}

}  // namespace

QString fileIssueWords(const FileIntegrityIssue& issue) { return fileIssueWords(issue, interfaceLanguage()); }

// Only adjacent issues merge, and an empty message never merges. Example: three issues with the
// same reason and message followed by a different one give two lines, the first with more = 2.
// Every pointer is dereferenced, so none may be null.
std::vector<FileIssueLine> fileIssueLines(std::span<const FileIntegrityIssue* const> issues) {
    std::vector<FileIssueLine> lines;
    for (const FileIntegrityIssue* issue : issues) {
        if (!lines.empty()) {
            FileIssueLine& last = lines.back();
            if (!issue->message.empty() && issue->reason == last.first->reason &&
                issue->message == last.first->message) {
                ++last.more;
                continue;
            }
        }
        lines.push_back(FileIssueLine{issue, 0});
    }
    return lines;
}

// A line that stands for only its own issue shows just the path.
QString fileIssueLinePlace(const FileIssueLine& line, Language language) {
    const QString path = QString::fromStdString(line.first->path);
    if (line.more == 0) return path;
    return path + u' ' + localizedWarningMoreCount(line.more, language);
}

QString fileIssueWords(const FileIntegrityIssue& issue, Language language) {
    const QString title = localizedIssueReason(QString::fromStdString(issue.reason), language);
    // The refused character is named only when it is present and non-empty; otherwise the title
    // stands alone.
    if (issue.reason == "name_not_allowed" && issue.refusedCharacter && !issue.refusedCharacter->empty()) {
        return localizedFormat("%1$@: %2$@", {title, refusedCharacterWords(*issue.refusedCharacter, language)},
                               language);
    }
    return title;
}

// The reason and the refused character (optional equality, so two absent characters match) are
// compared, but the message is not. Example: two "name_not_allowed" issues with ':' and one with
// '*' give none. If every issue is a recopy, none is returned.
std::optional<QString> sharedFailureCause(std::span<const FileIntegrityIssue> issues, Language language) {
    const FileIntegrityIssue* first = nullptr;
    for (const FileIntegrityIssue& issue : issues) {
        if (issue.reason == "dest_missing_recopied") continue;
        if (first == nullptr) {
            first = &issue;
        } else if (issue.reason != first->reason || issue.refusedCharacter != first->refusedCharacter) {
            return std::nullopt;
        }
    }
    if (first == nullptr) return std::nullopt;
    return fileIssueWords(*first, language);
}

}  // namespace quivane::app
