// What the report pages show, worked out as values: file categories and the file tables' order, groups, state
// words and volume names; the destinations' names and hash states; the run's label and value rows and summary line;
// the project report's run lines, days and saturating totals; byte sizes, timestamps and dates. Nothing here
// draws; the page functions (report_pdf_renderer.hpp) place these values.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/reports/report_branding.hpp"
#include "app/reports/report_pdf_canvas.hpp"

namespace quivane::app {

enum class ReportClipsOverviewCategory { video, photo, audio, other };

struct ReportClipsOverviewRow {
    QString category;  // the row's label
    std::int64_t files = 0;
    std::uint64_t bytes = 0;  // saturating
    bool operator==(const ReportClipsOverviewRow&) const = default;
};

struct ReportFileTableGroup {
    ReportClipsOverviewCategory category = ReportClipsOverviewCategory::other;
    std::vector<ReportFile> files;
};

using ReportLabelValueRows = std::vector<std::pair<QString, QString>>;

// One run of a project as the project report lists it: the run's own work. An offload counts the files it copied
// (not those it found already offloaded), a verification the copies it read back; `verified` counts those of them
// with a verified copy whose checksum is the file's.
struct ProjectReportRun {
    std::string id;
    std::int64_t inputOrder = 0;  // position in the list the report was built from
    std::int64_t startedAt = 0;   // Unix seconds
    QString camCard;              // "<camera> · <card>", each "--" when absent or blank
    std::int64_t clips = 0;
    std::uint64_t bytes = 0;  // saturating
    std::int64_t verified = 0;
    std::int64_t warnings = 0;
    std::string status;
    bool verification = false;   // a verification run, not an offload
    std::int64_t notCopied = 0;  // the files a stopped run never attempted, as its record counts them
    // The status as the report says it: the status's words, or for a run a Cancel or a Quit ended while its safety
    // backup ran, "Backup incomplete · 3 of 10" (what the backup holds of the files the run gave it); followed by
    // what the run left without a copy, in its receipt's words ("Failed · failed 1 · not copied 2976").
    QString statusText;

    static ProjectReportRun make(const ReportData& report, std::int64_t inputOrder);
    bool operator==(const ProjectReportRun&) const = default;
};

// What a day, or the whole project, adds up to. Cards are physical cards offloaded, each once: the catalog's cards
// of the offloads (a report without one: its camera and card names), joined where a run found a non-empty file
// another card's run listed already offloaded, as a card resumed under another record does; a card a run filed apart
// (the very same files copied again into another card folder) is another card. Clips are the files offloaded to a
// card's folder, each once (on the day it was first offloaded), with their bytes; verified are those of them whose
// latest known state on some destination is a verified copy with the file's checksum; warnings are the runs';
// not copied are the files the latest offload of each card left unattempted when it stopped (counted on that run's
// day), as its receipt counts them: what the card still lacks.
struct ProjectReportTotals {
    std::int64_t cards = 0;
    std::int64_t clips = 0;
    std::uint64_t bytes = 0;
    std::int64_t verified = 0;
    std::int64_t warnings = 0;
    std::int64_t notCopied = 0;
    // Every sum stops at its type's largest value.
    void add(const ProjectReportTotals& other);
    bool operator==(const ProjectReportTotals&) const = default;
};

struct ProjectReportDay {
    QDateTime date;  // the start of the day in the report's time zone
    std::vector<ProjectReportRun> runs;
    ProjectReportTotals dayTotals;
    const ProjectReportTotals& totals() const { return dayTotals; }
};

// What one destination holds of the project's clips, by the latest known state of each clip there.
struct ProjectReportDestination {
    std::string rootPath;
    QString name;                     // the volume name a run gave the root, else the root path
    std::int64_t clips = 0;           // clips the project's offloads gave it (held or not), or with a state there
    std::int64_t verified = 0;        // of them, verified with the clip's checksum
    std::uint64_t verifiedBytes = 0;  // saturating
    bool operator==(const ProjectReportDestination&) const = default;
};

// What a later verification found of a copy one of the project's runs recorded, with the name the project report
// gives the copy's drive.
struct ProjectReportNote {
    RunCopyNote note;
    QString destinationName;
    bool operator==(const ProjectReportNote&) const = default;
};

struct ProjectReportOverview {
    std::vector<ProjectReportDay> days;
    ProjectReportTotals totals;                          // cards counted once over the project, not once a day
    std::vector<ProjectReportDestination> destinations;  // in the order the runs first name them
    // Each finding once (a copy several runs recorded carries it in each of their reports), in the order the runs
    // started, the latest word on it kept (the run that replaced the copy, once one has).
    std::vector<ProjectReportNote> notes;
};

namespace ReportPDFRenderer {

// Lowercased extensions of the report tables' categories (not the probes' sets).
const std::set<std::string, std::less<>>& videoClipExtensions();  // mp4 mov mxf avi m4v mts m2ts crm
const std::set<std::string, std::less<>>&
photoExtensions();  // arw cr2 cr3 nef raf orf rw2 dng srw pef jpg jpeg heif heic
const std::set<std::string, std::less<>>& audioExtensions();  // wav bwf aif aiff mp3 aac m4a flac
// By the lowercased extension of the path's last component: video, else photo, else audio, else other.
ReportClipsOverviewCategory fileCategory(std::string_view relPath);
bool reportHasVideoFiles(const ReportData& report);

// Ascending by the last component of relPath without regard to letter case; equal names keep their input order.
std::vector<ReportFile> stableFilenameSort(const std::vector<ReportFile>& files);
// Groups in the order video, photo, audio, other (empty categories left out), each sorted by file name.
std::vector<ReportFileTableGroup> fileTableGroups(const std::vector<ReportFile>& files);
// "Video", "Photos", "Audio", "Other".
QString groupLabel(ReportClipsOverviewCategory category);

// Digests compared without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);
// At least one destination, each "verified" with the file's digest.
bool isVerifiedFile(const ReportFile& file);

// The files table's state word, short enough for its column: for a file with an integrity issue "suspect"
// (integrity_suspect), "recopied" (a missing or damaged copy made again), "mismatch" (checksum_mismatch), else
// "verified" or "failed" by its copies; otherwise "no_destination"; "verified"; "mismatch" when a verified copy's
// digest differs; else the distinct statuses sorted, joined by "/".
std::string fileState(const ReportFile& file, const std::optional<std::string>& issueReason);
// Path -> the run's integrity issue of that path (the first issue of a path holds).
std::map<std::string, FileIntegrityIssue> issuesByPath(const ReportRun& run);
// The line under a flagged file's row in the files table: the issue in words in the interface language
// (fileIssueWords), as the receipt says it, never its code; in English followed by the engine's finding ("<words>:
// <message>", a message that begins with "<reason>:" losing that beginning), control characters escaped.
QString issueLineText(const FileIntegrityIssue& issue);
// The run's failed files, which its files table does not list (the issues of paths it does not hold): "<path> —
// <the issue in words>" each, in the run's order, so every failed file is named with its reason in words.
std::vector<QString> failedFileLines(const ReportData& report);
// The files of the run's card it never copied, found or failed, by name (control characters escaped), in the card's
// order: at most `listed` names, then "+N more" for the rest (every name is in the run's JSON export).
inline constexpr std::size_t kNotCopiedNamesListed = 500;
std::vector<QString> notCopiedFileLines(const ReportData& report, std::size_t listed = kNotCopiedNamesListed);
// Root path (as the summary holds it) -> display name; a later summary of the same root replaces an earlier one.
std::map<std::string, QString> destinationNamesByRoot(const std::vector<ReportDestinationSummary>& destinations);
// The names of the roots holding a verified copy, in the file's order, joined by ", "; "--" when none.
QString volumesText(const ReportFile& file, const std::map<std::string, QString>& namesByRoot);

// Trimmed volume name, else trimmed root path, else "--".
QString destinationDisplayName(const ReportDestinationSummary& destination);
// "--" without a verified copy on this root, "mismatch" when one differs, else "xxHash64".
QString destinationHashState(const ReportDestinationSummary& destination, const ReportData& report);
// Whether any file of the run has a state on the destination: false for a backup the run was given and never began.
bool destinationReached(const ReportDestinationSummary& destination, const ReportData& report);
// "<name> — <path>", or the path alone ("--" when blank).
QString sourceVolumeDisplay(const ReportSourceVolume& source);

// Video Clips, Photos, Audio Files, Other Files and Total.
std::vector<ReportClipsOverviewRow> clipsOverviewRows(const std::vector<ReportFile>& files);

// "0 KB" for zero, else the byte-count formatter's text.
QString byteSizeText(std::uint64_t bytes);
// "yyyy-MM-dd HH:mm:ss zzz" in the system time zone (zzz its abbreviation, such as "UTC" or "CEST").
QString formatTimestamp(std::int64_t seconds);
// `format` (Qt's date format letters) of the instant in the zone, in the C locale.
QString projectDateText(const QDateTime& instant, const QString& format, const QTimeZone& zone);

// The run report's project-information rows: only the values present; none without information.
ReportLabelValueRows projectInfoRows(const std::optional<ReportProjectInfo>& info);
// The project report's five rows, "--" for a missing value.
ReportLabelValueRows projectReportInfoRows(const ReportProjectInfo& info);
// Cam / Card, Source (only with a source volume), Camera, Started, Finished and Status of the run report.
ReportLabelValueRows runRows(const ReportData& report, const IngestRunRow& row);
// A status word with every "_" as a space.
QString statusText(std::string_view status);
// The status of a run in the interface language: its status's words, or for a run a Cancel or a Quit ended while its
// safety backup ran, "Backup incomplete · N of M" (the backup's verified copies of the files the run gave it).
QString runStatusText(const ReportData& report);
// "Summary: copied …; … ; warnings …; integrity issues …", the integrity issues being the files whose structure is
// in doubt (and, for a verification, the copies it found damaged or missing), not a damaged copy made again nor a
// file that failed to copy.
QString summaryLine(const ReportRun& run);

// `text` in lines no wider than `width` (as `measure` gives a line's width), broken only after one of the characters
// of `breakAfter` (a joined state after its "/", a path after a "/" or a space, names after a space), so each piece
// between them stays whole and the whole text is there; only a piece wider than a line by itself is broken, after
// one of the characters of `thenAfter` (the "_" of a camera's file name) and where even that is not enough between
// user-perceived characters. No line is ever shortened.
QStringList brokenLines(const QString& text, double width, const std::function<double(const QString&)>& measure,
                        QStringView breakAfter, QStringView thenAfter = {});
// A State cell's text in lines no wider than `width`, broken only after a "/" of a joined state: each state word
// stays whole.
QStringList stateLines(const QString& state, double width, const std::function<double(const QString&)>& measure);
// A project report run's Status cell (ProjectReportRun::statusText) in lines no wider than `width`, broken only after
// a space, so every word and count stays whole and none is lost.
QStringList projectStatusLines(const QString& status, double width,
                               const std::function<double(const QString&)>& measure);
// A file state (fileState) as the report shows it: each of its words in the interface language, joined by "/".
QString stateText(std::string_view state);
// A destination's role word from the run's record ("primary", "backup", an older record's "mirror" read as "backup")
// in the interface language.
QString roleText(const QString& role);
// The seven files-table columns for a table `width` wide: Rel Path, Size 50, Duration, Start TC, XXH64, Volumes,
// State; Duration and Start TC are 50 and 58 while Rel Path keeps at least 120, else measured. Volumes fits the
// widest of `volumeTexts` (the report's distinct Volumes cells) while Rel Path keeps 120; State fits every word of
// `stateTexts` (the report's distinct State cells) whole. They add up to width. `measure` gives a text's
// width in a style's font.
using ReportStyledMeasure = std::function<double(const QString&, const ReportPDFTextStyle&)>;
std::vector<ReportPDFTableColumn> fileColumns(double width, const ReportStyledMeasure& measure,
                                              const std::vector<QString>& volumeTexts = {},
                                              const std::vector<QString>& stateTexts = {});

// Each report with only the files that no report before it in start order (equal starts in input order) lists, in
// the input order. A file is the same in two reports when it is the very same file: its path on the card, size,
// modification time and digest are (two cards of the same names keep apart files that differ in any of them).
std::vector<ReportData> projectFirstListings(const std::vector<ReportData>& reports);

// Runs sorted by start (equal starts in input order) and grouped by calendar day of the zone, days ascending, each
// line its run's own work; with the totals of each day and of the project, and what each destination holds. A card
// counts on a day (and in the project's cards) only when one of its offloads that day left a verified copy.
ProjectReportOverview projectReportOverview(const std::vector<ReportData>& reports, const QTimeZone& zone);
std::vector<ProjectReportDay> projectReportDays(const std::vector<ReportData>& reports, const QTimeZone& zone);

// Whether some destination holds a verified copy with the file's checksum.
bool hasVerifiedCopy(const ReportFile& file);

}  // namespace ReportPDFRenderer

}  // namespace quivane::app
