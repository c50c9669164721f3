// The loaded receipt of one run as values: every line it shows, worked out once from the run's record (the receipt
// the engine sent) in the interface language. The receipt view only lays them out and colours them. Pure; any
// thread.
#pragma once

#include "app/base/localization.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/history/history_format.hpp"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace quivane::app {

// One line of the receipt below its counts.
struct HistoryReceiptNote {
    enum class Tone { failed, warning };
    QString text;
    Tone tone = Tone::warning;
    bool operator==(const HistoryReceiptNote&) const = default;
};

// One reason of the run's warnings: its title with its count, its first details in words, each with the engine's
// message as its tooltip, and how many more there are.
struct HistoryReceiptWarningGroup {
    QString header;
    QString headerTip;  // the engine's messages of the warnings the title says all of
    std::vector<QString> details;
    std::vector<QString> detailTips;
    std::optional<QString> more;
    bool operator==(const HistoryReceiptWarningGroup&) const = default;
};

// One destination of the receipt as its line shows it.
struct HistoryReceiptDestinationLine {
    std::string destinationId;
    QString name;
    QString role;  // "Destination", or "Backup" for a safety backup
    QString rootPath;
    QString count;   // "12/14", or "—" for a drive the run did not use
    QString detail;  // "verified", "2 short", "not used", "backup not started"
    bool used = true;
    bool complete = false;
    bool operator==(const HistoryReceiptDestinationLine&) const = default;
};

struct HistoryReceiptContent {
    QString newAndTotal;                         // "New: 12 · Total: 14"
    QString otherCounts;                         // "Filtered: 1 · Failed: 2 · Warnings: 7"
    std::optional<QString> notCopied;            // "Not copied: 2967", for a run that stopped short
    std::optional<QString> backedUp;             // "Backed up: 80", for a start that completed a backup
    QString bytes;                               // the bytes written (historyBytesWritten)
    QString runningTotal;                        // "12/12 · total 40/40"; a verification's "5/6"
    bool runningTotalComplete = true;            // false: in the failure colour (the card not all proven)
    std::optional<HistoryReceiptNote> headline;  // what stopped the run, its failures, or its unfinished backup
    std::vector<QString> issues;                 // each failed or flagged file with its reason in words
    std::vector<QString> copyNotes;              // what later verifications found of the run's copies
    std::vector<HistoryReceiptWarningGroup> warnings;
    std::vector<HistoryReceiptDestinationLine> destinations;  // none: "No destination records for this run"
    bool operator==(const HistoryReceiptContent&) const = default;
};

// The whole receipt of `receipt` for a run whose card brought `runningTotal` new files up to it. A verification's
// receipt (`verification`) counts the copies the run read back, not the card: "New: 0 · Total: 6" and "6/6" (the
// copies proven of those read), that line in the failure colour when any was not proven.
HistoryReceiptContent historyReceiptContent(const RunReceipt& receipt, const HistoryRunningTotal& runningTotal,
                                            bool verification = false);

// The safety backup a run ended before it finished (a Cancel or a Quit while it ran): "Backup incomplete · 3 of 10",
// the files the backup holds of those the run gave it; nothing when the run's backup is whole, failed or never began.
std::optional<QString> backupIncompleteText(const RunReceipt& receipt, Language language);

}  // namespace quivane::app
