// The offload report of one run, written to a PDF file and read back with poppler's tools: text and order of the
// sections, positions in points, page breaks of the files table, and pixels of the logo, bands and mismatch rows.
#include "app/reports/report_pdf_renderer.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPdfWriter>
#include <QRegularExpression>

#include <filesystem>

#include "app/base/localization.hpp"
#include "tests/app/reports/pdf_readback.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
using quivane::test::firstWord;
using quivane::test::PdfWord;
namespace R = ReportPDFRenderer;

namespace {

constexpr const char* kDigest = "0123456789abcdef";

ReportFileDestination dest(const char* root, const char* status, const char* xxh64 = kDigest) {
    ReportFileDestination d;
    d.rootPath = root;
    d.status = status;
    d.xxh64 = xxh64;
    return d;
}

ReportFile pageFile(std::string relPath, std::vector<ReportFileDestination> destinations,
                    std::uint64_t size = 1'500'000) {
    ReportFile f;
    f.relPath = std::move(relPath);
    f.size = size;
    f.xxh64 = kDigest;
    f.destinations = std::move(destinations);
    return f;
}

// Clips, a photo, a sound file and other files; seven warnings of one reason; one file flagged by the integrity
// check; one clip whose copy on the second destination has another digest.
ReportData fixtureReport(int extraClips = 0) {
    ReportData r;
    r.run.id = "run-1";
    r.run.startedAt = 1'780'000'000;
    r.run.finishedAt = 1'780'000'600;
    r.run.status = "completed_with_warnings";
    r.run.camDisplay = "Cam A";
    r.run.cardDisplay = "Card 3";
    r.run.filesCopied = 6 + extraClips;
    r.run.bytesCopied = 9'000'000;
    r.run.warnings = 7;
    r.run.integrityIssues = {FileIntegrityIssue{"CLIP/C0002.MP4", "integrity_suspect", "short read"}};
    std::vector<ReportWarningDetail> details;
    for (int i = 0; i < 7; ++i) {
        details.push_back(ReportWarningDetail{"CLIP/C000" + std::to_string(i) + ".MP4", "name_collision_resolved",
                                              "Renamed C000" + std::to_string(i) + ".MP4 to avoid a collision"});
    }
    r.run.warningDetails = details;
    const auto both = [] { return std::vector{dest("/media/RAID1", "verified"), dest("/media/SHUTTLE", "verified")}; };
    r.files = {
        pageFile("CLIP/C0001.MP4", both()),
        pageFile("CLIP/C0002.MP4", both()),
        pageFile("CLIP/C0003.MP4", {dest("/media/RAID1", "verified"), dest("/media/SHUTTLE", "verified", "ffff")}),
        pageFile("DCIM/IMG_0001.JPG", {dest("/media/RAID1", "verified"), dest("/media/SHUTTLE", "failed")}),
        pageFile("SOUND/T001.WAV", both()),
        pageFile("XML/C0001M01.XML", both())};
    for (int i = 0; i < extraClips; ++i) {
        r.files.push_back(pageFile("CLIP/X" + std::to_string(1000 + i) + ".MP4", both()));
    }
    ReportDestinationSummary raid;
    raid.rootPath = "/media/RAID1";
    raid.volumeName = "RAID1";
    raid.role = "primary";
    raid.filesVerified = 6;
    raid.bytesVerified = 9'000'000;
    ReportDestinationSummary shuttle = raid;
    shuttle.rootPath = "/media/SHUTTLE";
    shuttle.volumeName = "SHUTTLE";
    shuttle.role = "mirror";
    r.destinations = {raid, shuttle};
    return r;
}

ReportVideoFormatSummary fixtureVideo() {
    ReportVideoFormatSummary summary;
    summary.rows = {ReportVideoFormatRow{"XAVC S-I 4K", "MP4", "3840x2160", "25", 3, 30, 4'500'000}};
    return summary;
}

using WrittenReport = test::WrittenPdf;

WrittenReport writeRunReport(const test::TempDir& dir, const ReportData& report,
                             const std::optional<ReportBranding>& branding = std::nullopt) {
    return test::writePdf(dir.path() / "run.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawSummaryPage(report, IngestRunRow{}, QString(), QString(), fixtureVideo(), std::nullopt, branding, canvas,
                           1'780'000'700);
        R::drawFilesPages(report, {}, canvas);
    });
}

// Pages of the files table by its row rule: rows from 80, a group band (18) only with room for a row after it,
// rows of 19, nothing below 805.89.
int predictedFilesPages(const ReportData& report) {
    const double bottom = 841.89 - 36;
    int pages = 1;
    double y = 80;
    for (const auto& group : R::fileTableGroups(report.files)) {
        if (y + 18 + 19 > bottom) ++pages, y = 80;
        y += 18;
        for (std::size_t i = 0; i < group.files.size(); ++i) {
            if (y + 19 > bottom) ++pages, y = 80;
            y += 19;
        }
    }
    return pages;
}

// The interface language for a scope.
class LanguageScope {
public:
    explicit LanguageScope(Language language) : previous_(interfaceLanguage()) { setInterfaceLanguage(language); }
    ~LanguageScope() { setInterfaceLanguage(previous_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    Language previous_;
};

bool reddish(QRgb p) { return qRed(p) > 120 && qGreen(p) < 100 && qBlue(p) < 100; }

bool anyPixel(const QImage& image, const QRectF& box, bool (*test)(QRgb)) {
    for (int y = static_cast<int>(box.top()); y <= static_cast<int>(box.bottom()); ++y) {
        for (int x = static_cast<int>(box.left()); x <= static_cast<int>(box.right()); ++x) {
            if (image.valid(x, y) && test(image.pixel(x, y))) return true;
        }
    }
    return false;
}

}  // namespace

TEST(RunReportPages, SectionsInOrderWithWarningsGroupsStatesAndSummaryLine) {
    test::TempDir dir;
    const ReportData report = fixtureReport();
    const WrittenReport pdf = writeRunReport(dir, report);
    const QString& text = pdf.text;
    qsizetype at = 0;
    for (const char* heading : {"Quivane Offload Report", "Generated:", "Cam / Card", "Warnings", "Clips Overview",
                                "Video Formats", "Audio Formats", "Destinations", "Summary: copied", "Files"}) {
        const qsizetype found = text.indexOf(QString::fromUtf8(heading), at);
        ASSERT_GE(found, 0) << heading << " missing or out of order";
        at = found;
    }
    EXPECT_TRUE(text.contains("Name collision resolved · 7"));
    // Each warning names its file; the engine's sentence is no report's text.
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("• CLIP/C000\\d\\.MP4"))), 5);
    EXPECT_FALSE(text.contains("Renamed"));
    EXPECT_TRUE(text.contains("+2 more"));
    for (const char* band : {"Video (3)", "Photos (1)", "Audio (1)", "Other (1)"})
        EXPECT_TRUE(text.contains(band)) << band;
    EXPECT_TRUE(text.contains("suspect"));
    EXPECT_TRUE(text.contains("mismatch"));
    // State holds each word of the report's own states whole: a joined state goes on below after its "/".
    // Volumes is as wide as the report's own lists of names.
    const PdfWord* joined = firstWord(pdf.words, "failed/verified");
    if (joined == nullptr) joined = firstWord(pdf.words, "failed/");
    EXPECT_NE(joined, nullptr) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("fai\u2026"))) << text.toStdString();
    EXPECT_TRUE(text.contains("RAID1, SHUTTLE"));
    EXPECT_TRUE(text.contains("Summary: copied 6, skipped 0, failed 0, filtered 0; " + R::byteSizeText(9'000'000) +
                              "; warnings 7; integrity issues 1"));
    EXPECT_TRUE(text.contains("XAVC S-I 4K"));
    EXPECT_TRUE(text.contains("completed with warnings"));
    // The flagged file's path follows its mark.
    const PdfWord* mark = firstWord(pdf.words, "!");
    ASSERT_TRUE(mark);
    const PdfWord* path = firstWord(pdf.words, "CLIP/C0002.MP4", mark->page);  // the files table's, not a warning's
    ASSERT_TRUE(path);
    EXPECT_LT(mark->xMax, path->xMin);
    EXPECT_NEAR(mark->yMin, path->yMin, 2);
}

// A backup the run was given but never began (the card pulled or the run stopped before it) is listed with what it
// holds of the run, nothing, and says so in words, whole.
TEST(RunReportPages, ABackupNeverBegunSaysSoWhole) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    ReportDestinationSummary spare;
    spare.rootPath = "/media/SPARE";
    spare.volumeName = "SPARE";
    spare.role = "backup";
    report.destinations.push_back(spare);
    const WrittenReport pdf = writeRunReport(dir, report);
    EXPECT_TRUE(pdf.text.contains(QRegularExpression(QStringLiteral("SPARE +backup +0 +0 KB +-- +backup not started"))))
        << pdf.text.toStdString();
}

TEST(RunReportPages, HeaderPositionsColumnTitlesAndPageCountFollowTheRowRule) {
    test::TempDir dir;
    const ReportData report = fixtureReport(80);
    const WrittenReport pdf = writeRunReport(dir, report);
    const PdfWord* title = firstWord(pdf.words, "Quivane", 0);
    const PdfWord* generated = firstWord(pdf.words, "Generated:", 0);
    const PdfWord* cam = firstWord(pdf.words, "Cam", 0);
    ASSERT_TRUE(title && generated && cam);
    EXPECT_NEAR(title->yMin, 36, 1);
    EXPECT_NEAR(generated->yMin, 64, 1);
    EXPECT_NEAR(cam->yMin, 98, 1);

    const int filesPages = predictedFilesPages(report);
    ASSERT_GE(filesPages, 3);
    const PdfWord* firstTitle = firstWord(pdf.words, "Rel");
    ASSERT_TRUE(firstTitle);
    EXPECT_EQ(pdf.pages - firstTitle->page, filesPages);
    for (int page = firstTitle->page; page < pdf.pages; ++page) {
        const PdfWord* files = firstWord(pdf.words, "Files", page);
        const PdfWord* rel = firstWord(pdf.words, "Rel", page);
        const PdfWord* state = firstWord(pdf.words, "State", page);
        ASSERT_TRUE(files && rel && state) << "page " << page;
        EXPECT_NEAR(files->yMin, 36, 1);
        EXPECT_NEAR(rel->yMin, 65, 1);
        EXPECT_NEAR(state->yMin, 65, 1);
        for (const PdfWord& w : pdf.words) {
            if (w.page == page) {
                EXPECT_LE(w.yMax, 841.89 - 36) << w.text.toStdString();
            }
        }
    }
}

TEST(RunReportPages, LogoBandsAndMismatchRowsAsPixels) {
    test::TempDir dir;
    QImage logo(288, 72, QImage::Format_RGB32);
    logo.fill(QColor(0, 0, 255));
    ReportBranding branding;
    branding.logo = logo;
    const ReportData report = fixtureReport();
    const WrittenReport pdf = writeRunReport(dir, report, branding);
    const QString stem = QString::fromStdString((dir.path() / "page").string());

    const QImage first = test::pdfPageImage(pdf.path, 1, stem + "1");
    ASSERT_FALSE(first.isNull());
    int minX = first.width(), maxX = -1, minY = first.height(), maxY = -1;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            if (qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60) {
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    // 144 × 36 flush with the right margin (559.28), top at 36.
    EXPECT_NEAR(minX, 559.28 - 144, 1.5);
    EXPECT_NEAR(maxX + 1, 559.28, 1.5);
    EXPECT_NEAR(minY, 36, 1);
    EXPECT_NEAR(maxY + 1, 72, 1);

    // The second destination's row (its digest differs) is red, the first one's is not.
    const auto volumeCell = [&](const char* name) -> const PdfWord* {
        for (const PdfWord& w : pdf.words) {
            if (w.text == name && w.xMin < 45) return &w;  // the Volume column of the destinations table
        }
        return nullptr;
    };
    const PdfWord* shuttle = volumeCell("SHUTTLE");
    const PdfWord* raid = volumeCell("RAID1");
    ASSERT_TRUE(shuttle && raid);
    ASSERT_EQ(shuttle->page, raid->page);
    const QImage destinations = test::pdfPageImage(pdf.path, shuttle->page + 1, stem + "d");
    EXPECT_TRUE(anyPixel(
        destinations,
        QRectF(shuttle->xMin, shuttle->yMin, shuttle->xMax - shuttle->xMin, shuttle->yMax - shuttle->yMin), reddish));
    EXPECT_FALSE(anyPixel(destinations,
                          QRectF(raid->xMin, raid->yMin, raid->xMax - raid->xMin, raid->yMax - raid->yMin), reddish));

    // Files page: header band grey 0.93 left of the first title; the mismatching clip's state in red.
    const PdfWord* rel = firstWord(pdf.words, "Rel");
    ASSERT_TRUE(rel);
    const QImage files = test::pdfPageImage(pdf.path, rel->page + 1, stem + "f");
    ASSERT_FALSE(files.isNull());
    const QRgb band = files.pixel(37, 71);
    EXPECT_NEAR(qRed(band), 237, 2);
    EXPECT_EQ(qRed(band), qBlue(band));
    const PdfWord* mismatch = firstWord(pdf.words, "mismatch", rel->page);
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(anyPixel(
        files, QRectF(mismatch->xMin, mismatch->yMin, mismatch->xMax - mismatch->xMin, mismatch->yMax - mismatch->yMin),
        reddish));
    // The title keeps clear of the logo.
    const PdfWord* title = firstWord(pdf.words, "Report", 0);
    ASSERT_TRUE(title);
    EXPECT_LE(title->xMax, 559.28 - 144 - 12 + 0.5);
}

TEST(RunReportPages, CardWithoutFilesSaysSo) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    report.files.clear();
    report.destinations.clear();
    const WrittenReport pdf = writeRunReport(dir, report);
    EXPECT_EQ(pdf.pages, 2);
    EXPECT_TRUE(pdf.text.contains("No files recorded for this card."));
    EXPECT_TRUE(pdf.text.contains("No destination records"));
    EXPECT_FALSE(pdf.text.contains("Video Formats"));  // no clip, no section
    const PdfWord* notice = firstWord(pdf.words, "No", 1);
    ASSERT_TRUE(notice);
    EXPECT_NEAR(notice->yMin, 92, 1.5);
}

TEST(RunReportPages, ManyFormatRowsAndDestinationsAllStayAboveTheBottomMargin) {
    ReportData report = fixtureReport();
    ReportVideoFormatSummary video;
    for (int i = 0; i < 60; ++i) {
        video.rows.push_back(ReportVideoFormatRow{"Codec " + std::to_string(i), "MP4", "1920x1080", "25", 1, 1, 1});
        ReportDestinationSummary d;
        d.rootPath = "/media/D" + std::to_string(i);
        d.volumeName = "Drive " + std::to_string(i);
        report.destinations.push_back(d);
    }
    auto canvas = ReportPDFCanvas::recording();
    R::drawSummaryPage(report, IngestRunRow{}, "Project", "Day 1", video, std::nullopt, std::nullopt, *canvas, 0);
    const double bottom = canvas->bottomLimit();
    QStringList texts;
    int videoHeadings = 0;
    int destinationHeadings = 0;
    for (const ReportPage& page : canvas->pages()) {
        for (const ReportPageItem& item : page.items) {
            EXPECT_LE(item.rect.bottom(), bottom + 1e-9) << item.text.toStdString();
            EXPECT_GE(item.rect.top(), 36 - 1e-9) << item.text.toStdString();
        }
        for (const QString& t : page.texts()) {
            texts.append(t);
            videoHeadings += t == "Video Formats";
            destinationHeadings += t == "Destinations";
        }
    }
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(texts.contains(QStringLiteral("Codec %1").arg(i))) << i;
        EXPECT_TRUE(texts.contains(QStringLiteral("Drive %1").arg(i))) << i;
    }
    EXPECT_GE(videoHeadings, 2);
    EXPECT_GE(destinationHeadings, 2);
    // A continued table starts with its heading at 36 and its header band at 56, rows from 74.
    for (const ReportPage& page : canvas->pages()) {
        if (page.items.empty() || page.items.front().text != "Destinations" || &page == &canvas->pages().front()) {
            continue;
        }
        EXPECT_EQ(page.items.front().rect.top(), 36);
        EXPECT_EQ(page.items[1].rect.top(), 56);  // the band
    }
}

TEST(RunReportPages, AVerificationReportIsTitledSoAndReadsEachFailureWhole) {
    test::TempDir dir;
    ReportData report = fixtureReport(60);
    const std::string expected =
        "checksum mismatch for /Volumes/Tier0/Job/CLIP/X1010.MP4: expected 0123456789abcdef, "
        "got fedcba9876543210";
    report.run.integrityIssues = {FileIntegrityIssue{"CLIP/X1010.MP4", "checksum_mismatch", expected},
                                  FileIntegrityIssue{"CLIP/X1020.MP4", "missing_destination_file",
                                                     "destination file missing: /Volumes/Tier0/Job/CLIP/X1020.MP4"}};
    IngestRunRow row;
    row.kind = "verify";
    const WrittenReport pdf = test::writePdf(dir.path() / "verify.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawSummaryPage(report, row, QString(), QString(), fixtureVideo(), std::nullopt, std::nullopt, canvas, 0);
        R::drawFilesPages(report, {}, canvas);
    });
    EXPECT_TRUE(pdf.text.contains("Quivane Verification Report"));
    EXPECT_FALSE(pdf.text.contains("Offload Report"));
    // The reason's title and the message under the flagged row, whole; the next row starts below them.
    const QString flat = QString(pdf.text).simplified();
    EXPECT_TRUE(flat.contains(QString::fromStdString("Checksum mismatch: " + expected))) << flat.toStdString();
    EXPECT_TRUE(
        flat.contains("Copy missing at destination: destination file missing: /Volumes/Tier0/Job/CLIP/X1020.MP4"));
    EXPECT_FALSE(flat.contains("checksum_mismatch")) << flat.toStdString();
    const PdfWord* flagged = firstWord(pdf.words, "CLIP/X1010.MP4");
    const PdfWord* reason = firstWord(pdf.words, "Checksum");
    const PdfWord* next = firstWord(pdf.words, "CLIP/X1011.MP4");
    ASSERT_TRUE(flagged && reason && next);
    EXPECT_GT(reason->yMin, flagged->yMax);
    EXPECT_GT(next->yMin, reason->yMax);
    EXPECT_LT(reason->xMin, 60);  // from the row's start, not squeezed into the State column
    // An ingest run keeps its title.
    auto canvas = ReportPDFCanvas::recording();
    R::drawSummaryPage(report, IngestRunRow{}, QString(), QString(), fixtureVideo(), std::nullopt, std::nullopt,
                       *canvas, 0);
    EXPECT_EQ(canvas->pages().front().texts().front(), "Quivane Offload Report");
}

// The files a run failed are named with their reasons in words of the interface language, as the receipt names them:
// the character of a name the drive refused shown and named, and never what the system said.
// A duration's unit and a destination's role are words of the interface language; a record written before the
// safety backup was called so ("mirror") reads as the backup. The video format row lasts 30 seconds.
TEST(RunReportPages, DurationsAndAnOlderRecordsBackupRoleSpeakTheInterfaceLanguage) {
    test::TempDir dir;
    const ReportData report = fixtureReport();  // SHUTTLE's role is "mirror"
    const struct {
        Language language;
        const char* duration;
        const char* role;
        std::vector<const char*> absent;
    } cases[] = {
        {Language::English, "30 +sec", "SHUTTLE +backup", {"mirror"}},
        {Language::TraditionalChinese, "30 +秒", "SHUTTLE +備份", {"mirror", "sec"}},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.language);
        const WrittenReport pdf = writeRunReport(dir, report);
        for (const char* shown : {c.duration, c.role}) {
            EXPECT_TRUE(pdf.text.contains(QRegularExpression(QString::fromUtf8(shown)))) << shown << "\n"
                                                                                         << pdf.text.toStdString();
        }
        for (const char* word : c.absent)
            EXPECT_FALSE(pdf.text.contains(QString::fromUtf8(word))) << word << "\n" << pdf.text.toStdString();
    }
}

// A name the backup drive refused is a warning of the file, said in the interface language naming the drive, never
// with the engine's English sentence.
TEST(RunReportPages, ANameTheBackupRefusedIsWarnedOfNamingTheDrive) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    report.run.warningDetails = std::vector{ReportWarningDetail{
        "DCIM/SAY:HI.MP4", "name_not_allowed",
        "name not allowed on this drive (the character \":\" is not allowed): /media/SHUTTLE/DCIM/SAY:HI.MP4"}};
    const struct {
        Language language;
        const char* title;
        const char* detail;
    } cases[] = {
        {Language::English, "Name the backup drive does not allow · 1", "• DCIM/SAY:HI.MP4"},
        {Language::TraditionalChinese, "備份硬碟不允許的名稱 · 1", "• DCIM/SAY:HI.MP4"},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.language);
        const QString flat = writeRunReport(dir, report).text.simplified();
        for (const char* line : {c.title, c.detail})
            EXPECT_TRUE(flat.contains(QString::fromUtf8(line))) << line << "\n" << flat.toStdString();
        EXPECT_FALSE(flat.contains(QStringLiteral("not allowed on this drive"))) << flat.toStdString();
    }
}

// A hash list a drive could not be given is said missing, with the card's next start to write it, where and why (the
// list's folder, in English with the system's answer), never in the engine's record of destination and role.
TEST(RunReportPages, AHashListNotWrittenIsSaidMissingAndWhy) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    report.run.warningDetails = std::vector{ReportWarningDetail{
        "/media/SHUTTLE/Cam A/Card 3/ascmhl", "mhl_write_skipped",
        "mhl_write_skipped: ASC MHL generation skipped for destination_id=d role=mirror root=/media/SHUTTLE: "
        "failed to access /media/SHUTTLE/Cam A/Card 3: No space left on device (os error 28)"}};
    const struct {
        Language language;
        const char* title;
        const char* detail;
    } cases[] = {
        {Language::English, "Hash list missing - the card's next start writes it · 1",
         "• /media/SHUTTLE/Cam A/Card 3/ascmhl: No space left on device (os error 28)"},
        {Language::TraditionalChinese, "雜湊清單缺漏 - 記憶卡下次開始時寫入 · 1",
         "• /media/SHUTTLE/Cam A/Card 3/ascmhl"},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.language);
        const QString flat = writeRunReport(dir, report).text.simplified();
        for (const char* line : {c.title, c.detail})
            EXPECT_TRUE(flat.contains(QString::fromUtf8(line))) << line << "\n" << flat.toStdString();
        for (const char* token : {"mhl_write_skipped", "destination_id", "role="})
            EXPECT_FALSE(flat.contains(QString::fromUtf8(token))) << token << "\n" << flat.toStdString();
    }
}

TEST(RunReportPages, FailedFilesAreNamedWithTheirReasonsInWordsInBothLanguages) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    report.run.status = "failed";
    report.run.filesFailed = 2;
    report.run.integrityIssues = {
        FileIntegrityIssue{
            "DCIM/SAY\"HI\".MP4", "name_not_allowed",
            "name not allowed on this drive (the character '\"' is not allowed): /media/SHUTTLE/SAY\"HI\".MP4", "\""},
        FileIntegrityIssue{"CLIP/C0009.MP4", "source_read_error",
                           "reading /media/CARD/CLIP/C0009.MP4: No such file or directory (os error 2)"}};
    const struct {
        Language language;
        const char* heading;
        const char* refused;
        const char* unread;
    } cases[] = {
        {Language::English, "Failed files",
         "DCIM/SAY\"HI\".MP4 — Name the drive does not allow: the character “\"” (double quote)",
         "CLIP/C0009.MP4 — Card read error"},
        {Language::TraditionalChinese, "失敗的檔案", "DCIM/SAY\"HI\".MP4 — 硬碟不允許的名稱：字元「\"」（雙引號）",
         "CLIP/C0009.MP4 — 記憶卡讀取錯誤"},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.language);
        const WrittenReport pdf = writeRunReport(dir, report);
        const QString flat = QString(pdf.text).simplified();
        for (const char* line : {c.heading, c.refused, c.unread})
            EXPECT_TRUE(flat.contains(QString::fromUtf8(line))) << line << "\n" << flat.toStdString();
        for (const char* raw : {"os error", "No such file", "is not allowed"})
            EXPECT_FALSE(flat.contains(QString::fromUtf8(raw))) << raw << "\n" << flat.toStdString();
    }
}

// A run stopped before its first copy still names where the card was to go and every file it left there, in the
// interface language; a long list names its first files and counts the rest.
TEST(RunReportPages, ARunThatCopiedNothingNamesItsDestinationAndTheFilesItLeft) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    report.files.clear();
    report.run.status = "cancelled";
    report.run.filesCopied = 0;
    report.run.filesNotCopied = 3;
    report.destinations.resize(1);
    report.destinations[0].filesVerified = 0;
    report.destinations[0].bytesVerified = 0;
    report.notCopiedFiles = {
        {"DCIM/100CANON/C0001.MP4", 10, 1}, {"DCIM/100CANON/C0002.MP4", 10, 1}, {"SOUND/Take 4.WAV", 10, 1}};
    const struct {
        Language language;
        const char* heading;
    } cases[] = {{Language::English, "3 files not copied"}, {Language::TraditionalChinese, "3 個檔案未拷貝"}};
    for (const auto& c : cases) {
        LanguageScope scope(c.language);
        const QString flat = writeRunReport(dir, report).text.simplified();
        EXPECT_TRUE(flat.contains(QString::fromUtf8(c.heading))) << c.heading << "\n" << flat.toStdString();
        for (const ReportUncopiedFile& file : report.notCopiedFiles) {
            EXPECT_TRUE(flat.contains(QStringLiteral("• ") + QString::fromStdString(file.relPath)))
                << file.relPath << "\n"
                << flat.toStdString();
        }
        EXPECT_TRUE(flat.contains(QString::fromStdString(*report.destinations[0].volumeName))) << flat.toStdString();
        EXPECT_FALSE(flat.contains(localizedText("No destination records"))) << flat.toStdString();
    }
    LanguageScope english(Language::English);
    EXPECT_EQ(ReportPDFRenderer::notCopiedFileLines(report, 2),
              (std::vector<QString>{QStringLiteral("DCIM/100CANON/C0001.MP4"),
                                    QStringLiteral("DCIM/100CANON/C0002.MP4"), QStringLiteral("+1 more")}));
}

// A path or a volume's name wider than its column goes on below, broken after a "/" or between words, never cut: the
// whole path is there to be found. The tables' headings, column titles, labels and cell words are in the interface
// language.
TEST(RunReportPages, LongPathsAndNamesWrapWholeAndTheTablesSpeakTheInterfaceLanguage) {
    test::TempDir dir;
    ReportData report = fixtureReport();
    const std::string longPath =
        "PRIVATE/M4ROOT/CLIP/C0001_A_VERY_LONG_CLIP_NAME_FROM_THE_CAMERA_WITH_SCENE_12_TAKE_4_AND_MORE_WORDS.MP4";
    const std::string spacedPath = "SOUND/Day 3/Scene 12/Take 4/ZOOM F8n Pro recorder track 1 boom mic.WAV";
    report.files.push_back(pageFile(longPath, {dest("/media/RAID1", "verified")}));
    report.files.push_back(pageFile(spacedPath, {dest("/media/RAID1", "verified")}));
    report.destinations[1].volumeName = "SHUTTLE BACKUP TRAVEL DRIVE NUMBER TWO";
    ReportDestinationSummary spare;
    spare.rootPath = "/media/SPARE";
    spare.volumeName = "SPARE";
    spare.role = "backup";
    report.destinations.push_back(spare);
    const struct {
        Language language;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    } cases[] = {
        {Language::English,
         {"Clips Overview", "Destinations", "Rel Path", "Volumes", "State", "verified", "backup not started", "primary",
          "Summary: copied 6", "Cam / Card", "Video Clips"},
         {}},
        {Language::TraditionalChinese,
         {"片段總覽", "目的地", "相對路徑", "磁碟區", "狀態", "已驗證", "備份未開始", "主要", "摘要：已拷貝 6",
          "攝影機 / 記憶卡", "影片片段", "Quivane 卸載報告"},
         {"Clips Overview", "Destinations", "Rel Path", "Volumes", "verified", "backup not started", "primary",
          "Summary", "Cam / Card", "Video Clips", "Offload Report", "completed with warnings"}},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.language);
        const WrittenReport pdf = writeRunReport(dir, report);
        for (const char* text : c.shown)
            EXPECT_TRUE(pdf.text.contains(QString::fromUtf8(text))) << text << "\n" << pdf.text.toStdString();
        for (const char* text : c.absent)
            EXPECT_FALSE(pdf.text.contains(QString::fromUtf8(text))) << text << "\n" << pdf.text.toStdString();
        // Nothing is cut short.
        EXPECT_FALSE(pdf.text.contains(QStringLiteral("..."))) << pdf.text.toStdString();
        EXPECT_FALSE(pdf.text.contains(QChar(0x2026))) << pdf.text.toStdString();
        // The Rel Path column read top to bottom holds each path whole.
        const PdfWord* xxh = firstWord(pdf.words, QStringLiteral("XXH64"));
        ASSERT_NE(xxh, nullptr);
        const PdfWord* size = firstWord(pdf.words, localizedText("Size"), xxh->page);
        ASSERT_NE(size, nullptr);
        std::vector<PdfWord> column;
        for (const PdfWord& w : pdf.words) {
            if (w.page >= 1 && w.xMax < size->xMin) column.push_back(w);
        }
        std::stable_sort(column.begin(), column.end(), [](const PdfWord& a, const PdfWord& b) {
            return a.page != b.page                ? a.page < b.page
                   : std::abs(a.yMin - b.yMin) > 1 ? a.yMin < b.yMin
                                                   : a.xMin < b.xMin;
        });
        QString read;
        for (const PdfWord& w : column)
            read += w.text;
        for (const std::string& path : {longPath, spacedPath})
            EXPECT_TRUE(read.contains(QString::fromStdString(path).remove(u' '))) << path << "\n" << read.toStdString();
        // The volume's name whole, over lines of its cell.
        for (const char* word : {"SHUTTLE", "BACKUP", "TRAVEL", "DRIVE", "NUMBER", "TWO"})
            EXPECT_NE(firstWord(pdf.words, QString::fromLatin1(word)), nullptr) << word;
    }
}

TEST(RunReportPages, TitlesWrapOrEndInAnEllipsisAndNamesAreShownWholeAndOnce) {
    test::TempDir dir;
    const QString name =
        QStringLiteral("Northern Lights Documentary Second Unit Aerial and Ground Coverage Block Three Reykjavik");
    const QString day = QStringLiteral("Day 14 2026-06-20");
    ReportData report = fixtureReport();
    // A file name holding a line break, and an integrity message that begins with its reason already.
    report.files.push_back(pageFile("CLIP/TAKE\nTWO.MP4", {dest("/media/RAID1", "verified")}));
    report.run.integrityIssues = {FileIntegrityIssue{"CLIP/C0002.MP4", "integrity_suspect",
                                                     "integrity_suspect: CLIP/C0002.MP4: QuickTime moov atom missing"}};
    // Many volumes: a list too wide for its column wraps in its row.
    std::vector<ReportFileDestination> many;
    for (const char* root : {"/media/RAID1", "/media/SHUTTLE", "/media/ARCHIVE_LTO_TAPE_POOL_A", "/media/EDIT_BAY"}) {
        many.push_back(dest(root, "verified"));
    }
    report.files.push_back(pageFile("CLIP/C0009.MP4", many));

    const WrittenReport pdf = test::writePdf(dir.path() / "titles.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawSummaryPage(report, IngestRunRow{}, name, day, fixtureVideo(), std::nullopt, std::nullopt, canvas, 0);
        R::drawFilesPages(report, {}, canvas);
    });
    const QString flat = QString(pdf.text).simplified();
    // The name is too long for one line: it wraps, and the shoot day follows it.
    EXPECT_TRUE(flat.contains(name + QStringLiteral(" · ") + day)) << flat.left(400).toStdString();
    const PdfWord* generated = firstWord(pdf.words, "Generated:", 0);
    const PdfWord* lastWord = firstWord(pdf.words, "2026-06-20", 0);
    EXPECT_TRUE(generated && lastWord && generated->yMin > lastWord->yMax) << "the day above the generated line";
    EXPECT_TRUE(flat.contains(QStringLiteral("CLIP/TAKE\\nTWO.MP4")));
    // The reason's title, once, in place of the code the message began with.
    EXPECT_TRUE(flat.contains(QStringLiteral("File integrity suspect: CLIP/C0002.MP4: QuickTime moov atom missing")));
    EXPECT_FALSE(flat.contains(QStringLiteral("integrity_suspect")));
    EXPECT_TRUE(flat.contains(QStringLiteral("ARCHIVE_LTO_TAPE_POOL_A"))) << "a long list of volumes wraps whole";

    // A name too long even for two lines ends in an ellipsis, and the shoot day stays.
    const QString endless = (name + QStringLiteral(" ")).repeated(4).trimmed();
    const WrittenReport cut = test::writePdf(dir.path() / "cut.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawSummaryPage(report, IngestRunRow{}, endless, day, fixtureVideo(), std::nullopt, std::nullopt, canvas, 0);
    });
    const QString cutFlat = QString(cut.text).simplified();
    EXPECT_TRUE(cutFlat.contains(QStringLiteral("… · ") + day)) << cutFlat.left(400).toStdString();
    EXPECT_TRUE(cutFlat.contains(name));

    // The project report's title is the project's name: it wraps too.
    const WrittenReport project = test::writePdf(dir.path() / "project.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawProjectSummaryPage(name, ReportProjectInfo{}, {}, 0, {}, std::nullopt, QTimeZone::utc(),
                                  QDateTime(QDate(2026, 6, 20), QTime(20, 0), QTimeZone::utc()), canvas);
    });
    EXPECT_TRUE(QString(project.text).simplified().contains(name));
    const PdfWord* reykjavik = firstWord(project.words, "Reykjavik", 0);
    const PdfWord* projectGenerated = firstWord(project.words, "Generated:", 0);
    EXPECT_TRUE(reykjavik && projectGenerated && projectGenerated->yMin > reykjavik->yMax);
}

TEST(RunReportPages, MissingVideoFormatsSayWhyInBothLanguages) {
    using Why = ReportVideoFormatsUnavailable;
    const struct {
        Why why;
        const char* english;
        const char* chinese;
    } cases[] = {
        {Why::destinationNotFound, "Video format details unavailable (destination not found)", "找不到目的地"},
        {Why::noExiftool, "Video format details unavailable (ExifTool not found)", "找不到 ExifTool"},
        {Why::timedOut, "Video format details unavailable (ExifTool timed out)", "ExifTool 逾時"},
        {Why::unreadableOutput, "Video format details unavailable (ExifTool output unreadable)", "無法讀取 ExifTool"},
    };
    for (const auto& c : cases) {
        for (const Language language : {Language::English, Language::TraditionalChinese}) {
            const Language before = interfaceLanguage();
            setInterfaceLanguage(language);
            auto canvas = ReportPDFCanvas::recording();
            canvas->beginPage();
            EXPECT_EQ(R::drawVideoFormatsSection(std::unexpected(c.why), 100, *canvas), 118);
            canvas->endPage();
            setInterfaceLanguage(before);
            const QString drawn = canvas->pages().front().texts().front();
            EXPECT_TRUE(drawn.contains(language == Language::English ? c.english : c.chinese)) << drawn.toStdString();
        }
    }
}

TEST(RunReportPages, ArabicNamesAreDrawnJoinedAndOtherTextsUnshaped) {
    EXPECT_TRUE(textNeedsShaping(QStringLiteral("فريق التصوير")));
    EXPECT_TRUE(textNeedsShaping(QStringLiteral("Day 2 · محمد")));
    EXPECT_TRUE(textNeedsShaping(QStringLiteral("हिन्दी")));
    for (const char* plain : {"C0001.MP4 - 12:00", "Ελληνικά", "Привет", "攝影機 · 記憶卡", "Zoë Ø"}) {
        EXPECT_FALSE(textNeedsShaping(QString::fromUtf8(plain))) << plain;
        EXPECT_EQ(fontForText(QString::fromUtf8(plain), ReportPDFStyles::projectLine().font),
                  ReportPDFStyles::projectLine().font);
    }

    // "محمد" in the project line: joined, its four letters make one connected stroke; drawn as isolated letters
    // they are four.
    test::TempDir dir;
    const ReportData report = fixtureReport();
    const WrittenReport pdf = test::writePdf(dir.path() / "arabic.pdf", [&](ReportPDFCanvas& canvas) {
        R::drawSummaryPage(report, IngestRunRow{}, QStringLiteral("محمد"), QString(), fixtureVideo(), std::nullopt,
                           std::nullopt, canvas, 0);
    });
    const QString stem = QString::fromStdString((dir.path() / "arabic").string());
    test::runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("288"), QStringLiteral("-f"),
                                               QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                               QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf.path, stem});
    const QImage page(stem + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    // The project line's box, (36, 64, W, 20) points, at four pixels a point.
    const QRect box(36 * 4, 64 * 4, 300 * 4, 20 * 4);
    std::vector<int> label(static_cast<std::size_t>(box.width() * box.height()), 0);
    const auto dark = [&](int x, int y) { return qGray(page.pixel(box.left() + x, box.top() + y)) < 128; };
    int strokes = 0;
    int inked = 0;
    for (int y = 0; y < box.height(); ++y) {
        for (int x = 0; x < box.width(); ++x) {
            if (!dark(x, y) || label[static_cast<std::size_t>(y * box.width() + x)] != 0) continue;
            ++strokes;
            std::vector<QPoint> stack{QPoint(x, y)};
            label[static_cast<std::size_t>(y * box.width() + x)] = strokes;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++inked;
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint n = p + d;
                    if (n.x() < 0 || n.y() < 0 || n.x() >= box.width() || n.y() >= box.height()) continue;
                    auto& mark = label[static_cast<std::size_t>(n.y() * box.width() + n.x())];
                    if (mark == 0 && dark(n.x(), n.y())) {
                        mark = strokes;
                        stack.push_back(n);
                    }
                }
            }
        }
    }
    EXPECT_GT(inked, 100) << "the name was drawn";
    EXPECT_EQ(strokes, 1) << "its letters joined";
}
