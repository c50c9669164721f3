/*
 * Builds the publish document from a project's reports and media facts, then encodes it as JSON
 * text. The constructor copies credits through infoValue and redactAbsolutePaths, orders runs by
 * start time and attaches clip metadata looked up by run id and relative path. encodedForPublish()
 * first checks every clip duration, then calls encode() with clips and, if that text passes the
 * cap, again without them; encode() builds each run with runJson() and clipJson() and stops as
 * soon as the text grows past the cap.
 */
#include "app/publishing/publish_payload.hpp"

#include "app/base/localization.hpp"
#include "app/reports/report_branding.hpp"
#include "app/reports/report_tables.hpp"
#include "app/settings/defaults_keys.hpp"

#include <QDateTime>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quivane::app {

namespace {

using OrderedJson = nlohmann::ordered_json;

// ASCII-only lowercasing of a std::string; bytes outside A–Z, UTF-8 sequences included, are kept
// as they are.
std::string lowercaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Trimmed display text, "--" when absent or blank.
std::string displayOrDashes(const std::optional<std::string>& text) {
    if (!text) return "--";
    const QString trimmed = QString::fromStdString(*text).trimmed();
    return trimmed.isEmpty() ? std::string("--") : trimmed.toStdString();
}

// A missing key reaches normalizedValue as none; whatever it returns none for is left out, and any
// remaining text has its absolute paths shortened.
std::optional<QString> infoValue(const QuivaneProject& project, QLatin1String key) {
    const auto found = project.projectInfo.constFind(QString(key));
    const std::optional<QString> normalized = ReportProjectInfo::normalizedValue(
        found == project.projectInfo.cend() ? std::nullopt : std::optional<QString>(*found));
    if (!normalized) return std::nullopt;
    return ProjectPublishPayload::redactAbsolutePaths(*normalized);
}

void putOptional(OrderedJson& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = value->toStdString();
}
void putOptional(OrderedJson& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

OrderedJson clipJson(const ProjectPublishPayload::Clip& clip) {
    OrderedJson object = OrderedJson::object();
    // Members are set in the order the encoded form lists, since an ordered object writes them in
    // insertion order.
    object["xxh64"] = clip.xxh64;
    object["size"] = clip.size;
    object["relPath"] = clip.relPath;
    if (clip.mtimeUnix) object["mtimeUnix"] = *clip.mtimeUnix;
    if (clip.meta) {
        OrderedJson meta = OrderedJson::object();
        if (clip.meta->durationSec) meta["durationSec"] = *clip.meta->durationSec;
        putOptional(meta, "startTc", clip.meta->startTc);
        putOptional(meta, "codec", clip.meta->codec);
        putOptional(meta, "resolution", clip.meta->resolution);
        putOptional(meta, "fps", clip.meta->fps);
        object["meta"] = std::move(meta);
    } else {
        object["meta"] = nullptr;
    }
    return object;
}

OrderedJson runJson(const ProjectPublishPayload::Run& run, bool withClips) {
    const ReportRun& report = run.report;
    OrderedJson object = OrderedJson::object();
    object["id"] = report.id;
    object["startedAt"] = report.startedAt;
    object["finishedAt"] = report.finishedAt ? OrderedJson(*report.finishedAt) : OrderedJson(nullptr);
    object["localDate"] = run.localDate.toStdString();
    object["localTime"] = run.localTime.toStdString();
    object["cam"] = displayOrDashes(report.camDisplay);
    object["card"] = displayOrDashes(report.cardDisplay);
    object["status"] = report.status;
    OrderedJson summary = OrderedJson::object();
    summary["filesCopied"] = run.summary.filesCopied;
    summary["filesSkipped"] = run.summary.filesSkipped;
    summary["filesFailed"] = run.summary.filesFailed;
    summary["filesFiltered"] = run.summary.filesFiltered;
    summary["bytesCopied"] = run.summary.bytesCopied;
    summary["verified"] = run.summary.verified;
    summary["warnings"] = run.summary.warnings;
    if (run.summary.warningsDetail) {
        OrderedJson lines = OrderedJson::array();
        for (const QString& line : *run.summary.warningsDetail)
            lines.push_back(line.toStdString());
        summary["warningsDetail"] = std::move(lines);
    }
    object["summary"] = std::move(summary);
    OrderedJson clips = OrderedJson::array();
    // Without clips the member is still written, as an empty array.
    if (withClips) {
        for (const auto& clip : run.clips)
            clips.push_back(clipJson(clip));
    }
    object["clips"] = std::move(clips);
    return object;
}

// Appends compact JSON text with every "/" written "\/". In dumped JSON a "/" can only stand inside a string, so
// replacing each one is exact.
void appendEscapingSlashes(std::string& out, const std::string& dumped) {
    std::size_t from = 0;
    // Each pass copies the text up to the next slash and then the escaped slash; for example the
    // dumped text "a/b" gives "a", then "\/", then "b".
    for (std::size_t at = dumped.find('/'); at != std::string::npos; at = dumped.find('/', from)) {
        out.append(dumped, from, at - from);
        out.append("\\/");
        from = at + 1;
    }
    out.append(dumped, from, std::string::npos);
}

// The document, or nothing as soon as it grows past `cap` (the rest is not encoded).
std::optional<std::string> encode(const ProjectPublishPayload& payload, bool withClips, qsizetype cap) {
    OrderedJson project = OrderedJson::object();
    project["name"] = payload.name().toStdString();
    OrderedJson info = OrderedJson::object();
    putOptional(info, "production", payload.info().production);
    putOptional(info, "director", payload.info().director);
    putOptional(info, "cinematographer", payload.info().cinematographer);
    putOptional(info, "dit", payload.info().dit);
    putOptional(info, "dataManager", payload.info().dataManager);
    putOptional(info, "companyName", payload.info().companyName);
    project["info"] = std::move(info);

    const auto limit = static_cast<std::size_t>(cap);
    std::string out = "{\"project\":";
    appendEscapingSlashes(out, project.dump());
    out.append(",\"runs\":[");
    bool first = true;
    for (const auto& run : payload.runs()) {
        // The size is checked before each run is added, so the text grows past the cap by at most
        // one run before encoding stops; the check after the loop catches the last run and the
        // closing brackets.
        if (out.size() > limit) return std::nullopt;
        if (!first) out.push_back(',');
        first = false;
        appendEscapingSlashes(out, runJson(run, withClips).dump());
    }
    out.append("]}");
    if (out.size() > limit) return std::nullopt;
    return out;
}

// The pattern is compiled once, on first use, and shared by all later calls.
const QRegularExpression& absolutePathPattern() {
    // Any absolute path of two components or more: a "/" at the start, or after white space or punctuation (not a
    // dot, a slash, a hyphen, an underscore or a backslash, which continue a relative path or a word), not after a
    // drive letter, then a first component without white space and another "/". Folders of the system's own programs
    // name nobody's files and stay as written.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![^\\s\\p{P}=])(?<![./\\\\_-])(?<!\\b[A-Za-z]:)/"
                       "(?!(?:usr|bin|sbin|lib|lib32|lib64|libx32|libexec|proc|sys|dev)/)"
                       "[^/\\s:()]+/"
                       "[^\\r\\n:()]*?(?= \u2014 | - |[:()\\r\\n]|$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The part after the last "/", trailing slashes ignored.
QStringView lastPathComponent(QStringView path) {
    // Trailing slashes are dropped, but a path of only "/" is kept: "/data/a/" becomes "/data/a",
    // the last slash is at 5, and the result is "a"; "/" stays "/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    // Without any slash the whole text is the component.
    return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

QString PublishEncodingError::description() const {
    // An error without a publish error stands for the non-finite duration.
    if (publishError) return publishError->errorDescription();
    return localizedText("The publish document could not be encoded: a clip's duration is not a finite number.");
}

QString ProjectPublishPayload::redactAbsolutePaths(const QString& text) {
    QString result;
    qsizetype position = 0;
    auto matches = absolutePathPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Text between matches is copied unchanged.
        result.append(QStringView(text).mid(position, match.capturedStart() - position));
        QStringView matched = match.capturedView();
        qsizetype begin = 0;
        qsizetype end = matched.size();
        // The match can end in spaces or tabs, for example before a colon; they are kept out of
        // the shortened path.
        while (begin < end && isSpaceOrTab(matched[begin]))
            ++begin;
        while (end > begin && isSpaceOrTab(matched[end - 1]))
            --end;
        result.append(QStringLiteral("\u2026/"));
        // For example "/data/cards/A001" at the start of the text becomes "…/A001".
        result.append(lastPathComponent(matched.mid(begin, end - begin)));
        // The trimmed trailing spaces stay, so the spacing before the next word is unchanged.
        result.append(matched.mid(end - begin));
        // Scanning resumes after the whole match, trailing spaces included.
        position = match.capturedEnd();
    }
    // The text after the last match, or all of it when nothing matched.
    result.append(QStringView(text).mid(position));
    return result;
}

ProjectPublishPayload::ProjectPublishPayload(const QuivaneProject& project, const std::vector<ReportData>& reports,
                                             const PublishMediaByRunID& mediaByRunID,
                                             const std::optional<QString>& companyName, const QTimeZone& zone)
    : name_(project.name) {
    // Each credit is read from the project info under its settings key.
    info_.production = infoValue(project, settings::keys::ReportProjectInfoProduction);
    info_.director = infoValue(project, settings::keys::ReportProjectInfoDirector);
    info_.cinematographer = infoValue(project, settings::keys::ReportProjectInfoCinematographer);
    info_.dit = infoValue(project, settings::keys::ReportProjectInfoDIT);
    info_.dataManager = infoValue(project, settings::keys::ReportProjectInfoDataManager);
    // The company name comes from the caller, not from the project info, and is only shortened,
    // not normalized.
    if (companyName) info_.companyName = redactAbsolutePaths(*companyName);

    // Sorting indices instead of reports keeps each report's position in the input for
    // ProjectReportRun::make below; stable_sort keeps runs with equal start times in their given
    // order.
    std::vector<std::size_t> order(reports.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reports[a].run.startedAt < reports[b].run.startedAt; });

    runs_.reserve(reports.size());
    for (const std::size_t index : order) {
        const ReportData& report = reports[index];
        Run run;
        run.report = report.run;
        // startedAt is read as Unix seconds; the local date and time are those of that instant in
        // `zone`.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(report.run.startedAt, zone);
        run.localDate = start.toString(QStringLiteral("yyyy-MM-dd"));
        run.localTime = start.toString(QStringLiteral("HH:mm"));
        run.summary.filesCopied = report.run.filesCopied;
        run.summary.filesSkipped = report.run.filesSkipped;
        run.summary.filesFailed = report.run.filesFailed;
        run.summary.filesFiltered = report.run.filesFiltered;
        run.summary.bytesCopied = report.run.bytesCopied;
        // The verified count comes from ProjectReportRun::make, given the report's position in the
        // input, not in the sorted order.
        run.summary.verified = ProjectReportRun::make(report, static_cast<std::int64_t>(index)).verified;
        run.summary.warnings = report.run.warnings;
        if (report.run.warningDetails) {
            std::vector<QString> lines;
            lines.reserve(report.run.warningDetails->size());
            for (const auto& detail : *report.run.warningDetails) {
                // Only the message of each warning detail is sent, with absolute paths shortened.
                lines.push_back(redactAbsolutePaths(QString::fromStdString(detail.message)));
            }
            run.summary.warningsDetail = std::move(lines);
        }

        // Looked up once per run; a run without a media summary gets clips with no meta.
        const auto media = mediaByRunID.find(report.run.id);
        run.clips.reserve(report.files.size());
        for (const ReportFile& file : report.files) {
            Clip clip;
            // The checksum text is lowercased whatever case the report used.
            clip.xxh64 = lowercaseAscii(file.xxh64);
            clip.size = file.size;
            clip.relPath = file.relPath;
            clip.mtimeUnix = file.mtimeUnix;
            if (media != mediaByRunID.end()) {
                const auto& byPath = media->second.fileMetadataByRelPath;
                if (const auto facts = byPath.find(file.relPath); facts != byPath.end()) {
                    const ReportFileMediaMetadata& m = facts->second;
                    // A clip whose facts are all absent gets no meta, which encodes as null rather
                    // than as an empty object.
                    if (m.durationSeconds || m.startTimecode || m.codec || m.resolution || m.fps) {
                        clip.meta = Meta{m.durationSeconds, m.startTimecode, m.codec, m.resolution, m.fps};
                    }
                }
            }
            run.clips.push_back(std::move(clip));
        }
        runs_.push_back(std::move(run));
    }
}

std::expected<PublishEncoding, PublishEncodingError> ProjectPublishPayload::encodedForPublish(qsizetype cap) const {
    // JSON has no number for an infinite or undefined duration; the encoder would write null instead.
    for (const Run& run : runs_) {
        for (const Clip& clip : run.clips) {
            // Checked before any encoding, so a non-finite duration fails even when the clip-free
            // document would fit.
            if (clip.meta && clip.meta->durationSec && !std::isfinite(*clip.meta->durationSec)) {
                return std::unexpected(PublishEncodingError{});
            }
        }
    }
    // The full document is tried first; the clip-free one only when the full one passes the cap,
    // and it is then flagged with omittedClipDetails.
    if (auto full = encode(*this, true, cap)) return PublishEncoding{QByteArray::fromStdString(*full), false};
    if (auto reduced = encode(*this, false, cap)) return PublishEncoding{QByteArray::fromStdString(*reduced), true};
    // Both attempts passed the cap.
    return std::unexpected(PublishEncodingError{ProjectPublishError::of(ProjectPublishError::Kind::tooLarge)});
}

}  // namespace quivane::app
