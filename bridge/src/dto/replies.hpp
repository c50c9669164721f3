// The reply records of the bridge commands and their JSON: compact, keys in the order of the members below,
// every key written (null where a value is absent), an empty list as [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/src/dto/json_writer.hpp"
#include "bridge/src/dto/requests.hpp"
#include "core/base/file_issues.hpp"

namespace quivane::bridge {

// Words of the engine's numbered codes as messages carry them.
std::string_view session_state_word(unsigned number);  // 0 "idle" ... 10 "cancelled"
std::string_view volume_role_word(unsigned number);    // 0 "source_card" ... 3 "ignored"

struct PlanPreviewDto {
    std::uint64_t files_scanned = 0;
    std::uint64_t files_new = 0;
    std::uint64_t files_already_offloaded = 0;
    std::uint64_t files_filtered = 0;
    std::uint64_t bytes_to_copy = 0;
    std::uint64_t bytes_already_offloaded = 0;
    std::vector<std::string> layout_directories;
    std::vector<std::string> warnings;  // "<reason word>: <message>"
    std::uint64_t files_hidden = 0;
    // Of the already offloaded files, those the run reads and compares before it skips them.
    std::uint64_t files_to_check = 0;
    std::string destination_folder;                  // below the destination root: date, camera and card folders
    std::uint64_t files_needing_backup = 0;          // already offloaded, not yet proven on the asked-for backup
    std::uint64_t files_name_refused = 0;            // new files whose names the destination drive refuses
    std::uint64_t files_name_refused_by_backup = 0;  // and those the safety backup's drive refuses
    std::string other_card_folder;                   // where a card the run finds another one goes
    // What a start would find of the drives, each written only when it holds (after the keys every reader knows).
    bool backup_on_destination_drive = false;
    bool destination_read_only = false;
    bool backup_read_only = false;
    std::optional<DriveRoom> destination_short_of_room{};  // the bytes needed, free and the share kept free
};

struct RecognizedCardDto {
    std::string cam_id;
    std::string cam_name;
    std::string card_id;
    std::string card_subfolder;
    std::string identity_method;               // "marker", "volume_uuid", "volume_serial" or "fingerprint"
    std::optional<std::int64_t> last_seen_at;  // when the card was last offloaded, Unix seconds
};

struct VolumeDeviceDto {
    std::string mount_path;  // path text, non-UTF-8 bytes already replaced
    std::string volume_name;
    std::optional<std::string> filesystem;
    std::optional<std::string> volume_uuid;
    std::string role;  // a volume role word
    std::string classification_reason;
    CardIdentityDto card_identity;
    std::optional<RecognizedCardDto> recognized_card;
};

struct BackupStatusDto {
    std::optional<std::string> destination_id;
    std::string display_name;
    std::string root_path;
    std::string state;  // "idle", "mirroring", "queued", "done" or "failed"
    std::uint64_t total_files = 0;
    std::uint64_t verified_files = 0;
    std::uint64_t pending_files = 0;
    std::uint64_t copying_files = 0;
    std::uint64_t queued_files = 0;
    std::uint64_t failed_files = 0;
    std::uint64_t in_progress_files = 0;
    bool primary_available = false;
    bool retry_enabled = false;
    std::optional<std::string> last_error;
    std::uint64_t not_copied_files = 0;  // files an ended offload never tried to back up (written last)
};

struct DestinationStatusDto {
    bool exists = false;
    bool is_directory = false;
    bool writable = false;
    std::optional<std::uint64_t> free_bytes;
    std::optional<std::string> message;
    std::optional<std::string> project_id;  // the catalog project a run there files under; none when unresolvable
};

// Whether a folder chosen as a destination is on its drive now; `message` says why not.
struct DestinationDriveDto {
    bool drive_mounted = true;
    std::optional<std::string> message;
    // The drive holding the folder now, while it is the chosen one: the folder it is mounted on and its UUID.
    std::optional<std::string> mount_point;
    std::optional<std::string> volume_uuid;
    // Where the folder (links followed) lies in its file system (DriveOfPath::below_mount), given with it: "" for the
    // mount point of a drive mounted whole.
    std::optional<std::string> rel;
    // The folder the request's "rel" names on the drive of its "volumeUuid", mounted at another folder or by another
    // of its folders now, when the requested folder is not on that drive.
    std::optional<std::string> moved_to;
    // The first of the request's "apartFrom" folders that the folder is, holds or lies in, as the request gave it.
    std::optional<std::string> overlaps;
    // How the folder lies to it: "same", "inside" (the folder lies in it) or "holds" (it lies in the folder).
    std::optional<std::string> overlaps_as;
};

struct IngestRunRowDto {
    std::string id;
    std::string project_id;
    std::string project_path;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> duration_seconds;
    std::string cam_id;
    std::string cam_name;
    std::string card_id;
    std::string card_subfolder;
    std::string status;
    std::uint64_t files_copied = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t files_failed = 0;
    std::uint64_t files_filtered = 0;
    std::uint64_t warnings = 0;
    std::uint64_t bytes_copied = 0;
    std::string log_path;
    std::string integrity_issues_json;
    std::optional<std::string> kind;
    std::optional<std::uint64_t> files_verified;
    std::uint64_t files_not_copied = 0;               // written after the keys every reader knows
    std::optional<std::string> verified_destination;  // left out when absent
    std::string stop_reason{};                        // what stopped the run; left out when it was not stopped
    std::optional<DriveRoom> stop_room{};             // a full drive's figures, as its stop says them; left out else
    // What it backed up of files it did not copy to its primary; both left out when none.
    std::uint64_t files_backed_up = 0;
    std::uint64_t bytes_backed_up = 0;
};

struct ClearIngestRunsResultDto {
    std::int64_t clear_before = 0;
    std::uint64_t visible_rows_cleared = 0;
    std::uint64_t rows_deleted = 0;
    std::optional<std::string> set_aside_path;  // written only when the catalog was set aside
};

struct RunReceiptDestinationDto {
    std::string destination_id;
    std::string display_name;
    std::uint32_t tier = 0;
    std::string root_path;
    std::uint64_t verified = 0;
    std::uint64_t total = 0;
    bool not_started = false;  // written only when true
    bool complete = false;     // the engine's test of a complete drive, written last
};

struct RunReceiptWarningDto {
    std::string rel_path;
    std::string reason;
    std::string message;
    std::optional<std::uint64_t> not_copied;    // the stop warning's files never attempted; written only then
    std::optional<std::uint64_t> needed_bytes;  // a full drive's figures; written only when known
    std::optional<std::uint64_t> free_bytes;
    std::optional<std::uint64_t> kept_free_percent{};  // the share kept free a refusal before copying says
};

struct RunReceiptWarningGroupDto {
    std::string reason;
    std::uint64_t count = 0;
    std::vector<RunReceiptWarningDto> details;  // the first of the group's warnings
};

// A later verification's finding about one copy the run made.
struct RunReceiptCopyNoteDto {
    std::string rel_path;
    std::string destination_id;
    std::string destination_name;
    std::string root_path;
    std::uint32_t tier = 0;
    std::string verification_run_id;
    std::int64_t found_at = 0;
    std::string finding;
    std::optional<std::string> replaced_by_run_id;
    std::optional<std::int64_t> replaced_at;
};

struct RunReceiptDto {
    std::string run_id;
    std::string project_id;
    std::string card_id;
    std::uint64_t new_copied = 0;
    std::uint64_t already_offloaded = 0;
    std::uint64_t total_for_run = 0;
    std::uint64_t filtered = 0;
    std::uint64_t failed = 0;
    std::uint64_t warnings = 0;
    std::uint64_t bytes_copied = 0;
    std::string status;
    std::vector<RunReceiptDestinationDto> destinations;
    std::string integrity_issues_json;
    std::uint64_t not_copied = 0;  // written after the keys every reader knows
    // Only when the request asked for them: the run's warnings by reason (null when it stored none).
    bool warning_groups_asked = false;
    std::optional<std::vector<RunReceiptWarningGroupDto>> warning_groups;
    // The card's files its runs copied up to this one, each once; written after "notCopied".
    std::uint64_t card_files_copied = 0;
    // The card's files as the run saw them, and whether each has a proven copy on every drive of the run; written
    // after "cardFilesCopied".
    std::uint64_t card_files = 0;
    bool complete = false;
    std::string stop_reason{};                        // what stopped the run; left out when it was not stopped
    std::optional<DriveRoom> stop_room{};             // a full drive's figures, as its stop says them; left out else
    std::vector<RunReceiptCopyNoteDto> copy_notes{};  // left out when there are none
    // What it backed up of files it did not copy to its primary; both left out when none.
    std::uint64_t files_backed_up = 0;
    std::uint64_t bytes_backed_up = 0;
};

struct MediaInfoVideoFormatDto {
    std::optional<std::string> format;
    std::optional<std::string> format_profile;
    std::optional<double> frame_rate;
    std::optional<std::uint32_t> bit_depth;
    std::optional<std::string> chroma_subsampling;
    std::optional<std::string> codec_id;
};

void write_json(JsonWriter& w, const PlanPreviewDto& v);
void write_json(JsonWriter& w, const CardIdentityDto& v);
void write_json(JsonWriter& w, const RecognizedCardDto& v);
void write_json(JsonWriter& w, const VolumeDeviceDto& v);
void write_json(JsonWriter& w, const BackupStatusDto& v);
void write_json(JsonWriter& w, const DestinationStatusDto& v);
void write_json(JsonWriter& w, const DestinationDriveDto& v);
void write_json(JsonWriter& w, const IngestRunRowDto& v);
void write_json(JsonWriter& w, const ClearIngestRunsResultDto& v);
void write_json(JsonWriter& w, const RunReceiptDestinationDto& v);
void write_json(JsonWriter& w, const RunReceiptDto& v);
void write_json(JsonWriter& w, const MediaInfoVideoFormatDto& v);
// A probe that found nothing replies with the literal null.
void write_json(JsonWriter& w, const std::optional<MediaInfoVideoFormatDto>& v);
// The report document's text, written as one JSON string (the reader decodes twice).
struct ReportDocumentText {
    std::string text;
};
void write_json(JsonWriter& w, const ReportDocumentText& v);

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list)
        write_json(w, item);
    w.end_array();
}

// The compact JSON text of one reply.
template <class T>
std::string reply_json(const T& reply) {
    JsonWriter w;
    write_json(w, reply);
    return w.take();
}

}  // namespace quivane::bridge
