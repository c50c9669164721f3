// The texts, colours and decisions of one history row: time, counts, status label and tint, duration, the verify
// item and the running total of new files.
#include "app/history/history_format.hpp"
#include "app/base/palette.hpp"
#include "tests/app/history/scripted_history_actions.hpp"
#include "tests/app/support/interface_language.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using test::historyRun;
using test::receiptDestination;

TEST(HistoryFormat, TimestampsFollowTheTimeZone) {
    // Second 0 is shown as a local wall-clock time in minutes, with no seconds. A fixed offset of
    // five hours west moves that instant back into the previous day and year.
    EXPECT_EQ(historyTimestamp(0, QTimeZone(2 * 3600)), "1970-01-01 02:00");
    EXPECT_EQ(historyTimestamp(0, QTimeZone(-5 * 3600)), "1969-12-31 19:00");
    // 2026-06-19 23:30 UTC is the next day in Berlin (summer time) and the same day in New York.
    const std::int64_t instant = 1781911800;
    EXPECT_EQ(historyTimestamp(instant, QTimeZone("Europe/Berlin")), "2026-06-20 01:30");
    EXPECT_EQ(historyTimestamp(instant, QTimeZone("America/New_York")), "2026-06-19 19:30");
}

// A copy's dated note names its finder: a verification, or the later run that found the copy changed and made it
// again, which is no verification.
TEST(HistoryFormat, ACopyNoteNamesWhatFoundTheCopy) {
    // The note starts as found damaged by verification run "v" at second 0, with no replacement.
    // This first form names only the verification and its date.
    RunCopyNote note;
    note.relPath = "DCIM/C0001.MP4";
    note.verificationRunId = "v";
    note.foundAt = 0;
    note.finding = "checksum_mismatch";
    const QTimeZone utc(0);
    EXPECT_EQ(historyCopyNoteText(note, "RAID", utc),
              "DCIM/C0001.MP4 on RAID: copy found damaged by a verification on 1970-01-01 00:00");
    // A replacement by a different run adds a second clause, "; replaced by the run of", dated by
    // replacedAt rather than foundAt.
    note.replacedByRunId = "r";
    note.replacedAt = 3600;
    EXPECT_EQ(historyCopyNoteText(note, "RAID", utc),
              "DCIM/C0001.MP4 on RAID: copy found damaged by a verification on 1970-01-01 00:00; replaced by the run "
              "of 1970-01-01 01:00");
    // Once the finder's id equals the replacing run's id, the two clauses merge into one. It then
    // no longer calls that run a verification.
    note.verificationRunId = "r";
    note.foundAt = 3600;
    EXPECT_EQ(historyCopyNoteText(note, "RAID", utc),
              "DCIM/C0001.MP4 on RAID: copy found damaged and replaced by the run of 1970-01-01 01:00");
    // Under Traditional Chinese the same merged note reorders around the destination in full-width
    // brackets. The run's date comes before the finding.
    test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
    EXPECT_EQ(historyCopyNoteText(note, "RAID", utc),
              QString::fromUtf8("DCIM/C0001.MP4（RAID）：1970-01-01 01:00 的執行發現拷貝已損壞並已取代"));
}

TEST(HistoryFormat, CountLinesOfOffloadsAndVerifications) {
    IngestRunRow row = historyRun("a");
    row.filesCopied = 3;
    row.filesSkipped = 2;
    row.filesFailed = 1;
    row.filesFiltered = 4;
    // A negative warning count is printed as it stands, not clamped. Filtered is placed between
    // skipped and failed, whatever order the fields are set in.
    row.warnings = -1;
    EXPECT_EQ(historyCounts(row), "copied 3 · skipped 2 · filtered 4 · failed 1 · warnings -1");
    // A stopped run says what it never attempted apart from what failed.
    row.filesNotCopied = 14354;
    EXPECT_EQ(historyCounts(row), "copied 3 · skipped 2 · filtered 4 · failed 1 · not copied 14354 · warnings -1");
    row.filesNotCopied = 0;
    row.kind = "verify";
    // A run whose kind is exactly "verify" drops the offload counts. It says only verified and
    // failed, with verified 0 before it is set.
    EXPECT_EQ(historyCounts(row), "verified 0 · failed 1");
    row.filesVerified = 7;
    EXPECT_EQ(historyCounts(row), "verified 7 · failed 1");
    // The kind check is case-sensitive, so "Verify" falls back to the offload line.
    row.kind = "Verify";  // exact comparison
    EXPECT_TRUE(historyCounts(row).startsWith("copied 3"));
}

// A start that copied nothing new and completed the card's backup says what it wrote: the backup's copies, and their
// bytes as the run's size.
TEST(HistoryFormat, AStartThatOnlyCompletesTheBackupSaysItBackedUp) {
    IngestRunRow row = historyRun("a");
    row.filesSkipped = 120;
    row.filesBackedUp = 80;
    // The "backed up" part leads both the full and short lines, but only when filesBackedUp is
    // nonzero.
    row.bytesBackedUp = 4'000'000;
    EXPECT_EQ(historyCounts(row), "backed up 80 · copied 0 · skipped 120 · filtered 0 · failed 0 · warnings 0");
    EXPECT_EQ(historyCountsInShort(row), "backed up 80 · copied 0 · skipped 120");
    {
        test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
        EXPECT_EQ(historyCountsInShort(row), "已備份 80 · 已拷貝 0 · 已略過 120");
    }
    // The arguments are copied files, copied bytes, backed-up files and backed-up bytes. With
    // nothing copied, the backup's 4,000,000 bytes become the run's size.
    EXPECT_EQ(historyBytesWritten(row.filesCopied, row.bytesCopied, row.filesBackedUp, row.bytesBackedUp), 4'000'000u);
    // As soon as any file was copied, only the copied bytes count: 600, not 4,000,600.
    EXPECT_EQ(historyBytesWritten(3, 600, 80, 4'000'000), 600u);
    EXPECT_EQ(historyBytesWritten(0, 0, 0, 0), 0u);
}

TEST(HistoryFormat, CountLinesInFewerWordsLeaveOutOnlyZeroCounts) {
    IngestRunRow row = historyRun("a");
    row.filesCopied = 5646;
    row.filesNotCopied = 14354;
    row.warnings = 1;
    EXPECT_EQ(historyCountsInShort(row), "copied 5646 · not copied 14354 · warnings 1");
    row.filesNotCopied = 0;
    row.warnings = 0;
    row.filesCopied = 0;
    // Every other zero count is left out of the short line, so with all counts zero only "copied
    // 0" remains.
    EXPECT_EQ(historyCountsInShort(row), "copied 0");  // the copies are said even when none were made
    row.filesSkipped = 2;
    row.filesFiltered = 4;
    row.filesFailed = 1;
    row.warnings = -1;
    // Nonzero parts keep the same order as the full line. The -1 warnings still count as nonzero
    // and are shown.
    EXPECT_EQ(historyCountsInShort(row), "copied 0 · skipped 2 · filtered 4 · failed 1 · warnings -1");
    {
        test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
        EXPECT_EQ(historyCountsInShort(row), "已拷貝 0 · 已略過 2 · 已篩除 4 · 失敗 1 · 警告 -1");
    }
    row.kind = "verify";
    row.filesVerified = 7;
    // A verification's line is already short, so both forms give the same text.
    EXPECT_EQ(historyCountsInShort(row), historyCounts(row));
}

TEST(HistoryFormat, DurationsAndTheRowsDurationText) {
    // In the units of the interface language, as the reports say them.
    const struct {
        // Each case pairs a second count with its English and Chinese texts. Below 60 s only
        // seconds show, below an hour minutes and seconds, and from an hour on hours and minutes.
        std::uint64_t seconds;
        const char* text;
        const char* chinese;
    } cases[] = {{0, "0s", "0秒"},
                 {42, "42s", "42秒"},
                 {59, "59s", "59秒"},
                 {60, "1m 0s", "1分0秒"},
                 {303, "5m 3s", "5分3秒"},
                 {3599, "59m 59s", "59分59秒"},
                 {3600, "1h 0m", "1小時0分"},
                 {3900, "1h 5m", "1小時5分"},
                 {7199, "1h 59m", "1小時59分"}};
    for (const auto& c : cases) {
        // The 7199 case shows that seconds past the hour are dropped, not rounded: 1h 59m 59s
        // reads "1h 59m".
        EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(formatDuration(c.seconds, Language::TraditionalChinese), QString::fromUtf8(c.chinese)) << c.seconds;
    }
    IngestRunRow row = historyRun("a");
    // The row as historyRun makes it has no usable duration and shows "--". A negative duration is
    // shown the same way.
    EXPECT_EQ(historyDurationText(row), "--");
    row.durationSeconds = -1;
    EXPECT_EQ(historyDurationText(row), "--");
    row.durationSeconds = 3600;
    EXPECT_EQ(historyDurationText(row), "1h 0m");
}

TEST(HistoryFormat, StatusLabelsAndTints) {
    // Neutral statuses share an 8% white pill background and the plain row surface, while
    // completed tints its pill with the positive colour at 20% alpha.
    const QColor white8 = palette::whiteAt(0.08f);
    QColor positive = palette::appPositiveColor();
    positive.setAlphaF(0.2f);
    const struct {
        const char* status;
        const char* label;
        QColor background;
        QColor foreground;
        QColor row;
    } cases[] = {
        {"completed", "completed", positive, palette::runStatusCompletedColor(), QColor::fromRgbF(0.10f, 0.15f, 0.12f)},
        {"completed_with_warnings", "completed with warnings", QColor::fromRgbF(0.56f, 0.45f, 0.08f, 0.36f),
         palette::runStatusWarningsColor(), QColor::fromRgbF(0.16f, 0.15f, 0.09f)},
        {"failed", "failed", QColor::fromRgbF(0.62f, 0.12f, 0.12f, 0.36f), palette::runStatusFailedColor(),
         QColor::fromRgbF(0.17f, 0.10f, 0.11f)},
        {"running", "running", white8, palette::runStatusNeutralColor(), palette::rowSurfaceColor()},
        {"cancelled", "cancelled", white8, palette::runStatusNeutralColor(), palette::rowSurfaceColor()},
        {"paused_by_user", "paused by user", white8, palette::runStatusNeutralColor(), palette::rowSurfaceColor()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(historyStatusLabel(c.status), c.label) << c.status;
        // Colours are compared through rgba(), so float channels only need to agree after rounding
        // to 8 bits.
        EXPECT_EQ(historyStatusBackground(c.status).rgba(), c.background.rgba()) << c.status;
        EXPECT_EQ(historyStatusForeground(c.status).rgba(), c.foreground.rgba()) << c.status;
        EXPECT_EQ(historyRowBackground(c.status).rgba(), c.row.rgba()) << c.status;
    }
}

// A run the application's end stopped is stored as cancelled; its row says so in its own words, in both languages,
// and is found by them. A run its user cancelled reads cancelled.
TEST(HistoryFormat, ARunStoppedByTheApplicationEndingIsNotCalledCancelled) {
    // Each pass switches the interface language for its own scope, so both texts are checked
    // against the same stored status.
    for (const auto& [language, words] :
         {std::pair{Language::English, QStringLiteral("application ended")},
          std::pair{Language::TraditionalChinese, QString::fromUtf8("應用程式已結束")}}) {
        const test::InterfaceLanguageScope scope(language);
        IngestRunRow killed = historyRun("killed", 100, "cancelled");
        // The stop reason, not the stored status, decides the label: "run_interrupted" gets the
        // application-ended words.
        killed.stopReason = "run_interrupted";
        EXPECT_EQ(historyStatusLabel(killed), words);
        IngestRunRow cancelled = historyRun("cancelled", 100, "cancelled");
        cancelled.stopReason = "cancelled_by_user";
        // localizedText gives the expected word in whichever language the scope set.
        EXPECT_EQ(historyStatusLabel(cancelled), localizedText("cancelled"));
    }
}

TEST(HistoryFormat, DestinationFolderNames) {
    IngestRunRow row = historyRun("a");
    // A row with no project path, or an empty one, shows an em dash.
    EXPECT_EQ(historyDestinationFolderName(row), "\u2014");
    row.projectPath = "";
    EXPECT_EQ(historyDestinationFolderName(row), "\u2014");
    row.projectPath = "/Volumes/A/Shoot/";
    // A trailing slash is ignored, so the last folder name is taken. The root path has no name and
    // shows "/" itself.
    EXPECT_EQ(historyDestinationFolderName(row), "Shoot");
    row.projectPath = "/";
    EXPECT_EQ(historyDestinationFolderName(row), "/");
    // A verification names the drive it read, not the project's folder.
    row.projectPath = "/Volumes/RAID_A/Shoot";
    row.verifiedDestination = "SHUTTLE";
    // verifiedDestination is ignored until the kind is "verify".
    EXPECT_EQ(historyDestinationFolderName(row), "Shoot");
    row.kind = "verify";
    EXPECT_EQ(historyDestinationFolderName(row), "SHUTTLE");
}

TEST(HistoryFormat, TheVerifyItemOffered) {
    using Kind = HistoryVerifyDestinationChoice::Kind;
    const std::vector<RunReceiptDestination> none;
    const std::vector<RunReceiptDestination> one{receiptDestination("d1")};
    const std::vector<RunReceiptDestination> two{receiptDestination("d2"), receiptDestination("d1")};
    const IngestRunRow finished = historyRun("a");
    // A missing list and an empty list both give unavailable.
    EXPECT_EQ(historyVerifyDestinationChoice(finished, nullptr).kind, Kind::unavailable);
    EXPECT_EQ(historyVerifyDestinationChoice(finished, &none).kind, Kind::unavailable);
    // A single destination is offered directly, and two or more through a submenu. The list keeps
    // the order given: d2 before d1.
    EXPECT_EQ(historyVerifyDestinationChoice(finished, &one), (HistoryVerifyDestinationChoice{Kind::direct, one}));
    EXPECT_EQ(historyVerifyDestinationChoice(finished, &two), (HistoryVerifyDestinationChoice{Kind::submenu, two}));
    IngestRunRow verify = historyRun("v");
    verify.kind = "verify";
    // Verification rows and rows still running never offer the item, even with destinations at
    // hand.
    EXPECT_EQ(historyVerifyDestinationChoice(verify, &two).kind, Kind::unavailable);
    EXPECT_EQ(historyVerifyDestinationChoice(historyRun("r", 1, "running"), &two).kind, Kind::unavailable);

    // A destination that holds none of the run's files is never offered.
    const RunReceiptDestination absent = receiptDestination("d3", 0, 0);
    EXPECT_FALSE(historyDestinationUsed(absent));
    EXPECT_TRUE(historyDestinationUsed(receiptDestination("d4", 0, 2)));
    const std::vector<RunReceiptDestination> oneUsed{receiptDestination("d1"), absent};
    // Unused destinations are filtered out before counting. One used destination left means a
    // direct item carrying only d1.
    EXPECT_EQ(historyVerifyDestinationChoice(finished, &oneUsed), (HistoryVerifyDestinationChoice{Kind::direct, one}));
    const std::vector<RunReceiptDestination> noneUsed{absent};
    EXPECT_EQ(historyVerifyDestinationChoice(finished, &noneUsed).kind, Kind::unavailable);

    // Nor is a backup the run never began, though it counts the run's files against it.
    RunReceiptDestination notStarted = receiptDestination("d5", 0, 120);
    notStarted.notStarted = true;
    const std::vector<RunReceiptDestination> primaryAndNotStarted{receiptDestination("d1"), notStarted};
    // A not-started backup is filtered out even though its last argument is 120, leaving d1 alone.
    EXPECT_EQ(historyVerifyDestinationChoice(finished, &primaryAndNotStarted),
              (HistoryVerifyDestinationChoice{Kind::direct, one}));
}

TEST(HistoryFormat, RunningTotalsOfACardInOneProject) {
    IngestRunRow first = historyRun("z", 100);
    first.filesCopied = 10;
    IngestRunRow b = historyRun("b", 200);
    b.filesCopied = -1;
    IngestRunRow a = historyRun("a", 200);
    a.filesCopied = 5;
    IngestRunRow elsewhere = historyRun("e", 50);
    elsewhere.filesCopied = 100;
    elsewhere.projectId = "project-2";
    IngestRunRow keyless = historyRun("k", 50);
    keyless.projectId.reset();
    keyless.filesCopied = 7;
    // The rows are deliberately unsorted, so the totals cannot depend on their order in the
    // vector.
    const std::vector rows{b, a, elsewhere, first, keyless};
    // The earliest run "z" totals only its own 10. elsewhere, though earlier, belongs to
    // project-2, and keyless has no project, so neither is added.
    EXPECT_EQ(historyRunningTotal(first, rows), (HistoryRunningTotal{10, 10}));
    EXPECT_EQ(historyRunningTotal(a, rows), (HistoryRunningTotal{5, 15}));
    // b shares a's time and its -1 counts as 0, giving {0, 15}: z's 10 plus a's 5.
    EXPECT_EQ(historyRunningTotal(b, rows), (HistoryRunningTotal{0, 15}));
    // A run without a project id sums only itself.
    EXPECT_EQ(historyRunningTotal(keyless, rows), (HistoryRunningTotal{7, 7}));
    IngestRunRow absent = historyRun("x", 1);
    absent.filesCopied = 4;
    // A run not in the list still counts its own 4.
    EXPECT_EQ(historyRunningTotal(absent, rows), (HistoryRunningTotal{4, 4}));

    RunReceipt receipt;
    receipt.newCopied = 12;
    // The total part is added only when the total exceeds the run's own count. With 40 > 12 it
    // reads "total 40/40".
    EXPECT_EQ(historyReceiptRunningTotalText(receipt, {12, 40}), "12/12 · total 40/40");
    EXPECT_EQ(historyReceiptRunningTotalText(receipt, {12, 12}), "12/12");
    receipt.newCopied = 7;
    // A total below the run's own count (3 < 7) is left out rather than shown smaller.
    EXPECT_EQ(historyReceiptRunningTotalText(receipt, {7, 3}), "7/7");
    receipt.newCopied = -2;
    // A negative newCopied with a zero total reads "0/0".
    EXPECT_EQ(historyReceiptRunningTotalText(receipt, {0, 0}), "0/0");
}

}  // namespace
}  // namespace quivane::app
