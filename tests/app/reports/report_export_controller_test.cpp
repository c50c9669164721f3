// The PDF export of one run and of a project: proposed names, the order of its steps with fakes around it, what a
// failed write leaves on disk, and the real bridge end to end, read back with pdftotext.
#include "app/reports/report_export_controller.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/application_bridge.hpp"
#include "app/platform/application_folders.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/reports/run_formats_probe.hpp"
#include "app/reports/video_format_probe.hpp"
#include "tests/app/reports/fake_exiftool.hpp"
#include "tests/app/reports/pdf_readback.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_file_reveal.hpp"
#include "tests/app/support/fake_save_chooser.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/process_watch.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app {
namespace {

namespace fs = std::filesystem;
namespace keys = settings::keys;
using report_export::defaultProjectReportFilename;
using report_export::defaultReportFilename;
using report_export::safeFilenameComponent;

// Turns a filesystem path into the QString form the controller and the store take.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Yields empty bytes when the file cannot be opened, so a missing file compares as empty.
QByteArray readAll(const fs::path& path) {
    QFile file(q(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A completed run row with a fixed id; only the cam name, the card id and the card subfolder
// change between cases.
IngestRunRow rowOf(std::string camName, std::string cardId, std::string cardSubfolder) {
    IngestRunRow row;
    row.id = "run-1";
    row.camName = std::move(camName);
    row.cardId = std::move(cardId);
    row.cardSubfolder = std::move(cardSubfolder);
    row.status = "completed";
    return row;
}

// A report of one run. Its cam and card display labels may be left unset, so the filename code has
// to fall back to the row's fields.
ReportData reportOf(std::int64_t startedAt, std::optional<std::string> cam = {}, std::optional<std::string> card = {}) {
    ReportData report;
    report.run.id = "run-1";
    report.run.startedAt = startedAt;
    report.run.status = "completed";
    report.run.camDisplay = std::move(cam);
    report.run.cardDisplay = std::move(card);
    return report;
}

TEST(ReportExportNames, ProposedNamesAndTheSanitiser) {
    const QTimeZone utc = QTimeZone::utc();
    const std::int64_t june20 = QDateTime(QDate(2026, 6, 20), QTime(12, 0), utc).toSecsSinceEpoch();
    const std::int64_t march1 = QDateTime(QDate(2026, 3, 1), QTime(9, 0), utc).toSecsSinceEpoch();
    struct Case {
        const char* what;
        IngestRunRow row;
        ReportData report;
        QString projectName, shootDay, name;
    };
    // "every label": the report's trimmed displays win, so the row's cam name, subfolder and card
    // id are not used. Blank displays fall back to the row's trimmed cam name and subfolder; with
    // both of those blank too, the card id stands alone. An id that is empty, or that becomes
    // empty once its characters are stripped, turns into "Card". A whitespace-only shoot day is
    // left out.
    const std::vector<Case> cases{
        {"every label", rowOf("ignored", "c1", "ignored"), reportOf(june20, " Cam A ", "Card 1"), "Sunset Wedding",
         "Day 3", "Quivane Report Sunset Wedding Day 3 Cam A Card 1 2026-06-20.pdf"},
        {"only the card id", rowOf("  ", "CARD7", " "), reportOf(march1, " ", " "), "", "",
         "Quivane Report CARD7 2026-03-01.pdf"},
        {"the row's names behind blank displays", rowOf(" Cam B ", "c", " A001 "), reportOf(march1, "", ""), "", "",
         "Quivane Report Cam B A001 2026-03-01.pdf"},
        {"an empty card id", rowOf("", "", ""), reportOf(march1), "", "", "Quivane Report Card 2026-03-01.pdf"},
        {"a card id of removed characters", rowOf("", "/:/", ""), reportOf(march1), "", "",
         "Quivane Report Card 2026-03-01.pdf"},
        {"slash, colon and tab dropped", rowOf("Cam\tA", "c", "x"), reportOf(march1), "A/B: C", "   ",
         "Quivane Report AB C CamA x 2026-03-01.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaultReportFilename(c.row, c.report, c.projectName, c.shootDay, utc), c.name) << c.what;
    }

    struct Sanitised {
        QString in, out;
    };
    // Unlike the branding normaliser, line breaks and zero-width characters are removed rather
    // than turned into spaces. Only slash and colon among the punctuation go; backslash, quotes,
    // wildcards and a leading dot stay. " / " leaves two spaces because inner runs are kept, and
    // anything that ends up empty becomes "Card".
    const std::vector<Sanitised> sanitised{
        {"A/B: C", "AB C"},
        {QStringLiteral("Zero\u200Bwidth"), "Zerowidth"},
        {QStringLiteral("line\u2028break\r\nend"), "linebreakend"},
        {" \\?*\"'.hidden ", "\\?*\"'.hidden"},
        {"Feature / Unit 2", "Feature  Unit 2"},
        {"///", "Card"},
        {"", "Card"},
    };
    for (const auto& s : sanitised)
        EXPECT_EQ(safeFilenameComponent(s.in), s.out) << s.in.toStdString();

    const QDateTime july3(QDate(2026, 7, 3), QTime(10, 0), utc);
    // Project names join their parts with underscores, but the component keeps its inner spaces:
    // "Feature / Unit 2" becomes "Feature  Unit 2".
    EXPECT_EQ(defaultProjectReportFilename("Feature / Unit 2", july3, utc),
              "Quivane_Project_Report_Feature  Unit 2_2026-07-03.pdf");
    EXPECT_EQ(defaultProjectReportFilename("//", july3, utc), "Quivane_Project_Report_Card_2026-07-03.pdf");
}

TEST(ReportExportNames, TheRunsDateIsTheLocalOne) {
    quivane::test::ScopedEnv tz("TZ", "Europe/Berlin");
    // 23:30 UTC on the last day of the year is 00:30 the next day in Berlin (UTC+1 in winter), so
    // the filename must carry the next day's date.
    const std::int64_t newYearsEve = QDateTime(QDate(2025, 12, 31), QTime(23, 30), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(defaultReportFilename(rowOf("", "C", ""), reportOf(newYearsEve), "", "", QTimeZone::systemTimeZone()),
              "Quivane Report C 2026-01-01.pdf");
}

TEST(ReportExportPieces, FilesTableFactsAndBranding) {
    ReportData report = reportOf(0);
    // Four media files and one text file, so the merge can be checked for files with probe data,
    // files without it, and a file that gets no entry at all.
    for (const char* path : {"A/C1.MP4", "A/C2.MP4", "S/T1.WAV", "S/T2.WAV", "X/readme.txt"}) {
        ReportFile file;
        file.relPath = path;
        report.files.push_back(file);
    }
    ReportVideoFormatSummary video;
    video.fileMetadataByRelPath["A/C1.MP4"] = {1.0, std::nullopt, "H.264", "1920x1080", "25"};
    video.fileMetadataByRelPath["S/T1.WAV"] = {9.0, "01:00:00", std::nullopt, std::nullopt, std::nullopt};
    ReportAudioFormatSummary audio;
    audio.fileMetadataByRelPath["S/T1.WAV"] = {2.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};

    const auto merged = report_export::mergedFileMetadata(report, video, audio);
    EXPECT_EQ(merged.at("A/C1.MP4"), video.fileMetadataByRelPath.at("A/C1.MP4"));
    // A media file with no probe result still gets an entry, holding default metadata.
    EXPECT_EQ(merged.at("A/C2.MP4"), ReportFileMediaMetadata{});
    // The audio entry replaces the video one whole: no timecode survives from it.
    EXPECT_EQ(merged.at("S/T1.WAV"), audio.fileMetadataByRelPath.at("S/T1.WAV"));
    EXPECT_EQ(merged.at("S/T2.WAV"), ReportFileMediaMetadata{});
    // The text file gets no entry at all.
    EXPECT_FALSE(merged.contains("X/readme.txt"));
    // Without a video summary the base entries and the audio ones remain.
    EXPECT_EQ(report_export::mergedFileMetadata(report, std::nullopt, audio).at("S/T1.WAV").durationSeconds, 2.0);

    // The director is trimmed and its line feed becomes a space. The DIT value is only whitespace,
    // so it ends up unset.
    const QMap<QString, QString> sheet{{keys::ReportProjectInfoDirector, " Ana\nLee "},
                                       {keys::ReportProjectInfoDIT, " \r\n "}};
    // With nothing stored, the company name is unset and the project info comes from the sheet
    // alone.
    const ReportBranding bare = report_export::singleRunBranding(std::nullopt, sheet);
    EXPECT_EQ(bare.companyName, std::nullopt);
    EXPECT_EQ(bare.projectInfo, (ReportProjectInfo{std::nullopt, "Ana Lee", std::nullopt, std::nullopt, std::nullopt}));
    ReportBranding stored{" Acme\n", std::nullopt, ReportProjectInfo{"From settings", {}, {}, {}, {}}};
    // The stored company name is normalised, but the stored project info is replaced by the
    // sheet's, even where the sheet leaves a field empty.
    const ReportBranding branded = report_export::singleRunBranding(stored, sheet);
    EXPECT_EQ(branded.companyName, "Acme");
    EXPECT_EQ(branded.projectInfo.production, std::nullopt);  // the settings' own values are not used
}

// ---- the export with fakes around it ----

class ReportExportFlowTest : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-report-export"};
    app::test::FakeSaveChooser chooser;
    app::test::FakeFileReveal reveal;
    // Names each stage as it happens ("load", "choose", "probe", "probe done", "write"), so a test
    // can check their order.
    std::vector<std::string> steps;
    std::optional<ReportBranding> stored;
    int loads = 0;
    // The report the probes were given.
    std::shared_ptr<const ReportData> probedReport;

    // One file is enough to give the PDF a row whose name can be found in the extracted text.
    ReportData loaded() const {
        ReportData report = reportOf(1'780'000'000, "Cam A", "Card 1");
        ReportFile file;
        file.relPath = "A001/C0001.MP4";
        file.size = 100;
        report.files.push_back(file);
        return report;
    }

    // Counts calls and answers at once, so every later step happens after "load".
    HistoryReportDataLoader loader() {
        return [this](const IngestRunRow&, HistoryCompletion<ReportData> done) {
            ++loads;
            steps.push_back("load");
            done(loaded());
        };
    }

    // A fixed time zone and clock keep the proposed names the same on every machine and every day.
    ReportExportServices services() {
        ReportExportServices s;
        s.chooser = &chooser;
        s.reveal = &reveal;
        s.storedBranding = [this] { return stored; };
        // The probes answer later, through the event loop, as the real ones do.
        s.runFormatsProbe = [this](std::shared_ptr<const ReportData> report, QObject* context, auto done) {
            // Keeps the shared report the probe was handed, so a test can compare it with what the
            // loader produced.
            probedReport = std::move(report);
            steps.push_back("probe");
            // Passing context to singleShot means the reply is dropped if that object is gone. The
            // 20 ms delay makes the controller wait for the probe through the event loop instead
            // of getting the result inside the call.
            QTimer::singleShot(20, context, [this, done] {
                steps.push_back("probe done");
                // Video formats unavailable and an empty audio summary: the PDF has to be made
                // without any format data.
                done(ReportRunFormats{std::unexpected(ReportVideoFormatsUnavailable::destinationNotFound),
                                      ReportAudioFormatSummary{}});
            });
        };
        s.timeZone = [] { return QTimeZone::utc(); };
        s.now = [] { return QDateTime(QDate(2026, 7, 3), QTime(10, 0), QTimeZone::utc()); };
        return s;
    }

    HistoryExportOutcome run(ReportExportController& controller, const QMap<QString, QString>& info = {}) {
        std::optional<HistoryExportOutcome> outcome;
        // The chooser records "choose" while its dialog would be open, placing that step among the
        // others.
        chooser.whileOpen = [this] { steps.push_back("choose"); };
        controller.exportReport(rowOf("Cam A", "c", "Card 1"), "Film", "", info, loader(),
                                [&](HistoryExportOutcome o) { outcome = std::move(o); });
        // Waits for the completion for up to 20 s while running the event loop. If it never comes,
        // the value_or below reports "no outcome" instead of an empty optional.
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(std::unexpected(QStringLiteral("no outcome")));
    }
};

TEST_F(ReportExportFlowTest, CancelStopsBeforeAnyProbeOrFile) {
    ReportExportController controller(services());
    chooser.cancel();
    const auto outcome = run(controller);
    ASSERT_TRUE(outcome);
    // A cancel is a success holding no path, not an error; the steps show that neither the probes
    // nor the write ever started.
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(steps, (std::vector<std::string>{"load", "choose"}));
    EXPECT_TRUE(reveal.revealed.isEmpty());
    ASSERT_EQ(chooser.asked.size(), 1);
    EXPECT_EQ(chooser.asked[0].title, "Export Quivane Report");
    EXPECT_EQ(chooser.asked[0].fileNameLabel, "Report name:");
    EXPECT_EQ(chooser.asked[0].buttonText, "Export");
    EXPECT_EQ(chooser.asked[0].suffix, "pdf");
    // The project "Film" and the report's own cam and card displays, with the date taken from the
    // report's start time in the fixed UTC zone.
    EXPECT_EQ(chooser.asked[0].proposedName, "Quivane Report Film Cam A Card 1 2026-05-28.pdf");
}

TEST_F(ReportExportFlowTest, TheProbesRunAfterConfirmingAndThePagesWaitForThem) {
    ReportExportServices s = services();
    // Wraps the real atomic writer, so that the moment the file is opened shows up in steps.
    s.openTarget = [this](const QString& path) {
        steps.push_back("write");
        return std::make_unique<platform::AtomicFileWriter>(path);
    };
    ReportExportController controller(std::move(s));
    const fs::path target = dir / "report.pdf";
    chooser.choose(q(target));
    const auto outcome = run(controller, {{keys::ReportProjectInfoDirector, "Ana Lee"}});
    ASSERT_TRUE(outcome) << outcome.error().toStdString();
    EXPECT_EQ(*outcome, q(target));
    // The probes start only after the chooser confirms, and the file is opened only after they
    // answer.
    EXPECT_EQ(steps, (std::vector<std::string>{"load", "choose", "probe", "probe done", "write"}));
    // The probes read the report as loaded.
    ASSERT_TRUE(probedReport);
    EXPECT_EQ(*probedReport, loaded());
    EXPECT_EQ(reveal.revealed.last(), q(target));
    // No branding stored at all: the sheet's crew is still printed.
    const QString text = quivane::test::pdfLayoutText(q(target));
    EXPECT_TRUE(text.contains("Quivane Offload Report"));
    EXPECT_TRUE(text.contains("Ana Lee")) << text.toStdString();
    EXPECT_TRUE(text.contains("C0001.MP4"));
}

TEST_F(ReportExportFlowTest, ThePagesAreDrawnAndWrittenWhileTheWindowAnswers) {
    // The file is made on another thread than the window's, and the window's timers fire while it is: the save file
    // is opened only once the window's thread has ticked since the writing began (waited for at most ten seconds,
    // so a write on the window's own thread fails here rather than hanging).
    std::atomic<bool> writing{false}, tickedWhileWriting{false};
    bool offTheWindowsThread = false, windowAnswered = false;
    QTimer tick;
    tick.setInterval(1);
    // Runs on the main thread, and records a tick only once writing has begun.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (writing) tickedWhileWriting = true;
    });
    tick.start();
    ReportExportServices s = services();
    s.openTarget = [&](const QString& path) {
        // Compares the writing thread with the application's main thread, where the timer above
        // ticks.
        offTheWindowsThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        writing = true;
        QDeadlineTimer deadline(10'000);
        while (!tickedWhileWriting && !deadline.hasExpired())
            QThread::msleep(1);
        // True only if a main-thread tick was seen before the deadline ran out.
        windowAnswered = tickedWhileWriting;
        return std::make_unique<platform::AtomicFileWriter>(path);
    };
    ReportExportController controller(std::move(s));
    const fs::path target = dir / "report.pdf";
    chooser.choose(q(target));
    const auto outcome = run(controller);
    ASSERT_TRUE(outcome) << outcome.error().toStdString();
    EXPECT_TRUE(offTheWindowsThread);
    EXPECT_TRUE(windowAnswered);
    EXPECT_EQ(reveal.revealed.last(), q(target));
    EXPECT_TRUE(quivane::test::pdfLayoutText(q(target)).contains("C0001.MP4"));
}

TEST_F(ReportExportFlowTest, ALoaderFailureIsHandedOnAsItCame) {
    ReportExportController controller(services());
    std::optional<HistoryExportOutcome> outcome;
    controller.exportReport(
        rowOf("", "c", ""), "", "", {},
        [](const IngestRunRow&, HistoryCompletion<ReportData> done) {
            // The loader fails at once with a bridge error, and its message has to reach the
            // outcome.
            done(std::unexpected(BridgeClientError::bridgeFailure("engine_error", "query returned no rows")));
        },
        [&](HistoryExportOutcome o) { outcome = std::move(o); });
    // Checked without waiting: a loader failure completes the export within the call, before any
    // chooser is asked.
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(outcome->error().contains("query returned no rows"));
    EXPECT_TRUE(chooser.asked.isEmpty());
}

TEST_F(ReportExportFlowTest, AFailedWriteLeavesTheEarlierFileAndRevealsNothing) {
    // A target in a folder that does not exist: no temporary file can be made, after the probes.
    {
        ReportExportController controller(services());
        chooser.choose(q(dir / "missing" / "report.pdf"));
        const auto outcome = run(controller);
        ASSERT_FALSE(outcome);
        // The probes have already run (the steps end with "probe done"); the error comes only when
        // the output is prepared, and no missing folder is created along the way.
        EXPECT_EQ(outcome.error(), "Could not create the PDF context.");
        EXPECT_EQ(steps, (std::vector<std::string>{"load", "choose", "probe", "probe done"}));
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }

    // A device that fails half way: the earlier report stays byte for byte, and no temporary file is left.
    const fs::path folder = dir / "out";
    const fs::path target = folder / "report.pdf";
    quivane::test::write_file(target, "%PDF-1.4 the earlier report");
    const QByteArray before = readAll(target);
    struct FailingSaveFile final : platform::AtomicFileWriter {
        using platform::AtomicFileWriter::AtomicFileWriter;
        // Passes writes through until one would go past 2000 bytes in total, then fails with -1.
        // This is a device that breaks part of the way through a PDF.
        qint64 budget = 2000;
        qint64 writeData(const char* data, qint64 length) override {
            if (budget < length) return -1;
            budget -= length;
            return platform::AtomicFileWriter::writeData(data, length);
        }
    };
    ReportExportServices failing = services();
    failing.openTarget = [](const QString& path) { return std::make_unique<FailingSaveFile>(path); };
    ReportExportController controller(std::move(failing));
    reveal.revealed.clear();
    chooser.choose(q(target));
    const auto outcome = run(controller);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Could not write the PDF file.");
    // Because the writer is atomic, the earlier contents are still there byte for byte after the
    // failed write.
    EXPECT_EQ(readAll(target), before);
    // In the window's language, both failures.
    {
        // Within this scope, both failure messages must come back in Traditional Chinese.
        app::test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
        chooser.choose(q(target));
        const auto said = run(controller);
        ASSERT_FALSE(said);
        EXPECT_EQ(said.error(), QString::fromUtf8("無法寫入 PDF 檔案。"));
        ReportExportController missing(services());
        chooser.choose(q(dir / "missing" / "report.pdf"));
        const auto none = run(missing);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), QString::fromUtf8("無法建立 PDF 內容。"));
    }
    reveal.revealed.clear();
    // Hidden files are listed too, so a temporary file left by any failed attempt would show up
    // here.
    EXPECT_EQ(QDir(q(folder)).entryList(QDir::Files | QDir::Hidden), QStringList{"report.pdf"});
    EXPECT_TRUE(reveal.revealed.isEmpty());

    // The same target written whole replaces the earlier file.
    ReportExportController working(services());
    chooser.choose(q(target));
    // A fresh controller using the default writer replaces the earlier file with a complete PDF.
    ASSERT_TRUE(run(working));
    EXPECT_TRUE(readAll(target).startsWith("%PDF-"));
    EXPECT_NE(readAll(target), before);
}

TEST_F(ReportExportFlowTest, AReportNamedUpToTheFileSystemsLimitIsWrittenAndReplaced) {
    const fs::path folder = dir / "long";
    fs::create_directories(folder);
    // Filenames of 249 and 255 bytes: the ".pdf" suffix is included in each length, and 255 is the
    // usual per-name limit on Linux filesystems.
    for (const std::size_t length : {249u, 255u}) {
        const std::string name = std::string(length - 4, 'r') + ".pdf";
        // Written twice, so the second export has to replace an existing file of the same long
        // name.
        for (int time = 0; time < 2; ++time) {
            ReportExportController controller(services());
            chooser.choose(q(folder / name));
            const auto outcome = run(controller);
            ASSERT_TRUE(outcome) << length << " bytes, time " << time << ": " << outcome.error().toStdString();
            EXPECT_TRUE(readAll(folder / name).startsWith("%PDF-"));
        }
        // After both writes the folder holds only the report, with nothing left beside it.
        EXPECT_EQ(QDir(q(folder)).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromStdString(name)});
        // Removed so that the next length's listing sees only its own file.
        fs::remove(folder / name);
    }
}

// ---- the real bridge ----

class ReportExportRealBridge : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-report-export-e2e"};
    // HOME and the XDG folders point into the temporary folder, so the real bridge's catalog and
    // settings are made there.
    quivane::test::ScopedEnv home{"HOME", (temp / "home").string()};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    fs::path source = temp / "shoot" / "A001";
    fs::path destination = temp / "backup" / "Shoot";
    app::test::FakeDefaultsStore defaults{
        {{settings::keys::VolumesRoot, QString::fromStdString((temp / "volumes").string())}}};
    app::test::FakeSaveChooser chooser;
    app::test::FakeFileReveal reveal;

    void SetUp() override {
        // Three small JPEGs on the source card, whose names the run report must list.
        for (int i = 1; i <= 3; ++i) {
            quivane::test::write_file(source / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                      app::test::jpegBytes(60 * i));
        }
        fs::create_directories(temp / "volumes");
        fs::create_directories(destination);
    }

    // Waits up to 60 s: the real bridge and the real probes take longer than the fakes.
    HistoryExportOutcome await(const std::function<void(HistoryExportDone)>& start) {
        std::optional<HistoryExportOutcome> outcome;
        start([&](HistoryExportOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
        return outcome.value_or(std::unexpected(QStringLiteral("no outcome")));
    }
};

TEST_F(ReportExportRealBridge, ARunAndItsProjectExportedAsPDFs) {
    // The id of the ingested run; it is empty if the ingest failed.
    const std::string runId = testing::ingestFolder(defaults, {"a", "Cam A", "A001", source, destination});
    ASSERT_FALSE(runId.empty());
    ReportExportController controller(ReportExportServices::real(chooser, reveal, defaults));
    // A new bridge client for each load. A client that cannot be made ends the load with its error
    // instead of a report.
    const HistoryReportDataLoader loader = [this](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
        auto client = applicationBridgeFactory(defaults)();
        if (!client) return done(std::unexpected(client.error()));
        done(reportDataForRun(**client, row.id));
    };
    IngestRunRow row = rowOf("Cam A", "card-a", "A001");
    row.id = runId;

    const fs::path runReport = temp / "exports" / "run.pdf";
    fs::create_directories(runReport.parent_path());
    chooser.choose(q(runReport));
    const auto exported = await(
        [&](HistoryExportDone done) { controller.exportReport(row, "Feature", "Day 1", {}, loader, std::move(done)); });
    ASSERT_TRUE(exported) << exported.error().toStdString();
    EXPECT_EQ(reveal.revealed, QStringList{q(runReport)});
    const QString text = quivane::test::pdfLayoutText(q(runReport));
    EXPECT_TRUE(text.contains("Quivane Offload Report")) << text.toStdString();
    EXPECT_TRUE(text.contains("Cam / Card"));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("IMG_000%1.JPG").arg(i))) << i;

    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = "Feature";
    // One real run and one id the catalog does not know. The project report prints the unknown one
    // as an unavailable run instead of failing.
    project.runIds = {QString::fromStdString(runId), "run-unknown"};
    const fs::path projectReport = temp / "exports" / "project.pdf";
    chooser.choose(q(projectReport));
    const auto projectExported =
        await([&](HistoryExportDone done) { controller.exportProjectReport(project, std::move(done)); });
    ASSERT_TRUE(projectExported) << projectExported.error().toStdString();
    // Only the prefix is checked, because the date in the proposed name comes from the real clock.
    EXPECT_TRUE(chooser.asked.back().proposedName.startsWith("Quivane_Project_Report_Feature_"));
    EXPECT_EQ(chooser.asked.back().title, "Export Quivane Project Report");
    const QString projectText = quivane::test::pdfLayoutText(q(projectReport));
    EXPECT_TRUE(projectText.contains("1 run unavailable (catalog cleared)")) << projectText.toStdString();
    EXPECT_EQ(reveal.revealed.size(), 2);
}

TEST_F(ReportExportRealBridge, ACardOffloadedTwiceListsEachRunsOwnFilesAndTheProjectCountsEachFileOnce) {
    quivane::test::write_file(source / "SOUND" / "T001.WAV", quivane::test::bwf_bytes());
    // The first offload copies two pictures and one sound file; the second then finds two new
    // files on the card.
    fs::remove(source / "DCIM" / "IMG_0003.JPG");
    const std::string first = testing::ingestFolder(defaults, {"a", "Cam A", "A001", source, destination});
    ASSERT_FALSE(first.empty());
    // Shot after the first offload: the card comes back with two more files.
    quivane::test::write_file(source / "DCIM" / "IMG_0003.JPG", app::test::jpegBytes(180));
    quivane::test::write_file(source / "SOUND" / "T002.WAV", quivane::test::bwf_bytes());
    const std::string second = testing::ingestFolder(defaults, {"a", "Cam A", "A001", source, destination});
    ASSERT_FALSE(second.empty());

    auto client = applicationBridgeFactory(defaults)();
    ASSERT_TRUE(client) << client.error().description();
    const auto listed = [&](const std::string& runId) {
        std::vector<std::string> paths;
        // Reads each run's file list straight from the bridge, without going through the
        // controller.
        const BridgeResult<ReportData> report = reportDataForRun(**client, runId);
        EXPECT_TRUE(report) << report.error().description();
        if (report) {
            for (const ReportFile& file : report->files)
                paths.push_back(file.relPath);
        }
        return paths;
    };
    // The first run's report holds what it copied, not what the second run copied later; the second run's holds
    // what it copied and what it found already offloaded.
    EXPECT_EQ(listed(first), (std::vector<std::string>{"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG", "SOUND/T001.WAV"}));
    EXPECT_EQ(listed(second), (std::vector<std::string>{"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG", "DCIM/IMG_0003.JPG",
                                                        "SOUND/T001.WAV", "SOUND/T002.WAV"}));
    // Drops this test's bridge client before the controller's export runs.
    client->reset();

    // The project report: one card (the catalog, without the card's identity, recorded its return as another card,
    // which holds the very same files), five clips, two sound files in the audio formats.
    ReportExportController controller(ReportExportServices::real(chooser, reveal, defaults));
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = "Feature";
    project.runIds = {QString::fromStdString(first), QString::fromStdString(second)};
    const fs::path projectReport = temp / "exports" / "project.pdf";
    fs::create_directories(projectReport.parent_path());
    chooser.choose(q(projectReport));
    const auto exported =
        await([&](HistoryExportDone done) { controller.exportProjectReport(project, std::move(done)); });
    ASSERT_TRUE(exported) << exported.error().toStdString();
    const QString text = quivane::test::pdfLayoutText(q(projectReport));
    // The totals row reads 1 card and 5 files: the files both runs hold are counted once each.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Totals\\s+1\\s+5\\s")))) << text.toStdString();
    // Both sound files share one audio format row, with a count of 2.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("48 kHz / 24-bit / 2ch\\s+2\\s"))))
        << text.toStdString();
    // Each run's line counts what it copied: three, then the two new files.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("· \\S+\\s+3\\s")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("· \\S+\\s+2\\s")))) << text.toStdString();
}

// A clip whose name holds a line feed: its report says so under a title of its own in either language (never the
// code, never another reason's title), and its video format is read from its copy, found by its real name.
TEST_F(ReportExportRealBridge, AClipNamedWithALineFeedHasItsOwnWarningTitleAndItsFormatProbed) {
    // Leaves one MP4 on the card, whose name holds a line feed.
    fs::remove_all(source / "DCIM");
    quivane::test::write_file(source / "CLIP" / "Take\n1.MP4", quivane::test::tiny_mp4());
    testing::FolderIngest folder{"a", "Cam A", "A001", source, destination};
    // The odd name makes the run end with warnings, which the ingest helper has to expect.
    folder.expectedStatus = RunStatus::completedWithWarnings;  // the name's own warning
    const std::string runId = testing::ingestFolder(defaults, folder);
    ASSERT_FALSE(runId.empty());
    ReportExportController controller(ReportExportServices::real(chooser, reveal, defaults));
    const HistoryReportDataLoader loader = [this](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
        auto client = applicationBridgeFactory(defaults)();
        if (!client) return done(std::unexpected(client.error()));
        done(reportDataForRun(**client, row.id));
    };
    IngestRunRow row = rowOf("Cam A", "card-a", "A001");
    row.id = runId;
    fs::create_directories(temp / "exports");

    const std::pair<Language, QString> languages[] = {
        {Language::English, QStringLiteral("Name written in escaped form")},
        {Language::TraditionalChinese, QStringLiteral("名稱以跳脫形式寫入")},
    };
    for (const auto& [language, title] : languages) {
        app::test::InterfaceLanguageScope scope(language);
        // Named by the first four characters of the title, so each language's export goes to its
        // own file.
        const fs::path runReport = temp / "exports" / (title.left(4).toStdString() + ".pdf");
        chooser.choose(q(runReport));
        const auto exported = await([&](HistoryExportDone done) {
            controller.exportReport(row, "Feature", "Day 1", {}, loader, std::move(done));
        });
        ASSERT_TRUE(exported) << exported.error().toStdString();
        const QString text = quivane::test::pdfLayoutText(q(runReport));
        EXPECT_TRUE(text.contains(title)) << text.toStdString();
        // Neither the raw warning code nor the localized title of the other reason may appear.
        EXPECT_FALSE(text.contains(QStringLiteral("path_too_long"))) << text.toStdString();
        EXPECT_FALSE(text.contains(localizedText("Path Too Long", language))) << text.toStdString();
        // The clip's row of the video formats: its codec and its frame size, read from the copy.
        EXPECT_TRUE(text.contains(QStringLiteral("64x48"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("AVC"))) << text.toStdString();
    }
}

TEST_F(ReportExportRealBridge, AnUnreadableCatalogEndsTheProjectExportBeforeTheChooser) {
    const fs::path catalog = platform::engineCatalogFile().toStdString();
    // The catalog file holds text that is not a database, so the bridge cannot read it.
    quivane::test::write_file(catalog, "not a database");
    ReportExportController controller(ReportExportServices::real(chooser, reveal, defaults));
    QuivaneProject project;
    project.name = "P";
    project.runIds = {"run-a"};
    const auto outcome =
        await([&](HistoryExportDone done) { controller.exportProjectReport(project, std::move(done)); });
    ASSERT_FALSE(outcome);
    // The export fails before the chooser is ever asked.
    EXPECT_TRUE(chooser.asked.isEmpty());
}

// ---- the window killed during an export ----

// Set in the environment of this test's own executable started again as the window: the folder the test works in.
constexpr const char* kExportingWindow = "QUIVANE_TEST_EXPORTING_WINDOW";

// As the window: exports the report of the run recorded in `folder`, its formats read by the stand-in ExifTool kept
// there, and waits to be killed.
void exportAsTheWindow(const fs::path& folder) {
    // The child's own defaults store, pointing at the volumes folder the parent made.
    app::test::FakeDefaultsStore defaults{{{settings::keys::VolumesRoot, q(folder / "volumes")}}};
    app::test::FakeSaveChooser chooser;
    app::test::FakeFileReveal reveal;
    chooser.choose(q(folder / "run.pdf"));
    ReportExportServices services = ReportExportServices::real(chooser, reveal, defaults);
    ReportVideoFormatProbe::Tools tools = ReportVideoFormatProbe::Tools::real();
    tools.locations = {std::nullopt, {(folder / "exiftool" / "exiftool").string()}};
    services.runFormatsProbe = [tools](std::shared_ptr<const ReportData> report, QObject* context,
                                       std::function<void(ReportRunFormats)> done) {
        ReportRunFormatsProbe::probe(std::move(report), context, std::move(done), tools);
    };
    ReportExportController controller(std::move(services));
    const HistoryReportDataLoader loader = [&defaults](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
        auto client = applicationBridgeFactory(defaults)();
        if (!client) return done(std::unexpected(client.error()));
        done(reportDataForRun(**client, row.id));
    };
    IngestRunRow row = rowOf("Cam A", "card-a", "A001");
    // The run id written by the parent, since the child cannot see the parent's variables.
    row.id = quivane::test::read_file(folder / "run-id");
    // The completion is ignored: the parent kills this process before the export can finish.
    controller.exportReport(row, "Feature", "Day 1", {}, loader, [](HistoryExportOutcome) {});
    // Keeps the event loop running so the export goes on until the kill arrives.
    QTest::qWait(120000);
}

// The window is killed (SIGKILL) while its report export's ExifTool (a stand-in that holds the run's sound file on the
// destination drive open and hangs) reads the run's copies: that ExifTool ends with the window, and the drive can be
// unmounted at once, without the lazy detach a busy drive would need.
TEST(ReportExportKilledWindow, LeavesNoExifToolHoldingTheDrive) {
    // Set only in the child the parent starts below. There this test becomes the exporting window
    // and returns without running the parent's steps.
    if (const char* folder = std::getenv(kExportingWindow)) return exportAsTheWindow(folder);
    quivane::test::TempDir temp{"quivane-report-killed-window"};
    quivane::test::ScopedEnv home{"HOME", (temp / "home").string()};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    const fs::path drive = temp / "drive";
    quivane::test::TestMount mount(drive);
    // Mounting needs privileges that are not always there; without a mount, the check that the
    // drive is free means nothing.
    if (!mount.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << mount.why();
    const fs::path source = temp / "shoot" / "A001";
    quivane::test::write_file(source / "SOUND" / "T001.WAV", quivane::test::bwf_bytes());
    fs::create_directories(temp / "volumes");
    app::test::FakeDefaultsStore defaults{{{settings::keys::VolumesRoot, q(temp / "volumes")}}};
    // The run's copies land on the mounted drive, so any process reading them keeps the drive
    // busy.
    const std::string runId = testing::ingestFolder(defaults, {"a", "Cam A", "A001", source, drive / "Shoot"});
    ASSERT_FALSE(runId.empty());
    quivane::test::write_file(temp / "run-id", runId);

    const quivane::test::FakeExiftool exiftool(temp / "exiftool");
    const fs::path hold = temp / "exiftool" / "hold";
    // For each absolute-path argument, the script opens that file as descriptor 3. It then creates
    // a marker file named after its own pid and replaces itself with sleep. exec keeps both the
    // pid and the open descriptor, so the sleeping process still holds the copy open.
    quivane::test::write_file(hold,
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do case \"$a\" in /*) exec 3<\"$a\" ;; esac; done\n"
                              "mkdir -p \"$(dirname \"$0\")/hanging\"; : > \"$(dirname \"$0\")/hanging/$$\"\n"
                              "exec sleep 600\n");
    fs::permissions(hold, fs::perms::owner_all);
    exiftool.passTo({hold.string(), {}});

    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kExportingWindow, q(temp.path()));
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.setStandardOutputFile(q(temp / "window.log"));
    // Starts this same test binary, filtered down to this one test.
    window.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=ReportExportKilledWindow.LeavesNoExifToolHoldingTheDrive")});
    ASSERT_TRUE(window.waitForStarted());
    const bool hanging = QTest::qWaitFor(
        [&] { return !exiftool.hangingPids().empty() || window.state() == QProcess::NotRunning; }, 60000);
    ASSERT_TRUE(hanging && !exiftool.hangingPids().empty())
        << "the export's ExifTool never started: " << quivane::test::read_file(temp / "window.log");
    const pid_t stand_in = exiftool.hangingPids().front();
    const auto holders = quivane::test::processes_holding(drive);
    EXPECT_NE(std::ranges::find(holders, std::to_string(stand_in)), holders.end()) << "the stand-in holds no copy";

    // QProcess::kill sends SIGKILL on Unix, so the child gets no chance to clean anything up
    // itself.
    window.kill();
    ASSERT_TRUE(window.waitForFinished());
    const bool ended = quivane::test::process_ends(stand_in, std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the export's ExifTool outlived the window";
    // Flags of 0 ask for an ordinary unmount rather than a lazy detach, which fails with EBUSY
    // while any process still holds a file on the drive.
    EXPECT_EQ(::umount2(drive.c_str(), 0), 0) << std::strerror(errno);
    if (!ended) ::kill(stand_in, SIGKILL);
}

}  // namespace
}  // namespace quivane::app
