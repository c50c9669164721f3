// How a past run's status and its issue reasons are named and toned, for the history, the card rows and the
// reports alike. Pure; any thread.
#pragma once

#include "app/base/localization.hpp"
#include "app/bridge_client/events.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quivane::app {

// Tone of a past run's status, in this order (0 to 3).
enum class HistoryRunTone { completed, completedWithWarnings, failed, neutral };

// Exact, case-sensitive: "completed", "completed_with_warnings", "failed"; anything else is neutral.
HistoryRunTone historyRunTone(const QString& status);

// The file counts of one run as its record holds them, added up in this one place: the card's row, the history row,
// the receipt and the reports all read a run's counts through it, so a headline and a count line never differ.
// Negative counts read as 0; sums saturate at the largest signed 64-bit value.
struct RunFileCounts {
    std::int64_t copied = 0;
    std::int64_t skipped = 0;
    std::int64_t filtered = 0;
    std::int64_t failed = 0;
    std::int64_t notCopied = 0;  // files a stopped run never attempted: neither copied nor failed
    std::int64_t warnings = 0;

    // The card's files the run accounted for: copied, skipped, failed and never attempted.
    std::int64_t total() const;
    // The card's files the run left without a copy on any drive: failed and never attempted.
    std::int64_t withoutCopy() const;

    static RunFileCounts of(const IngestRunRow& row);
    static RunFileCounts of(const RunReceipt& receipt);
    static RunFileCounts of(const ReportRun& run);
    static RunFileCounts of(const SessionFinishedEvent& event);
    friend bool operator==(const RunFileCounts&, const RunFileCounts&) = default;
};

// What a run left without a copy, in the count line's own words and order: "failed 1 · not copied 2967", only the
// counts that are not zero; empty when the run left nothing.
QString runShortfallText(const RunFileCounts& counts, Language language);
QString runShortfallText(const RunFileCounts& counts);

// The words a run that stopped before its end is told by, on its row, in the history and the receipt alike: what
// stopped it, by the drive's role ("Card removed during copy", "Destination drive disconnected"), then what it left
// ("Card removed during copy - failed 1 · not copied 2967"). `stopReason` is the record's reason code.
QString runStopTitle(std::string_view stopReason, bool folderSource, Language language);
// A full drive's stop also says the room it lacked (`room`): "Destination drive full: 52.4 MB needed with the 2 % kept
// free, 53.4 MB free - not copied 4".
QString runStopHeadline(std::string_view stopReason, bool folderSource, const RunFileCounts& counts,
                        const std::optional<DriveRoom>& room, Language language);
QString runStopHeadline(std::string_view stopReason, bool folderSource, const RunFileCounts& counts,
                        const std::optional<DriveRoom>& room = std::nullopt);
QString runStopHeadline(std::string_view stopReason, bool folderSource, const RunFileCounts& counts, Language language);

// The words a run the card (or the folder source) went away from is told by before its counts are known.
QString sourceGoneText(bool folderSource);

// "dest_full" -> "Dest Full": pieces between underscores (empty ones dropped), each with its first character
// upper-cased and the rest kept, joined by one space.
QString titleizeCode(const QString& code);

struct IssueReasonLabel {
    const char* code;
    const char* label;  // English, also the localisation key
};
// The run statuses with their labels, in a fixed order.
std::span<const IssueReasonLabel> issueReasonLocalizationKeys();

// A reason code's warning title (localizedWarningReason, the one table of reason words), else the label of a run
// status from the table above, else titleizeCode of the code, localised. Never fails.
QString localizedIssueReason(const QString& code, Language language);
QString localizedIssueReason(const QString& code);

// A file's issue in words, in the language (the interface language when none is given): its reason
// (localizedIssueReason) and, for a name a drive does not allow, the character it refused, named ("Name the drive
// does not allow: the character “:” (colon)"). Never the engine's message, which may carry what the system said in
// its own words: the receipt and the run report name a failed file in these words.
QString fileIssueWords(const FileIntegrityIssue& issue, Language language);
QString fileIssueWords(const FileIntegrityIssue& issue);

// The one cause every failed file of a run failed for, in fileIssueWords: the files' issues (a repaired copy,
// "dest_missing_recopied", is no failure) all of one reason and, for a name a drive refused, of one character; none
// when no file failed or they failed for more than one cause.
std::optional<QString> sharedFailureCause(std::span<const FileIntegrityIssue> issues, Language language);

// One line of a run's file issues as its receipt and its report say them: consecutive issues of one reason in the same
// words (every file of a folder removed from the card after its scan fails that way) are one line, naming the first
// file and how many more. The issues themselves stay the run's, one per file, in its record and its exports.
struct FileIssueLine {
    const FileIntegrityIssue* first = nullptr;
    std::int64_t more = 0;  // the issues after the first that the line stands for
};
std::vector<FileIssueLine> fileIssueLines(std::span<const FileIntegrityIssue* const> issues);
// Where the line's issues are: the first one's path, followed by "+N more" when it stands for more.
QString fileIssueLinePlace(const FileIssueLine& line, Language language);

}  // namespace quivane::app
