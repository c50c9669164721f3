// The document a publish sends: the project's name and credits, and per run its identity, times, camera and card,
// status, counts, warning lines and clips with checksums and media facts.
//
// Encoded form: one compact JSON object in UTF-8, members in the order below, every "/" written "\/".
//
//   {"project":{"name":…,"info":{"production"?,"director"?,"cinematographer"?,"dit"?,"dataManager"?,"companyName"?}},
//    "runs":[{"id","startedAt","finishedAt"(null when unknown),"localDate","localTime","cam","card","status",
//             "summary":{"filesCopied","filesSkipped","filesFailed","filesFiltered","bytesCopied","verified",
//                        "warnings","warningsDetail"?},
//             "clips":[{"xxh64","size","relPath","mtimeUnix"?,"meta"(null when no facts):{"durationSec"?,"startTc"?,
//                       "codec"?,"resolution"?,"fps"?}}]}]}
//
// Only "finishedAt" and "meta" are ever null; every other optional member is left out when absent. Runs are ordered by
// start time, runs starting together in the order given. Absolute paths inside free text (the five credits, the
// company name, the warning messages) are shortened to "…/<last component>" before they leave the machine; clip paths
// are relative to the card and are sent as they are.
//
// The body is capped at kPublishBodyCap bytes: a larger one is encoded again without any run's clips, and when even
// that is too large the publish is refused.
#pragma once

#include "app/bridge_client/report_data.hpp"
#include "app/projects/project.hpp"
#include "app/publishing/publish_protocol.hpp"
#include "app/reports/video_format_probe.hpp"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quivane::app {

inline constexpr qsizetype kPublishBodyCap = 1'048'576;

// Each run's video-format summary by run id (its per-file facts are what the clips carry); a run may be missing.
using PublishMediaByRunID = std::map<std::string, ReportVideoFormatSummary>;

struct PublishEncoding {
    QByteArray body;
    bool omittedClipDetails = false;
};

// Why a document could not be encoded: the publish error (tooLarge), or a clip duration that is not a finite number
// (JSON has no such number).
struct PublishEncodingError {
    std::optional<ProjectPublishError> publishError;  // none: the duration

    QString description() const;
    bool operator==(const PublishEncodingError&) const = default;
};

class ProjectPublishPayload {
public:
    struct Info {
        std::optional<QString> production, director, cinematographer, dit, dataManager, companyName;
    };
    struct Meta {
        std::optional<double> durationSec;
        std::optional<std::string> startTc, codec, resolution, fps;
    };
    struct Clip {
        std::string xxh64;  // lowercase
        std::uint64_t size = 0;
        std::string relPath;
        std::optional<std::int64_t> mtimeUnix;
        std::optional<Meta> meta;
    };
    struct Summary {
        std::int64_t filesCopied = 0, filesSkipped = 0, filesFailed = 0, filesFiltered = 0;
        std::uint64_t bytesCopied = 0;
        std::int64_t verified = 0, warnings = 0;
        std::optional<std::vector<QString>> warningsDetail;
    };
    struct Run {
        ReportRun report;
        QString localDate;  // "yyyy-MM-dd" of the start in the given zone
        QString localTime;  // "HH:mm"
        Summary summary;
        std::vector<Clip> clips;
    };

    // Never fails. `zone` gives the local date and time of each run's start.
    ProjectPublishPayload(const QuivaneProject& project, const std::vector<ReportData>& reports,
                          const PublishMediaByRunID& mediaByRunID, const std::optional<QString>& companyName,
                          const QTimeZone& zone);

    // The body within `cap` bytes (kPublishBodyCap for every publish; smaller values serve tests), with clips when they
    // fit. Errors: tooLarge, or a non-finite duration. The payload itself is not changed.
    std::expected<PublishEncoding, PublishEncodingError> encodedForPublish(qsizetype cap = kPublishBodyCap) const;

    const QString& name() const { return name_; }
    const Info& info() const { return info_; }
    const std::vector<Run>& runs() const { return runs_; }

    // "…/<last component>" for every absolute path of two components or more ("/data/a", not "/data") that stands
    // at the start of the text or after white space, punctuation or an equals sign (but not after ".", "/", "-", "_"
    // or "\\", nor after a drive letter), except under the system's program folders (/usr, /bin, /sbin, /lib…, /proc,
    // /sys, /dev); the path ends before " — ", " - ", a colon, a parenthesis, a line break or the end of the text,
    // and spaces and tabs before that end are kept.
    static QString redactAbsolutePaths(const QString& text);

private:
    QString name_;
    Info info_;
    std::vector<Run> runs_;
};

}  // namespace quivane::app
