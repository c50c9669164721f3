// The data export flow with its services replaced: loader, save chooser, writer and file reveal.
#include "app/history/history_data_export.hpp"
#include "app/platform/atomic_file.hpp"
#include "tests/app/support/fake_file_reveal.hpp"
#include "tests/app/support/fake_save_chooser.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;
using quivane::test::read_file;
using quivane::test::write_file;

// Tests the export flow of HistoryDataExport with fakes in place: a loader, a save chooser, a
// writer and a file reveal. The flow loads the run's report, asks the chooser for a path with a
// proposed name, writes the builder's bytes and reveals the file. The fixture's run performs one
// export with a fixed zone of +02:00 and a fixed clock, and returns whatever the export completed
// with by the time exportData returned. Before calling run, a test changes loaded to alter what
// the loader hands back and write to swap the writer. The cases cover load failure, cancel, failed
// writes, overwriting, failure reasons, an invalid payload and an exporter destroyed mid-load.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Names are sorted, so a listing can be compared whole. That is how tests show no temporary file
// was left behind.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

IngestRunRow runRow() {
    IngestRunRow row;
    row.id = "run-9";
    row.camId = "cam-id";
    row.camName = "A Cam";
    row.cardId = "card-id";
    row.cardSubfolder = "Card 3";
    row.status = "completed";
    return row;
}

ReportData report() {
    ReportData r;
    r.run.id = "run-9";
    r.run.startedAt = 1781911800;  // 2026-06-19 23:30:00 UTC
    r.run.status = "completed";
    ReportFile f;
    f.relPath = "DCIM/A001.MOV";
    f.size = 42;
    f.xxh64 = "00000000000000ab";
    ReportFileDestination d;
    d.rootPath = "/media/B";
    d.status = "verified";
    // Upper-case hex against the file's lower case; hashes match regardless of case, so this
    // file's state is "verified".
    d.xxh64 = "00000000000000AB";
    f.destinations = {d};
    r.files = {f};
    return r;
}

const QTimeZone kPlusTwo(7200);
// The proposed name takes its day from the run's start in kPlusTwo, not from this clock. The clock
// only feeds the JSON header's exportedAt.
const QDateTime kNow(QDate(2026, 6, 20), QTime(8, 15, 30, 123), QTimeZone::utc());

class DataExportFlow : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-data-export"};
    test::FakeSaveChooser chooser;
    test::FakeFileReveal reveal;
    // If a test sets this to nullopt, the loader never calls done and the export never completes.
    std::optional<BridgeResult<ReportData>> loaded = report();
    std::vector<IngestRunRow> loadedRows;
    HistoryDataExport::WriteFile write;  // the real atomic writer unless a test sets one

    HistoryReportDataLoader loader() {
        return [this](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
            // Records every row the loader was asked for, so a test can prove the report was
            // loaded exactly once.
            loadedRows.push_back(row);
            if (loaded) done(*loaded);
        };
    }

    // Runs one export to its end and returns what it completed with (nullopt when it did not complete).
    std::optional<HistoryExportOutcome> run(HistoryDataExportFormat format) {
        HistoryDataExport exporter(chooser, reveal, QStringLiteral("2.5.0"), write);
        // The zone and the clock are both functions and must be set before exportData, so the
        // names and dates do not depend on the machine.
        exporter.setTimeZone([] { return kPlusTwo; });
        exporter.setClock([] { return kNow; });
        std::optional<HistoryExportOutcome> result;
        exporter.exportData(runRow(), format, loader(), [&](HistoryExportOutcome r) { result = std::move(r); });
        return result;
    }
};

TEST_F(DataExportFlow, ALoaderFailureEndsTheExportBeforeAnyDialog) {
    loaded = std::unexpected(BridgeClientError::bridgeFailure("catalog", "no such run"));
    const auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // A bridge failure's error text is its source and message joined by ": ".
    EXPECT_EQ(result->error(), "catalog: no such run");
    EXPECT_TRUE(chooser.asked.isEmpty());
    EXPECT_TRUE(reveal.revealed.isEmpty());
    EXPECT_EQ(loadedRows.size(), 1u);
}

TEST_F(DataExportFlow, ACancelWritesRevealsAndReportsNothing) {
    chooser.cancel();
    const auto result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    // A cancel completes without an error but with no path.
    EXPECT_EQ(**result, std::nullopt);
    ASSERT_EQ(chooser.asked.size(), 1);
    const platform::SaveChoice& asked = chooser.asked.first();
    EXPECT_EQ(asked.title, "Export Quivane Data");
    EXPECT_EQ(asked.message, "Choose where to save the exported data.");
    EXPECT_EQ(asked.fileNameLabel, "File name:");
    EXPECT_EQ(asked.buttonText, "Export");
    // No display names are set, so camName "A Cam" and cardSubfolder "Card 3" are used. 23:30 UTC
    // on 19 June is 01:30 on 20 June at +02:00.
    EXPECT_EQ(asked.proposedName, "Quivane_A Cam_Card 3_2026-06-20.json");
    EXPECT_EQ(asked.suffix, "json");
    EXPECT_TRUE(asked.canCreateFolders);
    EXPECT_TRUE(reveal.revealed.isEmpty());
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(DataExportFlow, AFailedWriteRevealsNothingAndLeavesTheOldFileAndNoTemporaryFile) {
    // A folder at the chosen name.
    write_file(dir / "taken.csv" / "inside", "x");
    chooser.choose(q(dir / "taken.csv"));
    auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().contains("taken.csv")) << result->error().toStdString();
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken.csv"});
    EXPECT_EQ(read_file(dir / "taken.csv" / "inside"), "x");

    // The chosen folder removed while the dialog was open.
    fs::create_directories(dir / "Exports");
    // whileOpen runs while the fake dialog is open, removing the folder after it was chosen. The
    // write then finds no parent folder, and the export does not create it again.
    chooser.whileOpen = [&] { fs::remove_all(dir / "Exports"); };
    chooser.choose(q(dir / "Exports" / "run.csv"));
    result = run(HistoryDataExportFormat::csv);
    // Cleared so later exports in this test remove nothing.
    chooser.whileOpen = nullptr;
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(dir / "Exports"));

    // The writing itself fails over an existing file.
    write_file(dir / "old.json", "old content");
    // The real atomic writer is kept, but its data step is made to fail with "No space left" and
    // code 28. That error's description becomes the outcome's text, and the existing file must
    // keep its content with no temporary file beside it.
    write = [](const QString& path, const QByteArray& bytes) -> std::expected<void, QString> {
        platform::AtomicWriteOptions options;
        options.writeData = [](const QByteArray&, int) {
            return std::expected<void, platform::AtomicWriteError>(std::unexpect,
                                                                   platform::AtomicWriteError{"No space left", 28});
        };
        auto written = platform::writeFileAtomically(path, bytes, options);
        if (!written) return std::unexpected(written.error().description);
        return {};
    };
    chooser.choose(q(dir / "old.json"));
    result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "No space left");
    EXPECT_EQ(read_file(dir / "old.json"), "old content");
    // taken.csv is still there from the first case.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"old.json", "taken.csv"}));
    EXPECT_TRUE(reveal.revealed.isEmpty());
}

TEST_F(DataExportFlow, ASuccessWritesTheBuildersBytesOverAnOldFileAndRevealsIt) {
    // The old file is longer than the new export, so an overwrite that did not truncate would
    // leave a tail and fail the equality below.
    write_file(dir / "run.csv", "an older export that is longer than the new one, many times over\n");
    chooser.choose(q(dir / "run.csv"));
    auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result && *result && **result);
    EXPECT_EQ(***result, q(dir / "run.csv"));
    // The file holds exactly what the builder gives for the same report, row and zone.
    EXPECT_EQ(read_file(dir / "run.csv"), history_export::csv(report(), runRow(), kPlusTwo));
    EXPECT_EQ(chooser.asked.last().proposedName, "Quivane_A Cam_Card 3_2026-06-20.csv");
    EXPECT_EQ(chooser.asked.last().suffix, "csv");

    chooser.choose(q(dir / "run.json"));
    result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result && *result && **result);
    // The JSON is the builder's output for the same report, the fixed clock and "2.5.0".
    EXPECT_EQ(read_file(dir / "run.json"), history_export::json(report(), kNow, "2.5.0")->toStdString());
    EXPECT_NE(read_file(dir / "run.json").find(R"("app": "Quivane 2.5.0")"), std::string::npos);

    EXPECT_EQ(reveal.revealed, (QStringList{q(dir / "run.csv"), q(dir / "run.json")}));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"run.csv", "run.json"}));
}

// The cells of a CSV text, line by line: a quoted field may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvCells(const std::string& text) {
    // Starts with one line of one empty cell. Each unquoted LF opens a new line, so text ending in
    // LF leaves an empty line to drop. An empty text drops its only line and yields no lines. CR
    // is kept as an ordinary character.
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                lines.back().back() += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                lines.back().back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            lines.back().emplace_back();
        } else if (c == '\n') {
            lines.emplace_back(1);
        } else {
            lines.back().back() += c;
        }
    }
    lines.pop_back();  // after the last line feed
    return lines;
}

// A run's report as the engine writes it: a file proven with a finding, and two files the run failed, one of them
// refused by the drive for a double quote in its name.
ReportData reportWithFailedFiles() {
    // Three integrity issues, but only DCIM/A001.MOV appears in the files list; the two failed
    // files exist only as issues.
    const std::string payload = R"json({"run":{"id":"run-9","startedAt":1781911800,"status":"failed","filesCopied":1,
        "filesSkipped":0,"filesFailed":2,"filesFiltered":0,"bytesCopied":42,"warnings":0,"integrityIssues":[
        {"path":"DCIM/A001.MOV","reason":"integrity_suspect","message":"integrity_suspect: moov atom missing"},
        {"path":"DCIM/say \"hi\".MOV","reason":"name_not_allowed","refusedCharacter":"\"",
         "message":"name not allowed on this drive (the character \"\"\" is not allowed): DCIM/say \"hi\".MOV"},
        {"path":"DCIM/A002.MOV","reason":"source_read_error","message":"No such file or directory (os error 2)"}]},
        "files":[{"relPath":"DCIM/A001.MOV","size":42,"xxh64":"00000000000000ab","destinations":[
        {"rootPath":"/media/B","status":"verified","xxh64":"00000000000000ab"}]}],"destinations":[]})json";
    auto decoded = decodeReportData(payload);
    EXPECT_TRUE(decoded) << decoded.error().description();
    // If decoding fails, the EXPECT above reports it and the test continues with an empty report
    // instead of crashing.
    ReportData r = decoded ? *decoded : ReportData{};
    // Setting the payload makes the JSON export write these members rather than re-encoding the
    // fields.
    r.originalPayload = payload;
    return r;
}

// Every failed file is named with its reason, read back from the written files: the CSV has its header and one line
// of eleven cells per entry of the files list, the state cell ending in the reason code with no words after it, as
// readers of the format take it, and no line for a failed file the list does not hold; the JSON keeps every member
// of the report and adds the words, in the export's English whatever language the window speaks.
TEST_F(DataExportFlow, AFailedFileIsNamedByItsCodeInTheCsvAndInWordsInTheJson) {
    // The interface runs in Traditional Chinese to show that the export's words stay English.
    test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
    loaded = reportWithFailedFiles();

    chooser.choose(q(dir / "run.csv"));
    auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result && *result && **result);
    const auto lines = csvCells(read_file(dir / "run.csv"));
    // A header and one data line: a failed file that is not in the files list gets no line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"relPath", "size", "xxh64", "state", "destinations", "camModel",
                                                  "camSerial", "runId", "runDate", "camName", "cardName"}));
    struct Expected {
        std::string path, state, words;
    };
    // Entries follow the order of integrityIssues. The CSV uses only the first, while the JSON
    // checks the words of all three.
    const std::vector<Expected> expected{
        {"DCIM/A001.MOV", "verified [integrity_suspect]", "File integrity suspect"},
        {"DCIM/say \"hi\".MOV", "failed [name_not_allowed]",
         "Name the drive does not allow: the character “\"” (double quote)"},
        {"DCIM/A002.MOV", "failed [source_read_error]", "Card read error"},
    };
    // Runs once here, because lines holds the header and one file.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i + 1].size(), 11u) << i;
        EXPECT_EQ(lines[i + 1][0], expected[i].path);
        EXPECT_EQ(lines[i + 1][3], expected[i].state);
        EXPECT_EQ(lines[i + 1][7], "run-9");
    }
    // Neither failed file appears anywhere in the CSV, not even inside another cell.
    EXPECT_EQ(read_file(dir / "run.csv").find("A002"), std::string::npos);
    EXPECT_EQ(read_file(dir / "run.csv").find("say"), std::string::npos);

    chooser.choose(q(dir / "run.json"));
    result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result && *result && **result);
    const auto written = nlohmann::json::parse(read_file(dir / "run.json"));
    const auto original = nlohmann::json::parse(*reportWithFailedFiles().originalPayload);
    const auto& issues = written["report"]["run"]["integrityIssues"];
    ASSERT_EQ(issues.size(), 3u);
    // Each issue must equal the payload's own once reasonText is removed, so the export adds that
    // one key and changes nothing else.
    for (std::size_t i = 0; i < issues.size(); ++i) {
        auto withoutWords = issues[i];
        EXPECT_EQ(withoutWords["reasonText"], expected[i].words) << i;
        withoutWords.erase("reasonText");
        EXPECT_EQ(withoutWords, original["run"]["integrityIssues"][i]) << i;
    }
    // The rest of the report, with the issues removed on both sides, must equal the original
    // payload.
    auto rest = written["report"];
    rest["run"].erase("integrityIssues");
    auto originalRest = original;
    originalRest["run"].erase("integrityIssues");
    EXPECT_EQ(rest, originalRest);
}

TEST_F(DataExportFlow, AnInvalidReportWritesNothing) {
    ReportData bad = report();
    // A payload that is not an object fails the export, which writes nothing and reveals nothing.
    bad.originalPayload = "[]";
    loaded = bad;
    chooser.choose(q(dir / "run.json"));
    const auto result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "Report data was not a JSON object.");
    EXPECT_TRUE(entries(dir.path()).empty());
    EXPECT_TRUE(reveal.revealed.isEmpty());
}

TEST_F(DataExportFlow, AnExporterGoneWhileLoadingDoesNothingMore) {
    // Holds the loader's completion so it can be called after the exporter is destroyed. The call
    // must neither complete the export nor open the dialog.
    HistoryCompletion<ReportData> pending;
    auto gone = std::make_unique<HistoryDataExport>(chooser, reveal, "1");
    bool completed = false;
    gone->exportData(
        runRow(), HistoryDataExportFormat::csv,
        [&](const IngestRunRow&, HistoryCompletion<ReportData> done) { pending = std::move(done); },
        [&](HistoryExportOutcome) { completed = true; });
    gone.reset();
    pending(report());
    EXPECT_FALSE(completed);
    EXPECT_TRUE(chooser.asked.isEmpty());
}

}  // namespace
}  // namespace quivane::app
