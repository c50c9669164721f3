// The report data of one past run, as the engine's catalog renders it (the reply of qv_report_data_for_run_json is a
// JSON string whose text is this document): the run summary with its warning details and volume snapshots, every
// file of the run's own record with what the run did with it and its state on each destination as the run left it,
// and one summary per destination.
//
// Reading rules: keys are exact and unknown keys are ignored; an optional field may be absent or null; integers must
// be whole JSON numbers that fit their field; lists are all or nothing. The one exception is the run's warning
// details, read leniently so that a malformed detail never makes a whole report unreadable: a detail that does not
// decode is dropped, and a value that is not a list counts as no details at all.
//
// ReportData keeps the exact bytes it was decoded from (originalPayload), so an export can write the report exactly
// as the engine produced it; decoding leaves it empty and reportDataForRun fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_client/bridge_client_error.hpp"
#include "app/bridge_client/json_read.hpp"

namespace quivane::app {

class BridgeOperations;

// One integrity finding of a file; also the element of the "finished" event's list and of the integrity-issue
// texts stored with history rows (read and written by the event records, events.hpp).
struct FileIntegrityIssue {
    std::string path;
    std::string reason;
    std::string message;
    // A name a drive does not allow ("name_not_allowed"): the character it refused, when it refused one.
    std::optional<std::string> refusedCharacter{};
    bool operator==(const FileIntegrityIssue&) const = default;
};

// Every record reads with fromJson (throws JsonDecodeError on the first fault) and writes with toJson: keys in field
// order, an optional field that holds nothing left out.

// One file warning of a run; `reason` is a reason code such as "name_collision_resolved".
// A full drive's figures: the bytes still to be written there, the bytes it had free (when known) and, for a run
// refused before it wrote anything, the share of the drive it keeps free beyond the bytes needed (in percent).
struct DriveRoom {
    std::uint64_t needed = 0;
    std::optional<std::uint64_t> free{};
    std::optional<std::int64_t> keptFreePercent{};
    bool operator==(const DriveRoom&) const = default;
};

struct ReportWarningDetail {
    std::string relPath;
    std::string reason;
    std::string message;
    // On the warning that stopped a run: the files it never attempted, as the engine counted them.
    std::optional<std::int64_t> notCopied{};
    // On a drive's warning that it is full: the bytes the files left needed there and the bytes it had free, and the
    // share kept free when the run was refused before it copied.
    std::optional<std::uint64_t> neededBytes{};
    std::optional<std::uint64_t> freeBytes{};
    std::optional<std::int64_t> keptFreePercent{};
    Json toJson() const;
    static ReportWarningDetail fromJson(const Json& object);
    bool operator==(const ReportWarningDetail&) const = default;
};

// What a later verification found of one copy a run made: the copy (its card path and destination), when the
// verification found it and why ("checksum_mismatch", "missing_destination_file"), and the run that has replaced it
// since, if one has. A run's own counts never change for it: this is a dated note beside them.
struct RunCopyNote {
    std::string relPath;
    std::string destinationId;
    std::string destinationName;  // the destination's stored name; a receipt names it by its volume instead
    std::string rootPath;
    std::uint32_t tier = 0;
    std::string verificationRunId;
    std::int64_t foundAt = 0;  // Unix seconds
    std::string finding;
    std::optional<std::string> replacedByRunId;
    std::optional<std::int64_t> replacedAt;  // Unix seconds
    Json toJson() const;
    static RunCopyNote fromJson(const Json& object);
    bool operator==(const RunCopyNote&) const = default;
};

struct ReportSourceVolume {
    std::string volumeName;
    std::string rootPath;
    Json toJson() const;
    static ReportSourceVolume fromJson(const Json& object);
    bool operator==(const ReportSourceVolume&) const = default;
};

struct ReportDestinationVolume {
    std::string role;
    std::string volumeName;
    std::string rootPath;
    Json toJson() const;
    static ReportDestinationVolume fromJson(const Json& object);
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
    std::int64_t filesNotCopied = 0;  // files a stopped run never attempted; written only when there are some
    std::uint64_t bytesCopied = 0;
    // What the run backed up of files it did not copy to its primary (a start that completes a backup); written
    // only when there are some.
    std::int64_t filesBackedUp = 0;
    std::uint64_t bytesBackedUp = 0;
    std::int64_t warnings = 0;
    std::vector<FileIntegrityIssue> integrityIssues;
    // Nothing when the document has no list here (absent, null, or not a list); otherwise the details that decoded.
    std::optional<std::vector<ReportWarningDetail>> warningDetails;
    std::optional<std::vector<ReportDestinationVolume>> destinationVolumes;
    std::optional<ReportSourceVolume> sourceVolume;
    std::optional<std::string> cameraModel;
    std::optional<std::string> cameraSerial;
    std::optional<std::string> cardId;  // the catalog's card of the run: one physical card, whatever its names
    std::optional<std::string> kind;    // "verify" for a verification run; nothing for an offload
    bool isVerification() const { return kind == "verify"; }
    Json toJson() const;  // the warning details as the list they hold, left out when they hold nothing
    static ReportRun fromJson(const Json& object);
    bool operator==(const ReportRun&) const = default;
};

struct ReportFileDestination {
    std::optional<std::string> rootPath;
    std::optional<std::string> destRelPath;
    std::string status;  // a destination file state such as "verified"
    std::optional<std::int64_t> verifiedAt;
    std::string xxh64;
    Json toJson() const;
    static ReportFileDestination fromJson(const Json& object);
    bool operator==(const ReportFileDestination&) const = default;
};

struct ReportFile {
    std::string relPath;  // relative to the card root; the file's identity within a report
    std::uint64_t size = 0;
    std::string xxh64;                        // 16 hexadecimal digits
    std::optional<std::string> clipMetaJson;  // JSON text, kept as text
    std::vector<ReportFileDestination> destinations;
    std::optional<std::int64_t> mtimeUnix;
    // What the run did with the file: "copied", "skipped" (already offloaded), "verified" (read back by a
    // verification) or "mirrored"; nothing in a document that does not say.
    std::optional<std::string> action;
    const std::string& id() const { return relPath; }
    Json toJson() const;
    static ReportFile fromJson(const Json& object);
    bool operator==(const ReportFile&) const = default;
};

// A file of the run's card the run never copied, found or failed (it was stopped, refused or killed first): named
// from the card as the run saw it at its start. Never read, so no checksum.
struct ReportUncopiedFile {
    std::string relPath;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtimeUnix;
    Json toJson() const;
    static ReportUncopiedFile fromJson(const Json& object);
    bool operator==(const ReportUncopiedFile&) const = default;
};

struct ReportDestinationSummary {
    std::optional<std::string> rootPath;
    std::optional<std::string> volumeName;
    std::optional<std::string> role;
    std::int64_t filesVerified = 0;
    std::uint64_t bytesVerified = 0;
    std::optional<std::int64_t> lastVerifiedAt;
    Json toJson() const;
    static ReportDestinationSummary fromJson(const Json& object);
    bool operator==(const ReportDestinationSummary&) const = default;
};

struct ReportData {
    ReportRun run;
    std::vector<ReportFile> files;
    std::vector<ReportDestinationSummary> destinations;
    std::optional<std::string> sidecarCodec;
    std::vector<RunCopyNote> copyNotes{};              // "copyNotes", present only when there are some
    std::vector<ReportUncopiedFile> notCopiedFiles{};  // "notCopiedFiles", present only when there are some
    // The exact UTF-8 bytes of the report text this record was read from. Part of equality: two reports with equal
    // content differ when only one carries its bytes, or when the bytes differ. Never read or written as a key.
    std::optional<std::string> originalPayload;

    // A consumer that needs the report's JSON uses originalPayload when present and this only when it is not.
    Json toJson() const;
    static ReportData fromJson(const Json& object);  // originalPayload stays empty
    bool operator==(const ReportData&) const = default;
};

// Reads a report document from its UTF-8 JSON bytes; originalPayload stays empty. A fault anywhere but in the
// warning details fails the whole document: invalidPayload "Failed to decode bridge payload: <fault>. Body: <bytes>".
BridgeResult<ReportData> decodeReportData(std::string_view bytes);

// The report data of one run: the engine's report document read into a ReportData whose originalPayload holds
// the document's exact bytes (the text the reply's JSON string carried, not the string's own escaped bytes).
// Errors: the bridge's own, "Report data was not valid UTF-8", or the decoding fault above.
BridgeResult<ReportData> reportDataForRun(BridgeOperations& bridge, const std::string& runId);

}  // namespace quivane::app
