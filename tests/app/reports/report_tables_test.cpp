// The report pages' values: truncation, file order and categories, state words, volumes, hash states, the run's
// rows, the project's run lines, days and totals, and the files table's columns.
#include "app/reports/report_tables.hpp"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <functional>
#include <limits>

#include "app/base/display_format.hpp"
#include "app/history/history_receipt_content.hpp"
#include "tests/app/support/interface_language.hpp"

#include <nlohmann/json.hpp>

using namespace quivane::app;
namespace R = ReportPDFRenderer;

namespace {

ReportFileDestination dest(std::optional<std::string> root, std::string status, std::string xxh64) {
    ReportFileDestination d;
    d.rootPath = std::move(root);
    d.status = std::move(status);
    d.xxh64 = std::move(xxh64);
    return d;
}

ReportFile tableFile(std::string relPath, std::vector<ReportFileDestination> destinations = {},
                     std::string xxh64 = "00000000deadbeef", std::uint64_t size = 1) {
    ReportFile f;
    f.relPath = std::move(relPath);
    f.size = size;
    f.xxh64 = std::move(xxh64);
    f.destinations = std::move(destinations);
    return f;
}

std::vector<std::string> names(const std::vector<ReportFile>& files) {
    std::vector<std::string> out;
    for (const ReportFile& f : files)
        out.push_back(f.relPath);
    return out;
}

ReportData run(std::string id, std::int64_t startedAt) {
    ReportData r;
    r.run.id = std::move(id);
    r.run.startedAt = startedAt;
    r.run.status = "completed";
    return r;
}

double length(const QString& text) { return static_cast<double>(text.size()); }

}  // namespace

// One unit per code unit, except that the whole text (`full`) is always too wide.
static std::function<double(const QString&)> narrowExcept(const QString& full) {
    return [full](const QString& t) { return t == full ? 99.0 : length(t); };
}

TEST(ReportTruncation, CutsInTheMiddleOneCharacterAtATimeDownToDots) {
    EXPECT_EQ(middleTruncatedText("ABCDEFGHIJ", 10, length), "ABCDEFGHIJ");  // fits: unchanged
    const struct {
        double width;
        const char* expected;
    } steps[] = {{12, "ABCDE...GHIJ"}, {11, "ABCD...GHIJ"}, {10, "ABCD...HIJ"}, {9, "ABC...HIJ"},
                 {8, "ABC...IJ"},      {7, "AB...IJ"},      {6, "AB...J"},      {5, "A...J"},
                 {4, "A..."},          {3, "..."},          {0, "..."}};
    for (const auto& s : steps) {
        EXPECT_EQ(middleTruncatedText("ABCDEFGHIJ", s.width, narrowExcept("ABCDEFGHIJ")), s.expected) << s.width;
    }
    // A one-character text that does not fit: the character and dots, else dots alone.
    EXPECT_EQ(middleTruncatedText("W", 4, narrowExcept("W")), "W...");
    EXPECT_EQ(middleTruncatedText("W", 3, narrowExcept("W")), "...");
    // Nothing to keep: an empty text in a cell narrower than nothing is the dots alone.
    EXPECT_EQ(middleTruncatedText("", -1, length), "...");
}

TEST(ReportTruncation, KeepsCombiningSequencesAndFlagsWhole) {
    // "a", "é" (e + combining acute), "b", "c", "d": two characters before the dots are three code units.
    const QString accented = QStringLiteral("ae\u0301bcd");
    EXPECT_EQ(middleTruncatedText(accented, 7, narrowExcept(accented)), QStringLiteral("ae\u0301...d"));
    // A flag is two regional indicators (four code units): kept whole at the end, or left out.
    const QString flag = QStringLiteral("ab\U0001F1E9\U0001F1EA");
    EXPECT_EQ(middleTruncatedText(flag, 8, narrowExcept(flag)), QStringLiteral("a...\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(middleTruncatedText(flag, 7, narrowExcept(flag)), QStringLiteral("a..."));
}

TEST(ReportTruncation, SearchingTheKeptLengthChoosesWhatTryingEveryLengthChose) {
    // Trying every kept length from the top down, as the table cells were cut before: the first that fits.
    const auto everyLength = [](const QString& text, double width, const std::function<double(const QString&)>& m) {
        if (m(text) <= width) return text;
        const auto count = text.size();  // one code unit per character in these texts
        for (qsizetype n = count >= 3 ? count : 2;; --n) {
            const QString candidate = text.left(n / 2) + QStringLiteral("...") + text.right((n - 1) / 2);
            if (m(candidate) <= width) return candidate;
            if (n <= 2) return QStringLiteral("...");
        }
    };
    auto canvas = ReportPDFCanvas::recording();
    const QFont& font = ReportPDFStyles::tableCell().font;
    const QFont& heading = ReportPDFStyles::columnTitle().font;
    const QString path250 =
        QStringLiteral("A001/") + QString(200, u'x') + QStringLiteral("/CLIPS/A001C0042_230714_R1.MP4");
    for (const QFont* f : {&font, &heading}) {
        int measured = 0;
        const auto measure = [&](const QString& t) {
            ++measured;
            return canvas->textWidth(t, *f);
        };
        for (const QString& text : {path250, QStringLiteral("checksum_mismatch"), QStringLiteral("Tier 0 LocalFolder"),
                                    QStringLiteral("iiiiWWWWiiiiWWWW mixed widths lllMMM"), QStringLiteral("ab")}) {
            for (double width : {0.0, 5.0, 12.0, 20.0, 33.3, 47.0, 90.0, 150.0, 400.0, 2000.0}) {
                measured = 0;
                const QString chosen = middleTruncatedText(text, width, measure);
                EXPECT_LE(measured, 2 * static_cast<int>(std::ceil(std::log2(text.size() + 1))) + 3) << width;
                // A monospaced cell: the whole text, the estimate and its neighbour.
                if (f == &font && text.size() > 20) {
                    EXPECT_LE(measured, 4) << width;
                }
                EXPECT_EQ(chosen, everyLength(text, width, measure)) << text.size() << " in " << width;
            }
        }
    }
}

TEST(ReportFileOrder, SortsByNameIgnoringCaseAndKeepsInputOrderOfEqualNames) {
    EXPECT_EQ(names(R::stableFilenameSort({tableFile("B.mov"), tableFile("a.mov"), tableFile("A.mov")})),
              (std::vector<std::string>{"a.mov", "A.mov", "B.mov"}));
    EXPECT_EQ(names(R::stableFilenameSort({tableFile("x/b.MOV"), tableFile("y/A.mov"), tableFile("z/a.mov")})),
              (std::vector<std::string>{"y/A.mov", "z/a.mov", "x/b.MOV"}));
}

TEST(ReportFileOrder, CategoriesByLowercasedExtensionAndGroupsInFixedOrder) {
    using C = ReportClipsOverviewCategory;
    const struct {
        const char* path;
        C category;
    } cases[] = {{"CLIP/00001.M2TS", C::video}, {"A001.crm", C::video},      {"DCIM/IMG_1.heic", C::photo},
                 {"RAW/x.CR3", C::photo},       {"SOUND/t1.flac", C::audio}, {"t2.AIFF", C::audio},
                 {"notes.txt", C::other},       {"README", C::other},        {"folder.mov/readme", C::other}};
    for (const auto& c : cases)
        EXPECT_EQ(R::fileCategory(c.path), c.category) << c.path;

    const auto groups = R::fileTableGroups(
        {tableFile("z.txt"), tableFile("b.wav"), tableFile("B.MOV"), tableFile("a.jpg"), tableFile("A.mov")});
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].category, C::video);
    EXPECT_EQ(names(groups[0].files), (std::vector<std::string>{"A.mov", "B.MOV"}));
    EXPECT_EQ(groups[1].category, C::photo);
    EXPECT_EQ(groups[2].category, C::audio);
    EXPECT_EQ(groups[3].category, C::other);
    EXPECT_EQ(R::fileTableGroups({tableFile("1.wav"), tableFile("2.wav")}).size(), 1u);
}

TEST(ReportFileState, WordsFromIssueDestinationsAndDigests) {
    const std::string digest = "00000000DEADBEEF";
    const struct {
        const char* name;
        std::vector<ReportFileDestination> destinations;
        std::optional<std::string> issue;
        const char* expected;
    } cases[] = {
        {"no destinations", {}, std::nullopt, "no_destination"},
        {"verified, digest in other case", {dest("/a", "verified", "00000000deadbeef")}, std::nullopt, "verified"},
        {"two verified", {dest("/a", "verified", digest), dest("/b", "verified", digest)}, std::nullopt, "verified"},
        {"verified copy differs", {dest("/a", "verified", "1111111111111111")}, std::nullopt, "mismatch"},
        {"one verified, one failed",
         {dest("/a", "verified", digest), dest("/b", "failed", "")},
         std::nullopt,
         "failed/verified"},
        {"two pending", {dest("/a", "pending", ""), dest("/b", "pending", "")}, std::nullopt, "pending"},
        {"integrity issue wins", {dest("/a", "verified", digest)}, "integrity_suspect", "suspect"},
        // Words the State column holds whole: the reason's title is on the line under the row.
        {"checksum mismatch", {}, "checksum_mismatch", "mismatch"},
        {"damaged copy made again", {dest("/a", "verified", digest)}, "dest_missing_recopied", "recopied"},
        {"other reason, copy verified", {dest("/a", "verified", digest)}, "source_read_error", "verified"},
        {"other reason, no copy", {}, "source_read_error", "failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::fileState(tableFile("f.mov", c.destinations, digest), c.issue), c.expected) << c.name;
    }
}

TEST(ReportFileState, VolumesAndDestinationHashStates) {
    std::vector<ReportDestinationSummary> summaries(3);
    summaries[0].rootPath = "/media/raid1";
    summaries[0].volumeName = " RAID ";
    summaries[1].rootPath = "/media/raid2";
    summaries[1].volumeName = "RAID";
    summaries[2].volumeName = "No root";
    const auto byRoot = R::destinationNamesByRoot(summaries);
    EXPECT_EQ(byRoot.size(), 2u);

    const ReportFile both =
        tableFile("a.mov", {dest("/media/raid1", "verified", "x"), dest("/media/raid2", "verified", "x")});
    EXPECT_EQ(R::volumesText(both, byRoot), "RAID, RAID");
    const ReportFile mixed =
        tableFile("b.mov", {dest("/elsewhere", "verified", "x"), dest(std::nullopt, "verified", "x"),
                            dest("/media/raid1", "failed", "x")});
    EXPECT_EQ(R::volumesText(mixed, byRoot), "/elsewhere, --");
    EXPECT_EQ(R::volumesText(tableFile("c.mov"), byRoot), "--");

    ReportData report;
    report.files = {tableFile("a.mov", {dest("/media/raid1", "verified", "00000000DEADBEEF")}),
                    tableFile("b.mov", {dest("/media/raid2", "verified", "ffffffffffffffff")}),
                    tableFile("c.mov", {dest(std::nullopt, "verified", "00000000deadbeef")})};
    EXPECT_EQ(R::destinationHashState(summaries[0], report), "xxHash64");
    EXPECT_EQ(R::destinationHashState(summaries[1], report), "mismatch");
    EXPECT_EQ(R::destinationHashState(summaries[2], report), "xxHash64");  // two missing roots are the same root
    ReportDestinationSummary other;
    other.rootPath = "/media/other";
    EXPECT_EQ(R::destinationHashState(other, report), "--");
    EXPECT_EQ(R::destinationDisplayName(other), "/media/other");
    EXPECT_EQ(R::destinationDisplayName(ReportDestinationSummary{}), "--");
}

TEST(ReportRunRows, CameraCardSourceAndStatusRows) {
    ReportData report = run("r1", 0);
    report.run.status = "completed_with_warnings";
    report.run.camDisplay = "  ";
    report.run.cardDisplay = " Card 7 ";
    report.run.cameraModel = "Canon EOS R5";
    report.run.cameraSerial = "Canon EOS R5 012345";
    IngestRunRow row;
    row.camName = "Cam B";
    row.cardSubfolder = "Card 1";
    auto rows = R::runRows(report, row);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], std::pair(QStringLiteral("Cam / Card"), QStringLiteral("Cam B / Card 7")));
    EXPECT_EQ(rows[1], std::pair(QStringLiteral("Camera"), QStringLiteral("EOS R5 · 012345")));
    EXPECT_EQ(rows[3].second, "--");  // not finished
    EXPECT_EQ(rows[4].second, "completed with warnings");

    report.run.sourceVolume = ReportSourceVolume{"A7S", "/media/A7S"};
    report.run.cameraModel.reset();
    report.run.cameraSerial.reset();
    rows = R::runRows(report, row);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1], std::pair(QStringLiteral("Source"), QStringLiteral("A7S — /media/A7S")));
    EXPECT_EQ(rows[2].second, "--");
    EXPECT_EQ(R::sourceVolumeDisplay(ReportSourceVolume{"", "  "}), "--");
}

TEST(ReportRunRows, SummaryLineAndSizes) {
    ReportRun r;
    r.filesCopied = 12;
    r.filesSkipped = 3;
    r.filesFailed = 1;
    r.filesFiltered = 2;
    r.bytesCopied = 0;
    r.warnings = 7;
    r.integrityIssues = {FileIntegrityIssue{"a", "integrity_suspect", "m"}};
    EXPECT_EQ(R::summaryLine(r),
              "Summary: copied 12, skipped 3, failed 1, filtered 2; 0 KB; warnings 7; integrity issues 1");
    r.filesNotCopied = 14354;
    EXPECT_EQ(R::summaryLine(r),
              "Summary: copied 12, skipped 3, failed 1, not copied 14354, filtered 2; 0 KB; "
              "warnings 7; integrity issues 1");
    EXPECT_EQ(R::byteSizeText(0), "0 KB");
    const std::uint64_t huge = (std::uint64_t{1} << 63) + 5;
    EXPECT_EQ(R::byteSizeText(huge), formatByteCount(huge));
    EXPECT_FALSE(R::byteSizeText(huge).contains(u'-'));
}

TEST(ProjectReportRuns, LineCountsFilesWithAVerifiedCopyAndNamesMissingCameraAndCard) {
    ReportData report = run("r1", 100);
    report.run.cardDisplay = "   ";
    report.run.warnings = 4;
    report.files = {
        tableFile("a.mov", {dest("/a", "verified", "00000000DEADBEEF"), dest("/b", "verified", "00000000deadbeef")}),
        tableFile("b.mov", {dest("/a", "verified", "00000000deadbeef"), dest("/b", "copied", "00000000deadbeef")}),
        tableFile("c.mov"),
        tableFile("d.mov", {dest("/a", "verified", "0000000000000000")}, "00000000deadbeef",
                  std::numeric_limits<std::uint64_t>::max()),
    };
    const ProjectReportRun line = ProjectReportRun::make(report, 3);
    EXPECT_EQ(line.camCard, "-- · --");
    EXPECT_EQ(line.clips, 4);
    EXPECT_EQ(line.verified, 2);  // a verified copy with the file's digest on some destination
    EXPECT_EQ(line.bytes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(line.inputOrder, 3);
    EXPECT_EQ(line.warnings, 4);
}

// A start that copied nothing new and completed the card's backup: its day line is the backup it wrote.
TEST(ProjectReportRuns, AStartThatOnlyCompletesTheBackupLinesUpItsBackupCopies) {
    ReportData report = run("r2", 200);
    report.run.camDisplay = "Cam A";
    report.run.cardDisplay = "A001";
    report.run.filesSkipped = 120;
    report.run.filesBackedUp = 80;
    report.run.bytesBackedUp = 4'000'000;
    ReportFile skipped = tableFile("a.mov", {dest("/a", "verified", "00000000deadbeef")});
    skipped.action = "skipped";
    report.files = {skipped};
    const ProjectReportRun line = ProjectReportRun::make(report, 0);
    EXPECT_EQ(line.camCard, "Backup · Cam A · A001");
    EXPECT_EQ(line.clips, 80);
    EXPECT_EQ(line.bytes, 4'000'000u);
    EXPECT_EQ(line.verified, 80);
}

TEST(ProjectReportRuns, DaysInTheZoneKeepInputOrderOfEqualStartsAndSplitAtMidnight) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // 2026-07-14 23:59:59 and 2026-07-15 00:00:01 in Berlin (UTC+2).
    const std::int64_t lateEvening = QDateTime(QDate(2026, 7, 14), QTime(23, 59, 59), berlin).toSecsSinceEpoch();
    const std::int64_t earlyMorning = lateEvening + 2;
    const std::int64_t later = earlyMorning + 3 * 86400;
    const auto days =
        R::projectReportDays({run("late-b", later), run("first", lateEvening), run("next-a", earlyMorning),
                              run("next-b", earlyMorning), run("late-a", later)},
                             berlin);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].date, QDateTime(QDate(2026, 7, 14), QTime(0, 0), berlin));
    EXPECT_EQ(days[1].date.toTimeZone(berlin).date(), QDate(2026, 7, 15));
    const auto ids = [](const ProjectReportDay& d) {
        std::vector<std::string> out;
        for (const auto& r : d.runs)
            out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids(days[0]), (std::vector<std::string>{"first"}));
    EXPECT_EQ(ids(days[1]), (std::vector<std::string>{"next-a", "next-b"}));
    EXPECT_EQ(ids(days[2]), (std::vector<std::string>{"late-b", "late-a"}));
    EXPECT_EQ(R::projectDateText(days[2].date, "yyyy-MM-dd", berlin), "2026-07-18");
    EXPECT_TRUE(R::projectReportDays({}, berlin).empty());
}

TEST(ProjectReportRuns, FirstListingsKeepEachFileOnce) {
    const auto cardRun = [](std::string id, std::int64_t startedAt, std::optional<std::string> cardId,
                            std::vector<ReportFile> files) {
        ReportData r = run(std::move(id), startedAt);
        r.run.camDisplay = "Cam A";
        r.run.cardDisplay = "Card 1";
        r.run.cardId = std::move(cardId);
        r.files = std::move(files);
        return r;
    };
    const auto file = [](std::string path, std::string digest) { return tableFile(std::move(path), {}, digest, 10); };
    // A card offloaded, then again with one more file (one digest in capitals); another recorder's card of the same
    // names with a take of the same name and size but other sound; the very same file under another card record,
    // and in a report that names no card.
    const std::vector<ReportData> reports = {
        cardRun("again", 200, "c1", {file("T001.WAV", "AAAAAAAAAAAAAAAA"), file("T002.WAV", "bbbbbbbbbbbbbbbb")}),
        cardRun("first", 100, "c1", {file("T001.WAV", "aaaaaaaaaaaaaaaa")}),
        cardRun("recorder", 400, "c2", {file("T001.WAV", "cccccccccccccccc")}),
        cardRun("other", 500, "c3", {file("T001.WAV", "aaaaaaaaaaaaaaaa")}),
        cardRun("unnamed", 600, std::nullopt, {file("T001.WAV", "aaaaaaaaaaaaaaaa")}),
    };
    const std::vector<ReportData> firsts = R::projectFirstListings(reports);
    ASSERT_EQ(firsts.size(), reports.size());
    EXPECT_EQ(names(firsts[0].files), (std::vector<std::string>{"T002.WAV"}));
    EXPECT_EQ(names(firsts[1].files), (std::vector<std::string>{"T001.WAV"}));
    EXPECT_EQ(names(firsts[2].files), (std::vector<std::string>{"T001.WAV"}));
    EXPECT_TRUE(firsts[3].files.empty());
    EXPECT_TRUE(firsts[4].files.empty());
}

// One day of a shoot as the reports of its runs show it: card A offloaded to RAID (primary) and SHUTTLE (backup,
// which failed for one clip), then verified on RAID, which found one copy damaged (the offload's record of that copy
// says so since); card B failed (one clip copied before the failure) and was offloaded again; card C cancelled
// after two clips and resumed under other names.
std::vector<ReportData> shootDay() {
    const auto copy = [](std::string path, std::string action, std::vector<ReportFileDestination> where) {
        ReportFile f = tableFile(std::move(path), std::move(where), "00000000deadbeef", 100);
        f.action = std::move(action);
        return f;
    };
    const auto ok = [](std::string root) { return dest(std::move(root), "verified", "00000000deadbeef"); };
    const auto bad = [](std::string root) { return dest(std::move(root), "failed", "00000000deadbeef"); };
    const auto offload = [](std::string id, std::int64_t at, std::string card, std::string cardName, std::string status,
                            std::vector<ReportFile> files) {
        ReportData r = run(std::move(id), at);
        r.run.camDisplay = "Cam A";
        r.run.cardDisplay = std::move(cardName);
        r.run.cardId = std::move(card);
        r.run.status = std::move(status);
        r.run.warnings = 1;
        r.files = std::move(files);
        r.destinations = {ReportDestinationSummary{"/media/RAID", "RAID_A", "primary", 0, 0, std::nullopt},
                          ReportDestinationSummary{"/media/SHUTTLE", "SHUTTLE", "backup", 0, 0, std::nullopt}};
        return r;
    };
    ReportData verify =
        offload("a-verify", 200, "card-a", "A001", "failed",
                {copy("A1.MOV", "verified", {bad("/media/RAID")}), copy("A2.MOV", "verified", {ok("/media/RAID")}),
                 copy("A3.MOV", "verified", {ok("/media/RAID")})});
    verify.run.kind = "verify";
    verify.run.warnings = 0;
    return {
        offload("a", 100, "card-a", "A001", "completed_with_warnings",
                {copy("A1.MOV", "copied", {bad("/media/RAID"), ok("/media/SHUTTLE")}),
                 copy("A2.MOV", "copied", {ok("/media/RAID"), bad("/media/SHUTTLE")}),
                 copy("A3.MOV", "copied", {ok("/media/RAID"), ok("/media/SHUTTLE")})}),
        verify,
        offload("b-failed", 300, "card-b", "B001", "failed", {copy("B1.MOV", "copied", {ok("/media/RAID")})}),
        offload("b", 400, "card-b", "B001", "completed",
                {copy("B1.MOV", "skipped", {ok("/media/RAID")}), copy("B2.MOV", "copied", {ok("/media/RAID")})}),
        offload("c-cancelled", 500, "card-c", "C001", "cancelled",
                {copy("C1.MOV", "copied", {ok("/media/RAID")}), copy("C2.MOV", "copied", {ok("/media/RAID")})}),
        offload("c-resumed", 600, "card-c", "C001 (2)", "completed",
                {copy("C1.MOV", "skipped", {ok("/media/RAID")}), copy("C2.MOV", "skipped", {ok("/media/RAID")}),
                 copy("C3.MOV", "copied", {ok("/media/RAID")}), copy("C4.MOV", "copied", {ok("/media/RAID")})}),
    };
}

TEST(ProjectReportRuns, ADayCountsCardsClipsAndVerifiedOnceAndEachLineItsOwnWork) {
    const ProjectReportOverview overview = R::projectReportOverview(shootDay(), QTimeZone::utc());
    ASSERT_EQ(overview.days.size(), 1u);
    const ProjectReportDay& day = overview.days[0];
    // Three cards, nine clips; A1 is verified still, on SHUTTLE, though the verification found RAID's copy damaged.
    EXPECT_EQ(day.totals(), (ProjectReportTotals{3, 9, 900, 9, 5}));
    EXPECT_EQ(overview.totals, day.totals());

    struct Line {
        std::string id;
        std::int64_t clips;
        std::int64_t verified;
        bool verification;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
    for (const ProjectReportRun& r : day.runs)
        lines.push_back({r.id, r.clips, r.verified, r.verification});
    EXPECT_EQ(lines, (std::vector<Line>{{"a", 3, 3, false},
                                        {"a-verify", 3, 2, true},
                                        {"b-failed", 1, 1, false},
                                        {"b", 1, 1, false},
                                        {"c-cancelled", 2, 2, false},
                                        {"c-resumed", 2, 2, false}}));
    EXPECT_EQ(day.runs[5].bytes, 200u);

    // What each destination holds of the clips the runs gave it, by the latest state of each clip there: every run
    // named the backup, which holds two of the nine; the clips of B and C never reached it.
    ASSERT_EQ(overview.destinations.size(), 2u);
    EXPECT_EQ(overview.destinations[0], (ProjectReportDestination{"/media/RAID", "RAID_A", 9, 8, 800}));
    EXPECT_EQ(overview.destinations[1], (ProjectReportDestination{"/media/SHUTTLE", "SHUTTLE", 9, 2, 200}));

    // A card offloaded without the backup is not counted against it.
    std::vector<ReportData> withoutBackup = shootDay();
    for (ReportData& r : withoutBackup) {
        if (r.run.cardId == "card-c") r.destinations.pop_back();
    }
    const ProjectReportOverview partly = R::projectReportOverview(withoutBackup, QTimeZone::utc());
    ASSERT_EQ(partly.destinations.size(), 2u);
    EXPECT_EQ(partly.destinations[1], (ProjectReportDestination{"/media/SHUTTLE", "SHUTTLE", 5, 2, 200}));
}

TEST(ProjectReportRuns, ACardResumedUnderAnotherRecordIsOneCardWhileCardsOfOtherFilesStayApart) {
    std::vector<ReportData> reports = shootDay();
    // The catalog could not tell card C when it came back: the resumption is recorded under another card.
    reports.back().run.cardId = "card-c-2";
    // A fourth card whose only file has the name and size of one of C's, other bytes, and one of an empty file.
    ReportData d = run("d", 700);
    d.run.cardId = "card-d";
    d.files = {tableFile("C1.MOV", {dest("/media/RAID", "verified", "00000000feedface")}, "00000000feedface", 100),
               tableFile("EMPTY", {dest("/media/RAID", "verified", "ef46db3751d8e999")}, "ef46db3751d8e999", 0)};
    ReportData e = run("e", 800);
    e.run.cardId = "card-e";
    e.files = {tableFile("EMPTY", {dest("/media/RAID", "verified", "ef46db3751d8e999")}, "ef46db3751d8e999", 0)};
    reports.push_back(d);
    reports.push_back(e);
    const ProjectReportOverview overview = R::projectReportOverview(reports, QTimeZone::utc());
    EXPECT_EQ(overview.totals.cards, 5);
    // Each card folder counts its own clips: the empty file of D and the one of E are two.
    EXPECT_EQ(overview.totals.clips, 12);
}

// A copy of card A with one clip's bytes changed: the run recognised no card and filed it apart, under its own card
// folder, copying every clip there. That is another card with three clips of its own, whatever it shares with A.
TEST(ProjectReportRuns, ACardTheRunFiledApartIsAnotherCardWithAllItsClips) {
    std::vector<ReportData> reports = shootDay();
    ReportData copy = reports.front();
    copy.run.id = "a-copy";
    copy.run.startedAt = 700;
    copy.run.cardId = "card-a-2";
    copy.run.cardDisplay = "A001 (2)";
    copy.run.warnings = 0;
    for (ReportFile& f : copy.files) {
        f.destinations = {dest("/media/RAID", "verified", f.xxh64)};
    }
    copy.files[2].xxh64 = "00000000feedface";
    copy.files[2].destinations = {dest("/media/RAID", "verified", "00000000feedface")};
    reports.push_back(copy);
    const ProjectReportOverview overview = R::projectReportOverview(reports, QTimeZone::utc());
    EXPECT_EQ(overview.totals, (ProjectReportTotals{4, 12, 1200, 12, 5}));
    ASSERT_EQ(overview.destinations.size(), 2u);
    EXPECT_EQ(overview.destinations[0], (ProjectReportDestination{"/media/RAID", "RAID_A", 12, 11, 1100}));
}

// What the summary says a card still lacks is what no run has left a verified copy of, of the card's files as its
// latest offload saw them: a pulled card's failed file with the files it never reached; a refused card nothing once a
// later run copied all of it.
TEST(ProjectReportRuns, WhatACardStillLacksIsWhatNoRunHasCopied) {
    ReportData pulled = run("pulled", 100);
    pulled.run.cardId = "card-p";
    pulled.run.status = "failed";
    pulled.run.filesCopied = 2;
    pulled.run.filesFailed = 1;
    pulled.run.filesNotCopied = 3;
    pulled.files = {tableFile("P1.MOV", {dest("/media/RAID", "verified", "00000000deadbeef")}),
                    tableFile("P2.MOV", {dest("/media/RAID", "verified", "00000000deadbeef")})};
    ReportData refused = run("refused", 200);
    refused.run.cardId = "card-r";
    refused.run.status = "failed";
    refused.run.filesNotCopied = 2;
    ReportData later = run("later", 300);
    later.run.cardId = "card-r";
    later.run.filesCopied = 2;
    later.files = {tableFile("R1.MOV", {dest("/media/RAID", "verified", "00000000deadbeef")}),
                   tableFile("R2.MOV", {dest("/media/RAID", "verified", "00000000deadbeef")})};
    const ProjectReportOverview overview = R::projectReportOverview({pulled, refused, later}, QTimeZone::utc());
    EXPECT_EQ(overview.totals.clips, 4);
    EXPECT_EQ(overview.totals.notCopied, 4);
    const ProjectReportOverview alone = R::projectReportOverview({pulled}, QTimeZone::utc());
    EXPECT_EQ(alone.totals.clips + alone.totals.notCopied, 6);
}

// A run the application's end stopped is stored as cancelled; its line says what stopped it, in either language, and
// a run its user cancelled still reads cancelled.
TEST(ProjectReportRuns, ARunStoppedByTheApplicationEndingIsNotCalledCancelled) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        const quivane::app::test::InterfaceLanguageScope scope(language);
        ReportData killed = run("killed", 100);
        killed.run.status = "cancelled";
        killed.run.warningDetails = std::vector<ReportWarningDetail>{
            {"", "run_interrupted", "2 file(s) not copied: the application ended during the run"}};
        EXPECT_EQ(R::runStatusText(killed), localizedWarningReason("run_interrupted"));
        EXPECT_NE(R::runStatusText(killed), localizedText("cancelled"));
        killed.run.warningDetails = std::vector<ReportWarningDetail>{{"", "cancelled_by_user", "2 file(s) not copied"}};
        EXPECT_EQ(R::runStatusText(killed), localizedText("cancelled"));
    }
}

TEST(ProjectReportRuns, CardsAreCountedOnceAcrossDaysAndClipsOnTheDayTheyWereFirstOffloaded) {
    std::vector<ReportData> reports = shootDay();
    // Card C's resumption the next day.
    reports.back().run.startedAt += 86400;
    const ProjectReportOverview overview = R::projectReportOverview(reports, QTimeZone::utc());
    ASSERT_EQ(overview.days.size(), 2u);
    EXPECT_EQ(overview.days[0].totals(), (ProjectReportTotals{3, 7, 700, 7, 4}));
    EXPECT_EQ(overview.days[1].totals(), (ProjectReportTotals{1, 2, 200, 2, 1}));
    EXPECT_EQ(overview.totals, (ProjectReportTotals{3, 9, 900, 9, 5}));
}

TEST(ProjectReportRuns, TotalsSaturateInsteadOfWrapping) {
    constexpr auto maxInt = std::numeric_limits<std::int64_t>::max();
    constexpr auto maxBytes = std::numeric_limits<std::uint64_t>::max();
    const ProjectReportTotals t{2, maxInt - 1, maxBytes - 1, maxInt, 11};
    ProjectReportTotals all;
    all.add(t);
    all.add(t);
    EXPECT_EQ(all, (ProjectReportTotals{4, maxInt, maxBytes, maxInt, 22}));
}

TEST(ReportFileColumns, AddUpToTheWidthWithFixedDurationAndTimecodeOnA4) {
    auto canvas = ReportPDFCanvas::recording();
    const auto measure = [&](const QString& t, const ReportPDFTextStyle& s) { return canvas->textWidth(t, s.font); };
    const double width = canvas->contentWidth();
    const auto sum = [](const std::vector<ReportPDFTableColumn>& cs) {
        double total = 0;
        for (const auto& c : cs)
            total += c.width;
        return total;
    };
    const auto a4 = R::fileColumns(width, measure);
    ASSERT_EQ(a4.size(), 7u);
    EXPECT_NEAR(sum(a4), width, 1e-9);
    EXPECT_EQ(a4[1].width, 50);
    EXPECT_EQ(a4[2].width, 50);
    EXPECT_EQ(a4[3].width, 58);
    EXPECT_GE(a4[0].width, 120);
    // The digest column holds a whole digest.
    EXPECT_GE(a4[4].width - 8, canvas->textWidth("0123456789abcdef", ReportPDFStyles::tableCell().font));
    // Narrow: Duration and Start TC take their measured widths, and the seven still add up.
    const auto narrow = R::fileColumns(300, measure);
    EXPECT_NEAR(sum(narrow), 300, 1e-9);
    EXPECT_NE(narrow[3].width, 58);

    // The State column holds every state word whole, on an A4 page: a joined state goes on below after a "/",
    // never cut in a word ("fai…ed"), in either style a state is drawn in.
    for (const char* state : {"failed/verified", "no_destination", "pending/verified", "recopied", "suspect",
                              "mismatch", "copying/failed/pending/queued/verified"}) {
        SCOPED_TRACE(state);
        const QString text = QString::fromUtf8(state);
        const auto columns = R::fileColumns(width, measure, {}, {text});
        EXPECT_NEAR(sum(columns), width, 1e-9);
        EXPECT_GE(columns[0].width, 120);
        for (const ReportPDFTextStyle* style : {&ReportPDFStyles::tableCell(), &ReportPDFStyles::mismatchCell()}) {
            const auto lineWidth = [&](const QString& line) { return canvas->textWidth(line, style->font); };
            const QStringList lines = R::stateLines(text, columns[6].width - 8, lineWidth);
            EXPECT_EQ(lines.join(QString()), text);
            for (const QString& line : lines)
                EXPECT_LE(lineWidth(line), columns[6].width - 8) << line.toStdString();
        }
    }
}

// The files of a folder removed from the card after its scan fail one by one in the same words: the receipt and the
// report say them in one line, the first file and how many more, in the interface language; other failures keep a
// line each.
TEST(FailedFileLines, FilesFailingInTheSameWordsAreOneLine) {
    std::vector<FileIntegrityIssue> issues;
    for (int i = 0; i < 6; ++i) {
        issues.push_back({"DCIM/101/G10" + std::to_string(i) + ".DAT", "source_read_error",
                          "the folder DCIM/101 was removed from the source after the scan"});
    }
    issues.push_back(
        {"DCIM/102/H100.DAT", "source_read_error", "failed to read DCIM/102/H100.DAT: Input/output error"});
    issues.push_back(
        {"DCIM/102/H101.DAT", "source_read_error", "failed to read DCIM/102/H101.DAT: Input/output error"});
    ReportData report;
    report.run.integrityIssues = issues;
    RunReceipt receipt;
    receipt.failed = 8;
    nlohmann::json stored = nlohmann::json::array();
    for (const FileIntegrityIssue& issue : issues)
        stored.push_back({{"path", issue.path}, {"reason", issue.reason}, {"message", issue.message}});
    receipt.integrityIssuesJson = stored.dump();
    struct Case {
        Language language;
        std::vector<const char*> pdf;
        std::vector<const char*> receipt;
    };
    const Case cases[] = {
        {Language::English,
         {"DCIM/101/G100.DAT +5 more — Card read error", "DCIM/102/H100.DAT — Card read error",
          "DCIM/102/H101.DAT — Card read error"},
         {"DCIM/101/G100.DAT +5 more: Card read error", "DCIM/102/H100.DAT: Card read error",
          "DCIM/102/H101.DAT: Card read error"}},
        {Language::TraditionalChinese,
         {"DCIM/101/G100.DAT 另有 5 項 — 記憶卡讀取錯誤", "DCIM/102/H100.DAT — 記憶卡讀取錯誤",
          "DCIM/102/H101.DAT — 記憶卡讀取錯誤"},
         {"DCIM/101/G100.DAT 另有 5 項：記憶卡讀取錯誤", "DCIM/102/H100.DAT：記憶卡讀取錯誤",
          "DCIM/102/H101.DAT：記憶卡讀取錯誤"}},
    };
    for (const Case& c : cases) {
        quivane::app::test::InterfaceLanguageScope scope(c.language);
        std::vector<QString> pdf;
        for (const char* line : c.pdf)
            pdf.push_back(QString::fromUtf8(line));
        EXPECT_EQ(R::failedFileLines(report), pdf);
        std::vector<QString> lines;
        for (const char* line : c.receipt)
            lines.push_back(QString::fromUtf8(line));
        EXPECT_EQ(historyReceiptContent(receipt, {}).issues, lines);
    }
}
