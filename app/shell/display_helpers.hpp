// Small pure functions the main window, its rows, the history panel and the report sheet share. All may be called
// from any thread; the issue-reason table is built once on first use.
#pragma once

#include "app/bridge_client/requests.hpp"
#include "app/shell/localization.hpp"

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
  friend bool operator==(const HistoryFailureCount&, const HistoryFailureCount&) = default;
};

// Only for the status "failed": the failed files (0 when negative) and the total of copied, skipped and failed
// files, each negative count taken as 0, the sum saturating at the largest signed 64-bit value.
std::optional<HistoryFailureCount> historyFailureCount(const QString& status, std::int64_t filesCopied,
                                                       std::int64_t filesSkipped, std::int64_t filesFailed);

// "Safe to remove - N files verified" when verifiedFiles is not 0, else "... files already verified" with
// alreadyVerifiedFiles; a negative count shows as 0.
QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles, Language language);
QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles);

// A reason mentioning "destination root not found" (any case) becomes the localised "Destination not found" line;
// any other reason is returned unchanged.
QString verifyFailureIssueSummary(const QString& reason, Language language);

// Last "/"-separated piece after trimming white space, then "/", from both ends; the input unchanged when nothing
// is left ("   " and "/" come back as they are).
QString lastPathComponent(const QString& path);

// The safety-backup destination as the rows show it, from the four safety-backup settings: none unless enabled
// with a volume UUID (blank counts as none). Display name: the trimmed name, else the last component of the trimmed
// root path, else the UUID. Root path and UUID are trimmed; there is no relative path.
std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                  const QString& displayName,
                                                                  const QString& volumeUuid);

// "dest_full" -> "Dest Full": pieces between underscores (empty ones dropped), each with its first character
// upper-cased and the rest kept, joined by one space.
QString titleizeCode(const QString& code);

// Whether `child` is `container` or lies below it, after making both absolute, clean, and resolving symbolic links
// in the part of each that exists. "/Volumes/A" contains "/Volumes/A/B" but not "/Volumes/AB".
bool pathContainsOrEquals(const QString& container, const QString& child);

// Camera model without a leading maker name ("Canon EOS R5" -> "EOS R5"); none when missing or blank.
std::optional<QString> displayCameraAttributionModel(const std::optional<QString>& model);
// Serial without a leading "<model> "; none when missing or blank.
std::optional<QString> displayCameraAttributionSerial(const std::optional<QString>& model,
                                                      const std::optional<QString>& serial);

struct IssueReasonLabel {
  const char* code;
  const char* label;  // English, also the localisation key
};
// The 21 issue reason codes and run statuses with their labels, in a fixed order.
std::span<const IssueReasonLabel> issueReasonLocalizationKeys();

// The label of a reason code from the table, else titleizeCode of the code, localised. Never fails.
QString localizedIssueReason(const QString& code, Language language);
QString localizedIssueReason(const QString& code);

}  // namespace quivane::app
