// The data export of one past run: the proposed file name and the bytes of the two formats. Pure functions of their
// arguments; they run on any thread. The flow around them (loading, save chooser, write, reveal) is
// history_data_export.hpp.
//
// CSV: the header "relPath,size,xxh64,state,destinations,camModel,camSerial,runId,runDate,camName,cardName", then
// one line per file of the report in report order, lines ended by a line feed (also the last one, none else), UTF-8
// without a byte-order mark. A field holding a comma, a double quote, a line feed or a carriage return is written in
// double quotes with its double quotes doubled; any other field bare. A field beginning with "=", "+", "-" or "@"
// is written as it stands: other tools read these bytes (a spreadsheet may take such a field for a formula). A
// file with an issue has the reason code in brackets at the end of its state cell and nothing after it
// ("verified [integrity_suspect]", "failed [name_not_allowed]"): readers take the code from there. A file the run
// failed to copy without a file record has no line: its path and reason are the JSON's integrity issues.
//
// JSON: {"quivaneExport":{"app":"Quivane <version>","exportedAt":"<UTC, milliseconds>","formatVersion":1},
// "report":{...}}, the keys of every object sorted by code point, "/" not escaped, non-ASCII written as UTF-8,
// integers exact, two spaces of indent, `"key": value`, one final line feed. Each of the run's integrity issues
// gains "reasonText", its reason in words (fileIssueWords, in English whatever the window's language, so an export
// reads alike everywhere); every other member is the report's as it stands, the run's dated copy notes included.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/history/history_export_ports.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quivane::app {

// "csv" or "json".
QString historyDataExportExtension(HistoryDataExportFormat format);

// The failure of a report whose top level is not a JSON object (a fixed text, not localised).
inline constexpr char kInvalidReportPayloadText[] = "Report data was not a JSON object.";

namespace history_export {

// Blank: empty once white space and line breaks are trimmed from both ends.
bool isBlank(std::string_view text);
std::string trimmed(std::string_view text);

// "Quivane_<camera>_<card>_<yyyy-MM-dd>.<csv|json>": the camera label from the report's camera display, the row's
// camera name, the row's camera id and the run id (the first that sanitises to something), else "Run"; the card
// label likewise from the card display, the card subfolder, the card id and the run id, else "Data"; the day of
// the run's start in `timeZone`.
QString defaultFilename(const IngestRunRow& row, const ReportData& report, HistoryDataExportFormat format,
                        const QTimeZone& timeZone);

// The first candidate that is present and, trimmed and sanitised, not empty; else `fallback` as it stands.
QString filenameLabel(const std::vector<std::optional<std::string>>& candidates, const QString& fallback);

// Each run of characters that are forbidden in a file name (/ : \ ? % * | " < >, control and format characters,
// line breaks) becomes one "_"; then white space, line breaks, full stops and underscores are trimmed from both
// ends. A character made of several code points is forbidden when any of them is.
QString sanitizedFilenameComponent(const QString& text);

// The instant as "yyyy-MM-dd'T'HH:mm:ss" with the offset of `timeZone` at that instant, "+02:00" or "Z" for zero.
QString localISO8601DateTime(std::int64_t unixSeconds, const QTimeZone& timeZone);

// The state column: "no_destinations"; "verified" when every destination is verified with the file's hash (letter
// case aside); "mismatch" when one is verified with another hash; else the distinct destination states sorted and
// joined with "/". A given issue reason, empty too, is appended as " [reason]".
std::string fileState(const ReportFile& file, const std::optional<std::string>& issueReason);

// The CSV text (see above); runDate in `timeZone`.
std::string csv(const ReportData& report, const IngestRunRow& row, const QTimeZone& timeZone);

// The JSON document (see above): the report's originalPayload when it has one, otherwise the report encoded from
// its own record. Errors: kInvalidReportPayloadText, the parser's description of a payload that is no JSON, or the
// serialiser's of a text that is no UTF-8.
std::expected<QByteArray, QString> json(const ReportData& report, const QDateTime& exportedAt,
                                        const QString& appVersion);

// The version the "app" member names: `version` trimmed, or "Unknown" when it is blank.
QString applicationVersion(const QString& version);

}  // namespace history_export

}  // namespace quivane::app
