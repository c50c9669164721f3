// The project report (header, Executive Summary, day pages) and the canvas's text rule, written to PDF files and
// read back with poppler's tools; and the canvas's pages, painted on a thread of their own.
#include "app/reports/report_pdf_renderer.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <tuple>

#include "tests/app/reports/pdf_readback.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
using quivane::test::firstWord;
using quivane::test::PdfWord;
namespace R = ReportPDFRenderer;

namespace {

// Tests that build run reports, render them into a PDF and read the words back with their page
// index and point positions. runAt makes a single-run report. writeProjectReport computes the
// overview once, then draws the summary page first and the day pages from the same overview, so
// the two always agree and the summary is page 0. The canvas tests call ReportPDFCanvas directly.
// They check clipping, alignment, failure to open, page order under the painting thread, and
// cleanup when pages are left unfinished.
const QTimeZone kZone("Europe/Berlin");

// Each run carries one 2,000,000-byte clip verified at /media/RAID and 2 warnings, so a test's
// expected totals are these numbers multiplied by its run and clip counts.
ReportData runAt(const std::string& id, QDate day, QTime time) {
    ReportData r;
    r.run.id = id;
    // The start is the local time in kZone turned into epoch seconds, so runs are grouped by their
    // Berlin date: 23:59:59 on 07-14 and 00:00:01 on 07-15 fall on two different days.
    r.run.startedAt = QDateTime(day, time, kZone).toSecsSinceEpoch();
    r.run.status = "completed_with_warnings";
    r.run.camDisplay = "Cam A";
    r.run.cardDisplay = "Card " + id;
    r.run.warnings = 2;
    ReportFile f;
    f.relPath = "CLIP/" + id + ".MP4";
    f.size = 2'000'000;
    f.xxh64 = "0123456789abcdef";
    f.destinations.push_back(
        ReportFileDestination{"/media/RAID", std::nullopt, "verified", std::nullopt, "0123456789ABCDEF"});
    r.files = {f};
    return r;
}

using Written = quivane::test::WrittenPdf;

Written writeProjectReport(const quivane::test::TempDir& dir, const std::vector<ReportData>& reports,
                           std::int64_t unavailable = 0) {
    const auto overview = R::projectReportOverview(reports, kZone);
    return quivane::test::writePdf(dir.path() / "report.pdf", [&](ReportPDFCanvas& canvas) {
        ReportProjectInfo info;
        info.director = "Ada";
        // A fixed generation time keeps the "Generated" line the same on every run. Only the
        // director is filled in, so the other project fields print as "--". The unavailable count
        // defaults to 0, which leaves out the unavailable-runs line.
        R::drawProjectSummaryPage("Night Shoot", info, overview, unavailable, {}, std::nullopt, kZone,
                                  QDateTime(QDate(2026, 7, 20), QTime(12, 0), kZone), canvas);
        R::drawProjectDayPages(overview.days, kZone, canvas);
    });
}

}  // namespace

TEST(ProjectReportPages, ExecutiveSummaryBelowTheHeaderAndOneDayPerPage) {
    quivane::test::TempDir dir;
    // The runs are given out of order and straddle midnight. They make three days, 07-14, 07-15
    // and 07-16, with two runs on the last day.
    const std::vector<ReportData> reports = {
        runAt("3", QDate(2026, 7, 16), QTime(9, 0)), runAt("1", QDate(2026, 7, 14), QTime(23, 59, 59)),
        runAt("2", QDate(2026, 7, 15), QTime(0, 0, 1)), runAt("4", QDate(2026, 7, 16), QTime(8, 0))};
    const Written pdf = writeProjectReport(dir, reports);
    // Page indices here start at 0, so page 0 is the summary page.
    const PdfWord* heading = firstWord(pdf.words, "Executive", 0);
    ASSERT_TRUE(heading);
    EXPECT_NEAR(heading->yMin, 212, 1);
    EXPECT_TRUE(pdf.text.contains("Generated: 2026-07-20 12:00:00 CEST"));
    EXPECT_TRUE(pdf.text.contains("Director"));
    EXPECT_TRUE(pdf.text.contains("Ada"));
    EXPECT_TRUE(pdf.text.contains("--"));  // the information left out
    EXPECT_FALSE(pdf.text.contains("unavailable"));

    // One summary page plus one page for each of the three days.
    ASSERT_EQ(pdf.pages, 4);
    const char* labels[] = {"2026-07-14", "2026-07-15", "2026-07-16"};
    for (int page = 1; page <= 3; ++page) {
        const PdfWord* label = firstWord(pdf.words, labels[page - 1], page);
        ASSERT_TRUE(label) << labels[page - 1];
        // Each day page opens with its date at the 36-point top margin.
        EXPECT_NEAR(label->yMin, 36, 1);
    }
    // The third day lists its runs by start time, the last one over the heavier rule.
    const PdfWord* eight = firstWord(pdf.words, "08:00", 3);
    const PdfWord* nine = firstWord(pdf.words, "09:00", 3);
    ASSERT_TRUE(eight && nine);
    EXPECT_LT(eight->yMin, nine->yMin);
    EXPECT_TRUE(pdf.text.contains("completed with warnings"));
    EXPECT_TRUE(pdf.text.contains("Cam A · Card 4"));
    // Totals: four cards, four clips, all verified, eight warnings.
    const qsizetype totals = pdf.text.indexOf("Totals");
    ASSERT_GE(totals, 0);
    // The text is cut from "Totals" to the end of its line, and simplified() collapses the column
    // gaps so the row compares as a single string.
    const QString totalsLine = pdf.text.mid(totals, pdf.text.indexOf('\n', totals) - totals).simplified();
    // 4 × 2,000,000 bytes gives 8 MB, 4 runs × 2 warnings give 8, and the 0 is the not-copied
    // count.
    EXPECT_EQ(totalsLine, "Totals 4 4 8 MB 4 0 8");
}

TEST(ProjectReportPages, SummaryCountsACardOnceMarksItsVerificationAndNamesEachDestination) {
    quivane::test::TempDir dir;
    // Card 1 offloaded, resumed with one more clip, then verified.
    ReportData first = runAt("1", QDate(2026, 7, 14), QTime(10, 0));
    // All three runs share this card id, which is what lets the summary count the card once.
    first.run.cardId = "card-1";
    first.files[0].action = "copied";
    first.destinations = {ReportDestinationSummary{"/media/RAID", "RAID_A", "primary", 1, 2'000'000, std::nullopt}};
    ReportData resumed = first;
    resumed.run.id = "2";
    // 600 seconds later puts the resumed run at 10:10 and the verification at 10:20.
    resumed.run.startedAt += 600;
    resumed.files[0].action = "skipped";
    // The resumed run skips clip 1 again and copies a new CLIP/2.MP4.
    resumed.files.push_back(resumed.files[0]);
    resumed.files[1].relPath = "CLIP/2.MP4";
    resumed.files[1].action = "copied";
    ReportData verification = resumed;
    verification.run.id = "3";
    verification.run.startedAt += 600;
    verification.run.kind = "verify";
    for (ReportFile& f : verification.files)
        f.action = "verified";

    const Written pdf = writeProjectReport(dir, {first, resumed, verification});
    const qsizetype totals = pdf.text.indexOf("Totals");
    ASSERT_GE(totals, 0);
    // One card, two clips, both verified; the three runs' warnings.
    EXPECT_EQ(pdf.text.mid(totals, pdf.text.indexOf('\n', totals) - totals).simplified(), "Totals 1 2 4 MB 2 0 6");
    EXPECT_TRUE(pdf.text.contains("Verified per destination"));
    const qsizetype raid = pdf.text.indexOf("RAID_A");
    ASSERT_GE(raid, 0);
    EXPECT_EQ(pdf.text.mid(raid, pdf.text.indexOf('\n', raid) - raid).simplified(), "RAID_A 2 2 4 MB");
    // The resumed run's line counts the clip it copied; the verification is marked as one.
    EXPECT_TRUE(pdf.text.contains("Verification · Cam A · Card 1"));
    const PdfWord* resumedTime = firstWord(pdf.words, "10:10", 1);
    ASSERT_TRUE(resumedTime);
    QString resumedLine;
    // The row is rebuilt from the page-1 words whose top lies within one point of the time, in the
    // order pdf.words lists them.
    for (const PdfWord& w : pdf.words) {
        if (w.page == 1 && std::abs(w.yMin - resumedTime->yMin) < 1) resumedLine += w.text + " ";
    }
    // "1 2 MB" shows that only the copied clip counts; the skipped one is left out of this run's
    // line.
    EXPECT_EQ(resumedLine.simplified(), "10:10 Cam A · Card 1 1 2 MB 1 2 completed with warnings");
}

// A stopped run's line says what it left, as its receipt does, whole in the Status column however long its words,
// and the summary counts what each card still lacks; in both languages.
TEST(ProjectReportPages, AStoppedRunsNotCopiedCountIsInTheDayTableAndTheSummaryAndItsStatusIsWhole) {
    // A card pulled after one clip (2977 never attempted), and a card whose Quit left its backup with 64 of 400.
    ReportData pulled = runAt("1", QDate(2026, 7, 14), QTime(10, 0));
    pulled.run.status = "failed";
    pulled.run.filesCopied = 1;
    // One clip copied and 2977 never attempted.
    pulled.run.filesNotCopied = 2977;
    ReportData quit = runAt("2", QDate(2026, 7, 14), QTime(11, 0));
    quit.run.status = "cancelled";
    quit.run.destinationVolumes = {{"primary", "RAID", "/media/RAID"}, {"backup", "SHUTTLE", "/media/SHUTTLE"}};
    const ReportFile clip = quit.files[0];
    quit.files.clear();
    for (int i = 0; i < 400; ++i) {
        ReportFile f = clip;
        f.relPath = "CLIP/Q" + std::to_string(i) + ".MP4";
        // Each clip keeps its verified RAID copy from runAt and gains a SHUTTLE copy. Only the
        // first 64 of those are verified, which gives the expected "64 of 400".
        f.destinations.push_back(ReportFileDestination{"/media/SHUTTLE", std::nullopt, i < 64 ? "verified" : "pending",
                                                       std::nullopt, "0123456789abcdef"});
        quit.files.push_back(f);
    }
    struct Case {
        Language language;
        QString pulledStatus, quitStatus;
    };
    for (const Case& c : {Case{Language::English, "failed · not copied 2977", "Backup incomplete · 64 of 400"},
                          Case{Language::TraditionalChinese, QString::fromUtf8("失敗 · 未拷貝 2977"),
                               QString::fromUtf8("備份未完成 · 400 個中的 64 個")}}) {
        // The language holds for this iteration, so localizedText and the rendered report both use
        // it.
        app::test::InterfaceLanguageScope language(c.language);
        quivane::test::TempDir dir;
        const Written pdf = writeProjectReport(dir, {pulled, quit});
        // When the variable is set, each language's PDF is also copied out for inspection, named
        // by the enum's integer value.
        if (const QByteArray grabs = qgetenv("QUIVANE_TEST_GRAB_DIR"); !grabs.isEmpty()) {
            QFile::copy(pdf.path, QString::fromUtf8(grabs) +
                                      QStringLiteral("/project-report-%1.pdf").arg(static_cast<int>(c.language)));
        }
        const QString totals = localizedText("Totals");
        const qsizetype at = pdf.text.indexOf(totals);
        ASSERT_GE(at, 0);
        // 401 = 1 + 400 clips, 802 MB = 401 × 2 MB, 2977 comes from the pulled run, and 4 = 2 runs
        // × 2 warnings.
        EXPECT_EQ(pdf.text.mid(at, pdf.text.indexOf('\n', at) - at).simplified(), totals + " 2 401 802 MB 401 2977 4");
        // Each run's Status cell, read back from its column in reading order: every word there, none past the
        // table's edge, nothing elided.
        const PdfWord* second = firstWord(pdf.words, "11:00", 1);
        ASSERT_TRUE(second);
        for (const auto& [time, status] :
             {std::pair{QStringLiteral("10:00"), c.pulledStatus}, std::pair{QStringLiteral("11:00"), c.quitStatus}}) {
            const PdfWord* start = firstWord(pdf.words, time, 1);
            ASSERT_TRUE(start) << time.toStdString();
            // The row's own lines: down to the next row, or the lines a cell can take.
            const double end = start == second ? start->yMin + 60 : second->yMin - 1;
            std::vector<const PdfWord*> cell;
            for (const PdfWord& w : pdf.words) {
                // The Status column is every page-1 word starting at x ≥ 451 (36 + 415) inside the
                // row's band.
                if (w.page == 1 && w.xMin >= 36 + 415 && w.yMin > start->yMin - 1 && w.yMin < end) cell.push_back(&w);
            }
            // Sorting by rounded top, then left edge, restores reading order across the cell's
            // wrapped lines. Rounding keeps words of one line together despite fractional
            // differences in their tops.
            std::ranges::sort(cell, [](const PdfWord* a, const PdfWord* b) {
                return std::tuple(std::round(a->yMin), a->xMin) < std::tuple(std::round(b->yMin), b->xMin);
            });
            QStringList words;
            for (const PdfWord* w : cell) {
                words << w->text;
                // Nothing may run past the table's right edge at 36 + 523.28 points, allowing half
                // a point of slack.
                EXPECT_LE(w->xMax, 36 + 523.28 + 0.5) << w->text.toStdString();
            }
            EXPECT_EQ(words.join(' '), status) << time.toStdString();
        }
    }
}

TEST(ProjectReportPages, UnavailableRunsLineMovesTheSummaryDown) {
    quivane::test::TempDir dir;
    // Two unavailable runs add the extra line above the summary.
    const Written pdf = writeProjectReport(dir, {runAt("1", QDate(2026, 7, 14), QTime(10, 0))}, 2);
    EXPECT_TRUE(pdf.text.contains("2 runs unavailable (catalog cleared)"));
    const PdfWord* heading = firstWord(pdf.words, "Executive", 0);
    ASSERT_TRUE(heading);
    // The heading sits 30 points lower than the 212 it has with no unavailable line.
    EXPECT_NEAR(heading->yMin, 242, 1);
}

TEST(ProjectReportPages, LongSummaryRepeatsTitleAndHeaderOnTheNextPage) {
    quivane::test::TempDir dir;
    std::vector<ReportData> reports;
    // Forty runs on forty separate days, enough rows to push the summary table onto a second page.
    for (int i = 0; i < 40; ++i)
        reports.push_back(runAt(std::to_string(i), QDate(2026, 1, 1).addDays(i), QTime(10, 0)));
    const Written pdf = writeProjectReport(dir, reports);
    // Page index 1 is the summary's continuation page, where the title and table header are
    // repeated.
    const PdfWord* again = firstWord(pdf.words, "Executive", 1);
    const PdfWord* date = firstWord(pdf.words, "Date", 1);
    ASSERT_TRUE(again && date);
    EXPECT_NEAR(again->yMin, 36, 1);
    EXPECT_NEAR(date->yMin, 59, 1);  // band at 56, title 3 below
    // Two summary pages plus one page for each of the 40 days.
    EXPECT_EQ(pdf.pages, 2 + 40);
    for (const PdfWord& w : pdf.words)
        EXPECT_LE(w.yMax, 841.89 - 36) << w.text.toStdString();
}

TEST(ProjectReportPages, EmptyProjectShowsZeroTotalsAndNoDayPages) {
    quivane::test::TempDir dir;
    const Written pdf = writeProjectReport(dir, {});
    // With no runs there are no day pages, and the size column reads 0 KB.
    EXPECT_EQ(pdf.pages, 1);
    const qsizetype totals = pdf.text.indexOf("Totals");
    ASSERT_GE(totals, 0);
    EXPECT_EQ(pdf.text.mid(totals, pdf.text.indexOf('\n', totals) - totals).simplified(), "Totals 0 0 0 KB 0 0 0");
}

TEST(ProjectReportPages, TraditionalChineseTitlesComeOutAsText) {
    app::test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
    quivane::test::TempDir dir;
    const Written pdf = writeProjectReport(dir, {runAt("1", QDate(2026, 7, 14), QTime(10, 0))}, 3);
    // Each phrase must turn up in the extracted text, so the glyphs have to be written as
    // searchable text. The third phrase also carries the unavailable count of 3.
    for (const char* text :
         {"執行摘要", "總計", "產生時間", "導演", "3 次執行無法取得（目錄已清除）", "已完成（有警告）"}) {
        EXPECT_TRUE(pdf.text.contains(QString::fromUtf8(text))) << text;
    }
}

TEST(ReportCanvasText, DrawsWholeLinesOnlyAndKeepsRightAlignedTextInsideItsRectangle) {
    quivane::test::TempDir dir;
    const Written pdf = quivane::test::writePdf(dir.path() / "report.pdf", [](ReportPDFCanvas& canvas) {
        canvas.beginPage();
        const ReportPDFTextStyle& style = ReportPDFStyles::notice();
        // One line's height: the words that wrap past it are not drawn.
        canvas.drawText("alpha bravo charlie delta echo foxtrot", QRectF(36, 100, 60, 13), style);
        // Two lines' height: the third line is not drawn.
        canvas.drawText("golf hotel india juliett kilo lima mike", QRectF(36, 200, 60, 26), style);
        // Wider than its rectangle, right-aligned: starts at the left edge.
        canvas.drawText("november-oscar-papa-quebec", QRectF(300, 300, 40, 40),
                        style.aligned(ReportTextAlignment::right));
        // Fits its 100-point-wide rectangle, so its right edge should land on 300 + 100.
        canvas.drawText("romeo", QRectF(300, 400, 100, 13), style.aligned(ReportTextAlignment::right));
        // A null QImage goes through drawImage on the same page, and the page is still written and
        // read back.
        canvas.drawImage(QImage(), QRectF(36, 500, 50, 50));
        canvas.endPage();
    });
    EXPECT_TRUE(firstWord(pdf.words, "alpha"));
    EXPECT_FALSE(firstWord(pdf.words, "delta"));
    EXPECT_FALSE(firstWord(pdf.words, "foxtrot"));
    const PdfWord* golf = firstWord(pdf.words, "golf");
    ASSERT_TRUE(golf);
    EXPECT_NEAR(golf->yMin, 200, 1);
    EXPECT_FALSE(firstWord(pdf.words, "mike"));
    // Counts only words starting left of x = 40 in the 26-point band, which is one word for each
    // line the second call drew.
    int linesAt200 = 0;
    for (const PdfWord& w : pdf.words)
        linesAt200 += w.yMin >= 199 && w.yMin < 226 && w.xMin < 40;
    EXPECT_EQ(linesAt200, 2);
    // Every word of the over-wide right-aligned text must start at or after the rectangle's left
    // edge of 300.
    for (const PdfWord& w : pdf.words) {
        if (w.yMin >= 299 && w.yMin < 341) {
            EXPECT_GE(w.xMin, 300 - 0.5) << w.text.toStdString();
        }
    }
    const PdfWord* romeo = firstWord(pdf.words, "romeo");
    ASSERT_TRUE(romeo);
    EXPECT_NEAR(romeo->xMax, 400, 1);
}

TEST(ReportCanvasText, UnwritableFileFailsBeforeAnythingIsDrawn) {
    quivane::test::TempDir dir;
    // A file where a folder should be.
    const auto blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    // The PDF's parent path is a regular file, so the PDF cannot be created there.
    QPdfWriter writer(QString::fromStdString((blocker / "report.pdf").string()));
    // open returns either a canvas or an error, and here the failure is reported before any page
    // is begun.
    const auto canvas = ReportPDFCanvas::open(writer);
    ASSERT_FALSE(canvas.has_value());
    EXPECT_EQ(canvas.error(), ReportPDFRendererError::contextCreationFailed);
    EXPECT_EQ(reportPDFRendererErrorText(canvas.error()), "Could not create the PDF context.");
}

TEST(ReportCanvasText, PagesPaintedWhileLaterOnesAreLaidOutComeOutWholeAndInOrder) {
    quivane::test::TempDir dir;
    // Many more pages than wait for the painting thread at once, each with its own words, colours and rules between
    // them, so a page painted out of turn, twice, or in another page's colour shows.
    constexpr int kPages = 24;
    // 24 pages give each page its own text, rule, red mismatch cell, band fill and wrapped text.
    const Written pdf = quivane::test::writePdf(dir.path() / "report.pdf", [](ReportPDFCanvas& canvas) {
        for (int page = 0; page < kPages; ++page) {
            canvas.beginPage();
            canvas.drawText(QStringLiteral("page%1").arg(page), QRectF(36, 40, 200, 20), ReportPDFStyles::notice());
            canvas.strokeRule(36, 559, 70, 0.5, ReportPDFStyles::ruleColor());
            canvas.drawText(QStringLiteral("flag%1").arg(page), QRectF(36, 80, 200, 20),
                            ReportPDFStyles::mismatchCell());
            canvas.fillRect(QRectF(36, 100, 200, 18), ReportPDFStyles::bandColor());
            canvas.drawMultilineText(QStringLiteral("wrapped%1 words\nsecond%1").arg(page), QRectF(36, 120, 200, 40),
                                     ReportPDFStyles::tableCell());
            canvas.endPage();
        }
    });
    ASSERT_EQ(pdf.pages, kPages);
    // Each page's four words must be found on exactly that page index, which catches pages painted
    // out of order or twice.
    for (int page = 0; page < kPages; ++page) {
        for (const char* stem : {"page", "flag", "wrapped", "second"}) {
            const QString word = QString::fromLatin1(stem) + QString::number(page);
            const PdfWord* found = firstWord(pdf.words, word);
            ASSERT_TRUE(found) << word.toStdString();
            EXPECT_EQ(found->page, page) << word.toStdString();
        }
    }
    // The red cell after a grey rule is red, the black text after it is not.
    const QString stem = QString::fromStdString((dir.path() / "last").string());
    // The last page is rendered to an image, with the stem placing the output file in the temp
    // folder.
    const QImage last = quivane::test::pdfPageImage(pdf.path, kPages, stem);
    ASSERT_FALSE(last.isNull());
    // The word's box in points is used directly as pixel coordinates. Any pixel with strong red
    // and little green or blue counts as red.
    const auto reddishIn = [&](const PdfWord& w) {
        for (int y = int(w.yMin); y < int(w.yMax); ++y) {
            for (int x = int(w.xMin); x < int(w.xMax); ++x) {
                const QRgb p = last.pixel(x, y);
                if (qRed(p) > 120 && qGreen(p) < 90 && qBlue(p) < 90) return true;
            }
        }
        return false;
    };
    // The mismatch cell on the last page keeps its red.
    EXPECT_TRUE(reddishIn(*firstWord(pdf.words, QStringLiteral("flag%1").arg(kPages - 1))));
    // The table-cell text drawn after the red cell and band does not take on red.
    EXPECT_FALSE(reddishIn(*firstWord(pdf.words, QStringLiteral("wrapped%1").arg(kPages - 1))));
}

TEST(ReportCanvasText, ACanvasThatGoesUnfinishedStopsPaintingAndClosesTheWritersPainter) {
    quivane::test::TempDir dir;
    QPdfWriter writer(QString::fromStdString((dir.path() / "report.pdf").string()));
    {
        // The 40 pages are begun and given text but never ended, and the canvas is destroyed at
        // the closing brace.
        auto canvas = ReportPDFCanvas::open(writer);
        ASSERT_TRUE(canvas.has_value());
        // Pages still waiting for the painting thread when the canvas goes.
        for (int page = 0; page < 40; ++page) {
            (*canvas)->beginPage();
            (*canvas)->drawText(QStringLiteral("page%1").arg(page), QRectF(36, 40, 200, 20), ReportPDFStyles::notice());
        }
    }
    // A writer still painted on refuses a second painter.
    QPainter painter;
    // QPainter::begin fails on a device another painter is still active on, so success shows the
    // canvas's painter was ended when it went.
    EXPECT_TRUE(painter.begin(&writer));
    painter.end();
}
