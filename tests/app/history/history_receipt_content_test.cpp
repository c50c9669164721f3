// The loaded receipt's lines worked out from the run's record alone, without a widget: the counts bar, the headline
// and each drive's line.
#include "app/history/history_receipt_content.hpp"

#include "app/base/display_format.hpp"
#include "tests/app/history/scripted_history_actions.hpp"
#include "tests/app/support/interface_language.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using test::receiptDestination;
using test::receiptWith;

// Checks historyReceiptContent, which turns a RunReceipt and a two-number argument into the
// strings and flags a receipt view shows: the counts bar, the running total, the headline, one
// line per destination and the warning groups. Each test fixes the interface language through
// InterfaceLanguageScope, builds receipts with receiptWith and receiptDestination, and changes
// only the fields under test. The two numbers feed the running total line beside the receipt's own
// card count. backupDestination sets tier 1, which the lines title Backup.
RunReceiptDestination backupDestination(std::string id, std::int64_t verified, std::int64_t total) {
    RunReceiptDestination backup = receiptDestination(std::move(id), verified, total);
    backup.tier = 1;
    return backup;
}

TEST(HistoryReceiptContent, APulledCardsRunCountsWhatItCopiedAndWhatItLeftOnEveryLine) {
    const test::InterfaceLanguageScope english(Language::English);
    // d1 holds 5646 of 5646 files, the backup d2 5000 of 5646.
    RunReceipt receipt = receiptWith({receiptDestination("d1", 5646, 5646), backupDestination("d2", 5000, 5646)});
    receipt.status = "failed";
    receipt.stopReason = "source_disconnected";
    receipt.newCopied = 5646;
    receipt.totalForRun = 20000;
    receipt.filtered = 1;
    receipt.failed = 1;
    // 5646 new + 1 filtered + 14353 not copied = 20000 for the run.
    receipt.notCopied = 14353;
    receipt.warnings = 7;
    receipt.bytesCopied = 4'000'000'000;
    receipt.cardFilesCopied = 6000;

    const HistoryReceiptContent content = historyReceiptContent(receipt, {5646, 5646});
    EXPECT_EQ(content.newAndTotal, "New: 5646 · Total: 20000");
    EXPECT_EQ(content.otherCounts, "Filtered: 1 · Failed: 1 · Warnings: 7");
    EXPECT_EQ(content.notCopied, "Not copied: 14353");
    EXPECT_EQ(content.bytes, formatByteCount(4'000'000'000));
    // The card's own count of its copied files, not the runs' counts added up.
    EXPECT_EQ(content.runningTotal, "5646/5646 · total 6000/6000");
    ASSERT_TRUE(content.headline);
    // The stop reason source_disconnected is worded as the card removed, with the failed and not
    // copied counts after it.
    EXPECT_EQ(content.headline->text, "Card removed during copy - failed 1 · not copied 14353");
    EXPECT_EQ(content.headline->tone, HistoryReceiptNote::Tone::failed);

    ASSERT_EQ(content.destinations.size(), 2u);
    // The destination holds every copy it was given and still lacks what the run failed or never copied.
    EXPECT_EQ(content.destinations[0].role, "Destination");
    EXPECT_EQ(content.destinations[0].count, "5646/5646");
    // 14354 short = 14353 not copied + 1 failed, even though d1 holds every copy it was given.
    EXPECT_EQ(content.destinations[0].detail, "14354 short");
    EXPECT_FALSE(content.destinations[0].complete);
    EXPECT_EQ(content.destinations[1].role, "Backup");
    EXPECT_EQ(content.destinations[1].count, "5000/5646");
    // 646 short = 5646 - 5000; the run's uncopied files are not added to the backup's shortfall.
    EXPECT_EQ(content.destinations[1].detail, "646 short");
}

TEST(HistoryReceiptContent, EachDrivesLineSaysWhatItHoldsOfTheRun) {
    const test::InterfaceLanguageScope english(Language::English);
    // line picks which destination line of the content the case checks.
    struct Case {
        const char* name;
        RunReceipt receipt;
        std::size_t line;
        const char* count;
        const char* detail;
        bool used;
        bool complete;
    };
    RunReceipt failedOne = receiptWith({receiptDestination("d1", 3, 3)});
    failedOne.failed = 1;
    RunReceipt notStarted = receiptWith({receiptDestination("d1", 3, 3), backupDestination("d2", 0, 3)});
    notStarted.destinations[1].notStarted = true;
    // A full drive refused every file: nothing was put anywhere, and the destination lacks the twelve.
    RunReceipt nothingPut = receiptWith({receiptDestination("d1", 0, 0)});
    // With 12 failed and none placed, d1's count becomes 0/12 and it is 12 short.
    nothingPut.newCopied = 0;
    nothingPut.failed = 12;
    // One failed file makes a 3/3 drive 1 short and not complete; a drive with nothing to hold is
    // shown as not used.
    const std::vector<Case> cases = {
        {"all verified", receiptWith({receiptDestination("d1", 3, 3)}), 0, "3/3", "verified", true, true},
        {"one copy short", receiptWith({receiptDestination("d1", 2, 3)}), 0, "2/3", "1 short", true, false},
        {"every copy made, one file failed", failedOne, 0, "3/3", "1 short", true, false},
        {"a backup never begun", notStarted, 1, "0/3", "backup not started", true, false},
        {"a drive the run did not use", receiptWith({receiptDestination("d1", 3, 3), backupDestination("d2", 0, 0)}), 1,
         "\u2014", "not used", false, false},
        {"nothing put, files refused", nothingPut, 0, "0/12", "12 short", true, false},
    };
    for (const Case& c : cases) {
        // The second argument is left empty: these cases check destination lines only.
        const HistoryReceiptContent content = historyReceiptContent(c.receipt, {});
        ASSERT_LT(c.line, content.destinations.size()) << c.name;
        const HistoryReceiptDestinationLine& line = content.destinations[c.line];
        EXPECT_EQ(line.count, QString::fromUtf8(c.count)) << c.name;
        EXPECT_EQ(line.detail, QString::fromUtf8(c.detail)) << c.name;
        EXPECT_EQ(line.used, c.used) << c.name;
        EXPECT_EQ(line.complete, c.complete) << c.name;
    }
}

// The engine decides whether a drive, and the card on all of the run's drives, is complete; the receipt shows its
// word. A run whose every copy was made but which failed a file (the card held the only good copy) is not green.
TEST(HistoryReceiptContent, TheDrivesAndTheRunningTotalAreGreenOnlyWhenTheEngineFindsThemComplete) {
    const test::InterfaceLanguageScope english(Language::English);
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "not complete");
        RunReceipt receipt = receiptWith({receiptDestination("d1", 1500, 1500)});
        receipt.newCopied = 0;
        // All 1500 files were already offloaded and none is new, so the running count is 0/0 while
        // the card total is 1501.
        receipt.alreadyOffloaded = 1500;
        receipt.totalForRun = 1500;
        receipt.cardFilesCopied = 1501;
        // Both flags are set from the same value: the lines show the receipt's verdict and do not
        // work one out.
        receipt.destinations[0].complete = complete;
        receipt.complete = complete;
        const HistoryReceiptContent content = historyReceiptContent(receipt, {0, 1501});
        EXPECT_EQ(content.runningTotal, "0/0 · total 1501/1501");
        EXPECT_EQ(content.runningTotalComplete, complete);
        ASSERT_EQ(content.destinations.size(), 1u);
        EXPECT_EQ(content.destinations[0].complete, complete);
    }
}

TEST(HistoryReceiptContent, TheHeadlineSaysTheWorstOfTheRunOrNothing) {
    const test::InterfaceLanguageScope english(Language::English);
    struct Case {
        const char* name;
        RunReceipt receipt;
        std::optional<HistoryReceiptNote> headline;
    };
    RunReceipt failedTwo = receiptWith({receiptDestination("d1", 1, 3)});
    failedTwo.failed = 2;
    // Cancelled with the backup at 3 of 10 gives a warning headline, not a failure.
    RunReceipt cancelledDuringBackup = receiptWith({receiptDestination("d1", 10, 10), backupDestination("d2", 3, 10)});
    cancelledDuringBackup.status = "cancelled";
    RunReceipt stoppedWithNothingLeft = receiptWith({receiptDestination("d1", 3, 3)});
    // A stop after every copy was made gives no headline.
    stoppedWithNothingLeft.stopReason = "dest_disconnected";
    const std::vector<Case> cases = {
        {"failed files", failedTwo,
         HistoryReceiptNote{"⚠ 2 file(s) failed — not verified. See Failed: 2 above.",
                            HistoryReceiptNote::Tone::failed}},
        {"a backup the user ended", cancelledDuringBackup,
         HistoryReceiptNote{"Backup incomplete · 3 of 10", HistoryReceiptNote::Tone::warning}},
        {"a stop that left every file copied", stoppedWithNothingLeft, std::nullopt},
        {"a whole run", receiptWith({receiptDestination("d1", 3, 3)}), std::nullopt},
    };
    for (const Case& c : cases) {
        const HistoryReceiptContent content = historyReceiptContent(c.receipt, {});
        EXPECT_EQ(content.headline, c.headline) << c.name;
        // No case sets notCopied, and its line stays absent.
        EXPECT_FALSE(content.notCopied) << c.name;
    }
}

TEST(HistoryReceiptContent, IsWorkedOutInTheInterfaceLanguage) {
    const test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
    RunReceipt receipt = receiptWith({receiptDestination("d1", 3, 3), backupDestination("d2", 2, 3)});
    const HistoryReceiptContent content = historyReceiptContent(receipt, {});
    // The expectation comes from the same localization calls, so it does not rest on the
    // translated words; the EXPECT_NE lines show a translation was used.
    EXPECT_EQ(content.newAndTotal,
              localizedFormat("New: %1$lld · Total: %2$lld", {3, 3}, Language::TraditionalChinese));
    EXPECT_NE(content.newAndTotal, "New: 3 · Total: 3");
    ASSERT_EQ(content.destinations.size(), 2u);
    EXPECT_EQ(content.destinations[0].detail, localizedText("verified", Language::TraditionalChinese));
    EXPECT_EQ(content.destinations[1].role, localizedText("Backup", Language::TraditionalChinese));
    // d2 is 3 - 2 = 1 short.
    EXPECT_EQ(content.destinations[1].detail, localizedFormat("%1$lld short", {1}, Language::TraditionalChinese));
    EXPECT_NE(content.destinations[1].detail, "1 short");
}

// A run a drive refused before it copied: the headline and the warning's line give the bytes needed with the share
// kept free and the bytes free, in the interface language, with what the run left; a drive that is read-only, or a
// backup on the destination's own drive, is titled by its own cause, never as a write error.
TEST(HistoryReceiptContent, EachDrivesCauseIsSaidInItsOwnWordsWithAFullDrivesFigures) {
    RunReceipt full = receiptWith({receiptDestination("d1", 0, 0)});
    full.status = "failed";
    full.newCopied = 0;
    full.notCopied = 4;
    full.stopReason = "dest_full";
    // The same three figures as the warning text: 52.4 MB needed, 53.4 MB free, 2 % kept free.
    full.stopRoom = DriveRoom{52'400'000, 53'400'000, 2};
    // The Chinese lines differ from this English message, so the detail is composed from the
    // figures and not taken from the text.
    full.warningGroups = std::vector<ReportWarningGroup>{
        {"dest_full",
         {{"", "dest_full",
           "4 file(s) not copied: destination preflight failed: 52.4 MB needed with the 2 % kept free, 53.4 MB free", 4,
           52'400'000, 53'400'000, 2}},
         1}};
    // Two backups left out for different causes, each expected under a header of its own cause.
    RunReceipt leftOut = receiptWith({receiptDestination("d1", 3, 3)});
    leftOut.status = "completed_with_warnings";
    leftOut.warningGroups = std::vector<ReportWarningGroup>{
        {"backup_on_destination_drive",
         {{"/media/RAID/Backup", "backup_on_destination_drive",
           "safety backup unavailable, copying without it: the backup is on the same drive as the destination"}},
         1},
        {"dest_read_only",
         {{"/media/SPARE/Backup", "dest_read_only",
           "safety backup unavailable, copying without it: the backup drive is read-only"}},
         1}};
    struct Case {
        Language language;
        const char* headline;
        const char* fullDetail;
        const char* sameDrive;
        const char* readOnly;
    };
    const Case cases[] = {
        {Language::English,
         "Destination drive full: 52.4 MB needed with the 2 % kept free, 53.4 MB free - not copied 4",
         "• 52.4 MB needed with the 2 % kept free, 53.4 MB free · 4 files not copied",
         "Backup on the destination's drive · 1", "Backup drive read-only · 1"},
        {Language::TraditionalChinese, "目的地硬碟已滿：需要 52.4 MB（另保留 2% 空間），可用 53.4 MB - 未拷貝 4",
         "• 需要 52.4 MB（另保留 2% 空間），可用 53.4 MB · 4 個檔案未拷貝", "備份位於目的地所在的硬碟 · 1",
         "備份硬碟為唯讀 · 1"},
    };
    for (const Case& c : cases) {
        const test::InterfaceLanguageScope language(c.language);
        // The same receipt is worked out once per language, under that language's scope.
        const HistoryReceiptContent content = historyReceiptContent(full, {});
        ASSERT_TRUE(content.headline);
        EXPECT_EQ(content.headline->text, QString::fromUtf8(c.headline));
        ASSERT_EQ(content.warnings.size(), 1u);
        ASSERT_EQ(content.warnings[0].details.size(), 1u);
        EXPECT_EQ(content.warnings[0].details[0], QString::fromUtf8(c.fullDetail));

        const HistoryReceiptContent backups = historyReceiptContent(leftOut, {});
        // The groups come out in the order the receipt gives them.
        ASSERT_EQ(backups.warnings.size(), 2u);
        EXPECT_EQ(backups.warnings[0].header, QString::fromUtf8(c.sameDrive));
        EXPECT_EQ(backups.warnings[1].header, QString::fromUtf8(c.readOnly));
    }
}

}  // namespace
}  // namespace quivane::app
