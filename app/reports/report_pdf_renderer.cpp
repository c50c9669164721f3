/*
 * Lays out the PDF pages of an ingest-run report and of a project report on a ReportPDFCanvas. The
 * run report has a summary page (title block, label and value blocks, warnings and file lists,
 * clips overview, video and audio formats, destinations) and then the files pages; the project
 * report has an executive summary page and one or more pages per day. The section functions take a
 * y, draw downward from it at the left margin, and return the y below what they drew, so callers
 * chain them. When the next piece would pass canvas.bottomLimit(), the code ends the page, begins
 * another and carries on at y 36; tables draw their heading and header band again there. The
 * page-level functions open and close their own pages, and every cell is inset 4 on each side of
 * its column.
 */
#include "app/reports/report_pdf_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include <QTextBoundaryFinder>

#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/history/history_format.hpp"

namespace quivane::app::ReportPDFRenderer {

namespace {

using A = ReportTextAlignment;
namespace S = ReportPDFStyles;

// Left margin: x of every heading, rule and table's first column.
constexpr double kLeft = 36;
// Placeholder for a cell with no value, as in the destinations table and the empty video-formats
// row.
const QString kDashes = QStringLiteral("--");
// Shown where a duration or a start timecode is not known.
const QString kEmDash = QString(QChar(0x2014));

// Converts a std::string to a QString through fromStdString, which reads it as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

// Sum of the column widths (0 for no columns); gives the length of the rules and grey bands under
// a table.
double tableWidth(const std::vector<ReportPDFTableColumn>& columns) {
    return std::accumulate(columns.begin(), columns.end(), 0.0,
                           [](double sum, const ReportPDFTableColumn& c) { return sum + c.width; });
}

// Ends the current page and begins the next; callers then reset y to 36 themselves and redraw any
// heading.
void newPage(ReportPDFCanvas& canvas) {
    canvas.endPage();
    canvas.beginPage();
}

// One cell: the text on one line (a control character such as a line break in a file name written out as an
// escape), shortened in the middle with "..." to the cell's width, drawn in the column's alignment.
void drawCell(ReportPDFCanvas& canvas, const QString& text, const QRectF& rect, const ReportPDFTextStyle& style,
              A alignment) {
    // An empty cell draws nothing and skips truncation; callers leave a cell empty on purpose when
    // they draw that column themselves.
    if (text.isEmpty()) return;
    canvas.drawText(canvas.truncated(escapedControlCharacters(text), rect.width(), style), rect,
                    style.aligned(alignment));
}

// `text` and then `kept` as they fit `maxLines` lines of `width`: whole when they do, else `text` cut at its end
// (between user-perceived characters) and followed by "…", `kept` always whole. Returns the text and its height.
std::pair<QString, double> fittedLines(ReportPDFCanvas& canvas, const QString& text, const QString& kept,
                                       const ReportPDFTextStyle& style, double width, int maxLines) {
    // One line's height in this style, measured with a single "M" at the given width.
    const double lineHeight = canvas.suggestedHeight(QStringLiteral("M"), style, width);
    const double limit = lineHeight * maxLines;
    const QString whole = text + kept;
    const double wholeHeight = canvas.suggestedHeight(whole, style, width);
    // When everything fits, it is returned as is; the height is at least one line, so an empty
    // text still takes a line.
    if (wholeHeight <= limit) return {whole, std::max(wholeHeight, lineHeight)};
    // The grapheme boundaries of `text` after position 0; bounds[k - 1] is where the first k
    // user-perceived characters end, so a cut there never splits a combining sequence or a
    // surrogate pair.
    std::vector<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        bounds.push_back(at);
    // candidate(k): the first k user-perceived characters, "…", then `kept`; candidate(0) is "…"
    // followed by `kept` alone.
    const auto candidate = [&](std::size_t characters) {
        return (characters == 0 ? QString() : text.left(bounds[characters - 1])) + QChar(0x2026) + kept;
    };
    // Fewer characters never take more lines: the most that fit is searched for.
    std::size_t low = 0;
    // high starts at the full count, so the longest candidate is the whole text with "…" added.
    std::size_t high = bounds.size();
    while (low < high) {
        // The middle rounds up, so when low is high - 1 the loop still moves. With 10 characters:
        // middle 5 fits (low 5), middle 8 does not (high 7), middle 6 fits (low 6), middle 7 does
        // not (high 6), and the loop ends at 6.
        const std::size_t middle = (low + high + 1) / 2;
        if (canvas.suggestedHeight(candidate(middle), style, width) <= limit) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // If not even candidate(0) fits, low stays 0 and only "…" and `kept` remain.
    const QString shortened = candidate(low);
    // The reported height is capped at `maxLines` lines, so the caller's box never grows past
    // them.
    return {shortened, std::min(canvas.suggestedHeight(shortened, style, width), limit)};
}

// The column header band at y: grey band, 0.75 rule on top, titles, 0.5 rule below. Returns y + 18.
double drawHeaderBand(ReportPDFCanvas& canvas, const std::vector<ReportPDFTableColumn>& columns,
                      const std::vector<QString>& titles, double y) {
    const double width = tableWidth(columns);
    // The band is 18 high and spans the whole table.
    canvas.fillRect(QRectF(kLeft, y, width, 18), S::bandColor());
    canvas.strokeRule(kLeft, kLeft + width, y, 0.75, S::ruleColor());
    double x = kLeft;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Fewer titles than columns leave the later columns blank; titles past the last column are
        // not drawn.
        if (i < titles.size()) {
            drawCell(canvas, titles[i], QRectF(x + 4, y + 3, columns[i].width - 8, 13), S::columnTitle(),
                     columns[i].alignment);
        }
        // x moves on even for a column without a title, so every title stays over its own column.
        x += columns[i].width;
    }
    canvas.strokeRule(kLeft, kLeft + width, y + 18, 0.5, S::ruleColor());
    return y + 18;
}

// A body row at y: the cells (missing ones empty) in `style`, cell height `cellHeight`, then the rule at
// y + rowHeight (0.75 under a table's last row). Returns y + rowHeight.
double drawBodyRow(ReportPDFCanvas& canvas, const std::vector<ReportPDFTableColumn>& columns,
                   const std::vector<QString>& cells, double y, const ReportPDFTextStyle& style, bool last,
                   double cellHeight = 15, double rowHeight = 20) {
    double x = kLeft;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i < cells.size()) {
            // The cell box is `cellHeight` high from y + 3 whatever the row height is; taller rows
            // pass 15 and draw their extra lines themselves.
            drawCell(canvas, cells[i], QRectF(x + 4, y + 3, columns[i].width - 8, cellHeight), style,
                     columns[i].alignment);
        }
        x += columns[i].width;
    }
    canvas.strokeRule(kLeft, kLeft + tableWidth(columns), y + rowHeight, last ? 0.75 : 0.5, S::ruleColor());
    return y + rowHeight;
}

// Label and value rows between two rules, from the opening rule at y; returns the closing rule's y.
double drawLabelValueBlock(ReportPDFCanvas& canvas, const ReportLabelValueRows& rows, double y) {
    const double width = canvas.contentWidth();
    canvas.strokeRule(kLeft, kLeft + width, y, 0.5, S::ruleColor());
    // 6 points of space under the opening rule.
    y += 6;
    for (const auto& [label, value] : rows) {
        canvas.drawText(label, QRectF(kLeft, y, 88, 17), S::rowLabel());
        // The value starts at x 138, 102 past the margin, so a box width - 102 wide ends at the
        // content's right edge.
        canvas.drawText(escapedControlCharacters(value), QRectF(138, y, width - 102, 17), S::rowValue());
        // Each row is 17 high, so n rows close at y + 6 + 17n + 5; with 3 rows, at y + 62.
        y += 17;
    }
    y += 5;
    canvas.strokeRule(kLeft, kLeft + width, y, 0.5, S::ruleColor());
    return y;
}

// What drawLogo reports to drawTitleBlock: whether a logo was drawn, how wide the title may be
// beside it, and the logo's drawn height.
struct LogoPlacement {
    bool present = false;
    double titleWidth = 0;
    double drawnHeight = 0;
};

// The logo fitted into 144 × 36 without enlarging, flush right at y 36; the title's width beside it.
LogoPlacement drawLogo(ReportPDFCanvas& canvas, const std::optional<ReportBranding>& branding) {
    const double width = canvas.contentWidth();
    // No logo: the title gets the full content width and nothing is reserved below.
    if (!branding || !branding->logo) return {false, width, 0};
    const QImage& logo = *branding->logo;
    double drawnWidth = 0;
    double drawnHeight = 0;
    // An image with no width or height is drawn 0 × 0 at the right edge, and the title then gets
    // width - 12.
    if (logo.width() > 0 && logo.height() > 0) {
        // The scale never exceeds 1. A 600 × 100 logo gives min(1, 0.24, 0.36) = 0.24 and is drawn
        // 144 × 24.
        const double scale = std::min({1.0, 144.0 / logo.width(), 36.0 / logo.height()});
        drawnWidth = logo.width() * scale;
        drawnHeight = logo.height() * scale;
    }
    const double logoX = kLeft + width - drawnWidth;
    canvas.drawImage(logo, QRectF(logoX, 36, drawnWidth, drawnHeight));
    // The title ends 12 points left of the logo; its width is kept at 1 or more so it is never
    // measured at zero or a negative width.
    return {true, std::max(logoX - kLeft - 12, 1.0), drawnHeight};
}

// Title, company name and logo; returns the y below them (64 or 82, lower beside a tall logo or under a title of two
// lines). A title too long for two lines ends in "…".
double drawTitleBlock(ReportPDFCanvas& canvas, const QString& title, const std::optional<ReportBranding>& branding) {
    const LogoPlacement logo = drawLogo(canvas, branding);
    // The title is fitted to two lines of the width beside the logo, with nothing kept after it.
    const auto [fitted, height] =
        fittedLines(canvas, escapedControlCharacters(title), QString(), S::reportTitle(), logo.titleWidth, 2);
    // The title box is at least 28 high, so a one-line title puts `below` at 64.
    const double below = 36 + std::max(28.0, height);
    canvas.drawText(fitted, QRectF(kLeft, 36, logo.titleWidth, below - 36), S::reportTitle());
    double y = below;
    if (branding && branding->companyName) {
        // The company name sits right under the title in a 16-high box, and the next content
        // starts 18 below it.
        canvas.drawText(*branding->companyName, QRectF(kLeft, below, logo.titleWidth, 16), S::companyName());
        y = below + 18;
    }
    // With a logo, y is at least 4 below the logo's bottom; a logo 36 high gives 76.
    if (logo.present) y = std::max(y, 36 + logo.drawnHeight + 4);
    return y;
}

QString durationText(std::optional<double> seconds) {
    // An absent duration shows the em dash; otherwise the probe writes it in the interface
    // language.
    return seconds ? ReportVideoFormatProbe::localizedDuration(*seconds, interfaceLanguage()) : kEmDash;
}

}  // namespace

// ---- summary page --------------------------------------------------------------------------------------------------

void drawSummaryPage(const ReportData& report, const IngestRunRow& row, const QString& projectName,
                     const QString& shootDay, const ReportVideoFormats& videoFormats,
                     const std::optional<ReportAudioFormatSummary>& audioFormats,
                     const std::optional<ReportBranding>& branding, ReportPDFCanvas& canvas,
                     std::optional<std::int64_t> generatedAt) {
    // This function opens the page and closes it at its end; the sections in between may add pages
    // of their own.
    canvas.beginPage();
    const double width = canvas.contentWidth();
    const double bottom = canvas.bottomLimit();
    // The title depends on the run kind (verification or offload).
    double y = drawTitleBlock(canvas, runReportTitle(row), branding);

    // The project name and the shoot day on up to two lines: a name too long for them ends in "…", the day stays.
    const QString name = escapedControlCharacters(projectName.trimmed());
    const QString day = escapedControlCharacters(shootDay.trimmed());
    if (!name.isEmpty() || !day.isEmpty()) {
        // `kept` is the day alone when there is no name, " · " and the day after a name, and empty
        // when there is no day.
        const QString kept = name.isEmpty() ? day : day.isEmpty() ? QString() : QStringLiteral(" · ") + day;
        const auto [line, height] = fittedLines(canvas, name, kept, S::projectLine(), width, 2);
        // The line box is at least 20 high even when the text is shorter.
        const double box = std::max(20.0, height);
        canvas.drawText(line, QRectF(kLeft, y, width, box), S::projectLine());
        y += box + 2;
    }
    // When no time is passed in, the current time in seconds is used.
    const std::int64_t now = generatedAt.value_or(QDateTime::currentSecsSinceEpoch());
    canvas.drawText(localizedFormat("Generated: %1$@", {formatTimestamp(now)}), QRectF(kLeft, y, width, 16),
                    S::generatedLine());
    // 28 below the 16-high generated line.
    y += 28;

    // Project info rows come only from the branding; their block is skipped when they are empty,
    // while the run's block is always drawn.
    const ReportLabelValueRows info = projectInfoRows(branding ? std::optional(branding->projectInfo) : std::nullopt);
    if (!info.empty()) y = drawLabelValueBlock(canvas, info, y);
    y = drawLabelValueBlock(canvas, runRows(report, row), y);

    // Each optional section starts 26 below the previous one and breaks pages on its own.
    if (report.run.warningDetails && !report.run.warningDetails->empty()) {
        y = drawWarningsSection(*report.run.warningDetails, y + 26, canvas);
    }
    if (const std::vector<QString> failed = failedFileLines(report); !failed.empty()) {
        y = drawLinesSection(localizedText("Failed files"), failed, y + 26, canvas);
    }
    if (!report.notCopiedFiles.empty()) {
        y = drawLinesSection(
            localizedCount("%1$lld files not copied", static_cast<qint64>(report.notCopiedFiles.size())),
            notCopiedFileLines(report), y + 26, canvas);
    }
    if (!report.copyNotes.empty()) y = drawCopyNotesSection(report, y + 26, canvas);
    y += 26;

    // drawClipsOverviewTable never breaks pages, so this check, which starts a new page when fewer
    // than 154 points remain, is its only guard.
    if (y + 154 > bottom) {
        newPage(canvas);
        y = 36;
    }
    canvas.drawText(localizedText("Clips Overview"), QRectF(kLeft, y, width, 16), S::sectionHeading());
    y = drawClipsOverviewTable(report, y + 20, canvas);

    if (reportHasVideoFiles(report)) {
        // The whole video section is measured first and moves to a new page as one block when it
        // would pass the bottom; rows of a section taller than a page still break inside
        // drawVideoFormatsSection.
        const double height = videoFormatsSectionHeight(videoFormats, canvas);
        y += 26;
        if (y + height > bottom) {
            newPage(canvas);
            y = 36;
        }
        canvas.drawText(localizedText("Video Formats"), QRectF(kLeft, y, width, 16), S::sectionHeading());
        y = drawVideoFormatsSection(videoFormats, y + 20, canvas);
    }

    // Audio rows come from the given summary; without one they are grouped here from the report's
    // files.
    const std::vector<ReportAudioFormatRow> audioRows =
        audioFormats ? audioFormats->rows : ReportAudioFormatProbe::groupedSummary(report.files, {}).rows;
    if (!audioRows.empty()) y = drawAudioFormatsSection(audioRows, y + 26, canvas);
    y += 26;

    // At least one row is reserved because an empty destinations list still draws a placeholder
    // row; the check needs 20 per row plus 54.
    const double destinationRows = static_cast<double>(std::max<std::size_t>(report.destinations.size(), 1));
    if (y + destinationRows * 20 + 54 > bottom) {
        newPage(canvas);
        y = 36;
    }
    canvas.drawText(localizedText("Destinations"), QRectF(kLeft, y, width, 16), S::sectionHeading());
    // The summary line goes 18 below the destinations table.
    y = drawDestinationsTable(report, y + 20, canvas) + 18;

    if (y + 28 > bottom) {
        newPage(canvas);
        y = 36;
    }
    // The summary line has a 28-high box, which the check above keeps on the page.
    canvas.drawText(summaryLine(report.run), QRectF(kLeft, y, width, 28), S::notice());
    canvas.endPage();
}

double drawLinesSection(const QString& heading, const std::vector<QString>& lines, double y, ReportPDFCanvas& canvas) {
    const double width = canvas.contentWidth();
    const double bottom = canvas.bottomLimit();
    // The heading and the first line need 54 points; otherwise the section starts on a new page.
    if (y + 54 > bottom) {
        newPage(canvas);
        y = 36;
    }
    canvas.drawText(heading, QRectF(kLeft, y, width, 16), S::sectionHeading());
    y += 20;
    for (const QString& line : lines) {
        const QString text = QStringLiteral("• ") + line;
        // Each line is measured at width - 12 (it is drawn 12 in, at x 48), rounded up, at least
        // 14 high and at most bottom - 36, so on a new page that starts at 36 it ends at the
        // bottom limit.
        const double height = std::min(
            std::max(std::ceil(canvas.suggestedHeight(text, S::warningDetail(), width - 12)), 14.0), bottom - 36);
        // A line that would pass the bottom goes whole onto a new page; lines are never split
        // across pages.
        if (y + height + 4 > bottom) {
            newPage(canvas);
            y = 36;
        }
        canvas.drawMultilineText(text, QRectF(48, y, width - 12, height), S::warningDetail());
        y += height + 4;
    }
    // Returns the y below the last line, 4 under it.
    return y;
}

double drawCopyNotesSection(const ReportData& report, double y, ReportPDFCanvas& canvas) {
    // Destination names keyed by root path, used to name the drive in each note.
    const std::map<std::string, QString> names = destinationNamesByRoot(report.destinations);
    std::vector<QString> lines;
    for (const RunCopyNote& note : report.copyNotes) {
        const auto named = names.find(note.rootPath);
        // The note's own destinationName is used when no destination has its root path.
        const QString drive = named != names.end() ? named->second : q(note.destinationName);
        lines.push_back(escapedControlCharacters(historyCopyNoteText(note, drive)));
    }
    return drawLinesSection(localizedText("Notes"), lines, y, canvas);
}

double drawWarningsSection(const std::vector<ReportWarningDetail>& details, double y, ReportPDFCanvas& canvas) {
    const std::vector<ReportWarningGroup> groups = groupedReportWarnings(details);
    // With no groups nothing is drawn, not even the heading, and y comes back unchanged.
    if (groups.empty()) return y;
    const double width = canvas.contentWidth();
    const double bottom = canvas.bottomLimit();
    // detailCap is the same bottom - 36 cap as in drawLinesSection, but never below 14.
    const double detailCap = std::max(bottom - 36, 14.0);
    const auto detailHeight = [&](const QString& text) {
        return std::min(std::max(std::ceil(canvas.suggestedHeight(text, S::warningDetail(), width - 12)), 14.0),
                        detailCap);
    };
    // The heading and the first group need 54 points, else a new page.
    if (y + 54 > bottom) {
        newPage(canvas);
        y = 36;
    }
    canvas.drawText(localizedText("Warnings"), QRectF(kLeft, y, width, 16), S::sectionHeading());
    y += 20;
    for (const ReportWarningGroup& group : groups) {
        // The count in the title is every detail of the group, including those whose words are
        // empty and are not listed.
        const QString title = warningGroupTitle(group) + QStringLiteral(" · ") +
                              QString::number(static_cast<qulonglong>(group.details.size()));
        const double titleHeight = std::max(std::ceil(canvas.suggestedHeight(title, S::warningTitle(), width)), 16.0);
        // The details in words; one the title says all of has none (the engine's message is no report's text).
        std::vector<QString> details;
        for (const ReportWarningDetail& detail : group.details) {
            const QString words = localizedWarningDetail(detail);
            if (!words.isEmpty()) details.push_back(escapedControlCharacters(words));
        }
        // A group's title stays on the same page as its first listed detail: if both plus 8 do not
        // fit, the group starts on a new page.
        const double firstHeight = details.empty() ? 0.0 : detailHeight(QStringLiteral("• ") + details.front());
        if (y + titleHeight + firstHeight + 8 > bottom) {
            newPage(canvas);
            y = 36;
        }
        canvas.drawMultilineText(title, QRectF(kLeft, y, width, titleHeight), S::warningTitle());
        y += titleHeight + 4;
        // At most 5 details are listed per group.
        const std::size_t shown = std::min<std::size_t>(details.size(), 5);
        for (std::size_t i = 0; i < shown; ++i) {
            const QString text = QStringLiteral("• ") + details[i];
            const double height = detailHeight(text);
            if (y + height + 4 > bottom) {
                newPage(canvas);
                y = 36;
            }
            canvas.drawMultilineText(text, QRectF(48, y, width - 12, height), S::warningDetail());
            y += height + 4;
        }
        // Six or more listed details end in a line counting the rest: with 8, 5 are shown and the
        // line counts 3. With exactly 5, all are shown and there is no such line.
        if (details.size() >= 6) {
            const QString more = localizedWarningMoreCount(static_cast<std::int64_t>(details.size()) - 5);
            const double height =
                std::max(std::ceil(canvas.suggestedHeight(more, S::warningDetail(), width - 12)), 14.0);
            if (y + height + 4 > bottom) {
                newPage(canvas);
                y = 36;
            }
            canvas.drawMultilineText(more, QRectF(48, y, width - 12, height), S::warningDetail());
            y += height + 4;
        }
        // 4 extra points between groups.
        y += 4;
    }
    return y;
}

double drawClipsOverviewTable(const ReportData& report, double y, ReportPDFCanvas& canvas) {
    const std::vector<ReportPDFTableColumn> columns = {
        {canvas.contentWidth() - 160, A::left}, {60, A::right}, {100, A::right}};
    y = drawHeaderBand(canvas, columns, {localizedText("Category"), localizedText("Files"), localizedText("Size")}, y);
    const std::vector<ReportClipsOverviewRow> rows = clipsOverviewRows(report.files);
    // Only the last row gets the 0.75 rule; with no rows only the header band is drawn. The table
    // never breaks pages.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        y = drawBodyRow(canvas, columns,
                        {rows[i].category, QString::number(rows[i].files), byteSizeText(rows[i].bytes)}, y,
                        S::tableCell(), i + 1 == rows.size());
    }
    return y;
}

// ---- video formats -------------------------------------------------------------------------------------------------

std::vector<ReportPDFTableColumn> videoFormatColumns(double contentWidth) {
    // The fixed columns add up to 430 (174 + 54 + 68 + 38 + 38 + 58); the Size column takes the
    // rest, so the table spans the content width.
    return {{174, A::left},
            {54, A::left},
            {68, A::left},
            {38, A::right},
            {38, A::right},
            {58, A::right},
            {contentWidth - 430, A::right}};
}

namespace {

std::vector<QString> videoFormatTitles() {
    return {localizedText("Codec"), localizedText("Filetype"), localizedText("Resolution"), localizedText("FPS"),
            localizedText("Clips"), localizedText("Duration"), localizedText("Size")};
}

double codecRowHeight(const QString& codec, double cellWidth, ReportPDFCanvas& canvas) {
    // The codec is wrapped at the cell's width (at least 1), then rounded up with 8 of padding and
    // kept at least 20: a text 11 high gives 19 and so 20.
    const double h = canvas.suggestedHeight(codec, S::tableCell(), std::max(cellWidth, 1.0));
    return std::max(std::ceil(h) + 8, 20.0);
}

}  // namespace

double videoFormatRowHeight(const ReportVideoFormatRow& row, const std::vector<ReportPDFTableColumn>& columns,
                            ReportPDFCanvas& canvas) {
    // Without columns the codec is measured at width 1; otherwise at the first column's width less
    // its 8 of inset.
    const double cellWidth = columns.empty() ? 1 : columns.front().width - 8;
    return codecRowHeight(q(row.codec), cellWidth, canvas);
}

QString runReportTitle(const IngestRunRow& row) {
    // Only the kind "verify" gives the verification title; any other kind gives the offload title.
    return localizedText(row.kind == "verify" ? "Quivane Verification Report" : "Quivane Offload Report");
}

QString videoFormatsUnavailableText(ReportVideoFormatsUnavailable reason) {
    // nothingToProbe, and any value not listed here, fall through to the "no video files" text.
    switch (reason) {
        case ReportVideoFormatsUnavailable::destinationNotFound:
            return localizedText("Video format details unavailable (destination not found)");
        case ReportVideoFormatsUnavailable::noExiftool:
            return localizedText("Video format details unavailable (ExifTool not found)");
        case ReportVideoFormatsUnavailable::timedOut:
            return localizedText("Video format details unavailable (ExifTool timed out)");
        case ReportVideoFormatsUnavailable::unreadableOutput:
            return localizedText("Video format details unavailable (ExifTool output unreadable)");
        case ReportVideoFormatsUnavailable::nothingToProbe:
            break;
    }
    return localizedText("Video format details unavailable (no video files)");
}

double videoFormatsSectionHeight(const ReportVideoFormats& summary, ReportPDFCanvas& canvas) {
    // Must agree with drawVideoFormatsSection: an error gives a base of 54.
    if (!summary) return 54;
    // No rows: the base of 54 plus the 20-high placeholder row.
    if (summary->rows.empty()) return 74;
    double height = 54;
    for (const ReportVideoFormatRow& row : summary->rows)
        height += codecRowHeight(q(row.codec), 166, canvas);
    return height;
}

double drawVideoFormatsSection(const ReportVideoFormats& summary, double y, ReportPDFCanvas& canvas) {
    const double width = canvas.contentWidth();
    // When the summary holds no value, its error() picks the one-line notice, 18 high.
    if (!summary) {
        canvas.drawText(videoFormatsUnavailableText(summary.error()), QRectF(kLeft, y, width, 18), S::notice());
        return y + 18;
    }
    const std::vector<ReportPDFTableColumn> columns = videoFormatColumns(width);
    y = drawHeaderBand(canvas, columns, videoFormatTitles(), y);
    // A summary with no rows draws one placeholder row with Unknown, dashes and zero values,
    // closed with the 0.75 rule.
    if (summary->rows.empty()) {
        return drawBodyRow(canvas, columns,
                           {localizedText("Unknown"), kDashes, localizedText("Unknown"), localizedText("Unknown"),
                            QStringLiteral("0"), durationText(0), QStringLiteral("0 KB")},
                           y, S::tableCell(), true);
    }
    const double tableW = tableWidth(columns);
    for (std::size_t i = 0; i < summary->rows.size(); ++i) {
        const ReportVideoFormatRow& row = summary->rows[i];
        // Row height follows the codec's wrapped lines, the only cell here that wraps.
        const double rowHeight = videoFormatRowHeight(row, columns, canvas);
        // A row that would pass the bottom goes on a new page under the heading and header again.
        if (y + rowHeight > canvas.bottomLimit()) {
            newPage(canvas);
            canvas.drawText(localizedText("Video Formats"), QRectF(kLeft, 36, width, 16), S::sectionHeading());
            // The heading is at 36 and the header band at 56, so the row goes at 74.
            y = drawHeaderBand(canvas, columns, videoFormatTitles(), 56);
        }
        // The cells start 3 below the row's top and stop 2 above its rule.
        const double cellHeight = rowHeight - 5;
        // The codec is drawn on several lines in column 0, so cells[0] is empty and the loop below
        // skips column 0.
        canvas.drawMultilineText(q(row.codec), QRectF(kLeft + 4, y + 3, columns[0].width - 8, cellHeight),
                                 S::tableCell());
        const std::vector<QString> cells = {QString(),
                                            q(row.fileType),
                                            q(row.resolution),
                                            q(row.fps),
                                            QString::number(row.clips),
                                            durationText(row.durationSeconds),
                                            byteSizeText(row.sizeBytes)};
        double x = kLeft;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) {
                drawCell(canvas, cells[c], QRectF(x + 4, y + 3, columns[c].width - 8, cellHeight), S::tableCell(),
                         columns[c].alignment);
            }
            x += columns[c].width;
        }
        // The last row of the table gets the 0.75 rule.
        canvas.strokeRule(kLeft, kLeft + tableW, y + rowHeight, i + 1 == summary->rows.size() ? 0.75 : 0.5,
                          S::ruleColor());
        y += rowHeight;
    }
    return y;
}

// ---- audio formats and destinations --------------------------------------------------------------------------------

namespace {

// A title over a table of rows 20 high; both come again at the top of every page the table runs onto. Returns the y
// below the last row.
double drawTitledTable(ReportPDFCanvas& canvas, const QString& title, const ReportPDFTextStyle& titleStyle,
                       const std::vector<ReportPDFTableColumn>& columns, const std::vector<QString>& titles,
                       const std::vector<std::vector<QString>>& rows, double y) {
    // Draws the title 16 high at `top` and the band 20 below it; returns top + 38.
    const auto header = [&](double top) {
        canvas.drawText(title, QRectF(kLeft, top, canvas.contentWidth(), 16), titleStyle);
        return drawHeaderBand(canvas, columns, titles, top + 20);
    };
    // Title, band and one row need 58 points, else the table starts on a new page.
    if (y + 58 > canvas.bottomLimit()) {
        newPage(canvas);
        y = 36;
    }
    y = header(y);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are 20 high; a row that would pass the bottom starts a new page with the title and
        // band again.
        if (y + 20 > canvas.bottomLimit()) {
            newPage(canvas);
            y = header(36);
        }
        y = drawBodyRow(canvas, columns, rows[i], y, S::tableCell(), i + 1 == rows.size());
    }
    // With no rows only the title and the band are drawn.
    return y;
}

}  // namespace

double drawAudioFormatsSection(const std::vector<ReportAudioFormatRow>& rows, double y, ReportPDFCanvas& canvas) {
    const double width = canvas.contentWidth();
    const std::vector<ReportPDFTableColumn> columns = {
        {width - 240, A::left}, {50, A::right}, {100, A::right}, {90, A::right}};
    const std::vector<QString> titles = {localizedText("Format"), localizedText("Files"),
                                         localizedText("Total Duration"), localizedText("Size")};
    std::vector<std::vector<QString>> cells;
    cells.reserve(rows.size());
    for (const ReportAudioFormatRow& row : rows) {
        cells.push_back(
            {row.label(), QString::number(row.files), durationText(row.durationSeconds), byteSizeText(row.sizeBytes)});
    }
    return drawTitledTable(canvas, localizedText("Audio Formats"), S::sectionHeading(), columns, titles, cells, y);
}

double drawDestinationsTable(const ReportData& report, double y, ReportPDFCanvas& canvas) {
    const double width = canvas.contentWidth();
    // The fixed columns add up to 404 (130 + 60 + 68 + 76 + 70); Last Verified takes the rest.
    const std::vector<ReportPDFTableColumn> columns = {{130, A::left}, {60, A::left}, {68, A::right},
                                                       {76, A::right}, {70, A::left}, {width - 404, A::left}};
    const std::vector<QString> titles = {localizedText("Volume"), localizedText("Role"),
                                         localizedText("Files"),  localizedText("Bytes"),
                                         localizedText("Hash"),   localizedText("Last Verified")};
    y = drawHeaderBand(canvas, columns, titles, y);
    // With no destinations one placeholder row says so, closed with the 0.75 rule.
    if (report.destinations.empty()) {
        return drawBodyRow(canvas, columns,
                           {localizedText("No destination records"), kDashes, kDashes, kDashes, kDashes, kDashes}, y,
                           S::tableCell(), true);
    }
    for (std::size_t i = 0; i < report.destinations.size(); ++i) {
        const ReportDestinationSummary& d = report.destinations[i];
        const QString hash = destinationHashState(d, report);
        // The whole row, name included, takes the mismatch style only when the hash state is
        // exactly "mismatch".
        const ReportPDFTextStyle& style = hash == QStringLiteral("mismatch") ? S::mismatchCell() : S::tableCell();
        // A volume's name wider than its column goes on below, broken between its words, and the row grows with it.
        const QStringList name = brokenLines(
            escapedControlCharacters(destinationDisplayName(d)), columns[0].width - 8,
            [&](const QString& text) { return canvas.textWidth(text, style.font); }, u" /", u"_-");
        // Rows grow 14 per line of the name, at least 20: one line gives 20, two give 34, three
        // give 48.
        const double rowHeight = std::max(20.0, 6 + 14.0 * static_cast<double>(name.size()));
        // A row that would pass the bottom goes on a new page under the heading and header again.
        if (y + rowHeight > canvas.bottomLimit()) {
            newPage(canvas);
            canvas.drawText(localizedText("Destinations"), QRectF(kLeft, 36, width, 16), S::sectionHeading());
            y = drawHeaderBand(canvas, columns, titles, 56);
        }
        // Whether the run reached this drive decides the Hash cell and, with the role, the Last
        // Verified cell.
        const bool reached = destinationReached(d, report);
        // The role is trimmed; an absent or blank role shows dashes.
        const QString role = d.role ? q(*d.role).trimmed() : QString();
        // A backup the run never began has no hash to show: it says so where a reached drive gives its last
        // verification, in the widest column, whole.
        const QString lastVerified = d.lastVerifiedAt ? formatTimestamp(*d.lastVerifiedAt) : kDashes;
        // Each name line is drawn 14 below the last; the name's cell passed to drawBodyRow is
        // empty, so it is not drawn twice.
        for (qsizetype line = 0; line < name.size(); ++line) {
            drawCell(canvas, name[line],
                     QRectF(kLeft + 4, y + 3 + 14.0 * static_cast<double>(line), columns[0].width - 8, 15), style,
                     columns[0].alignment);
        }
        // Single-line cells are 15 high at the row's top while the rule goes under the full row
        // height.
        y = drawBodyRow(
            canvas, columns,
            {QString(), role.isEmpty() ? kDashes : roleText(role), QString::number(d.filesVerified),
             byteSizeText(d.bytesVerified), reached ? stateText(hash.toStdString()) : kDashes,
             reached || role == QStringLiteral("primary") ? lastVerified : localizedText("backup not started")},
            y, style, i + 1 == report.destinations.size(), 15, rowHeight);
    }
    return y;
}

// ---- files pages ---------------------------------------------------------------------------------------------------

void drawFilesPages(const ReportData& report,
                    const std::map<std::string, ReportFileMediaMetadata>& fileMetadataByRelPath,
                    ReportPDFCanvas& canvas) {
    const double width = canvas.contentWidth();
    const double bottom = canvas.bottomLimit();
    // Integrity issues keyed by relative path; a file found here is flagged.
    const std::map<std::string, FileIntegrityIssue> issues = issuesByPath(report.run);
    // At most three lines of a flagged file's reason under its cells.
    const double issueLinesCap = 3 * canvas.suggestedHeight(QStringLiteral("M"), S::mismatchCell(), width);
    const std::map<std::string, QString> names = destinationNamesByRoot(report.destinations);
    // The Volumes column is measured for the report's own lists of names.
    std::set<QString> distinctVolumes;
    std::set<QString> distinctStates;
    for (const ReportFile& file : report.files) {
        distinctVolumes.insert(escapedControlCharacters(volumesText(file, names)));
        const auto found = issues.find(file.relPath);
        distinctStates.insert(
            stateText(fileState(file, found != issues.end() ? std::optional(found->second.reason) : std::nullopt)));
    }
    const std::vector<ReportPDFTableColumn> columns = fileColumns(
        width, [&](const QString& text, const ReportPDFTextStyle& style) { return canvas.textWidth(text, style.font); },
        std::vector<QString>(distinctVolumes.begin(), distinctVolumes.end()),
        std::vector<QString>(distinctStates.begin(), distinctStates.end()));
    const double tableW = tableWidth(columns);
    const std::vector<QString> titles = {localizedText("Rel Path"), localizedText("Size"),  localizedText("Duration"),
                                         localizedText("Start TC"), localizedText("XXH64"), localizedText("Volumes"),
                                         localizedText("State")};
    // y is set by each call of startFilesPage.
    double y = 0;
    // Each call, including the first, ends the current page before beginning one, then draws the
    // heading at 36 and the header band at 62, leaving y at 80.
    const auto startFilesPage = [&] {
        canvas.endPage();
        canvas.beginPage();
        canvas.drawText(localizedText("Files"), QRectF(kLeft, 36, width, 20), S::sectionHeading());
        y = drawHeaderBand(canvas, columns, titles, 62);
    };
    startFilesPage();
    if (report.files.empty()) {
        // No files: the notice at y 92, then the page ends and nothing else is drawn.
        canvas.drawText(localizedText("No files recorded for this card."), QRectF(kLeft, 92, width, 18), S::notice());
        canvas.endPage();
        return;
    }
    const std::vector<ReportFileTableGroup> groups = fileTableGroups(report.files);
    // The last file of the last group; only its row gets the 0.75 rule, across all groups.
    const ReportFile* lastFile = &groups.back().files.back();
    for (const ReportFileTableGroup& group : groups) {
        // A group band (18) and one minimal row (19) must fit together, so a band is never left
        // alone at the bottom of a page.
        if (y + 18 + 19 > bottom) startFilesPage();
        canvas.fillRect(QRectF(kLeft, y, tableW, 18), S::bandColor());
        canvas.strokeRule(kLeft, kLeft + tableW, y, 0.75, S::ruleColor());
        // The group band reads as the category label followed by the file count in parentheses.
        drawCell(canvas,
                 groupLabel(group.category) + QStringLiteral(" (") +
                     QString::number(static_cast<qulonglong>(group.files.size())) + u')',
                 QRectF(kLeft + 4, y + 3, columns[0].width - 8, 13), S::columnTitle(), columns[0].alignment);
        canvas.strokeRule(kLeft, kLeft + tableW, y + 18, 0.5, S::ruleColor());
        y += 18;
        for (const ReportFile& file : group.files) {
            const auto found = issues.find(file.relPath);
            const FileIntegrityIssue* flagged = found != issues.end() ? &found->second : nullptr;
            const std::optional<std::string> issue = flagged ? std::optional(flagged->reason) : std::nullopt;
            // A flagged file's reason and message go whole on the lines below its cells, within its row.
            const QString issueLine = flagged ? issueLineText(*flagged) : QString();
            // The issue text is measured across the table less 20 and capped at three lines.
            const double issueHeight =
                flagged ? std::min(std::ceil(canvas.suggestedHeight(issueLine, S::mismatchCell(), tableW - 20)),
                                   issueLinesCap)
                        : 0;
            const auto cellWidth = [&](const QString& text) { return canvas.textWidth(text, S::tableCell().font); };
            // A path wider than its column goes on below, broken after a "/" (or a space): the whole path is there
            // to be found, and the row grows with it.
            const QString path = escapedControlCharacters(q(file.relPath));
            // A flagged path is 12 narrower (width - 20 rather than width - 8), leaving room for
            // the "!" mark before it.
            const QStringList paths = brokenLines(path, columns[0].width - (issue ? 20 : 8), cellWidth, u"/ ", u"_-");
            // A list of volumes wider than its column goes on below between names (or the words of one), the same.
            const QString volumes = escapedControlCharacters(volumesText(file, names));
            const QStringList volumeLines = brokenLines(volumes, columns[5].width - 8, cellWidth, u" /", u"_-");
            const std::string state = fileState(file, issue);
            // Any state containing "mismatch" draws its State cell in the mismatch style.
            const bool mismatchState = state.find("mismatch") != std::string::npos;
            const ReportPDFTextStyle& stateStyle = mismatchState ? S::mismatchCell() : S::tableCell();
            // A joined state wider than its column goes on below, after a "/": its words stay whole.
            const QStringList states = stateLines(stateText(state), columns[6].width - 8, [&](const QString& text) {
                return canvas.textWidth(text, stateStyle.font);
            });
            // The cells take 14 per line of the tallest among path, volumes and state, at least
            // one line.
            const double cellsHeight =
                14.0 * static_cast<double>(std::max({paths.size(), volumeLines.size(), states.size(), qsizetype{1}}));
            // Flagged rows are 3 + cells + issue + 3, others 3 + cells + 2, all at least 19: an
            // unflagged one-line row is 19 and a two-line path gives 33.
            const double rowHeight =
                flagged ? std::max(19.0, 3 + cellsHeight + issueHeight + 3) : std::max(19.0, 3 + cellsHeight + 2);
            // A row that would pass the bottom starts a new files page; rows are never split.
            if (y + rowHeight > bottom) startFilesPage();
            const auto meta = fileMetadataByRelPath.find(file.relPath);
            const ReportFileMediaMetadata* metadata = meta != fileMetadataByRelPath.end() ? &meta->second : nullptr;
            // A file without metadata shows the em dash for both duration and start timecode.
            const QString duration = durationText(metadata ? metadata->durationSeconds : std::nullopt);
            const QString startTC = metadata && metadata->startTimecode ? q(*metadata->startTimecode) : kEmDash;
            // Columns 0, 5 and 6 are empty here because they are drawn line by line below.
            const std::vector<QString> cells = {
                QString(), byteSizeText(file.size), duration, startTC, q(file.xxh64), QString(), QString()};
            const auto drawLines = [&](const QStringList& lines, double left, double w, const ReportPDFTextStyle& style,
                                       A alignment) {
                for (qsizetype line = 0; line < lines.size(); ++line) {
                    drawCell(canvas, lines[line], QRectF(left, y + 3 + 14.0 * static_cast<double>(line), w, 14), style,
                             alignment);
                }
            };
            double x = kLeft;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const double w = columns[c].width;
                if (c == 0) {
                    // The "!" mark takes an 8-wide box at the cell's left, and the path starts 16
                    // in.
                    if (issue) canvas.drawText(QStringLiteral("!"), QRectF(x + 4, y + 3, 8, 14), S::issueMark());
                    drawLines(paths, issue ? x + 16 : x + 4, issue ? w - 20 : w - 8, S::tableCell(), A::left);
                } else if (c == 5) {
                    drawLines(volumeLines, x + 4, w - 8, S::tableCell(), columns[c].alignment);
                } else if (c == 6) {
                    drawLines(states, x + 4, w - 8, stateStyle, columns[c].alignment);
                } else {
                    drawCell(canvas, cells[c], QRectF(x + 4, y + 3, w - 8, 14), S::tableCell(), columns[c].alignment);
                }
                x += w;
            }
            if (flagged) {
                // The issue text starts under the tallest cell, 16 in from the margin.
                canvas.drawMultilineText(issueLine, QRectF(kLeft + 16, y + 3 + cellsHeight, tableW - 20, issueHeight),
                                         S::mismatchCell());
            }
            canvas.strokeRule(kLeft, kLeft + tableW, y + rowHeight, &file == lastFile ? 0.75 : 0.5, S::ruleColor());
            y += rowHeight;
        }
    }
    canvas.endPage();
}

// ---- project report ------------------------------------------------------------------------------------------------

namespace {

std::vector<ReportPDFTableColumn> summaryColumns(double contentWidth) {
    // The fixed columns add up to 430 (80 + 50 + 60 + 90 + 70 + 80); Warnings takes the rest.
    return {{80, A::left},
            {50, A::right},
            {60, A::right},
            {90, A::right},
            {70, A::right},
            {80, A::right},
            {contentWidth - 430, A::right}};
}

std::vector<ReportPDFTableColumn> dayColumns(double contentWidth) {
    // The fixed columns add up to 415 (44 + 145 + 44 + 70 + 56 + 56); Status takes the rest.
    return {{44, A::left},
            {145, A::left},
            {44, A::right},
            {70, A::right},
            {56, A::right},
            {56, A::right},
            {contentWidth - 415, A::left}};
}

const ReportPDFTextStyle& totalsStyle() {
    // The Totals row's style: 7.5 points, semi-bold, black, left-aligned.
    static const ReportPDFTextStyle style{reportFont(7.5, QFont::DemiBold), Qt::black, A::left};
    return style;
}

const ReportPDFTextStyle& executiveHeading() {
    // 12-point semi-bold black, for the executive summary's headings.
    static const ReportPDFTextStyle style{reportFont(12, QFont::DemiBold), Qt::black, A::left};
    return style;
}

std::vector<QString> totalsCells(const QString& label, const ProjectReportTotals& t) {
    // The order matches the summary table's titles: Date, Cards, Clips, Size, Verified, Not
    // copied, Warnings.
    return {label,
            QString::number(t.cards),
            QString::number(t.clips),
            byteSizeText(t.bytes),
            QString::number(t.verified),
            QString::number(t.notCopied),
            QString::number(t.warnings)};
}

}  // namespace

double drawProjectReportHeader(const QString& projectName, const ReportProjectInfo& projectInfo,
                               std::int64_t unavailableRunCount, const std::optional<ReportBranding>& branding,
                               const QTimeZone& zone, const QDateTime& generatedAt, ReportPDFCanvas& canvas) {
    const double width = canvas.contentWidth();
    // The project name takes the report title's place in the title block.
    double y = drawTitleBlock(canvas, projectName, branding);
    const QString generated = projectDateText(generatedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss t"), zone);
    canvas.drawText(localizedFormat("Generated: %1$@", {generated}), QRectF(kLeft, y, width, 16), S::generatedLine());
    // The project info block opens 28 below the generated line.
    const double closing = drawLabelValueBlock(canvas, projectReportInfoRows(projectInfo), y + 28);
    // With no unavailable runs the closing rule's y is returned and no note is drawn.
    if (unavailableRunCount < 1) return closing;
    canvas.drawText(localizedCount("%1$lld runs unavailable (catalog cleared)", unavailableRunCount),
                    QRectF(kLeft, closing + 14, width, 16), S::generatedLine());
    // The note sits 14 below the closing rule in a 16-high box; the next content starts at closing
    // + 30.
    return closing + 30;
}

double drawProjectSummaryTableHeader(double y, ReportPDFCanvas& canvas) {
    const std::vector<QString> titles = {
        localizedText("Date"),     localizedText("Cards"),      localizedText("Clips"),   localizedText("Size"),
        localizedText("Verified"), localizedText("Not copied"), localizedText("Warnings")};
    // Returns y + 18, the bottom of the band.
    return drawHeaderBand(canvas, summaryColumns(canvas.contentWidth()), titles, y);
}

double drawProjectDayHeader(const QString& dayLabel, double y, ReportPDFCanvas& canvas) {
    const std::vector<QString> titles = {localizedText("Time"),  localizedText("Cam · Card"), localizedText("Clips"),
                                         localizedText("Size"),  localizedText("Verified"),   localizedText("Warnings"),
                                         localizedText("Status")};
    canvas.drawText(dayLabel, QRectF(kLeft, y, canvas.contentWidth(), 20), S::sectionHeading());
    // The band goes 26 below the day label, so the first row starts at y + 44.
    drawHeaderBand(canvas, dayColumns(canvas.contentWidth()), titles, y + 26);
    return y + 44;
}

namespace {

// The destinations table of the summary page: name, clips there, verified clips, verified size.
std::vector<ReportPDFTableColumn> destinationSummaryColumns(double contentWidth) {
    return {{contentWidth - 240, A::left}, {60, A::right}, {80, A::right}, {100, A::right}};
}

// "Verified per destination": one row per destination the project's clips were recorded on. Returns the y below.
double drawProjectDestinations(const std::vector<ProjectReportDestination>& destinations, double y,
                               ReportPDFCanvas& canvas) {
    // With no destinations nothing is drawn and y comes back unchanged.
    if (destinations.empty()) return y;
    std::vector<std::vector<QString>> cells;
    cells.reserve(destinations.size());
    for (const ProjectReportDestination& d : destinations) {
        cells.push_back({d.name, QString::number(d.clips), QString::number(d.verified), byteSizeText(d.verifiedBytes)});
    }
    return drawTitledTable(
        canvas, localizedText("Verified per destination"), executiveHeading(),
        destinationSummaryColumns(canvas.contentWidth()),
        {localizedText("Destination"), localizedText("Clips"), localizedText("Verified"), localizedText("Size")}, cells,
        y);
}

}  // namespace

void drawProjectSummaryPage(const QString& projectName, const ReportProjectInfo& projectInfo,
                            const ProjectReportOverview& overview, std::int64_t unavailableRunCount,
                            const std::vector<ReportAudioFormatRow>& audioRows,
                            const std::optional<ReportBranding>& branding, const QTimeZone& zone,
                            const QDateTime& generatedAt, ReportPDFCanvas& canvas) {
    canvas.beginPage();
    const double width = canvas.contentWidth();
    const std::vector<ReportPDFTableColumn> columns = summaryColumns(width);
    const double tableW = tableWidth(columns);
    double y =
        drawProjectReportHeader(projectName, projectInfo, unavailableRunCount, branding, zone, generatedAt, canvas);
    const QString heading = localizedText("Executive Summary");
    // The heading goes 24 below the header and the table's band 44 below it.
    canvas.drawText(heading, QRectF(kLeft, y + 24, width, 16), executiveHeading());
    y = drawProjectSummaryTableHeader(y + 44, canvas);

    // Makes room for one 20-high row: otherwise a new page with the heading at 36 and the band at
    // 56, leaving y at 74.
    const auto roomFor = [&] {
        if (y + 20 <= canvas.bottomLimit()) return;
        newPage(canvas);
        canvas.drawText(heading, QRectF(kLeft, 36, width, 16), executiveHeading());
        y = drawProjectSummaryTableHeader(56, canvas);
    };
    for (const ProjectReportDay& day : overview.days) {
        roomFor();
        // Day rows all get the thin rule; the Totals row below closes the table with the 0.75
        // rule.
        y = drawBodyRow(canvas, columns,
                        totalsCells(projectDateText(day.date, QStringLiteral("yyyy-MM-dd"), zone), day.totals()), y,
                        S::tableCell(), false);
    }
    roomFor();
    // The Totals row sits on a grey band with a 0.75 rule on top.
    canvas.fillRect(QRectF(kLeft, y, tableW, 20), S::bandColor());
    canvas.strokeRule(kLeft, kLeft + tableW, y, 0.75, S::ruleColor());
    y = drawBodyRow(canvas, columns, totalsCells(localizedText("Totals"), overview.totals), y, totalsStyle(), true);
    if (!overview.destinations.empty()) y = drawProjectDestinations(overview.destinations, y + 26, canvas);
    if (!overview.notes.empty()) {
        // What verifications found of the copies: a copy the table above counts damaged is named here, and why.
        std::vector<QString> lines;
        lines.reserve(overview.notes.size());
        for (const ProjectReportNote& note : overview.notes)
            lines.push_back(escapedControlCharacters(historyCopyNoteText(note.note, note.destinationName, zone)));
        y = drawLinesSection(localizedText("Notes"), lines, y + 26, canvas);
    }
    // The y it returns is not needed; the page ends right after.
    if (!audioRows.empty()) drawAudioFormatsSection(audioRows, y + 26, canvas);
    canvas.endPage();
}

void drawProjectDayPages(const std::vector<ProjectReportDay>& days, const QTimeZone& zone, ReportPDFCanvas& canvas) {
    const std::vector<ReportPDFTableColumn> columns = dayColumns(canvas.contentWidth());
    for (const ProjectReportDay& day : days) {
        const QString label = projectDateText(day.date, QStringLiteral("yyyy-MM-dd"), zone);
        // Each day starts on a page of its own.
        canvas.beginPage();
        double y = drawProjectDayHeader(label, 36, canvas);
        for (const ProjectReportRun& run : day.runs) {
            // The status goes on below between its words, whole, and the row grows with it: its counts are what a
            // stopped run left.
            const QStringList status =
                projectStatusLines(run.statusText, columns.back().width - 8,
                                   [&](const QString& text) { return canvas.textWidth(text, S::tableCell().font); });
            // Rows grow 14 per status line, at least 20.
            const double rowHeight = std::max(20.0, 6 + 14.0 * static_cast<double>(status.size()));
            if (y + rowHeight > canvas.bottomLimit()) {
                newPage(canvas);
                // A row that would pass the bottom goes on a new page under the day's label and
                // header again.
                y = drawProjectDayHeader(label, 36, canvas);
            }
            const QString time =
                projectDateText(QDateTime::fromSecsSinceEpoch(run.startedAt, zone), QStringLiteral("HH:mm"), zone);
            // The Status column's x: the table's right edge less that column's width.
            const double x = kLeft + tableWidth(columns) - columns.back().width;
            // The status lines are drawn here; the Status cell passed to drawBodyRow is empty.
            for (qsizetype line = 0; line < status.size(); ++line) {
                drawCell(canvas, status[line],
                         QRectF(x + 4, y + 3 + 14.0 * static_cast<double>(line), columns.back().width - 8, 15),
                         S::tableCell(), columns.back().alignment);
            }
            // The 0.75 rule goes under every run whose id equals the id of the day's last run.
            y = drawBodyRow(
                canvas, columns,
                {time, run.verification ? localizedFormat("Verification · %1$@", {run.camCard}) : run.camCard,
                 QString::number(run.clips), byteSizeText(run.bytes), QString::number(run.verified),
                 QString::number(run.warnings), QString()},
                y, S::tableCell(), run.id == day.runs.back().id, 15, rowHeight);
        }
        canvas.endPage();
    }
}

}  // namespace quivane::app::ReportPDFRenderer
