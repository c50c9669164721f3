#include "app/history/history_receipt_content.hpp"

#include "app/base/display_format.hpp"
#include "app/bridge_client/events.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/history/run_display.hpp"

#include <algorithm>

namespace quivane::app {

namespace {

// The drive a run's files went to: its destination, or a safety backup.
QString roleText(std::uint32_t tier, Language language) {
    return localizedText(tier == 0 ? "Destination" : "Backup", language);
}

HistoryReceiptDestinationLine destinationLine(RunReceiptDestination destination, bool runPutNothing,
                                              const RunFileCounts& counts, Language language) {
    // A run that put nothing on any drive and left files without a copy (a full drive refused them) aimed at its
    // destination, which then lacks them ("0/12", "12 short") rather than reading "not used".
    const std::int64_t lacking = counts.withoutCopy();
    if (runPutNothing && destination.tier == 0 && destination.total == 0 && lacking > 0) destination.total = lacking;

    HistoryReceiptDestinationLine line;
    line.destinationId = destination.destinationId;
    line.name = QString::fromStdString(destination.displayName);
    line.role = roleText(destination.tier, language);
    line.rootPath = QString::fromStdString(destination.rootPath);
    line.used = historyDestinationUsed(destination);
    // The engine decides whether the drive holds every file the run was to put there.
    line.complete =
        line.used && destination.complete.value_or(destination.verified == destination.total && counts.failed <= 0);
    if (!line.used) {
        line.count = QStringLiteral("\u2014");
        line.detail = localizedText("not used", language);
        return line;
    }
    line.count = localizedFormat("%lld/%lld", {destination.verified, destination.total}, language);
    if (line.complete) {
        line.detail = localizedText("verified", language);
    } else if (destination.notStarted) {
        line.detail = localizedText("backup not started", language);
    } else {
        // A drive that holds every copy made for it still lacks the files the run failed or never copied.
        std::int64_t short_ = std::max<std::int64_t>(destination.total - destination.verified, 0);
        if (short_ == 0) short_ = lacking;
        line.detail = localizedFormat("%1$lld short", {short_}, language);
    }
    return line;
}

HistoryReceiptWarningGroup warningGroup(const ReportWarningGroup& group, Language language) {
    HistoryReceiptWarningGroup out;
    out.header = localizedFormat("%@ · %lld", {warningGroupTitle(group, language), group.count}, language);
    for (std::size_t i = 0; i < group.details.size() && i < kReceiptWarningDetailsShown; ++i) {
        const ReportWarningDetail& detail = group.details[i];
        const QString words = localizedWarningDetail(detail, language);
        if (words.isEmpty()) {
            // The title says it all; the engine's message goes behind the title.
            if (!out.headerTip.isEmpty()) out.headerTip += u'\n';
            out.headerTip += QString::fromStdString(detail.message);
            continue;
        }
        out.details.push_back(localizedFormat("• %@", {words}, language));
        out.detailTips.push_back(QString::fromStdString(detail.message));
    }
    if (group.count > static_cast<std::int64_t>(kReceiptWarningDetailsShown)) {
        out.more =
            localizedWarningMoreCount(group.count - static_cast<std::int64_t>(kReceiptWarningDetailsShown), language);
    }
    return out;
}

}  // namespace

std::optional<QString> backupIncompleteText(const RunReceipt& receipt, Language language) {
    // Only a run ended by its user (a Cancel, a Quit) leaves its backup unfinished: a backup that failed says why in
    // its warnings, one never begun reads "backup not started".
    if (receipt.status != "cancelled") return std::nullopt;
    for (const RunReceiptDestination& destination : receipt.destinations) {
        if (destination.tier == 0 || destination.notStarted || destination.total <= 0) continue;
        if (destination.verified >= destination.total) continue;
        return localizedFormat("Backup incomplete · %1$lld of %2$lld",
                               {std::max<std::int64_t>(destination.verified, 0), destination.total}, language);
    }
    return std::nullopt;
}

HistoryReceiptContent historyReceiptContent(const RunReceipt& receipt, const HistoryRunningTotal& runningTotal,
                                            bool verification) {
    const Language language = interfaceLanguage();
    const RunFileCounts counts = RunFileCounts::of(receipt);
    HistoryReceiptContent content;
    content.newAndTotal =
        localizedFormat("New: %1$lld · Total: %2$lld", {receipt.newCopied, receipt.totalForRun}, language);
    content.runningTotal = historyReceiptRunningTotalText(receipt, runningTotal);
    // Green only when the engine finds the card's files all proven on the run's drives.
    content.runningTotalComplete = receipt.complete.value_or(true);
    if (verification) {
        // A verification copies nothing: its counts are the copies it read back on the drive it checked, not the
        // card's files.
        std::int64_t read = 0;
        std::int64_t proven = 0;
        for (const RunReceiptDestination& destination : receipt.destinations) {
            if (destination.total <= read) continue;
            read = destination.total;
            proven = std::clamp<std::int64_t>(destination.verified, 0, destination.total);
        }
        content.newAndTotal =
            localizedFormat("New: %1$lld · Total: %2$lld", {TextArg(std::int64_t{0}), read}, language);
        content.runningTotal = localizedFormat("%lld/%lld", {proven, read}, language);
        content.runningTotalComplete = proven == read && receipt.failed <= 0 && receipt.status != "failed";
    }
    content.otherCounts = localizedFormat("Filtered: %1$lld · Failed: %2$lld · Warnings: %3$lld",
                                          {receipt.filtered, receipt.failed, receipt.warnings}, language);
    // Files a stopped run never attempted: neither failed nor verified.
    if (counts.notCopied > 0) content.notCopied = localizedFormat("Not copied: %1$lld", {counts.notCopied}, language);
    // A start that completed a backup: the copies it wrote there, and their bytes as the run's size.
    if (receipt.filesBackedUp > 0)
        content.backedUp = localizedFormat("Backed up: %1$lld", {receipt.filesBackedUp}, language);
    content.bytes = formatByteCount(
        historyBytesWritten(receipt.newCopied, receipt.bytesCopied, receipt.filesBackedUp, receipt.bytesBackedUp),
        language);

    if (!receipt.stopReason.empty() && counts.withoutCopy() > 0) {
        // What stopped the run and what it left, in the words and numbers its row and history row say it in.
        content.headline =
            HistoryReceiptNote{runStopHeadline(receipt.stopReason, false, counts, receipt.stopRoom, language),
                               HistoryReceiptNote::Tone::failed};
    } else if (receipt.failed >= 1) {
        content.headline =
            HistoryReceiptNote{localizedFormat("⚠ %1$lld file(s) failed — not verified. See Failed: %1$lld above.",
                                               {receipt.failed}, language),
                               HistoryReceiptNote::Tone::failed};
    } else if (const std::optional<QString> backup = backupIncompleteText(receipt, language)) {
        content.headline = HistoryReceiptNote{*backup, HistoryReceiptNote::Tone::warning};
    }

    const std::vector<FileIntegrityIssue> issues = decodeFileIntegrityIssues(receipt.integrityIssuesJson);
    std::vector<const FileIntegrityIssue*> listed;
    for (const FileIntegrityIssue& issue : issues)
        listed.push_back(&issue);
    for (const FileIssueLine& line : fileIssueLines(listed)) {
        content.issues.push_back(localizedFormat(
            "%1$@: %2$@", {fileIssueLinePlace(line, language), fileIssueWords(*line.first, language)}, language));
    }
    // What later verifications found of the run's copies: dated notes beside counts that stay the run's own.
    for (const RunCopyNote& note : receipt.copyNotes) {
        QString drive = QString::fromStdString(note.destinationName);
        for (const RunReceiptDestination& destination : receipt.destinations) {
            if (destination.destinationId == note.destinationId)
                drive = QString::fromStdString(destination.displayName);
        }
        content.copyNotes.push_back(historyCopyNoteText(note, drive));
    }
    if (receipt.warningGroups) {
        for (const ReportWarningGroup& group : *receipt.warningGroups)
            content.warnings.push_back(warningGroup(group, language));
    }
    const bool nothingPut =
        std::ranges::none_of(receipt.destinations, [](const RunReceiptDestination& d) { return d.total > 0; });
    for (const RunReceiptDestination& destination : receipt.destinations)
        content.destinations.push_back(destinationLine(destination, nothingPut, counts, language));
    return content;
}

}  // namespace quivane::app
