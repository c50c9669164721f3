// The project report of a real shooting day over the real bridge: cards copied to a folder, one card returning with
// more clips under another card name, a verification that finds a damaged copy, and a card whose first offload
// failed for want of space; the report data of every run read back and grouped as the project report groups it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimeZone>

#include <filesystem>
#include <fstream>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/base/palette.hpp"
#include "app/history/history_format.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_status_views.hpp"
#include "app/reports/report_pdf_renderer.hpp"
#include "app/reports/report_tables.hpp"
#include "tests/app/support/bridge_runs.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/app/reports/pdf_readback.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;
namespace R = ReportPDFRenderer;

// A photo whose bytes are padded to about `size` bytes: still a JPEG to the integrity check (SOI ... EOI).
std::string paddedJpeg(int shade, std::size_t size) {
    std::string bytes = app::test::jpegBytes(shade);
    bytes.resize(bytes.size() - 2);
    if (bytes.size() < size) bytes.append(size - bytes.size(), '\0');
    return bytes + "\xFF\xD9";
}

void writeCard(const fs::path& card, const std::vector<std::string>& names, std::size_t size, int shade) {
    for (const std::string& name : names)
        quivane::test::write_file(card / "DCIM" / name, paddedJpeg(shade++, size));
}

// The copy of `name` below `root`.
std::optional<fs::path> copyOf(const fs::path& root, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
    }
    return std::nullopt;
}

TEST(ProjectReportEndToEnd, ADayCountsCardsClipsAndVerifiedOnceAndEachRunLineItsOwnWork) {
    quivane::test::TempDir tmp{"quivane-project-e2e"};
    const fs::path volumes = tmp / "volumes";
    const fs::path raid = tmp / "RAID" / "Shoot";
    fs::create_directories(volumes);
    fs::create_directories(raid);
    app::test::ScopedTmpfs tiny(tmp / "TINY");
    if (!tiny.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << tiny.failure;

    auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
    ASSERT_TRUE(created) << created.error().description();
    BridgeClient& client = **created;

    std::vector<std::string> runIds;
    const auto offload = [&](const std::string& session, const fs::path& card, const fs::path& destination,
                             const std::string& cardId, const std::string& cardName, const std::string& status) {
        auto finished = runIngest(client, folderStart(session, card, destination, "Cam A", cardId, cardName));
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->status, runStatusFromWord(status)) << session;
        ASSERT_TRUE(finished->runId);
        runIds.push_back(*finished->runId);
    };

    // Card A, then a verification that finds one of its copies damaged.
    const fs::path cardA = tmp / "cards" / "A";
    writeCard(cardA, {"A_0001.JPG", "A_0002.JPG", "A_0003.JPG"}, 2000, 10);
    offload("a", cardA, raid, "card-a", "A001", "completed");
    const auto damaged = copyOf(raid, "A_0002.JPG");
    ASSERT_TRUE(damaged);
    {
        std::fstream f(*damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.write("damage", 6);
    }
    auto verification = runVerification(client, "a-verify", runIds.back(), raid);
    ASSERT_TRUE(verification && verification->runId);
    EXPECT_EQ(verification->status, RunStatus::failed);
    runIds.push_back(*verification->runId);

    // Card B fails on a drive too small for it, then goes to the RAID.
    const fs::path cardB = tmp / "cards" / "B";
    writeCard(cardB, {"B_0001.JPG", "B_0002.JPG", "B_0003.JPG"}, 500'000, 40);
    offload("b-failed", cardB, tiny.point, "card-b", "B001", "failed");
    offload("b", cardB, raid, "card-b", "B001", "completed");

    // Card C copied with two clips, then back with two more under another card name.
    const fs::path cardC = tmp / "cards" / "C";
    writeCard(cardC, {"C_0001.JPG", "C_0002.JPG"}, 3000, 70);
    offload("c", cardC, raid, "card-c", "C001", "completed");
    writeCard(cardC, {"C_0003.JPG", "C_0004.JPG"}, 3000, 90);
    offload("c-again", cardC, raid, "card-c", "C001 (2)", "completed");

    std::vector<ReportData> reports;
    for (const std::string& id : runIds) {
        auto report = reportDataForRun(client, id);
        ASSERT_TRUE(report) << report.error().description();
        reports.push_back(std::move(*report));
    }
    const ProjectReportOverview overview = R::projectReportOverview(reports, QTimeZone::utc());
    ASSERT_EQ(overview.days.size(), 1u);
    // Three cards (the verification is none, the failed and the returning card count once each); ten clips, the
    // damaged one not verified. A padded photo is two bytes over its padding.
    EXPECT_EQ(overview.totals.cards, 3);
    EXPECT_EQ(overview.totals.clips, 10);
    EXPECT_EQ(overview.totals.verified, 9);
    EXPECT_EQ(overview.totals.bytes, 3 * 2002u + 3 * 500'002u + 4 * 3002u);

    std::vector<std::pair<std::int64_t, bool>> lines;  // (clips, verification) by start
    for (const ProjectReportRun& line : overview.days[0].runs)
        lines.emplace_back(line.clips, line.verification);
    EXPECT_EQ(lines, (std::vector<std::pair<std::int64_t, bool>>{
                         {3, false}, {3, true}, {0, false}, {3, false}, {2, false}, {2, false}}));
    EXPECT_EQ(overview.days[0].runs[1].verified, 2);
    EXPECT_EQ(overview.days[0].runs[5].bytes, 2 * 3002u);
    ASSERT_EQ(overview.destinations.size(), 1u);
    EXPECT_EQ(overview.destinations[0].clips, 10);
    EXPECT_EQ(overview.destinations[0].verified, 9);
}

// A card whose only run failed for want of space (nothing copied, every file left) is on no drive: the project counts
// no card for it, on its day or in all. That run's receipt shows the full drive, which the run aimed at and could
// not write to, lacking the card's files in the failure colour, not as a drive the run did not use.
TEST(ProjectReportEndToEnd, ACardOnNoDriveIsNotCountedAndItsFullDriveLacksItsFiles) {
    quivane::test::TempDir tmp{"quivane-project-full"};
    const fs::path volumes = tmp / "volumes";
    const fs::path raid = tmp / "RAID" / "Shoot";
    fs::create_directories(volumes);
    fs::create_directories(raid);
    app::test::ScopedTmpfs tiny(tmp / "TINY");
    if (!tiny.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << tiny.failure;

    auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
    ASSERT_TRUE(created) << created.error().description();
    BridgeClient& client = **created;

    const fs::path cardA = tmp / "cards" / "A";
    writeCard(cardA, {"A_0001.JPG", "A_0002.JPG"}, 2000, 10);
    auto copied = runIngest(client, folderStart("a", cardA, raid, "Cam A", "card-a", "A001"));
    ASSERT_TRUE(copied && copied->runId);
    ASSERT_EQ(copied->status, RunStatus::completed);
    const fs::path cardD = tmp / "cards" / "D";
    writeCard(cardD, {"D_0001.JPG", "D_0002.JPG", "D_0003.JPG"}, 500'000, 40);
    auto full = runIngest(client, folderStart("d", cardD, tiny.point, "Cam A", "card-d", "D001"));
    ASSERT_TRUE(full && full->runId);
    ASSERT_EQ(full->status, RunStatus::failed);
    ASSERT_EQ(full->filesCopied, 0);

    std::vector<ReportData> reports;
    for (const std::string& id : {*copied->runId, *full->runId}) {
        auto report = reportDataForRun(client, id);
        ASSERT_TRUE(report) << report.error().description();
        reports.push_back(std::move(*report));
    }
    const ProjectReportOverview overview = R::projectReportOverview(reports, QTimeZone::utc());
    ASSERT_EQ(overview.days.size(), 1u);
    EXPECT_EQ(overview.days[0].dayTotals.cards, 1);
    EXPECT_EQ(overview.totals.cards, 1);
    EXPECT_EQ(overview.days[0].runs.size(), 2u) << "the failed run is still listed as a run of its day";

    // The failed run's receipt, as the history shows it.
    auto rows = client.listIngestRuns(std::nullopt);
    ASSERT_TRUE(rows) << rows.error().description();
    const auto row = std::ranges::find(*rows, *full->runId, &IngestRunRow::id);
    ASSERT_NE(row, rows->end());
    auto receipt = client.runReceipt(row->projectId.value_or(""), row->id, false);
    ASSERT_TRUE(receipt) << receipt.error().description();
    HistoryReceiptState state;
    state.kind = HistoryReceiptState::Kind::loaded;
    state.receipt = *receipt;
    HistoryReceiptView view(*row, std::nullopt, {}, nullptr);
    view.resize(760, 400);
    view.setState(state, historyRunningTotal(*row, *rows));
    view.show();
    QApplication::processEvents();
    const QList<HistoryReceiptDestinationRow*> drives = view.findChildren<HistoryReceiptDestinationRow*>();
    ASSERT_EQ(drives.size(), 1u);
    HistoryReceiptDestinationRow* drive = drives[0];
    EXPECT_TRUE(drive->isUsed());
    EXPECT_FALSE(drive->isComplete());
    EXPECT_EQ(drive->countText(), "0/3");
    EXPECT_EQ(drive->detailText(), "3 short");
    EXPECT_FALSE(view.shownTexts().contains("not used"));
    const QImage image = drive->grab().toImage();
    bool failureColour = false;
    const QColor failed = palette::runStatusFailedColor();
    for (int y = 0; y < image.height() && !failureColour; ++y) {
        for (int x = image.width() - 100; x < image.width() && !failureColour; ++x) {
            const QColor c = image.pixelColor(x, y);
            failureColour = std::abs(c.red() - failed.red()) <= 8 && std::abs(c.green() - failed.green()) <= 8 &&
                            std::abs(c.blue() - failed.blue()) <= 8;
        }
    }
    EXPECT_TRUE(failureColour) << "what the drive lacks is drawn in the failure colour";
}

// A card backed up to SHUTTLE (run 1) and started again (run 2, which finds every backup copy there); a backup copy
// damaged and run 1 verified on the backup, the verification left out of the project. The project report counts the
// damaged copy as damaged, not verified, on SHUTTLE, and its summary page names it with the verification's finding.
TEST(ProjectReportEndToEnd, ABackupCopyFoundDamagedIsCountedDamagedWithItsNote) {
    quivane::test::TempDir tmp{"quivane-project-damaged"};
    const fs::path volumes = tmp / "volumes";
    const fs::path raid = tmp / "RAID" / "Shoot";
    const fs::path shuttle = tmp / "SHUTTLE" / "Backup";
    fs::create_directories(volumes);
    fs::create_directories(raid);
    // The backup's own drive: a folder on the RAID's disk would be the same copy.
    quivane::test::TestMount shuttleDrive(shuttle.parent_path());
    if (!shuttleDrive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << shuttleDrive.why();
    fs::create_directories(shuttle);

    auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
    ASSERT_TRUE(created) << created.error().description();
    BridgeClient& client = **created;

    const fs::path card = tmp / "cards" / "A";
    writeCard(card, {"A_0001.JPG", "A_0002.JPG", "A_0003.JPG", "A_0004.JPG"}, 2000, 10);
    std::vector<std::string> runIds;
    for (const char* session : {"first", "second"}) {
        StartIngestRequest start = folderStart(session, card, raid, "Cam A", "card-a", "A001");
        start.backupDestination = BackupDestination{"SHUTTLE", shuttle.string(), std::nullopt, std::nullopt};
        auto finished = runIngest(client, start);
        ASSERT_TRUE(finished && finished->runId);
        ASSERT_EQ(finished->status, RunStatus::completed) << session;
        runIds.push_back(*finished->runId);
    }
    const auto damaged = copyOf(shuttle, "A_0003.JPG");
    ASSERT_TRUE(damaged);
    {
        std::fstream f(*damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.write("damage", 6);
    }
    auto verification = runVerification(client, "verify", runIds.front(), shuttle);
    ASSERT_TRUE(verification && verification->runId);
    ASSERT_EQ(verification->status, RunStatus::failed);

    std::vector<ReportData> reports;
    for (const std::string& id : runIds) {
        auto report = reportDataForRun(client, id);
        ASSERT_TRUE(report) << report.error().description();
        reports.push_back(std::move(*report));
    }
    const ProjectReportOverview overview = R::projectReportOverview(reports, QTimeZone::utc());
    ASSERT_EQ(overview.destinations.size(), 2u);
    for (const ProjectReportDestination& d : overview.destinations) {
        SCOPED_TRACE(d.rootPath);
        EXPECT_EQ(d.clips, 4);
        EXPECT_EQ(d.verified, d.rootPath == shuttle.string() ? 3 : 4);
    }
    EXPECT_EQ(overview.totals.verified, 4) << "every clip is still verified on the primary";
    ASSERT_EQ(overview.notes.size(), 1u);
    EXPECT_EQ(overview.notes[0].note.relPath, "DCIM/A_0003.JPG");
    EXPECT_EQ(overview.notes[0].note.verificationRunId, *verification->runId);

    const quivane::test::WrittenPdf pdf = quivane::test::writePdf(tmp / "project.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawProjectSummaryPage("Day", ReportProjectInfo{}, overview, 0, {}, std::nullopt, QTimeZone::utc(),
                                  QDateTime::currentDateTimeUtc(), canvas);
    });
    EXPECT_TRUE(pdf.text.contains("DCIM/A_0003.JPG on ")) << pdf.text.toStdString();
    EXPECT_TRUE(pdf.text.contains("copy found damaged by a verification on")) << pdf.text.toStdString();
}

}  // namespace
}  // namespace quivane::app::testing
