// The pages of the PDF reports, drawn on a ReportPDFCanvas (report_pdf_canvas.hpp) from the top of the page down.
//
// Offload report of one run: drawSummaryPage (header, run facts, Warnings, Clips Overview, Video Formats, Audio
// Formats, Destinations, summary line), then drawFilesPages (every file, grouped by kind, over as many pages as it
// needs). Project report: projectReportDays (report_tables.hpp), drawProjectSummaryPage (header, Executive Summary,
// audio formats), then drawProjectDayPages (one or more pages per day).
//
// A block that would pass the bottom limit B (page height − margin) starts a new page at y 36; tables that go on
// over a page break repeat their heading and column header. Nothing here fails: missing values show "--", empty
// tables their placeholder rows; texts too wide for their cells are shortened in the middle with "...", a files
// row's list of volumes wraps instead, and a title takes two lines before it ends in "…". Control characters in
// names (a line break in a file name) are written out as escapes, so every name stays on its line.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/reports/audio_format_probe.hpp"
#include "app/reports/report_branding.hpp"
#include "app/reports/report_media_metadata.hpp"
#include "app/reports/report_pdf_canvas.hpp"
#include "app/reports/report_tables.hpp"
#include "app/reports/video_format_probe.hpp"

namespace quivane::app::ReportPDFRenderer {

// ---- offload report of one run -------------------------------------------------------------------------------------

// Begins the first page and ends the last one it used. `generatedAt` (Unix seconds) defaults to now. The title is
// "Quivane Verification Report" for a verification run (the row's kind "verify"), else "Quivane Offload Report".
void drawSummaryPage(const ReportData& report, const IngestRunRow& row, const QString& projectName,
                     const QString& shootDay, const ReportVideoFormats& videoFormats,
                     const std::optional<ReportAudioFormatSummary>& audioFormats,
                     const std::optional<ReportBranding>& branding, ReportPDFCanvas& canvas,
                     std::optional<std::int64_t> generatedAt = std::nullopt);

// Expects no open page; begins every page it draws and ends the last. A file with an integrity issue has its reason
// and message (issueLineText) on up to three lines below its cells, within its row.
void drawFilesPages(const ReportData& report,
                    const std::map<std::string, ReportFileMediaMetadata>& fileMetadataByRelPath,
                    ReportPDFCanvas& canvas);

// The sections of the summary page; each draws from `y` on the open page and returns the y below what it drew.
double drawWarningsSection(const std::vector<ReportWarningDetail>& details, double y, ReportPDFCanvas& canvas);
// A heading and its lines as bullets, each wrapped within the page, on as many pages as they take.
double drawLinesSection(const QString& heading, const std::vector<QString>& lines, double y, ReportPDFCanvas& canvas);
// "Notes": the dated notes of what later verifications found of the run's copies, each drive by its volume name.
double drawCopyNotesSection(const ReportData& report, double y, ReportPDFCanvas& canvas);
double drawClipsOverviewTable(const ReportData& report, double y, ReportPDFCanvas& canvas);
// Without a summary: the notice of videoFormatsUnavailableText.
double drawVideoFormatsSection(const ReportVideoFormats& summary, double y, ReportPDFCanvas& canvas);
double drawAudioFormatsSection(const std::vector<ReportAudioFormatRow>& rows, double y, ReportPDFCanvas& canvas);
double drawDestinationsTable(const ReportData& report, double y, ReportPDFCanvas& canvas);

// The Video Formats estimate from its heading on, and one row's height (the codec wraps in its cell).
double videoFormatsSectionHeight(const ReportVideoFormats& summary, ReportPDFCanvas& canvas);
double videoFormatRowHeight(const ReportVideoFormatRow& row, const std::vector<ReportPDFTableColumn>& columns,
                            ReportPDFCanvas& canvas);
std::vector<ReportPDFTableColumn> videoFormatColumns(double contentWidth);
// "Video format details unavailable (<cause>)", in the interface language.
QString videoFormatsUnavailableText(ReportVideoFormatsUnavailable reason);
// The report's title for the run of `row`.
QString runReportTitle(const IngestRunRow& row);

// ---- project report ------------------------------------------------------------------------------------------------

// Begins a page, draws the header, the Executive Summary (one row per day and a Totals row), what each destination
// holds verified, and the audio formats, and ends the last page it used.
void drawProjectSummaryPage(const QString& projectName, const ReportProjectInfo& projectInfo,
                            const ProjectReportOverview& overview, std::int64_t unavailableRunCount,
                            const std::vector<ReportAudioFormatRow>& audioRows,
                            const std::optional<ReportBranding>& branding, const QTimeZone& zone,
                            const QDateTime& generatedAt, ReportPDFCanvas& canvas);

// Expects no open page; every day starts a page of its own. No days draw nothing.
void drawProjectDayPages(const std::vector<ProjectReportDay>& days, const QTimeZone& zone, ReportPDFCanvas& canvas);

// On the open page: the header block (returns the y below it), the summary's column header band at y (returns
// y + 18), and a day's heading at y with its column header band at y + 26 (returns y + 44).
double drawProjectReportHeader(const QString& projectName, const ReportProjectInfo& projectInfo,
                               std::int64_t unavailableRunCount, const std::optional<ReportBranding>& branding,
                               const QTimeZone& zone, const QDateTime& generatedAt, ReportPDFCanvas& canvas);
double drawProjectSummaryTableHeader(double y, ReportPDFCanvas& canvas);
double drawProjectDayHeader(const QString& dayLabel, double y, ReportPDFCanvas& canvas);

}  // namespace quivane::app::ReportPDFRenderer
