// A run's record over the real bridge: a verification that finds one of its copies damaged takes that copy out of
// the first run's verified counts, report files and CSV until a later offload of the card copies the file again,
// after which they are exactly as they were; its receipt and report gain a dated note of what was found and which
// run replaced the copy, and the verification's report still names the damage it found.
#include <gtest/gtest.h>

#include <QTimeZone>

#include <filesystem>
#include <fstream>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/history/history_data_export_builder.hpp"
#include "app/history/history_format.hpp"
#include "tests/app/support/bridge_runs.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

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
        auto rows = client.listIngestRuns(std::nullopt);
        EXPECT_TRUE(rows) << rows.error().description();
        if (!rows) return std::nullopt;
        const auto row = std::ranges::find(*rows, runId, &IngestRunRow::id);
        EXPECT_NE(row, rows->end());
        if (row == rows->end()) return std::nullopt;
        auto receipt = client.runReceipt(row->projectId.value_or(""), runId, false);
        auto report = reportDataForRun(client, runId);
        EXPECT_TRUE(receipt && report);
        if (!receipt || !report) return std::nullopt;
        return RunRecord{*receipt, report->originalPayload.value_or(""),
                         history_export::csv(*report, *row, QTimeZone::utc())};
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

}  // namespace
}  // namespace quivane::app::testing
