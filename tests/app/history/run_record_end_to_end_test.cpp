// A run's record over the real bridge: a verification that finds one of its copies damaged takes that copy out of
// the first run's verified counts, report files and CSV until a later offload of the card copies the file again,
// after which they are exactly as they were; its receipt and report gain a dated note of what was found and which
// run replaced the copy, and the verification's report still names the damage it found. A start that only completes
// a cancelled backup says what it backed up in its history row, its receipt and its project report line.
#include <gtest/gtest.h>

#include <QTimeZone>

#include <filesystem>
#include <fstream>

#include "app/base/display_format.hpp"
#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/history/history_data_export_builder.hpp"
#include "app/history/history_format.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_row_view.hpp"
#include "app/reports/report_tables.hpp"
#include "tests/app/support/bridge_runs.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/app/support/rename_gate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// One run as a reopened window reads it over the bridge: its history row, its receipt and its report data.
struct ReadBack {
    IngestRunRow row;
    RunReceipt receipt;
    ReportData report;
};

std::optional<ReadBack> readBack(BridgeOperations& client, const std::string& runId, bool withWarnings) {
    auto rows = client.listIngestRuns(std::nullopt);
    EXPECT_TRUE(rows) << rows.error().description();
    if (!rows) return std::nullopt;
    const auto row = std::ranges::find(*rows, runId, &IngestRunRow::id);
    EXPECT_NE(row, rows->end());
    if (row == rows->end()) return std::nullopt;
    auto receipt = client.runReceipt(row->projectId.value_or(""), runId, withWarnings);
    auto report = reportDataForRun(client, runId);
    EXPECT_TRUE(receipt && report);
    if (!receipt || !report) return std::nullopt;
    return ReadBack{*row, *receipt, *report};
}

struct RunRecord {
    RunReceipt receipt;
    std::string report;  // the document's bytes
    std::string csv;
};

TEST(RunRecordEndToEnd, AVerificationAndARecopyLeaveTheFirstRunsCountsAndAddADatedNote) {
    quivane::test::TempDir tmp{"quivane-record-e2e"};
    const fs::path volumes = tmp / "volumes";
    const fs::path card = tmp / "cards" / "A001";
    const fs::path raid = tmp / "RAID" / "Shoot";
    fs::create_directories(volumes);
    fs::create_directories(raid);
    for (int i = 1; i <= 7; ++i)
        quivane::test::write_file(card / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                  app::test::jpegBytes(30 * i));

    auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
    ASSERT_TRUE(created) << created.error().description();
    BridgeClient& client = **created;

    auto first = runIngest(client, folderStart("first", card, raid, "Cam A", "card-a", "A001"));
    ASSERT_TRUE(first && first->runId);
    ASSERT_EQ(first->filesCopied, 7);
    const std::string runId = *first->runId;

    const auto record = [&]() -> std::optional<RunRecord> {
        auto read = readBack(client, runId, false);
        if (!read) return std::nullopt;
        return RunRecord{read->receipt, read->report.originalPayload.value_or(""),
                         history_export::csv(read->report, read->row, QTimeZone::utc())};
    };
    const auto asEnded = record();
    ASSERT_TRUE(asEnded);
    ASSERT_EQ(asEnded->receipt.destinations.size(), 1u);
    EXPECT_EQ(asEnded->receipt.destinations[0].verified, 7u);
    EXPECT_EQ(asEnded->receipt.destinations[0].total, 7u);

    // One copy damaged in place and found so by a verification: the run no longer counts it verified, in its
    // receipt, its report's files or its CSV, and its receipt gains a dated note of what the verification found.
    fs::path damaged;
    for (const auto& entry : fs::recursive_directory_iterator(raid)) {
        if (entry.path().filename() == "IMG_0003.JPG") damaged = entry.path();
    }
    ASSERT_FALSE(damaged.empty());
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.write("damage", 6);
    }
    auto verification = runVerification(client, "verify", runId, raid);
    ASSERT_TRUE(verification && verification->runId);
    EXPECT_EQ(verification->status, RunStatus::failed);
    const auto found = record();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->receipt.destinations.size(), 1u);
    EXPECT_EQ(found->receipt.destinations[0].verified, 6u);
    EXPECT_EQ(found->receipt.destinations[0].total, 7u);
    EXPECT_EQ(found->receipt.failed, 0);
    QString stillGood = QString::fromStdString(asEnded->csv);
    const qsizetype line = stillGood.indexOf(QStringLiteral("DCIM/IMG_0003.JPG,"));
    ASSERT_GE(line, 0);
    const qsizetype state = stillGood.indexOf(QStringLiteral(",verified,"), line);
    ASSERT_GT(state, line);
    EXPECT_EQ(QString::fromStdString(found->csv), stillGood.replace(state, 10, QStringLiteral(",failed,")));
    ASSERT_EQ(found->receipt.copyNotes.size(), 1u);
    const RunCopyNote& note = found->receipt.copyNotes[0];
    EXPECT_EQ(note.relPath, "DCIM/IMG_0003.JPG");
    EXPECT_EQ(note.finding, "checksum_mismatch");
    EXPECT_EQ(note.verificationRunId, *verification->runId);
    EXPECT_FALSE(note.replacedByRunId);
    EXPECT_TRUE(historyCopyNoteText(note, "RAID")
                    .startsWith("DCIM/IMG_0003.JPG on RAID: copy found damaged by a verification on "));
    // The JSON export of the run as the history loads it (without the engine's bytes) carries the note beside the
    // copy it counts failed.
    {
        auto loaded = readBack(client, runId, false);
        ASSERT_TRUE(loaded);
        loaded->report.originalPayload.reset();
        const auto exported = history_export::json(loaded->report, QDateTime::currentDateTimeUtc(), "1.0");
        ASSERT_TRUE(exported) << exported.error().toStdString();
        const auto document = Json::parse(exported->toStdString());
        ASSERT_TRUE(document["report"].contains("copyNotes")) << exported->toStdString();
        ASSERT_EQ(document["report"]["copyNotes"].size(), 1u);
        EXPECT_EQ(RunCopyNote::fromJson(document["report"]["copyNotes"][0]), note);
    }

    // The card's next offload copies the file again: the first run's counts, files and CSV are as it left them, and
    // its note says which run replaced the copy.
    auto again = runIngest(client, folderStart("again", card, raid, "Cam A", "card-a", "A001"));
    ASSERT_TRUE(again && again->runId);
    EXPECT_EQ(again->filesCopied, 1);
    EXPECT_EQ(again->filesSkipped, 6);

    const auto repaired = record();
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->receipt.destinations, asEnded->receipt.destinations);
    EXPECT_EQ(repaired->csv, asEnded->csv);
    ASSERT_EQ(repaired->receipt.copyNotes.size(), 1u);
    EXPECT_EQ(repaired->receipt.copyNotes[0].replacedByRunId, again->runId);
    EXPECT_TRUE(historyCopyNoteText(repaired->receipt.copyNotes[0], "RAID").contains("; replaced by the run of "));
    auto report = reportDataForRun(client, runId);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->copyNotes, repaired->receipt.copyNotes);

    auto checked = reportDataForRun(client, *verification->runId);
    ASSERT_TRUE(checked) << checked.error().description();
    ASSERT_EQ(checked->files.size(), 7u);
    const auto damagedFile = std::ranges::find(checked->files, "DCIM/IMG_0003.JPG", &ReportFile::relPath);
    ASSERT_NE(damagedFile, checked->files.end());
    ASSERT_EQ(damagedFile->destinations.size(), 1u);
    EXPECT_EQ(damagedFile->destinations[0].status, "failed");
    EXPECT_FALSE(damagedFile->destinations[0].verifiedAt);
}

// What the history shows of one run, read back over the bridge as a reopened window reads it: its row at a width
// that holds the whole count line, its receipt, and its line in the project report.
struct ShownRun {
    ReadBack read;
    QString counts;
    QString size;
    QStringList receipt;
    ProjectReportRun line;
    std::optional<QString> failure;  // the row's words after its status, once the list has the run's drives
};

std::optional<ShownRun> shownRun(BridgeOperations& client, const std::string& runId) {
    auto read = readBack(client, runId, true);
    if (!read) return std::nullopt;
    ShownRun shown{*read, {}, {}, {}, ProjectReportRun::make(read->report, 0), {}};
    HistoryRowView rowView;
    rowView.resize(1400, HistoryRowView::kHeight);
    rowView.setRun(read->row, false, false, false, std::nullopt);
    shown.counts = rowView.countText();
    shown.size = rowView.sizeText();
    // The list gives a row its run's drives as it preloads them.
    rowView.setRun(read->row, false, false, false, read->receipt.destinations);
    shown.failure = rowView.failureText();
    HistoryReceiptState loaded;
    loaded.kind = HistoryReceiptState::Kind::loaded;
    loaded.receipt = read->receipt;
    HistoryReceiptView receiptView(read->row, std::nullopt, {}, nullptr);
    receiptView.resize(980, 400);
    receiptView.setState(loaded, {});
    shown.receipt = receiptView.shownTexts();
    if (const QByteArray dir = qgetenv("QUIVANE_TEST_GRAB_DIR"); !dir.isEmpty()) {
        const QString name = QString::fromUtf8(dir) + u'/' + QString::fromStdString(read->row.status) + u'-' +
                             QString::fromStdString(read->row.kind.value_or("ingest"));
        rowView.grab().save(name + QStringLiteral("-row.png"));
        receiptView.grab().save(name + QStringLiteral("-receipt.png"));
    }
    return shown;
}

// A card's run cancelled while its safety backup was made, started again: the second run copies nothing to the
// destination and writes the copies the backup lacked. Its history row, its receipt and its project report line say
// what it backed up, with those copies' bytes; the first run, which backed up only what it copied, reads as before.
TEST(RunRecordEndToEnd, AStartThatOnlyCompletesTheBackupSaysWhatItBackedUp) {
    constexpr int kFiles = 10;
    constexpr std::size_t kFileBytes = 4000;
    quivane::test::TempDir tmp{"quivane-backed-up-e2e"};
    const fs::path volumes = tmp / "volumes";
    const fs::path card = tmp / "cards" / "A001";
    const fs::path raid = tmp / "RAID" / "Shoot";
    quivane::test::TestMount shuttle(tmp / "SHUTTLE");
    if (!shuttle.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << shuttle.why();
    fs::create_directories(volumes);
    fs::create_directories(raid);
    fs::create_directories(tmp / "SHUTTLE" / "Backup");
    for (int i = 1; i <= kFiles; ++i) {
        // Pictures of one size, so that the bytes backed up follow from their number.
        std::string bytes = app::test::jpegBytes(20 * i);
        bytes.resize(bytes.size() - 2);
        bytes.resize(kFileBytes - 2, '\0');
        quivane::test::write_file(
            card / "DCIM" / (QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'))).toStdString(),
            bytes + "\xFF\xD9");
    }

    auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
    ASSERT_TRUE(created) << created.error().description();
    BridgeClient& client = **created;
    StartIngestRequest start = folderStart("first", card, raid, "Cam A", "card-a", "A001");
    start.backupDestination =
        BackupDestination{"SHUTTLE", (tmp / "SHUTTLE" / "Backup").string(), std::nullopt, std::nullopt};
    std::optional<SessionFinishedEvent> first;
    {
        // The backup's fourth copy is named after the run was asked to stop.
        app::test::RenameGate gate(tmp / "SHUTTLE", "IMG_0004.JPG", [&] { (void)client.cancelSession("first"); });
        first = runIngest(client, start);
    }
    ASSERT_TRUE(first && first->runId);
    ASSERT_EQ(first->status, RunStatus::cancelled);
    ASSERT_EQ(first->filesCopied, kFiles);
    const auto cancelled = shownRun(client, *first->runId);
    ASSERT_TRUE(cancelled);

    start.sessionId = "again";
    start.uiSlotId = "row-again";
    auto again = runIngest(client, start);
    ASSERT_TRUE(again && again->runId);
    ASSERT_EQ(again->status, RunStatus::completed);
    ASSERT_EQ(again->filesCopied, 0);
    const auto completing = shownRun(client, *again->runId);
    ASSERT_TRUE(completing);

    // What the first run left for the backup, from its receipt's backup line.
    std::int64_t held = -1;
    for (const RunReceiptDestination& d : cancelled->read.receipt.destinations) {
        if (d.tier > 0) held = d.verified;
    }
    ASSERT_GT(held, 0);
    ASSERT_LT(held, kFiles);
    const std::int64_t backedUp = kFiles - held;
    // The first run's history row says its backup is incomplete, with the receipt's numbers.
    EXPECT_EQ(cancelled->failure, QStringLiteral("Backup incomplete · %1 of %2").arg(held).arg(kFiles));
    EXPECT_TRUE(cancelled->receipt.contains(*cancelled->failure)) << cancelled->receipt.join(" | ").toStdString();
    EXPECT_FALSE(completing->failure);
    const QString bytes = formatByteCount(static_cast<std::uint64_t>(backedUp) * kFileBytes);

    EXPECT_TRUE(completing->counts.startsWith(QStringLiteral("backed up %1 · copied 0").arg(backedUp)))
        << completing->counts.toStdString();
    EXPECT_EQ(completing->size, bytes);
    EXPECT_TRUE(completing->receipt.contains(QStringLiteral("Backed up: %1").arg(backedUp)))
        << completing->receipt.join(" | ").toStdString();
    EXPECT_TRUE(completing->receipt.contains(bytes)) << completing->receipt.join(" | ").toStdString();
    EXPECT_EQ(completing->line.camCard, "Backup · Cam A · A001");
    EXPECT_EQ(completing->line.clips, backedUp);
    EXPECT_EQ(completing->line.verified, backedUp);
    EXPECT_EQ(completing->line.bytes, static_cast<std::uint64_t>(backedUp) * kFileBytes);

    // The first run copied the card: its row, receipt and report say nothing of a backup beyond its copies, after the
    // second run as before it.
    const auto firstAfter = shownRun(client, *first->runId);
    ASSERT_TRUE(firstAfter);
    for (const ShownRun* shown : {&*cancelled, &*firstAfter}) {
        EXPECT_TRUE(shown->counts.startsWith(QStringLiteral("copied %1 ·").arg(kFiles))) << shown->counts.toStdString();
        EXPECT_EQ(shown->size, formatByteCount(kFiles * kFileBytes));
        EXPECT_FALSE(shown->receipt.join(" ").contains("Backed up")) << shown->receipt.join(" | ").toStdString();
        EXPECT_EQ(shown->line.camCard, "Cam A · A001");
        EXPECT_EQ(shown->line.clips, kFiles);
        EXPECT_EQ(shown->read.report.originalPayload.value_or("").find("BackedUp"), std::string::npos);
    }
    EXPECT_EQ(firstAfter->read.row, cancelled->read.row);
}

// A card offloaded in two runs (six files, then two more) and its first run verified: the verification's receipt
// counts the six copies it read back, not the card's eight, in the colour of its result.
TEST(RunRecordEndToEnd, AVerificationsReceiptCountsTheFilesOfTheRunItVerified) {
    quivane::test::TempDir tmp{"quivane-verify-receipt-e2e"};
    const fs::path volumes = tmp / "volumes";
    const fs::path card = tmp / "cards" / "A001";
    const fs::path raid = tmp / "RAID" / "Shoot";
    fs::create_directories(volumes);
    fs::create_directories(raid);
    const auto photo = [&](int i) {
        quivane::test::write_file(card / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                  app::test::jpegBytes(25 * i));
    };
    for (int i = 1; i <= 6; ++i)
        photo(i);
    auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
    ASSERT_TRUE(created) << created.error().description();
    BridgeClient& client = **created;
    auto first = runIngest(client, folderStart("first", card, raid, "Cam A", "card-a", "A001"));
    ASSERT_TRUE(first && first->runId);
    ASSERT_EQ(first->filesCopied, 6);
    photo(7);
    photo(8);
    auto second = runIngest(client, folderStart("second", card, raid, "Cam A", "card-a", "A001"));
    ASSERT_TRUE(second && second->runId);
    ASSERT_EQ(second->filesCopied, 2);

    auto verification = runVerification(client, "verify", *first->runId, raid);
    ASSERT_TRUE(verification && verification->runId);
    ASSERT_EQ(verification->status, RunStatus::completed);
    const auto shown = shownRun(client, *verification->runId);
    ASSERT_TRUE(shown);
    const QString receipt = shown->receipt.join(" | ");
    EXPECT_TRUE(shown->receipt.contains("New: 0 · Total: 6")) << receipt.toStdString();
    EXPECT_TRUE(shown->receipt.contains("6/6")) << receipt.toStdString();
    EXPECT_FALSE(receipt.contains("8/8")) << receipt.toStdString();
    EXPECT_TRUE(historyReceiptContent(shown->read.receipt, {}, true).runningTotalComplete);

    // A copy damaged since: the next verification proves five of the six, in the failure colour.
    fs::path damaged;
    for (const auto& entry : fs::recursive_directory_iterator(raid)) {
        if (entry.path().filename() == "IMG_0002.JPG") damaged = entry.path();
    }
    ASSERT_FALSE(damaged.empty());
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.write("damage", 6);
    }
    auto failing = runVerification(client, "verify-again", *first->runId, raid);
    ASSERT_TRUE(failing && failing->runId);
    ASSERT_EQ(failing->status, RunStatus::failed);
    const auto failed = shownRun(client, *failing->runId);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->receipt.contains("5/6")) << failed->receipt.join(" | ").toStdString();
    EXPECT_FALSE(historyReceiptContent(failed->read.receipt, {}, true).runningTotalComplete);
}

}  // namespace
}  // namespace quivane::app::testing
