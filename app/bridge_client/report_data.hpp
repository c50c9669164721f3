// The report data of one past run, as the engine's catalog renders it (the reply of qv_report_data_for_run_json is a
// JSON string whose text is this document): the run summary with its warning details and volume snapshots, every
// file of the run's card with its state on each destination, and one summary per destination.
//
// Reading rules: keys are exact and unknown keys are ignored; an optional field may be absent or null; integers must
// be whole JSON numbers that fit their field; lists are all or nothing. The one exception is the run's warning
// details, read leniently so that a malformed detail never makes a whole report unreadable: a detail that does not
// decode is dropped, and a value that is not a list counts as no details at all.
//
// ReportData keeps the exact bytes it was decoded from (originalPayload), so an export can write the report exactly
// as the engine produced it; decoding leaves it empty and the bridge client fills it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::app {

// One integrity finding of a file (also the element of the stored integrity-issue lists of history rows).
struct FileIntegrityIssue {
    std::string path;
    std::string reason;
    std::string message;
    bool operator==(const FileIntegrityIssue&) const = default;
};

// One file warning of a run; `reason` is a reason code such as "name_collision_resolved".
struct ReportWarningDetail {
    std::string relPath;
    std::string reason;
    std::string message;
    bool operator==(const ReportWarningDetail&) const = default;
};

struct ReportSourceVolume {
    std::string volumeName;
    std::string rootPath;
    bool operator==(const ReportSourceVolume&) const = default;
};

struct ReportDestinationVolume {
    std::string role;
    std::string volumeName;
    std::string rootPath;
    bool operator==(const ReportDestinationVolume&) const = default;
};

struct ReportRun {
    std::string id;
    std::int64_t startedAt = 0;  // Unix seconds
    std::optional<std::int64_t> finishedAt;
    std::string status;  // a run status word
    std::optional<std::string> camDisplay;
    std::optional<std::string> cardDisplay;
    std::int64_t filesCopied = 0;
    std::int64_t filesSkipped = 0;
    std::int64_t filesFailed = 0;
    std::int64_t filesFiltered = 0;
    std::uint64_t bytesCopied = 0;
    std::int64_t warnings = 0;
    std::vector<FileIntegrityIssue> integrityIssues;
    // Nothing when the document has no list here (absent, null, or not a list); otherwise the details that decoded.
    std::optional<std::vector<ReportWarningDetail>> warningDetails;
    std::optional<std::vector<ReportDestinationVolume>> destinationVolumes;
    std::optional<ReportSourceVolume> sourceVolume;
    std::optional<std::string> cameraModel;
    std::optional<std::string> cameraSerial;
    bool operator==(const ReportRun&) const = default;
};

struct ReportFileDestination {
    std::optional<std::string> rootPath;
    std::optional<std::string> destRelPath;
    std::string status;  // a destination file state such as "verified"
    std::optional<std::int64_t> verifiedAt;
    std::string xxh64;
    bool operator==(const ReportFileDestination&) const = default;
};

struct ReportFile {
    std::string relPath;  // relative to the card root; the file's identity within a report
    std::uint64_t size = 0;
    std::string xxh64;  // 16 hexadecimal digits
    std::optional<std::string> clipMetaJson;  // JSON text, kept as text
    std::vector<ReportFileDestination> destinations;
    std::optional<std::int64_t> mtimeUnix;
    const std::string& id() const { return relPath; }
    bool operator==(const ReportFile&) const = default;
};

struct ReportDestinationSummary {
    std::optional<std::string> rootPath;
    std::optional<std::string> volumeName;
    std::optional<std::string> role;
    std::int64_t filesVerified = 0;
    std::uint64_t bytesVerified = 0;
    std::optional<std::int64_t> lastVerifiedAt;
    bool operator==(const ReportDestinationSummary&) const = default;
};

struct ReportData {
    ReportRun run;
    std::vector<ReportFile> files;
    std::vector<ReportDestinationSummary> destinations;
    std::optional<std::string> sidecarCodec;
    // The exact UTF-8 bytes of the report text this record was read from. Part of equality: two reports with equal
    // content differ when only one carries its bytes, or when the bytes differ.
    std::optional<std::string> originalPayload;
    bool operator==(const ReportData&) const = default;
};

// Reads a report document from its UTF-8 JSON bytes. The whole document fails on the first field that breaks its
// rule (outside the warning details); the error is a description of that fault naming where it is. The result's
// originalPayload is always empty.
std::expected<ReportData, std::string> decodeReportData(std::string_view bytes);

// Writes the record as compact JSON: keys in field order, an optional field that holds nothing left out, the
// warning details as the list they hold; originalPayload is never written. A consumer that needs the engine's own
// document uses originalPayload when present and this only when it is not.
std::string encodeReportData(const ReportData& report);

}  // namespace quivane::app
