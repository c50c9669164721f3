#include "app/reports/report_tables.hpp"

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "app/base/display_format.hpp"
#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/card_session/row_presentation.hpp"

namespace quivane::app {

namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxInt : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Trimmed of white space and line breaks; empty when absent.
QString trimmed(const std::optional<std::string>& text) { return text ? q(*text).trimmed() : QString(); }

std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lowercasedExtension(std::string_view relPath) {
    const std::string_view name = lastComponent(relPath);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

const QString kDashes = QStringLiteral("--");

}  // namespace

// ---- project runs and days -----------------------------------------------------------------------------------------

ProjectReportRun ProjectReportRun::make(const ReportData& report, std::int64_t inputOrder) {
    ProjectReportRun line;
    line.id = report.run.id;
    line.inputOrder = inputOrder;
    line.startedAt = report.run.startedAt;
    const QString cam = trimmed(report.run.camDisplay);
    const QString card = trimmed(report.run.cardDisplay);
    line.camCard = (cam.isEmpty() ? kDashes : cam) + QStringLiteral(" · ") + (card.isEmpty() ? kDashes : card);
    line.clips = static_cast<std::int64_t>(report.files.size());
    for (const ReportFile& file : report.files) {
        line.bytes = addSaturating(line.bytes, file.size);
        if (ReportPDFRenderer::isVerifiedFile(file)) ++line.verified;
    }
    line.warnings = report.run.warnings;
    line.status = report.run.status;
    line.firstClips = line.clips;
    line.firstBytes = line.bytes;
    line.firstVerified = line.verified;
    return line;
}

void ProjectReportTotals::add(const ProjectReportTotals& other) {
    runs = addSaturating(runs, other.runs);
    clips = addSaturating(clips, other.clips);
    bytes = addSaturating(bytes, other.bytes);
    verified = addSaturating(verified, other.verified);
    warnings = addSaturating(warnings, other.warnings);
}

ProjectReportTotals ProjectReportDay::totals() const {
    ProjectReportTotals totals;
    for (const ProjectReportRun& run : runs)
        totals.add({1, run.firstClips, run.firstBytes, run.firstVerified, run.warnings});
    return totals;
}

namespace ReportPDFRenderer {

std::vector<ReportData> projectFirstListings(const std::vector<ReportData>& reports) {
    std::vector<std::size_t> order(reports.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reports[a].run.startedAt < reports[b].run.startedAt; });
    using FileKey = std::tuple<std::optional<std::string>, std::optional<std::string>, std::string, std::uint64_t,
                               std::optional<std::int64_t>, std::string>;
    std::set<FileKey> seen;
    std::vector<ReportData> firsts = reports;
    for (const std::size_t index : order) {
        const ReportRun& run = reports[index].run;
        // The copy no longer holds what the engine wrote.
        firsts[index].originalPayload.reset();
        std::vector<ReportFile>& files = firsts[index].files;
        std::erase_if(files, [&](const ReportFile& file) {
            std::string digest = file.xxh64;
            std::transform(digest.begin(), digest.end(), digest.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return !seen.insert({run.camDisplay, run.cardDisplay, file.relPath, file.size, file.mtimeUnix,
                                 std::move(digest)})
                        .second;
        });
    }
    return firsts;
}

std::vector<ProjectReportDay> projectReportDays(const std::vector<ReportData>& reports, const QTimeZone& zone) {
    const std::vector<ReportData> firsts = projectFirstListings(reports);
    std::vector<ProjectReportRun> lines;
    lines.reserve(reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ProjectReportRun line = ProjectReportRun::make(reports[i], static_cast<std::int64_t>(i));
        const ProjectReportRun first = ProjectReportRun::make(firsts[i], static_cast<std::int64_t>(i));
        line.firstClips = first.clips;
        line.firstBytes = first.bytes;
        line.firstVerified = first.verified;
        lines.push_back(std::move(line));
    }
    std::stable_sort(lines.begin(), lines.end(), [](const ProjectReportRun& a, const ProjectReportRun& b) {
        return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.inputOrder < b.inputOrder;
    });
    std::vector<ProjectReportDay> days;
    for (ProjectReportRun& line : lines) {
        const QDateTime start = QDateTime::fromSecsSinceEpoch(line.startedAt, zone).date().startOfDay(zone);
        if (days.empty() || days.back().date != start) days.push_back(ProjectReportDay{start, {}});
        days.back().runs.push_back(std::move(line));
    }
    // Sorted runs give ascending days already; a zone whose day starts move backwards would not, so sort anyway.
    std::stable_sort(days.begin(), days.end(),
                     [](const ProjectReportDay& a, const ProjectReportDay& b) { return a.date < b.date; });
    return days;
}

// ---- categories and file order -------------------------------------------------------------------------------------

const std::set<std::string, std::less<>>& videoClipExtensions() {
    static const std::set<std::string, std::less<>> set = {"mp4", "mov", "mxf", "avi", "m4v", "mts", "m2ts", "crm"};
    return set;
}

const std::set<std::string, std::less<>>& photoExtensions() {
    static const std::set<std::string, std::less<>> set = {"arw", "cr2", "cr3", "nef", "raf",  "orf",  "rw2",
                                                           "dng", "srw", "pef", "jpg", "jpeg", "heif", "heic"};
    return set;
}

const std::set<std::string, std::less<>>& audioExtensions() {
    static const std::set<std::string, std::less<>> set = {"wav", "bwf", "aif", "aiff", "mp3", "aac", "m4a", "flac"};
    return set;
}

ReportClipsOverviewCategory fileCategory(std::string_view relPath) {
    const std::string ext = lowercasedExtension(relPath);
    if (videoClipExtensions().contains(ext)) return ReportClipsOverviewCategory::video;
    if (photoExtensions().contains(ext)) return ReportClipsOverviewCategory::photo;
    if (audioExtensions().contains(ext)) return ReportClipsOverviewCategory::audio;
    return ReportClipsOverviewCategory::other;
}

bool reportHasVideoFiles(const ReportData& report) {
    return std::any_of(report.files.begin(), report.files.end(), [](const ReportFile& file) {
        return fileCategory(file.relPath) == ReportClipsOverviewCategory::video;
    });
}

std::vector<ReportFile> stableFilenameSort(const std::vector<ReportFile>& files) {
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        keys.emplace_back(q(lastComponent(files[i].relPath)), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    std::vector<ReportFile> sorted;
    sorted.reserve(files.size());
    for (const auto& key : keys)
        sorted.push_back(files[key.second]);
    return sorted;
}

std::vector<ReportFileTableGroup> fileTableGroups(const std::vector<ReportFile>& files) {
    std::vector<ReportFileTableGroup> groups;
    for (const auto category : {ReportClipsOverviewCategory::video, ReportClipsOverviewCategory::photo,
                                ReportClipsOverviewCategory::audio, ReportClipsOverviewCategory::other}) {
        std::vector<ReportFile> members;
        for (const ReportFile& file : files) {
            if (fileCategory(file.relPath) == category) members.push_back(file);
        }
        if (!members.empty()) groups.push_back(ReportFileTableGroup{category, stableFilenameSort(members)});
    }
    return groups;
}

QString groupLabel(ReportClipsOverviewCategory category) {
    switch (category) {
        case ReportClipsOverviewCategory::video:
            return QStringLiteral("Video");
        case ReportClipsOverviewCategory::photo:
            return QStringLiteral("Photos");
        case ReportClipsOverviewCategory::audio:
            return QStringLiteral("Audio");
        case ReportClipsOverviewCategory::other:
            break;
    }
    return QStringLiteral("Other");
}

// ---- states --------------------------------------------------------------------------------------------------------

bool sameDigest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool isVerifiedFile(const ReportFile& file) {
    if (file.destinations.empty()) return false;
    return std::all_of(file.destinations.begin(), file.destinations.end(), [&](const ReportFileDestination& d) {
        return d.status == "verified" && sameDigest(d.xxh64, file.xxh64);
    });
}

std::string fileState(const ReportFile& file, const std::optional<std::string>& issueReason) {
    if (issueReason) return *issueReason == "integrity_suspect" ? "suspect" : *issueReason;
    if (file.destinations.empty()) return "no_destination";
    if (isVerifiedFile(file)) return "verified";
    for (const ReportFileDestination& d : file.destinations) {
        if (d.status == "verified" && !sameDigest(d.xxh64, file.xxh64)) return "mismatch";
    }
    std::set<std::string> statuses;
    for (const ReportFileDestination& d : file.destinations)
        statuses.insert(d.status);
    std::string joined;
    for (const std::string& status : statuses) {
        if (!joined.empty()) joined += '/';
        joined += status;
    }
    return joined;
}

std::map<std::string, std::string> issueReasonsByPath(const ReportRun& run) {
    std::map<std::string, std::string> reasons;
    for (const FileIntegrityIssue& issue : run.integrityIssues)
        reasons.emplace(issue.path, issue.reason);
    return reasons;
}

std::map<std::string, FileIntegrityIssue> issuesByPath(const ReportRun& run) {
    std::map<std::string, FileIntegrityIssue> issues;
    for (const FileIntegrityIssue& issue : run.integrityIssues)
        issues.emplace(issue.path, issue);
    return issues;
}

QString issueLineText(const FileIntegrityIssue& issue) {
    const QString reason = q(issue.reason).trimmed();
    const QString message = escapedControlCharacters(q(issue.message)).trimmed();
    if (message.isEmpty()) return reason;
    // The engine's messages of some reasons begin with the reason already ("integrity_suspect: <path>: ...").
    if (!reason.isEmpty() && message.startsWith(reason + u':')) return message;
    return reason + QStringLiteral(": ") + message;
}

QString destinationDisplayName(const ReportDestinationSummary& destination) {
    const QString name = trimmed(destination.volumeName);
    if (!name.isEmpty()) return name;
    const QString root = trimmed(destination.rootPath);
    return root.isEmpty() ? kDashes : root;
}

std::map<std::string, QString> destinationNamesByRoot(const std::vector<ReportDestinationSummary>& destinations) {
    std::map<std::string, QString> names;
    for (const ReportDestinationSummary& d : destinations) {
        if (d.rootPath) names[*d.rootPath] = destinationDisplayName(d);
    }
    return names;
}

QString volumesText(const ReportFile& file, const std::map<std::string, QString>& namesByRoot) {
    QStringList names;
    for (const ReportFileDestination& d : file.destinations) {
        if (d.status != "verified") continue;
        if (!d.rootPath) {
            names.append(kDashes);
            continue;
        }
        const auto found = namesByRoot.find(*d.rootPath);
        names.append(found != namesByRoot.end() ? found->second : q(*d.rootPath));
    }
    return names.isEmpty() ? kDashes : names.join(QStringLiteral(", "));
}

QString destinationHashState(const ReportDestinationSummary& destination, const ReportData& report) {
    bool anyPair = false;
    for (const ReportFile& file : report.files) {
        for (const ReportFileDestination& d : file.destinations) {
            if (d.rootPath != destination.rootPath || d.status != "verified") continue;
            if (!sameDigest(file.xxh64, d.xxh64)) return QStringLiteral("mismatch");
            anyPair = true;
        }
    }
    return anyPair ? QStringLiteral("xxHash64") : kDashes;
}

QString sourceVolumeDisplay(const ReportSourceVolume& source) {
    QString path = q(source.rootPath).trimmed();
    if (path.isEmpty()) path = kDashes;
    const QString name = q(source.volumeName).trimmed();
    return name.isEmpty() ? path : name + QStringLiteral(" — ") + path;
}

std::vector<ReportClipsOverviewRow> clipsOverviewRows(const std::vector<ReportFile>& files) {
    std::vector<ReportClipsOverviewRow> rows = {{QStringLiteral("Video Clips"), 0, 0},
                                                {QStringLiteral("Photos"), 0, 0},
                                                {QStringLiteral("Audio Files"), 0, 0},
                                                {QStringLiteral("Other Files"), 0, 0},
                                                {QStringLiteral("Total"), 0, 0}};
    for (const ReportFile& file : files) {
        ReportClipsOverviewRow& row = rows[static_cast<std::size_t>(fileCategory(file.relPath))];
        ++row.files;
        row.bytes = addSaturating(row.bytes, file.size);
        ++rows[4].files;
        rows[4].bytes = addSaturating(rows[4].bytes, file.size);
    }
    return rows;
}

// ---- texts ---------------------------------------------------------------------------------------------------------

QString byteSizeText(std::uint64_t bytes) { return bytes == 0 ? QStringLiteral("0 KB") : formatByteCount(bytes); }

QString formatTimestamp(std::int64_t seconds) {
    return projectDateText(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::systemTimeZone()),
                           QStringLiteral("yyyy-MM-dd HH:mm:ss t"), QTimeZone::systemTimeZone());
}

QString projectDateText(const QDateTime& instant, const QString& format, const QTimeZone& zone) {
    return QLocale::c().toString(instant.toTimeZone(zone), format);
}

ReportLabelValueRows projectInfoRows(const std::optional<ReportProjectInfo>& info) {
    ReportLabelValueRows rows;
    if (!info) return rows;
    const auto add = [&](const char* label, const std::optional<QString>& value) {
        if (value) rows.emplace_back(localizedText(label), *value);
    };
    add("Production", info->production);
    add("Director", info->director);
    add("Cinematographer", info->cinematographer);
    add("DIT", info->dit);
    add("Data Manager", info->dataManager);
    return rows;
}

ReportLabelValueRows projectReportInfoRows(const ReportProjectInfo& info) {
    const auto value = [](const std::optional<QString>& v) { return v ? *v : kDashes; };
    return {{localizedText("Production"), value(info.production)},
            {localizedText("Director"), value(info.director)},
            {localizedText("Cinematographer"), value(info.cinematographer)},
            {localizedText("DIT"), value(info.dit)},
            {localizedText("Data Manager"), value(info.dataManager)}};
}

QString statusText(std::string_view status) { return q(status).replace(u'_', u' '); }

ReportLabelValueRows runRows(const ReportData& report, const IngestRunRow& row) {
    const ReportRun& run = report.run;
    QString cam = trimmed(run.camDisplay);
    if (cam.isEmpty()) cam = q(row.camName);
    QString card = trimmed(run.cardDisplay);
    if (card.isEmpty()) card = q(row.cardSubfolder);
    ReportLabelValueRows rows;
    rows.emplace_back(QStringLiteral("Cam / Card"), cam + QStringLiteral(" / ") + card);
    if (run.sourceVolume) rows.emplace_back(QStringLiteral("Source"), sourceVolumeDisplay(*run.sourceVolume));
    const auto optionalQ = [](const std::optional<std::string>& v) -> std::optional<QString> {
        if (!v) return std::nullopt;
        return q(*v);
    };
    const std::optional<QString> model = displayCameraAttributionModel(optionalQ(run.cameraModel));
    const std::optional<QString> serial =
        displayCameraAttributionSerial(optionalQ(run.cameraModel), optionalQ(run.cameraSerial));
    QStringList camera;
    if (model) camera.append(*model);
    if (serial) camera.append(*serial);
    rows.emplace_back(QStringLiteral("Camera"), camera.isEmpty() ? kDashes : camera.join(QStringLiteral(" · ")));
    rows.emplace_back(QStringLiteral("Started"), formatTimestamp(run.startedAt));
    rows.emplace_back(QStringLiteral("Finished"), run.finishedAt ? formatTimestamp(*run.finishedAt) : kDashes);
    rows.emplace_back(QStringLiteral("Status"), statusText(run.status));
    return rows;
}

QString summaryLine(const ReportRun& run) {
    // A stopped run's files it never attempted are said apart from its failures.
    const QString failed = run.filesNotCopied > 0
                               ? QStringLiteral("%1, not copied %2").arg(run.filesFailed).arg(run.filesNotCopied)
                               : QString::number(run.filesFailed);
    return QStringLiteral(
               "Summary: copied %1, skipped %2, failed %3, filtered %4; %5; warnings %6; integrity issues %7")
        .arg(run.filesCopied)
        .arg(run.filesSkipped)
        .arg(failed)
        .arg(run.filesFiltered)
        .arg(byteSizeText(run.bytesCopied))
        .arg(run.warnings)
        .arg(static_cast<qulonglong>(run.integrityIssues.size()));
}

// ---- file columns --------------------------------------------------------------------------------------------------

std::vector<ReportPDFTableColumn> fileColumns(double width, const ReportStyledMeasure& measure,
                                              const std::vector<QString>& volumeTexts) {
    using A = ReportTextAlignment;
    const auto measured = [&](std::initializer_list<std::pair<QString, const ReportPDFTextStyle*>> texts) {
        double widest = 0;
        for (const auto& [text, style] : texts)
            widest = std::max(widest, measure(text, *style));
        return std::ceil(widest) + 8;
    };
    const ReportPDFTextStyle& title = ReportPDFStyles::columnTitle();
    const ReportPDFTextStyle& cell = ReportPDFStyles::tableCell();
    const double duration = measured({{QStringLiteral("Duration"), &title}, {QStringLiteral("88:88 min"), &cell}});
    const double startTC = measured({{QStringLiteral("Start TC"), &title}, {QStringLiteral("88:88:88:88"), &cell}});
    const double xxh = measured({{QStringLiteral("XXH64"), &title}, {QStringLiteral("0123456789abcdef"), &cell}});
    double volumes = measured({{QStringLiteral("Volumes"), &title}, {QStringLiteral("Macintosh HD"), &cell}});
    const double state = measured({{QStringLiteral("State"), &title},
                                   {QStringLiteral("verified"), &cell},
                                   {QStringLiteral("mismatch"), &ReportPDFStyles::mismatchCell()}});
    // Wide enough for the report's own volume lists as far as Rel Path keeps its 120 beside the narrow Duration and
    // Start TC; a list wider than that wraps in its cell.
    double widestVolumes = 0;
    for (const QString& text : volumeTexts)
        widestVolumes = std::max(widestVolumes, measure(text, cell));
    const double volumesRoom = width - 50 - duration - startTC - xxh - state - 120;
    volumes = std::max(volumes, std::min(std::ceil(widestVolumes) + 8, volumesRoom));
    const double rest = width - 50 - 50 - 58 - xxh - volumes - state;
    double durationWidth = 50;
    double startWidth = 58;
    double relPath = rest;
    if (rest < 120) {
        durationWidth = duration;
        startWidth = startTC;
        relPath = width - 50 - duration - startTC - xxh - volumes - state;
    }
    return {{relPath, A::left}, {50, A::right},     {durationWidth, A::right}, {startWidth, A::right},
            {xxh, A::left},     {volumes, A::left}, {state, A::left}};
}

}  // namespace ReportPDFRenderer

}  // namespace quivane::app
