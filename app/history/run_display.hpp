// How a past run's status and its issue reasons are named and toned, for the history, the card rows and the
// reports alike. Pure; any thread.
#pragma once

#include "app/base/localization.hpp"
#include "app/bridge_client/report_data.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace quivane::app {

// Tone of a past run's status, in this order (0 to 3).
enum class HistoryRunTone { completed, completedWithWarnings, failed, neutral };

// Exact, case-sensitive: "completed", "completed_with_warnings", "failed"; anything else is neutral.
HistoryRunTone historyRunTone(const QString& status);

struct HistoryFailureCount {
    std::int64_t failed = 0;
    std::int64_t total = 0;
    std::int64_t notCopied = 0;  // files the run never attempted, apart from the failed ones
    friend bool operator==(const HistoryFailureCount&, const HistoryFailureCount&) = default;
};

// Only for the status "failed": the failed files (0 when negative), the files not copied, and the total of copied,
// skipped, failed and not copied files, each negative count taken as 0, the sum saturating at the largest signed
// 64-bit value.
std::optional<HistoryFailureCount> historyFailureCount(const QString& status, std::int64_t filesCopied,
                                                       std::int64_t filesSkipped, std::int64_t filesFailed,
                                                       std::int64_t filesNotCopied = 0);

// The words a run the card (or the folder source) went away from is told by, on its row, in the history, the receipt
// and the report: "Card removed during copy", with the files it left without a copy when that count is given.
QString sourceGoneText(bool folderSource);
QString sourceGoneText(bool folderSource, std::int64_t notCopied);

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

}  // namespace quivane::app
