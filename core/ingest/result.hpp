// The outcome records of an ingest and the rules that account its failures and give it a status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/chosen_drive.hpp"
#include "core/base/candidate.hpp"
#include "core/base/destination_status.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

// One safety backup root of an ingest.
struct BackupSpec {
    std::string display_name;
    std::filesystem::path root;
    std::uint32_t tier = 1;  // 1 or more for a backup
    std::uint32_t priority = 0;
    bool is_volume = false;  // recorded as a whole volume rather than a folder
    ChosenDrive drive{};     // the drive the backup was chosen on (nothing is made on any other)

    // The backup folder at position `index`: tier index+1 (saturating), priority index, "Local mirror <tier>"
    // (the name catalogs already hold).
    static BackupSpec local_backup(const std::filesystem::path& root, std::uint32_t index);
};

struct SafetyBackups {
    std::vector<BackupSpec> destinations;
    bool enabled = false;
};

enum class BackupCopySource : std::uint8_t { Primary = 0, SourceCard = 1, ExistingBackupCopy = 2, Unavailable = 3 };

// One backup outcome of one file.
struct DestinationFileResult {
    std::string destination_id;
    std::filesystem::path root;
    std::filesystem::path relative_path;
    std::optional<std::string> message;
    std::uint32_t tier = 0;
    bool is_volume = false;
    BackupCopySource source = BackupCopySource::Primary;
    DestinationFileStatus status = DestinationFileStatus::Pending;
};

struct SecondCamera {
    std::optional<std::string> model;
    std::optional<std::string> serial;
    bool operator==(const SecondCamera&) const = default;
};

struct IngestResult {
    // Every file whose attempt failed, and at most one entry that stopped the run (a cancel, the card or the
    // destination gone, a full destination) whose path is the file in hand or a root; that entry is not a failed
    // file when nothing of its file was attempted.
    std::vector<FileFailure> failures;
    std::vector<FileWarning> warnings;
    std::vector<FileIntegrityIssue> integrity_issues;
    std::vector<DestinationFileResult> destination_results;
    std::string date_folder;
    std::optional<std::string> run_id;
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_lens;
    std::optional<std::string> sidecar_codec;
    std::optional<SecondCamera> second_camera;
    // Files whose verified copy on the destination a later pass of the run found missing or damaged and could not
    // copy again (their failures say why), by their path on the card: the destination's hash lists leave them out.
    std::vector<std::filesystem::path> lost_destination_copies;
    std::uint64_t files_scanned = 0;
    std::uint64_t files_copied = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t files_failed = 0;      // files whose copy was attempted and failed
    std::uint64_t files_not_copied = 0;  // files a stopped run never attempted: neither failed nor copied
    std::uint64_t files_filtered = 0;
    std::uint64_t bytes_copied = 0;
    std::uint64_t files_retried = 0;
    std::uint64_t orphan_partials_removed = 0;
    bool source_safe_to_remove = false;
    bool multi_camera_mismatch = false;
    RunStatus status = RunStatus::Completed;
};

// files_failed + 1 and a FileFailure, also kept as an integrity issue (the run's stored list of its files' problems,
// which its receipt, report and exports name).
void record_failure(IngestResult& result, const std::filesystem::path& path, const CopyError& error);

// Records what stopped the run (a cancel, a fatal failure of no single file) without counting a failed file; the
// status rule reads it like any failure.
void record_stop(IngestResult& result, const std::filesystem::path& path, const CopyError& error);

// Counts `count` more files the run never attempted.
void account_not_copied(IngestResult& result, std::uint64_t count);

// The reason that stopped the run, if one did: the first failure that is a cancel or a fatal reason.
const FileFailure* run_stop(const IngestResult& result);

// The warning a stopped run stores as its reason (an empty path): "<n> file(s) not copied: <why>" when it left
// files, else <why> alone, with the stop's reason and, for a full drive, its room. Appended once, when the run ends.
FileWarning run_stop_warning(std::uint64_t not_copied, const std::string& why, FileIssueReason reason,
                             const std::optional<DriveRoom>& room = std::nullopt);
// Appends run_stop_warning for the run's stop, when it has one. Called once, as the run ends.
void note_run_stop(IngestResult& result);

// How many files a run left uncopied, read back from its stored warnings (ingest_runs.warnings_json): the count of
// its stop warning; 0 without one, for NULL and for text that is not such a list.
std::uint64_t files_not_copied_in_warnings_json(std::string_view warnings_json);
// The count of one entry of such a list: its stop warning's, or nothing for any other entry.
std::optional<std::uint64_t> files_not_copied_in_stored_warning(const nlohmann::json& entry);
// The count a stop warning's message gives ("<n> file(s) not copied: ..."), or nothing for any other message.
std::optional<std::uint64_t> files_not_copied_in_stop_message(std::string_view message);
// Whether a stored warning is a run's stop warning: an empty path, and a count of files not copied in its message
// or a reason that ends a run (a cancel, the application ending, an error of the run's own, or a fatal reason).
bool is_run_stop_warning(std::string_view rel_path, std::string_view reason, std::string_view message);

// The share of the bytes to copy a run wants free on its destination beyond them before it copies anything, in
// percent: a drive filled to its last bytes writes slowly and leaves no room for the run's hash lists.
inline constexpr std::uint32_t kPreflightKeptFreePercent = 2;
// The room a run needs free on its destination before it copies: the bytes it will write, kPreflightKeptFreePercent
// of them more (rounded up), and `written_first`, what it writes there before its first copy (its folders, the
// drive's identity file). Saturating.
std::uint64_t room_needed_with_kept_free(std::uint64_t planned_bytes, std::uint64_t written_first = 0);
// Whether that room is free: room_needed_with_kept_free <= `free_bytes`.
bool fits_with_kept_free(std::uint64_t planned_bytes, std::uint64_t free_bytes, std::uint64_t written_first = 0);

// The failed result of a run whose destination has less free than the room it needs (fits_with_kept_free): no file
// attempted, every candidate not copied, and the stop (dest_full, naming the destination root with the room needed,
// room_needed_with_kept_free, and the bytes free, which differ by what is short: "destination preflight failed:
// 100.3 MB needed with the 2 % kept free, 1 MB free").
IngestResult preflight_dest_full_result(const std::filesystem::path& destination_root,
                                        const std::vector<CandidateFile>& candidates, std::uint64_t files_scanned,
                                        std::uint64_t files_filtered, std::uint64_t orphan_partials_removed,
                                        std::uint64_t available_bytes, std::uint64_t planned_bytes,
                                        const std::string& date_folder, std::uint64_t written_first = 0);

// Sets result.status: a fatal failure outranks a cancel, a cancel outranks other failures, failures outrank
// warnings.
void update_result_status(IngestResult& result);

}  // namespace quivane
