// The report pages' values: truncation, file order and categories, state words, volumes, hash states, the run's
// rows, the project's run lines, days and totals, and the files table's columns.
#include "app/reports/report_tables.hpp"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <functional>
#include <limits>

#include "app/base/display_format.hpp"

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
        {"other reason as it is", {}, "checksum_mismatch", "checksum_mismatch"},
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

TEST(ProjectReportRuns, LineCountsVerifiedFilesAndNamesMissingCameraAndCard) {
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
    EXPECT_EQ(line.verified, 1);
    EXPECT_EQ(line.bytes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(line.inputOrder, 3);
    EXPECT_EQ(line.warnings, 4);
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

TEST(ProjectReportRuns, TotalsCountEachFileOfACardOnceWhileEachLineKeepsItsOwn) {
    const auto cardRun = [](std::string id, std::int64_t startedAt, std::string card, std::vector<ReportFile> files) {
        ReportData r = run(std::move(id), startedAt);
        r.run.camDisplay = "Cam A";
        r.run.cardDisplay = std::move(card);
        r.files = std::move(files);
        return r;
    };
    const auto verified = [](std::string path, std::string digest, std::uint64_t size) {
        return tableFile(std::move(path), {dest("/a", "verified", digest)}, digest, size);
    };
    // A card offloaded, then offloaded again with one more file (its report also lists the files it found offloaded,
    // one digest in capitals), then verified; another recorder's card of the same names with a take of the same
    // name and size but other sound; another card with the same path.
    const std::vector<ReportData> reports = {
        cardRun("again", 200, "Card 1",
                {verified("T001.WAV", "AAAAAAAAAAAAAAAA", 10), verified("T002.WAV", "bbbbbbbbbbbbbbbb", 20)}),
        cardRun("first", 100, "Card 1", {verified("T001.WAV", "aaaaaaaaaaaaaaaa", 10)}),
        cardRun("check", 300, "Card 1",
                {verified("T001.WAV", "aaaaaaaaaaaaaaaa", 10), verified("T002.WAV", "bbbbbbbbbbbbbbbb", 20)}),
        cardRun("recorder", 400, "Card 1", {verified("T001.WAV", "cccccccccccccccc", 10)}),
        cardRun("other", 500, "Card 2", {verified("T001.WAV", "aaaaaaaaaaaaaaaa", 10)}),
    };
    const std::vector<ReportData> firsts = R::projectFirstListings(reports);
    ASSERT_EQ(firsts.size(), reports.size());
    EXPECT_EQ(names(firsts[0].files), (std::vector<std::string>{"T002.WAV"}));
    EXPECT_EQ(names(firsts[1].files), (std::vector<std::string>{"T001.WAV"}));
    EXPECT_TRUE(firsts[2].files.empty());
    EXPECT_EQ(names(firsts[3].files), (std::vector<std::string>{"T001.WAV"}));
    EXPECT_EQ(names(firsts[4].files), (std::vector<std::string>{"T001.WAV"}));

    const auto days = R::projectReportDays(reports, QTimeZone::utc());
    ASSERT_EQ(days.size(), 1u);
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;  // (own clips, first clips) by start
    for (const ProjectReportRun& line : days[0].runs)
        counts.emplace_back(line.clips, line.firstClips);
    EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {2, 0}, {1, 1}, {1, 1}}));
    EXPECT_EQ(days[0].totals(), (ProjectReportTotals{5, 4, 50, 4, 0}));
}

TEST(ProjectReportRuns, TotalsSaturateInsteadOfWrapping) {
    constexpr auto maxInt = std::numeric_limits<std::int64_t>::max();
    constexpr auto maxBytes = std::numeric_limits<std::uint64_t>::max();
    ProjectReportDay day;
    ProjectReportRun a;
    a.firstClips = maxInt - 1;
    a.firstBytes = maxBytes - 1;
    a.firstVerified = maxInt;
    a.warnings = 5;
    ProjectReportRun b = a;
    b.warnings = 6;
    day.runs = {a, b};
    const ProjectReportTotals t = day.totals();
    EXPECT_EQ(t, (ProjectReportTotals{2, maxInt, maxBytes, maxInt, 11}));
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
}
