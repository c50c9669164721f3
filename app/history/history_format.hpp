// The texts, colours and small decisions of one history row and its receipt: start time, count line, status label
// and tint, duration, the verify item of the actions menu, and the card's running total of new files.
#pragma once

#include "app/base/localization.hpp"
#include "app/bridge_client/replies.hpp"

#include <QColor>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <vector>

namespace quivane::app {

// "yyyy-MM-dd HH:mm" of the instant `unixSeconds` in the time zone (the system's when none is given), Gregorian,
// without any locale's digits or names.
QString historyTimestamp(std::int64_t unixSeconds);
QString historyTimestamp(std::int64_t unixSeconds, const QTimeZone& zone);

// A verify-only run: "verified N · failed N" (verified 0 when unknown); any other run: "copied · skipped · filtered ·
// failed · warnings", filtered before failed, after "backed up N" for a run that backed up files it did not copy (a
// start that completes a backup). Counts shown as they are, negatives included.
QString historyCounts(const IngestRunRow& row);

// The bytes a run wrote, as its size is shown: those it copied to its primary, or for a run that copied nothing
// there but backed files up (a start that completes a backup), those it wrote to the backup.
std::uint64_t historyBytesWritten(std::int64_t filesCopied, std::uint64_t bytesCopied, std::int64_t filesBackedUp,
                                  std::uint64_t bytesBackedUp);

// The same counts in fewer words, for a row too narrow for the whole line: "copied" always, every other count only
// when it is not zero ("copied 5646 · not copied 14354 · warnings 1"). A verify-only run's line is short already.
QString historyCountsInShort(const IngestRunRow& row);

// The dated note of what a later verification found of one of the run's copies, in the interface language:
// "<path> on <drive>: copy found damaged by a verification on <time>; replaced by the run of <time>" (missing for a
// copy not found; the replacement only once a run has made the copy again); "copy found damaged and replaced by the
// run of <time>" when that run found it. Times as historyTimestamp gives them.
QString historyCopyNoteText(const RunCopyNote& note, const QString& destinationName);
QString historyCopyNoteText(const RunCopyNote& note, const QString& destinationName, const QTimeZone& zone);

// 42s; 5m 3s; 1h 5m (seconds dropped from an hour on), in the language's units (the interface language when none
// is given): 42秒; 5分3秒; 1小時5分.
QString formatDuration(std::uint64_t seconds);
QString formatDuration(std::uint64_t seconds, Language language);
// The row's duration text: formatDuration, or "--" when unknown or negative.
QString historyDurationText(const IngestRunRow& row);

// The run status as the chip shows it: the five known words localised, anything else with "_" read as spaces.
QString historyStatusLabel(const QString& status);
// The run's status as its row says it: historyStatusLabel, except for a run the application's end stopped (a kill,
// a crash), which is stored as cancelled although nobody cancelled it: "application ended".
QString historyStatusLabel(const IngestRunRow& row);
// The chip's fill: the positive colour at 0.2, the warnings or failed tint at 0.36, else white at 0.08.
QColor historyStatusBackground(const QString& status);
// The chip's text colour by the status's tone.
QColor historyStatusForeground(const QString& status);
// The row's background by the status's tone (opaque); every other status on the row surface colour.
QColor historyRowBackground(const QString& status);

// The last component of a destination folder path read as a file path ("/Volumes/A/Shoot/" gives "Shoot", "/"
// gives "/"); empty for an empty path.
QString historyPathLastComponent(const QString& path);
// The destination line's name: for a verification, the drive it read (verifiedDestination); else the folder name of
// projectPath; "—" when there is none.
QString historyDestinationFolderName(const IngestRunRow& row);

// Whether the run holds any of its files on the destination. One that holds none (a backup drive that was absent
// while the card was offloaded, a drive a verification did not read) was not used by the run: it is shown as such,
// never as verified, and there is nothing of the run to verify on it.
bool historyDestinationUsed(const RunReceiptDestination& destination);

// Which verify item the actions menu offers.
struct HistoryVerifyDestinationChoice {
    enum class Kind { direct, submenu, unavailable };
    Kind kind = Kind::unavailable;
    std::vector<RunReceiptDestination> destinations;  // one for direct, all (in order) for submenu

    bool operator==(const HistoryVerifyDestinationChoice&) const = default;
};
// Over the destinations the run used (historyDestinationUsed) but a backup it never began, in order: unavailable for
// a verify-only or running run and for none; direct for one; else a submenu.
HistoryVerifyDestinationChoice historyVerifyDestinationChoice(const IngestRunRow& row,
                                                              const std::vector<RunReceiptDestination>* destinations);

// How many new files this card has brought into this project up to and including this run.
struct HistoryRunningTotal {
    std::int64_t currentNew = 0;
    std::int64_t cumulativeNew = 0;
    bool operator==(const HistoryRunningTotal&) const = default;
};
// Over the runs of `rows` with the row's card id and project key (projectId, else projectPath; two absent keys
// match, an absent never matches a present one), oldest first (equal start times by id), each adding
// max(filesCopied, 0). A row not in the list counts alone.
HistoryRunningTotal historyRunningTotal(const IngestRunRow& row, const std::vector<IngestRunRow>& rows);
// "12/12", or "12/12 · total 40/40" when earlier runs of the card brought more than this run's new files: the card's
// files as the receipt counts them (each once), else the running total.
QString historyReceiptRunningTotalText(const RunReceipt& receipt, const HistoryRunningTotal& runningTotal);

}  // namespace quivane::app
