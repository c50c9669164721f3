// The data export's bytes: the CSV and JSON of one run against files written by hand, the proposed file name and
// its sanitiser, and the dates in the run's time zone.
#include "app/history/history_data_export_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;
using namespace history_export;

// Tests the pure export builders. csv turns a report into a header line plus one line per file:
// every field is quoted where needed, each file gets a state, and the name columns fall back to
// the row. json nests the report under "report" beside a "quivaneExport" header and is checked
// against a golden file and by decoding it back. The file name proposal is covered through
// sanitizedFilenameComponent, filenameLabel and defaultFilename, and run dates through
// localISO8601DateTime. The golden files sit in a "golden" folder beside this source, so csvReport
// and jsonReport must change in step with them.
std::string golden(const char* name) {
    return quivane::test::read_file(fs::path(__FILE__).parent_path() / "golden" / name);
}

// 23:30 UTC is late enough that a zone two hours east is already on 20 June, so the name and date
// tests see the day change with the zone.
constexpr std::int64_t kLateJune19Utc = 1781911800;  // 2026-06-19 23:30:00 UTC
// A fixed offset of 7200 seconds with no daylight rules, so every date in these tests moves by
// exactly two hours.
const QTimeZone kUtcPlusTwo(7200);

// The status strings given here ("verified", "failed", "pending", "copying") are what fileState
// reads, and the hash is compared with the file's own.
ReportFileDestination dest(std::optional<std::string> root, std::string status, std::string hash) {
    ReportFileDestination d;
    d.rootPath = std::move(root);
    d.status = std::move(status);
    d.xxh64 = std::move(hash);
    return d;
}

ReportFile file(std::string relPath, std::uint64_t size, std::string hash, std::vector<ReportFileDestination> d) {
    ReportFile f;
    f.relPath = std::move(relPath);
    f.size = size;
    f.xxh64 = std::move(hash);
    f.destinations = std::move(d);
    return f;
}

ReportDestinationSummary summary(std::optional<std::string> root, std::optional<std::string> volume) {
    ReportDestinationSummary s;
    s.rootPath = std::move(root);
    s.volumeName = std::move(volume);
    return s;
}

// The id is always "run-42". The other four fields are the fallbacks the name columns and the file
// name take when the report's display names are blank.
IngestRunRow row(std::string camName, std::string camId, std::string cardSubfolder, std::string cardId) {
    IngestRunRow r;
    r.id = "run-42";
    r.camName = std::move(camName);
    r.camId = std::move(camId);
    r.cardSubfolder = std::move(cardSubfolder);
    r.cardId = std::move(cardId);
    return r;
}

// Every quoting case, every state, the destination labels and the name-column fallbacks (golden/run_export.csv).
ReportData csvReport() {
    ReportData r;
    r.run.id = "run-42";
    r.run.startedAt = kLateJune19Utc;
    r.run.camDisplay = " A cam/1 ";
    r.run.cameraModel = "ALEXA, 35";
    // Two issues name "A001/plain.mov". The golden file expects the later one
    // ("integrity_suspect") to be the one shown, and the CRLF file carries an empty reason, which
    // still adds brackets to its state.
    r.run.integrityIssues = {{"A001/plain.mov", "earlier", "replaced by the later issue"},
                             {"A001/crlf\r\nname.txt", "", "an empty reason"},
                             {"A001/plain.mov", "integrity_suspect", "size changed"}};
    // Covers the destination label cases: a root with a trailing space, a blank volume name, a
    // blank root, and no root at all.
    r.destinations = {summary("/media/A ", "  "), summary("/media/B", " Backup B "), summary("  ", "Nowhere"),
                      summary(std::nullopt, "No root")};
    // The paths cover each CSV quoting case: a comma, double quotes, LF, CRLF, a lone CR, and a
    // cell starting with "=". The first size is 2^64 - 1, and its hashes differ only in letter
    // case.
    r.files = {
        file("A001/clip,1.mov", 18446744073709551615ull, "0123456789abcdef",
             {dest("/media/A", "verified", "0123456789ABCDEF"), dest(" /media/B ", "verified", "0123456789abcdef")}),
        file("A001/say \"hi\".wav", 10, "00000000000000aa",
             {dest("/media/B", "verified", "ffffffffffffffff"), dest("/media/C", "failed", "00000000000000aa")}),
        file("A001/line\nbreak.txt", 0, "ef46db3751d8e999",
             {dest("/media/A", "pending", ""), dest("  ", "failed", ""), dest(std::nullopt, "pending", "")}),
        file("A001/crlf\r\nname.txt", 5, "1111111111111111", {}),
        file("A001/plain.mov", 7, "2222222222222222", {dest("/media/Z", "verified", "2222222222222222")}),
        file("A001/cr\ronly.txt", 1, "3333333333333333", {dest("/media/B", "copying", "")}),
        file("=SUM(A1)", 2, "4444444444444444", {}),
    };
    return r;
}

TEST(HistoryDataExportCsv, MatchesTheHandWrittenFile) {
    // The comparison is byte for byte, so line endings, quoting and the column order are all fixed
    // by the golden file.
    EXPECT_EQ(csv(csvReport(), row("Row Cam", "cam-id", "  ", "CARD-ID"), kUtcPlusTwo), golden("run_export.csv"));
}

TEST(HistoryDataExportCsv, AnEmptyRunIsTheHeaderAndOneLineFeed) {
    ReportData empty;
    empty.run.id = "run-1";
    // A report with no files still gets the header, ending in a single line feed and no blank data
    // line.
    EXPECT_EQ(csv(empty, row("", "", "", ""), QTimeZone::utc()),
              "relPath,size,xxh64,state,destinations,camModel,camSerial,runId,runDate,camName,cardName\n");
}

TEST(HistoryDataExportCsv, NameColumnsFallBackToTheRow) {
    struct Case {
        std::optional<std::string> camDisplay, cardDisplay;
        IngestRunRow row;
        std::string camName, cardName;
    };
    // Case 1 shows a present display name winning once trimmed. Case 2 shows a blank display name
    // falling back to the row's trimmed camName and cardSubfolder. Case 3 shows blank names
    // falling through to camId and cardId, which keep their spaces (" cam-id ").
    const std::vector<Case> cases{
        {" Cam A ", "\tCard 7\n", row("Row Cam", "cam-id", "Sub", "card-id"), "Cam A", "Card 7"},
        {"  ", std::nullopt, row(" Row Cam ", "cam-id", " Sub ", "card-id"), "Row Cam", "Sub"},
        {std::nullopt, " ", row(" \n", " cam-id ", "", " card-id "), " cam-id ", " card-id "},
    };
    for (const Case& c : cases) {
        ReportData r;
        r.run.id = "r";
        r.run.startedAt = kLateJune19Utc;
        r.run.camDisplay = c.camDisplay;
        r.run.cardDisplay = c.cardDisplay;
        r.files = {file("f", 1, "aa", {})};
        const std::string text = csv(r, c.row, QTimeZone::utc());
        // Everything after the header: a file with no destinations gets state "no_destinations",
        // an empty destinations cell and empty camera cells, and in UTC the run date ends in "Z".
        EXPECT_EQ(text.substr(text.find('\n') + 1),
                  "f,1,aa,no_destinations,,,,r,2026-06-19T23:30:00Z," + c.camName + "," + c.cardName + "\n");
    }
}

TEST(HistoryDataExportCsv, FileStates) {
    // The file's hash is mixed case ("00aBcD"), so these expectations show hashes are matched
    // regardless of case.
    const auto state = [](std::vector<ReportFileDestination> d, std::optional<std::string> reason = std::nullopt) {
        return fileState(file("f", 1, "00aBcD", std::move(d)), reason);
    };
    EXPECT_EQ(state({}), "no_destinations");
    // Every destination is verified with a hash equal to the file's, ignoring case ("00ABCD" and
    // "00abcd").
    EXPECT_EQ(state({dest("/a", "verified", "00ABCD"), dest("/b", "verified", "00abcd")}), "verified");
    // One verified destination whose hash differs gives "mismatch", even though the other
    // destination failed.
    EXPECT_EQ(state({dest("/a", "verified", "ffff"), dest("/b", "failed", "00abcd")}), "mismatch");
    // With nothing verified, the distinct statuses are listed once each, in alphabetical order,
    // joined by "/". Here pending, failed, pending becomes "failed/pending".
    EXPECT_EQ(state({dest("/a", "pending", ""), dest("/b", "failed", ""), dest("/c", "pending", "")}),
              "failed/pending");
    // A verified destination beside a pending one is not "verified": both statuses are listed, in
    // the same order.
    EXPECT_EQ(state({dest("/a", "verified", "00abcd"), dest("/b", "pending", "00abcd")}), "pending/verified");
    // A reason code is added after the state in square brackets. An empty reason still adds "[]".
    EXPECT_EQ(state({dest("/a", "verified", "00abcd")}, "integrity_suspect"), "verified [integrity_suspect]");
    EXPECT_EQ(state({}, ""), "no_destinations []");
}

// golden/run_export.json: sorted keys at every level, "/" as it is, UTF-8, 2^64 - 1 exact, a blank version.
ReportData jsonReport() {
    // Covers non-ASCII text in paths and names, "/" inside strings, and 2^64 - 1 in both a size
    // and byte counts, which the golden file writes as an exact number.
    ReportData r;
    r.run.id = "run-7";
    r.run.startedAt = kLateJune19Utc;
    r.run.finishedAt = kLateJune19Utc + 100;
    r.run.status = "completed";
    r.run.camDisplay = "Kamera Ü/東京";
    r.run.filesCopied = 1;
    r.run.bytesCopied = 18446744073709551615ull;
    r.run.integrityIssues = {{"DCIM/100/Ü.MOV", "integrity_suspect", "Size changed"}};
    r.run.sourceVolume = ReportSourceVolume{"CARD", "/media/CARD"};
    r.run.cameraModel = "Ärri/ALEXA";
    ReportFileDestination d = dest("/media/B", "verified", "00000000000000ab");
    d.destRelPath = "Shoot/DCIM/100/Ü.MOV";
    d.verifiedAt = kLateJune19Utc + 150;
    r.files = {file("DCIM/100/Ü.MOV", 18446744073709551615ull, "00000000000000ab", {d})};
    ReportDestinationSummary s = summary("/media/B", "Backup");
    s.role = "primary";
    s.filesVerified = 1;
    s.bytesVerified = 18446744073709551615ull;
    r.destinations = {s};
    r.sidecarCodec = "H.264";
    return r;
}

// 10:15:30.123 at +02:00; the header writes it in UTC with milliseconds, as
// "2026-06-20T08:15:30.123Z".
const QDateTime kExportedAt(QDate(2026, 6, 20), QTime(10, 15, 30, 123), QTimeZone(7200));  // 08:15:30.123 UTC

TEST(HistoryDataExportJson, MatchesTheHandWrittenFileAndDecodesBackToTheReport) {
    // The version is only white space; the golden file shows how that blank version is written.
    const auto bytes = json(jsonReport(), kExportedAt, QStringLiteral(" \n\t"));
    ASSERT_TRUE(bytes) << bytes.error().toStdString();
    EXPECT_EQ(bytes->toStdString(), golden("run_export.json"));

    const Json document = parseJsonDocument(bytes->toStdString());
    // Decoding the "report" member must give back a ReportData equal to the input, so the JSON
    // loses no field.
    EXPECT_EQ(ReportData::fromJson(document.at("report")), jsonReport());
}

TEST(HistoryDataExportJson, TheVersionIsTrimmedAndTheOriginalBytesAreUsedWhenKnown) {
    ReportData report = jsonReport();
    // When originalPayload is set, its members are written instead of the ReportData fields. They
    // come out with keys sorted at every level and two-space indentation, with "a/b" unescaped.
    // The version " 1.2.3 " is trimmed and written after "Quivane ".
    report.originalPayload = R"({"z":1,"a":{"y":"a/b","b":[3,{"d":1,"c":2}]}})";
    const auto bytes = json(report, kExportedAt, QStringLiteral(" 1.2.3 "));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toStdString(), R"({
  "quivaneExport": {
    "app": "Quivane 1.2.3",
    "exportedAt": "2026-06-20T08:15:30.123Z",
    "formatVersion": 1
  },
  "report": {
    "a": {
      "b": [
        3,
        {
          "c": 2,
          "d": 1
        }
      ],
      "y": "a/b"
    },
    "z": 1
  }
}
)");
}

TEST(HistoryDataExportJson, APayloadThatIsNoObjectFails) {
    ReportData report = jsonReport();
    report.originalPayload = "[1,2]";
    // An array payload fails with a message of its own, not just any error.
    const auto array = json(report, kExportedAt, "1");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error(), "Report data was not a JSON object.");

    // A payload that does not parse as JSON also fails.
    report.originalPayload = "{not json";
    EXPECT_FALSE(json(report, kExportedAt, "1"));

    report.originalPayload.reset();
    // With no payload, the fields themselves are encoded, and a byte that is not valid UTF-8 makes
    // the export fail.
    report.run.camDisplay = std::string("bad \xff utf-8");
    EXPECT_FALSE(json(report, kExportedAt, "1"));
}

TEST(HistoryDataExportName, LabelsAreSanitisedAndFallBackInOrder) {
    const struct {
        const char* in;
        const char* out;
    } components[] = {
        {" A cam/1 ", "A cam_1"},
        {"..Cam??", "Cam"},
        {"?:?:", ""},
        {"a//\\\\b", "a_b"},
        {"_ .x. _", "x"},
        {"tab\there\nand\r\nline", "tab_here_and_line"},
        {"100% <best> \"take\" | *", "100_ _best_ _take"},
        {"e\u0301t\u00e9 東京", "e\u0301t\u00e9 東京"},
        {"right\u202etxt.exe", "right_txt.exe"},
    };
    for (const auto& c : components) {
        EXPECT_EQ(sanitizedFilenameComponent(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
    // The first candidate that is non-empty after sanitising wins. nullopt, "  " and "?:?" are
    // skipped, and " Cam 2 " becomes "Cam 2" before "later" is reached.
    EXPECT_EQ(filenameLabel({std::nullopt, "  ", "?:?", " Cam 2 ", "later"}, "Run"), "Cam 2");
    // When no candidate survives sanitising, the label is the fallback argument.
    EXPECT_EQ(filenameLabel({std::nullopt, "", "..", "\n"}, "Run"), "Run");
}

TEST(HistoryDataExportName, TheDefaultNameTakesTheDayInTheGivenTimeZone) {
    ReportData report;
    report.run.id = "run-42";
    report.run.startedAt = kLateJune19Utc;
    report.run.camDisplay = " A cam/1 ";
    report.run.cardDisplay = "..Cam??";
    // The name is "Quivane_", then the camera label, "_", the card label, "_", the start day in
    // the given zone, and the format suffix. 23:30 UTC on 19 June is 01:30 on 20 June at +02:00.
    EXPECT_EQ(defaultFilename(row("", "", "", ""), report, HistoryDataExportFormat::csv, kUtcPlusTwo),
              "Quivane_A cam_1_Cam_2026-06-20.csv");
    EXPECT_EQ(defaultFilename(row("", "", "", ""), report, HistoryDataExportFormat::json, QTimeZone::utc()),
              "Quivane_A cam_1_Cam_2026-06-19.json");

    report.run.camDisplay.reset();
    report.run.cardDisplay = "?:";
    // The display names give nothing, so the row is used. camName " " is blank, so camId "cam:1"
    // is used and sanitised to "cam_1". cardSubfolder "" is empty, so cardId "card-9" is used.
    EXPECT_EQ(defaultFilename(row(" ", "cam:1", "", "card-9"), report, HistoryDataExportFormat::csv, kUtcPlusTwo),
              "Quivane_cam_1_card-9_2026-06-20.csv");

    report.run.id = " ";
    report.run.cardDisplay.reset();
    // With every candidate blank, run id included, the label part becomes "Run_Data".
    EXPECT_EQ(defaultFilename(row("", "", "", ""), report, HistoryDataExportFormat::csv, kUtcPlusTwo),
              "Quivane_Run_Data_2026-06-20.csv");
}

// A non-zero offset is written as ±HH:MM, including half hours such as -03:30, and UTC is written
// as "Z". A named zone follows its own rules: Berlin is +01:00 in January 1970 and +02:00 in June.
TEST(HistoryDataExportName, RunDatesCarryTheOffsetOrZ) {
    EXPECT_EQ(localISO8601DateTime(kLateJune19Utc, kUtcPlusTwo), "2026-06-20T01:30:00+02:00");
    EXPECT_EQ(localISO8601DateTime(kLateJune19Utc, QTimeZone::utc()), "2026-06-19T23:30:00Z");
    EXPECT_EQ(localISO8601DateTime(kLateJune19Utc, QTimeZone(-(3 * 3600 + 30 * 60))), "2026-06-19T20:00:00-03:30");
    EXPECT_EQ(localISO8601DateTime(0, QTimeZone("Europe/Berlin")), "1970-01-01T01:00:00+01:00");
    EXPECT_EQ(localISO8601DateTime(kLateJune19Utc, QTimeZone("Europe/Berlin")), "2026-06-20T01:30:00+02:00");
}

}  // namespace
}  // namespace quivane::app
