#include "app/reports/report_tables.hpp"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "app/base/display_format.hpp"
#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/base/camera_attribution.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/history/run_display.hpp"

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

namespace {

// A run's own work among its report's files: what an offload copied (every file when the report does not say what
// the run did with each), or what a verification read back.
bool ownWork(const ReportData& report, const ReportFile& file, bool reportSaysActions) {
    if (report.run.isVerification() || !reportSaysActions) return true;
    return file.action == "copied";
}

bool saysActions(const ReportData& report) {
    return std::any_of(report.files.begin(), report.files.end(),
                       [](const ReportFile& file) { return file.action.has_value(); });
}

// The card a run names: the catalog's card, else (a report that does not name it) its camera and card names.
std::string cardKey(const ReportRun& run) {
    if (run.cardId) return "id:" + *run.cardId;
    return "names:" + run.camDisplay.value_or(std::string()) + '\x1f' + run.cardDisplay.value_or(std::string());
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The very same file: relative path on its card, size, modification time and digest. Two reports listing it list one
// file, whatever card record each run had it under.
using ProjectFileKey = std::tuple<std::string, std::uint64_t, std::optional<std::int64_t>, std::string>;

ProjectFileKey projectFileKey(const ReportFile& file) {
    return {file.relPath, file.size, file.mtimeUnix, lowercased(file.xxh64)};
}

// Physical cards: the cards runs name, joined where a run found a (non-empty) file another card's run listed already
// offloaded, as a card resumed under another record does. A run that copied the very same file again filed its card
// apart (a copy of a card, a card with changed files): that is another card folder, and counts as one.
class PhysicalCards {
public:
    void join(const std::string& a, const std::string& b) {
        const std::string ra = root(a);
        const std::string rb = root(b);
        if (ra != rb) parent_[rb] = ra;
    }
    std::string root(const std::string& card) {
        std::string at = card;
        for (auto it = parent_.find(at); it != parent_.end() && it->second != at; it = parent_.find(at))
            at = it->second;
        parent_[card] = at;
        return at;
    }

private:
    std::map<std::string, std::string> parent_;
};

// Report indexes by start, equal starts in input order.
std::vector<std::size_t> startOrder(const std::vector<ReportData>& reports) {
    std::vector<std::size_t> order(reports.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reports[a].run.startedAt < reports[b].run.startedAt; });
    return order;
}

}  // namespace

ProjectReportRun ProjectReportRun::make(const ReportData& report, std::int64_t inputOrder) {
    ProjectReportRun line;
    line.id = report.run.id;
    line.inputOrder = inputOrder;
    line.startedAt = report.run.startedAt;
    line.verification = report.run.isVerification();
    const QString cam = trimmed(report.run.camDisplay);
    const QString card = trimmed(report.run.cardDisplay);
    line.camCard = (cam.isEmpty() ? kDashes : cam) + QStringLiteral(" · ") + (card.isEmpty() ? kDashes : card);
    const bool actions = saysActions(report);
    for (const ReportFile& file : report.files) {
        if (!ownWork(report, file, actions)) continue;
        line.clips = addSaturating(line.clips, std::int64_t{1});
        line.bytes = addSaturating(line.bytes, file.size);
        if (ReportPDFRenderer::hasVerifiedCopy(file)) line.verified = addSaturating(line.verified, std::int64_t{1});
    }
    // A start that copied nothing new but completed the card's backup: its line is the backup it wrote.
    if (!line.verification && line.clips == 0 && report.run.filesBackedUp > 0) {
        line.camCard = localizedFormat("Backup · %1$@", {line.camCard});
        line.clips = report.run.filesBackedUp;
        line.bytes = report.run.bytesBackedUp;
        line.verified = report.run.filesBackedUp;
    }
    line.warnings = report.run.warnings;
    line.status = report.run.status;
    line.statusText = ReportPDFRenderer::runStatusText(report);
    const RunFileCounts counts = RunFileCounts::of(report.run);
    line.notCopied = std::max<std::int64_t>(counts.notCopied, 0);
    const QString shortfall = runShortfallText(counts);
    if (!shortfall.isEmpty()) line.statusText += QStringLiteral(" · ") + shortfall;
    return line;
}

void ProjectReportTotals::add(const ProjectReportTotals& other) {
    cards = addSaturating(cards, other.cards);
    clips = addSaturating(clips, other.clips);
    bytes = addSaturating(bytes, other.bytes);
    verified = addSaturating(verified, other.verified);
    warnings = addSaturating(warnings, other.warnings);
    notCopied = addSaturating(notCopied, other.notCopied);
}

namespace ReportPDFRenderer {

bool hasVerifiedCopy(const ReportFile& file) {
    return std::any_of(file.destinations.begin(), file.destinations.end(), [&](const ReportFileDestination& d) {
        return d.status == "verified" && sameDigest(d.xxh64, file.xxh64);
    });
}

std::vector<ReportData> projectFirstListings(const std::vector<ReportData>& reports) {
    std::set<ProjectFileKey> seen;
    std::vector<ReportData> firsts = reports;
    for (const std::size_t index : startOrder(reports)) {
        // The copy no longer holds what the engine wrote.
        firsts[index].originalPayload.reset();
        std::erase_if(firsts[index].files,
                      [&](const ReportFile& file) { return !seen.insert(projectFileKey(file)).second; });
    }
    return firsts;
}

ProjectReportOverview projectReportOverview(const std::vector<ReportData>& reports, const QTimeZone& zone) {
    struct LatestState {
        bool verified = false;  // a verified copy with the file's checksum
    };
    struct ProjectFile {
        std::optional<std::size_t> day;  // the day it was first offloaded; none for a file only ever read back
        std::uint64_t size = 0;
        std::map<std::string, LatestState> latest;  // by destination root, as the latest run that names it left it
        // The drives an offload of the project gave the file to: those its run names among its destinations, even
        // one it never reached (a backup the run never began), and any it has a state on.
        std::set<std::string> givenTo;
    };

    ProjectReportOverview overview;
    std::vector<std::size_t> order = startOrder(reports);
    std::vector<std::set<std::string>> cardsByDay;  // the cards the day's offloads name
    std::map<std::string, QString> names;           // destination root -> the name the latest run gave it
    std::vector<std::string> roots;                 // in the order the runs first name them

    PhysicalCards physical;
    {
        std::map<ProjectFileKey, std::string> cardOfFile;  // the card that first listed a non-empty file
        for (const std::size_t index : order) {
            const ReportData& report = reports[index];
            const std::string card = cardKey(report.run);
            for (const ReportFile& file : report.files) {
                if (file.size == 0) continue;
                const auto [first, fresh] = cardOfFile.try_emplace(projectFileKey(file), card);
                if (!fresh && file.action != "copied") physical.join(first->second, card);
            }
        }
    }
    // A clip is a file of one physical card: the same bytes filed under two card folders are two clips.
    std::map<std::pair<std::string, ProjectFileKey>, ProjectFile> files;
    // The day of each physical card's latest offload and the card's files as that run saw them (copied, found,
    // failed and never copied): what the card still lacks is those no run has left a verified copy of.
    std::map<std::string, std::pair<std::size_t, std::int64_t>> lacking;

    for (const std::size_t index : order) {
        const ReportData& report = reports[index];
        const QDateTime start = QDateTime::fromSecsSinceEpoch(report.run.startedAt, zone).date().startOfDay(zone);
        if (overview.days.empty() || overview.days.back().date != start) {
            overview.days.push_back(ProjectReportDay{start, {}, {}});
            cardsByDay.emplace_back();
        }
        const std::size_t day = overview.days.size() - 1;
        overview.days.back().runs.push_back(ProjectReportRun::make(report, static_cast<std::int64_t>(index)));
        ProjectReportTotals& totals = overview.days.back().dayTotals;
        totals.warnings = addSaturating(totals.warnings, report.run.warnings);
        overview.totals.warnings = addSaturating(overview.totals.warnings, report.run.warnings);
        const bool offload = !report.run.isVerification();
        const std::string card = cardKey(report.run);
        // A card counts on a day only when one of its runs that day left a verified copy: a run that failed before
        // copying anything (a full drive) put no card on any drive.
        if (offload && std::any_of(report.files.begin(), report.files.end(), hasVerifiedCopy)) {
            cardsByDay[day].insert(card);
        }
        for (const ReportDestinationSummary& summary : report.destinations) {
            if (!summary.rootPath) continue;
            const auto [named, fresh] = names.try_emplace(*summary.rootPath, destinationDisplayName(summary));
            if (fresh) {
                roots.push_back(*summary.rootPath);
            } else if (!trimmed(summary.volumeName).isEmpty()) {
                named->second = destinationDisplayName(summary);
            }
        }
        const std::string physicalCard = physical.root(card);
        if (offload) lacking[physicalCard] = {day, RunFileCounts::of(report.run).total()};
        for (const ReportFile& file : report.files) {
            ProjectFile& entry = files[{physicalCard, projectFileKey(file)}];
            if (offload && !entry.day) {
                entry.day = day;
                entry.size = file.size;
            }
            if (offload) {
                for (const ReportDestinationSummary& summary : report.destinations) {
                    if (summary.rootPath) entry.givenTo.insert(*summary.rootPath);
                }
            }
            for (const ReportFileDestination& d : file.destinations) {
                if (!d.rootPath) continue;
                if (!names.contains(*d.rootPath)) {
                    names.emplace(*d.rootPath, trimmed(d.rootPath).isEmpty() ? kDashes : trimmed(d.rootPath));
                    roots.push_back(*d.rootPath);
                }
                entry.latest[*d.rootPath] = LatestState{d.status == "verified" && sameDigest(d.xxh64, file.xxh64)};
            }
        }
    }

    std::map<std::string, ProjectReportDestination> byRoot;
    std::map<std::string, std::int64_t> verifiedOfCard;  // by physical card: its clips with a verified copy
    for (const auto& [key, file] : files) {
        if (!file.day) continue;
        ProjectReportTotals& totals = overview.days[*file.day].dayTotals;
        totals.clips = addSaturating(totals.clips, std::int64_t{1});
        totals.bytes = addSaturating(totals.bytes, file.size);
        const bool verified = std::any_of(file.latest.begin(), file.latest.end(),
                                          [](const auto& state) { return state.second.verified; });
        if (verified) {
            totals.verified = addSaturating(totals.verified, std::int64_t{1});
            verifiedOfCard[key.first] = addSaturating(verifiedOfCard[key.first], std::int64_t{1});
        }
        // A drive counts the clips the project's runs gave it, held or not, against what it holds verified.
        std::set<std::string> given = file.givenTo;
        for (const auto& [root, state] : file.latest)
            given.insert(root);
        for (const std::string& root : given) {
            ProjectReportDestination& destination = byRoot[root];
            destination.clips = addSaturating(destination.clips, std::int64_t{1});
            const auto state = file.latest.find(root);
            if (state != file.latest.end() && state->second.verified) {
                destination.verified = addSaturating(destination.verified, std::int64_t{1});
                destination.verifiedBytes = addSaturating(destination.verifiedBytes, file.size);
            }
        }
    }
    for (const auto& [card, seen] : lacking) {
        const std::int64_t left = std::max<std::int64_t>(seen.second - verifiedOfCard[card], 0);
        ProjectReportTotals& totals = overview.days[seen.first].dayTotals;
        totals.notCopied = addSaturating(totals.notCopied, left);
        overview.totals.notCopied = addSaturating(overview.totals.notCopied, left);
    }
    std::set<std::string> cards;
    for (std::size_t day = 0; day < overview.days.size(); ++day) {
        std::set<std::string> dayCards;
        for (const std::string& card : cardsByDay[day])
            dayCards.insert(physical.root(card));
        cards.insert(dayCards.begin(), dayCards.end());
        ProjectReportTotals& totals = overview.days[day].dayTotals;
        totals.cards = static_cast<std::int64_t>(dayCards.size());
        overview.totals.clips = addSaturating(overview.totals.clips, totals.clips);
        overview.totals.bytes = addSaturating(overview.totals.bytes, totals.bytes);
        overview.totals.verified = addSaturating(overview.totals.verified, totals.verified);
    }
    overview.totals.cards = static_cast<std::int64_t>(cards.size());
    for (const std::string& root : roots) {
        const auto found = byRoot.find(root);
        if (found == byRoot.end()) continue;
        ProjectReportDestination destination = found->second;
        destination.rootPath = root;
        destination.name = names[root];
        overview.destinations.push_back(std::move(destination));
    }
    // The verifications' findings about the project's copies, each once: a copy counted damaged says why.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> noted;
    for (const std::size_t index : order) {
        for (const RunCopyNote& note : reports[index].copyNotes) {
            const auto named = names.find(note.rootPath);
            ProjectReportNote entry{
                note, named != names.end() ? named->second : QString::fromStdString(note.destinationName)};
            const auto [at, fresh] = noted.try_emplace(
                std::tuple{note.relPath, note.destinationId, note.verificationRunId}, overview.notes.size());
            if (fresh) {
                overview.notes.push_back(std::move(entry));
            } else if (note.replacedByRunId) {
                overview.notes[at->second] = std::move(entry);
            }
        }
    }
    // Sorted runs give ascending days already; a zone whose day starts move backwards would not, so sort anyway.
    std::stable_sort(overview.days.begin(), overview.days.end(),
                     [](const ProjectReportDay& a, const ProjectReportDay& b) { return a.date < b.date; });
    return overview;
}

std::vector<ProjectReportDay> projectReportDays(const std::vector<ReportData>& reports, const QTimeZone& zone) {
    return projectReportOverview(reports, zone).days;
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
            return localizedText("Video");
        case ReportClipsOverviewCategory::photo:
            return localizedText("Photos");
        case ReportClipsOverviewCategory::audio:
            return localizedText("Audio");
        case ReportClipsOverviewCategory::other:
            break;
    }
    return localizedText("Other");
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
    if (issueReason) {
        // A short word the State column holds whole; the reason's title goes on the line under the row.
        if (*issueReason == "integrity_suspect") return "suspect";
        if (*issueReason == "dest_missing_recopied") return "recopied";
        if (*issueReason == "checksum_mismatch") return "mismatch";
        return isVerifiedFile(file) ? "verified" : "failed";
    }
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

std::map<std::string, FileIntegrityIssue> issuesByPath(const ReportRun& run) {
    std::map<std::string, FileIntegrityIssue> issues;
    for (const FileIntegrityIssue& issue : run.integrityIssues)
        issues.emplace(issue.path, issue);
    return issues;
}

QString issueLineText(const FileIntegrityIssue& issue) {
    const QString words = fileIssueWords(issue);
    if (interfaceLanguage() != Language::English) return words;
    // In English the engine's own finding follows ("QuickTime moov atom missing"); a message that begins with the
    // reason ("integrity_suspect: <path>: ...") loses that beginning, which the words say.
    const QString reason = q(issue.reason).trimmed();
    QString message = escapedControlCharacters(q(issue.message)).trimmed();
    if (!reason.isEmpty() && message.startsWith(reason + u':')) message = message.mid(reason.size() + 1).trimmed();
    return message.isEmpty() ? words : words + QStringLiteral(": ") + message;
}

std::vector<QString> failedFileLines(const ReportData& report) {
    std::set<std::string, std::less<>> listed;
    for (const ReportFile& file : report.files)
        listed.insert(file.relPath);
    std::vector<const FileIntegrityIssue*> failed;
    for (const FileIntegrityIssue& issue : report.run.integrityIssues) {
        if (issue.path.empty() || listed.contains(issue.path) || issue.reason == "dest_missing_recopied") continue;
        failed.push_back(&issue);
    }
    std::vector<QString> lines;
    for (const FileIssueLine& line : fileIssueLines(failed)) {
        lines.push_back(escapedControlCharacters(fileIssueLinePlace(line, interfaceLanguage())) +
                        QStringLiteral(" — ") + fileIssueWords(*line.first));
    }
    return lines;
}

std::vector<QString> notCopiedFileLines(const ReportData& report, std::size_t listed) {
    std::vector<QString> lines;
    const std::size_t names = std::min(listed, report.notCopiedFiles.size());
    lines.reserve(names + 1);
    for (std::size_t i = 0; i < names; ++i)
        lines.push_back(escapedControlCharacters(QString::fromStdString(report.notCopiedFiles[i].relPath)));
    if (names < report.notCopiedFiles.size()) {
        lines.push_back(localizedWarningMoreCount(static_cast<std::int64_t>(report.notCopiedFiles.size() - names)));
    }
    return lines;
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

bool destinationReached(const ReportDestinationSummary& destination, const ReportData& report) {
    return std::any_of(report.files.begin(), report.files.end(), [&](const ReportFile& file) {
        return std::any_of(file.destinations.begin(), file.destinations.end(),
                           [&](const ReportFileDestination& d) { return d.rootPath == destination.rootPath; });
    });
}

QString sourceVolumeDisplay(const ReportSourceVolume& source) {
    QString path = q(source.rootPath).trimmed();
    if (path.isEmpty()) path = kDashes;
    const QString name = q(source.volumeName).trimmed();
    return name.isEmpty() ? path : name + QStringLiteral(" — ") + path;
}

std::vector<ReportClipsOverviewRow> clipsOverviewRows(const std::vector<ReportFile>& files) {
    std::vector<ReportClipsOverviewRow> rows = {{localizedText("Video Clips"), 0, 0},
                                                {localizedText("Photos"), 0, 0},
                                                {localizedText("Audio Files"), 0, 0},
                                                {localizedText("Other Files"), 0, 0},
                                                {localizedText("Total"), 0, 0}};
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

QString runStatusText(const ReportData& report) {
    // A run the application's end stopped (a kill, a crash) is stored as cancelled, but nobody cancelled it: it is
    // said by the reason its stored warning gives.
    if (report.run.status == "cancelled" && report.run.warningDetails) {
        for (const ReportWarningDetail& detail : *report.run.warningDetails) {
            if (detail.relPath.empty() && detail.reason == "run_interrupted")
                return localizedWarningReason(detail.reason);
        }
    }
    const QString words = localizedText(statusText(report.run.status).toStdString());
    // Only a run its user ended (a Cancel, a Quit) leaves its backup unfinished; a backup that failed says why in the
    // warnings.
    if (report.run.status != "cancelled" || !report.run.destinationVolumes) return words;
    for (const ReportDestinationVolume& volume : *report.run.destinationVolumes) {
        if (volume.role != "backup" && volume.role != "mirror") continue;
        std::int64_t given = 0;
        std::int64_t held = 0;
        for (const ReportFile& file : report.files) {
            for (const ReportFileDestination& destination : file.destinations) {
                if (destination.rootPath != volume.rootPath) continue;
                ++given;
                if (destination.status == "verified" && sameDigest(destination.xxh64, file.xxh64)) ++held;
                break;
            }
        }
        if (given > 0 && held < given) {
            return localizedFormat("Backup incomplete · %1$lld of %2$lld", {TextArg(held), TextArg(given)});
        }
    }
    return words;
}

ReportLabelValueRows runRows(const ReportData& report, const IngestRunRow& row) {
    const ReportRun& run = report.run;
    QString cam = trimmed(run.camDisplay);
    if (cam.isEmpty()) cam = q(row.camName);
    QString card = trimmed(run.cardDisplay);
    if (card.isEmpty()) card = q(row.cardSubfolder);
    ReportLabelValueRows rows;
    rows.emplace_back(localizedText("Cam / Card"), cam + QStringLiteral(" / ") + card);
    if (run.sourceVolume) rows.emplace_back(localizedText("Source"), sourceVolumeDisplay(*run.sourceVolume));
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
    rows.emplace_back(localizedText("Camera"), camera.isEmpty() ? kDashes : camera.join(QStringLiteral(" · ")));
    rows.emplace_back(localizedText("Started"), formatTimestamp(run.startedAt));
    rows.emplace_back(localizedText("Finished"), run.finishedAt ? formatTimestamp(*run.finishedAt) : kDashes);
    rows.emplace_back(localizedText("Status"), runStatusText(report));
    return rows;
}

QString summaryLine(const ReportRun& run) {
    // The integrity issues are the files whose bytes or structure are in doubt: a damaged copy made again is a
    // repair, and a file that failed to copy is counted as failed, not twice.
    const bool verification = run.isVerification();
    const auto integrityIssues =
        std::count_if(run.integrityIssues.begin(), run.integrityIssues.end(), [&](const FileIntegrityIssue& issue) {
            return issue.reason == "integrity_suspect" ||
                   (verification &&
                    (issue.reason == "checksum_mismatch" || issue.reason == "missing_destination_file"));
        });
    // A stopped run's files it never attempted are said apart from its failures.
    const RunFileCounts counts = RunFileCounts::of(run);
    const QString failed = counts.notCopied > 0 ? localizedFormat("%1$lld, not copied %2$lld",
                                                                  {TextArg(counts.failed), TextArg(counts.notCopied)})
                                                : QString::number(counts.failed);
    return localizedFormat(
        "Summary: copied %1$lld, skipped %2$lld, failed %3$@, filtered %4$lld; %5$@; warnings %6$lld; integrity "
        "issues %7$lld",
        {TextArg(counts.copied), TextArg(counts.skipped), failed, TextArg(counts.filtered),
         byteSizeText(run.bytesCopied), TextArg(counts.warnings), TextArg(static_cast<std::int64_t>(integrityIssues))});
}

// ---- file columns --------------------------------------------------------------------------------------------------

QStringList brokenLines(const QString& text, double width, const std::function<double(const QString&)>& measure,
                        QStringView breakAfter, QStringView thenAfter) {
    QStringList pieces;
    QString piece;
    for (const QChar c : text) {
        piece += c;
        if (breakAfter.contains(c)) {
            pieces << piece;
            piece.clear();
        }
    }
    if (!piece.isEmpty() || pieces.isEmpty()) pieces << piece;
    // The spaces a line ends in take no room.
    const auto fits = [&](const QString& line) {
        qsizetype end = line.size();
        while (end > 0 && line[end - 1].isSpace())
            --end;
        return measure(line.left(end)) <= width;
    };
    QStringList lines;
    for (const QString& next : pieces) {
        if (!lines.isEmpty() && fits(lines.back() + next)) {
            lines.back() += next;
        } else if (fits(next) || next.size() < 2) {
            lines << next;
        } else if (!thenAfter.isEmpty()) {
            lines << brokenLines(next, width, measure, thenAfter, {});
        } else {
            // A piece wider than a line by itself goes on over as many lines as it takes, whole.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, next);
            qsizetype start = 0;
            lines << QString();
            for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
                const QString character = next.mid(start, at - start);
                start = at;
                if (!lines.back().isEmpty() && measure(lines.back() + character) > width) lines << QString();
                lines.back() += character;
            }
        }
    }
    return lines;
}

QStringList projectStatusLines(const QString& status, double width,
                               const std::function<double(const QString&)>& measure) {
    QStringList lines = brokenLines(status, width, measure, u" ");
    // A line's trailing space takes no room: drop it from what is drawn.
    for (QString& line : lines) {
        while (line.size() > 1 && line.back().isSpace())
            line.chop(1);
    }
    return lines;
}

QStringList stateLines(const QString& state, double width, const std::function<double(const QString&)>& measure) {
    return brokenLines(state, width, measure, u"/");
}

QString stateText(std::string_view state) {
    QStringList words;
    for (const QString& word : q(state).split(u'/'))
        words << localizedText(word.toStdString());
    return words.join(u'/');
}

QString roleText(const QString& role) {
    // Records written before the safety backup was called so name its role "mirror": it reads as the backup.
    if (role == u"mirror") return localizedText("backup");
    return localizedText(role.toStdString());
}

std::vector<ReportPDFTableColumn> fileColumns(double width, const ReportStyledMeasure& measure,
                                              const std::vector<QString>& volumeTexts,
                                              const std::vector<QString>& stateTexts) {
    using A = ReportTextAlignment;
    const auto measured = [&](std::initializer_list<std::pair<QString, const ReportPDFTextStyle*>> texts) {
        double widest = 0;
        for (const auto& [text, style] : texts)
            widest = std::max(widest, measure(text, *style));
        return std::ceil(widest) + 8;
    };
    const ReportPDFTextStyle& title = ReportPDFStyles::columnTitle();
    const ReportPDFTextStyle& cell = ReportPDFStyles::tableCell();
    const double duration = measured({{localizedText("Duration"), &title}, {QStringLiteral("88:88 min"), &cell}});
    const double startTC = measured({{localizedText("Start TC"), &title}, {QStringLiteral("88:88:88:88"), &cell}});
    const double xxh = measured({{localizedText("XXH64"), &title}, {QStringLiteral("0123456789abcdef"), &cell}});
    double volumes = measured({{localizedText("Volumes"), &title}, {QStringLiteral("Macintosh HD"), &cell}});
    double state = measured({{localizedText("State"), &title},
                             {stateText("verified"), &cell},
                             {stateText("mismatch"), &ReportPDFStyles::mismatchCell()}});
    // Wide enough for every word of the states the report's files have, whole: a joined state ("failed/verified")
    // wider than its column goes on in the lines below, broken after a "/" (stateLines).
    for (const QString& text : stateTexts) {
        for (const QString& word : text.split(u'/')) {
            state = std::max(state, std::ceil(std::max(measure(word + u'/', cell),
                                                       measure(word + u'/', ReportPDFStyles::mismatchCell()))) +
                                        8);
        }
    }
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
