/*
 * Writes the reply DTOs as JSON through JsonWriter, with keys in the order of the calls here
 * rather than sorted, and maps state and role numbers to their words. Each write_json overload
 * opens an object, writes its members and closes it. A nested DTO is written by a key() call
 * followed by the overload for its type, which fills the value slot the key left open. Most
 * members are always written, as null when an optional is absent. Flags, stop details, backup
 * counts and some lists are written only when they carry something, so a missing key stands for
 * false, zero or none.
 */
#include "bridge/src/dto/replies.hpp"

#include <array>

#include "core/base/file_issues.hpp"

namespace quivane::bridge {

namespace {
// The array index is the state number: 0 is "idle", 3 "copying", 10 "cancelled". Reordering the
// entries changes which word each number maps to.
constexpr std::array<std::string_view, 11> kSessionStates = {
    "idle",    "scanning",  "planning",
    "copying", "verifying", "finalizing",
    "paused",  "completed", "completed_with_warnings",
    "failed",  "cancelled",
};
// The index is the role number, from 0 "source_card" to 3 "ignored".
constexpr std::array<std::string_view, 4> kVolumeRoles = {"source_card", "destination_candidate",
                                                          "assigned_destination", "ignored"};
}  // namespace

// A number past the table, e.g. 11 here or 4 for roles, gives an empty view rather than failing.
std::string_view session_state_word(unsigned number) {
    return number < kSessionStates.size() ? kSessionStates[number] : std::string_view{};
}

std::string_view volume_role_word(unsigned number) {
    return number < kVolumeRoles.size() ? kVolumeRoles[number] : std::string_view{};
}

namespace {

// The room a full drive lacked when it stopped a run, beside the stop's reason: written only when known.
void write_stop_room(JsonWriter& w, const std::optional<DriveRoom>& room) {
    // Without a room nothing is written. With one, stopNeededBytes is always written, and the free
    // bytes and kept-free share only when known. These are members of the object already open, so
    // the caller must be inside it.
    if (!room) return;
    w.key("stopNeededBytes").u64(room->needed);
    if (room->free) w.key("stopFreeBytes").u64(*room->free);
    if (room->kept_free_percent) w.key("stopKeptFreePercent").u64(*room->kept_free_percent);
}

}  // namespace

// The read-only and same-drive flags below appear only when true, so their absence means false.
void write_json(JsonWriter& w, const PlanPreviewDto& v) {
    w.begin_object();
    w.key("filesScanned").u64(v.files_scanned);
    w.key("filesNew").u64(v.files_new);
    w.key("filesAlreadyOffloaded").u64(v.files_already_offloaded);
    w.key("filesFiltered").u64(v.files_filtered);
    w.key("bytesToCopy").u64(v.bytes_to_copy);
    w.key("bytesAlreadyOffloaded").u64(v.bytes_already_offloaded);
    // An empty directory or warning list still writes "[]".
    w.key("layoutDirectories").begin_array();
    for (const auto& d : v.layout_directories)
        w.string(d);
    w.end_array();
    w.key("warnings").begin_array();
    for (const auto& d : v.warnings)
        w.string(d);
    w.end_array();
    w.key("filesHidden").u64(v.files_hidden);
    w.key("filesToCheck").u64(v.files_to_check);
    w.key("destinationFolder").string(v.destination_folder);
    w.key("filesNeedingBackup").u64(v.files_needing_backup);
    w.key("filesNameRefused").u64(v.files_name_refused);
    w.key("filesNameRefusedByBackup").u64(v.files_name_refused_by_backup);
    w.key("otherCardFolder").string(v.other_card_folder);
    if (v.backup_on_destination_drive) w.key("backupOnDestinationDrive").boolean(true);
    if (v.destination_read_only) w.key("destinationReadOnly").boolean(true);
    if (v.backup_read_only) w.key("backupReadOnly").boolean(true);
    // Same shape as write_stop_room under a destination prefix: destinationNeededBytes whenever
    // the destination is short of room, the other two only when known.
    if (const auto& room = v.destination_short_of_room) {
        w.key("destinationNeededBytes").u64(room->needed);
        if (room->free) w.key("destinationFreeBytes").u64(*room->free);
        if (room->kept_free_percent) w.key("destinationKeptFreePercent").u64(*room->kept_free_percent);
    }
    w.end_object();
}

void write_json(JsonWriter& w, const CardIdentityDto& v) {
    w.begin_object();
    w.key("volumeUuid").string(v.volume_uuid);
    w.key("volumeSerial").string(v.volume_serial);
    w.key("fingerprint").string(v.fingerprint);
    w.key("volumeName").string(v.volume_name);
    w.key("filesystem").string(v.filesystem);
    w.end_object();
}

void write_json(JsonWriter& w, const RecognizedCardDto& v) {
    w.begin_object();
    w.key("camId").string(v.cam_id);
    w.key("camName").string(v.cam_name);
    w.key("cardId").string(v.card_id);
    w.key("cardSubfolder").string(v.card_subfolder);
    w.key("identityMethod").string(v.identity_method);
    w.key("lastSeenAt").i64(v.last_seen_at);
    w.end_object();
}

// Carries the same keys as the device event payload, but in this call order instead of sorted
// order.
void write_json(JsonWriter& w, const VolumeDeviceDto& v) {
    w.begin_object();
    w.key("mountPath").string(v.mount_path);
    w.key("volumeName").string(v.volume_name);
    w.key("filesystem").string(v.filesystem);
    w.key("volumeUuid").string(v.volume_uuid);
    w.key("role").string(v.role);
    w.key("classificationReason").string(v.classification_reason);
    w.key("cardIdentity");
    write_json(w, v.card_identity);
    // An absent recognized card is written as null, so the key is always present.
    w.key("recognizedCard");
    if (v.recognized_card) {
        write_json(w, *v.recognized_card);
    } else {
        w.null();
    }
    w.end_object();
}

void write_json(JsonWriter& w, const BackupStatusDto& v) {
    w.begin_object();
    w.key("destinationId").string(v.destination_id);
    w.key("displayName").string(v.display_name);
    w.key("rootPath").string(v.root_path);
    w.key("state").string(v.state);
    w.key("totalFiles").u64(v.total_files);
    w.key("verifiedFiles").u64(v.verified_files);
    w.key("pendingFiles").u64(v.pending_files);
    w.key("copyingFiles").u64(v.copying_files);
    w.key("queuedFiles").u64(v.queued_files);
    w.key("failedFiles").u64(v.failed_files);
    w.key("inProgressFiles").u64(v.in_progress_files);
    w.key("primaryAvailable").boolean(v.primary_available);
    w.key("retryEnabled").boolean(v.retry_enabled);
    w.key("lastError").string(v.last_error);
    w.key("notCopiedFiles").u64(v.not_copied_files);
    w.end_object();
}

void write_json(JsonWriter& w, const DestinationStatusDto& v) {
    w.begin_object();
    w.key("exists").boolean(v.exists);
    w.key("isDirectory").boolean(v.is_directory);
    w.key("writable").boolean(v.writable);
    w.key("freeBytes").u64(v.free_bytes);
    w.key("message").string(v.message);
    w.key("projectId").string(v.project_id);
    w.end_object();
}

void write_json(JsonWriter& w, const DestinationDriveDto& v) {
    w.begin_object();
    w.key("driveMounted").boolean(v.drive_mounted);
    w.key("message").string(v.message);
    w.key("mountPoint").string(v.mount_point);
    w.key("volumeUuid").string(v.volume_uuid);
    w.key("overlaps").string(v.overlaps);
    w.key("overlapsAs").string(v.overlaps_as);
    w.key("rel").string(v.rel);
    w.key("movedTo").string(v.moved_to);
    w.end_object();
}

// stopReason is written only when non-empty. filesBackedUp and bytesBackedUp are written together,
// and only when at least one file was backed up, so bytes counted with zero files are left out.
void write_json(JsonWriter& w, const IngestRunRowDto& v) {
    w.begin_object();
    w.key("id").string(v.id);
    w.key("projectId").string(v.project_id);
    w.key("projectPath").string(v.project_path);
    w.key("startedAt").i64(v.started_at);
    w.key("finishedAt").i64(v.finished_at);
    w.key("durationSeconds").i64(v.duration_seconds);
    w.key("camId").string(v.cam_id);
    w.key("camName").string(v.cam_name);
    w.key("cardId").string(v.card_id);
    w.key("cardSubfolder").string(v.card_subfolder);
    w.key("status").string(v.status);
    w.key("filesCopied").u64(v.files_copied);
    w.key("filesSkipped").u64(v.files_skipped);
    w.key("filesFailed").u64(v.files_failed);
    w.key("filesFiltered").u64(v.files_filtered);
    w.key("warnings").u64(v.warnings);
    w.key("bytesCopied").u64(v.bytes_copied);
    w.key("logPath").string(v.log_path);
    w.key("integrityIssuesJson").string(v.integrity_issues_json);
    w.key("kind").string(v.kind);
    w.key("filesVerified").u64(v.files_verified);
    w.key("filesNotCopied").u64(v.files_not_copied);
    if (v.verified_destination) w.key("verifiedDestination").string(*v.verified_destination);
    if (!v.stop_reason.empty()) w.key("stopReason").string(v.stop_reason);
    write_stop_room(w, v.stop_room);
    if (v.files_backed_up > 0) {
        w.key("filesBackedUp").u64(v.files_backed_up);
        w.key("bytesBackedUp").u64(v.bytes_backed_up);
    }
    w.end_object();
}

// setAsidePath is left out, not nulled, when absent.
void write_json(JsonWriter& w, const ClearIngestRunsResultDto& v) {
    w.begin_object();
    w.key("clearBefore").i64(v.clear_before);
    w.key("visibleRowsCleared").u64(v.visible_rows_cleared);
    w.key("rowsDeleted").u64(v.rows_deleted);
    if (v.set_aside_path) w.key("setAsidePath").string(*v.set_aside_path);
    w.end_object();
}

void write_json(JsonWriter& w, const RunReceiptDestinationDto& v) {
    w.begin_object();
    w.key("destinationId").string(v.destination_id);
    w.key("displayName").string(v.display_name);
    w.key("tier").u64(v.tier);
    w.key("rootPath").string(v.root_path);
    w.key("verified").u64(v.verified);
    w.key("total").u64(v.total);
    // notStarted appears only as true, while complete is always written.
    if (v.not_started) w.key("notStarted").boolean(true);
    w.key("complete").boolean(v.complete);
    w.end_object();
}

void write_json(JsonWriter& w, const RunReceiptDto& v) {
    w.begin_object();
    w.key("runId").string(v.run_id);
    w.key("projectId").string(v.project_id);
    w.key("cardId").string(v.card_id);
    w.key("newCopied").u64(v.new_copied);
    w.key("alreadyOffloaded").u64(v.already_offloaded);
    w.key("totalForRun").u64(v.total_for_run);
    w.key("filtered").u64(v.filtered);
    w.key("failed").u64(v.failed);
    w.key("warnings").u64(v.warnings);
    w.key("bytesCopied").u64(v.bytes_copied);
    w.key("status").string(v.status);
    // The destinations value is written by the write_json overload for its type, straight after
    // the key.
    w.key("destinations");
    write_json(w, v.destinations);
    w.key("integrityIssuesJson").string(v.integrity_issues_json);
    w.key("notCopied").u64(v.not_copied);
    w.key("cardFilesCopied").u64(v.card_files_copied);
    w.key("cardFiles").u64(v.card_files);
    w.key("complete").boolean(v.complete);
    if (!v.stop_reason.empty()) w.key("stopReason").string(v.stop_reason);
    write_stop_room(w, v.stop_room);
    if (v.files_backed_up > 0) {
        w.key("filesBackedUp").u64(v.files_backed_up);
        w.key("bytesBackedUp").u64(v.bytes_backed_up);
    }
    // copyNotes is left out when empty rather than written as an empty array; the notes keep their
    // vector order.
    if (!v.copy_notes.empty()) {
        w.key("copyNotes");
        w.begin_array();
        for (const RunReceiptCopyNoteDto& note : v.copy_notes) {
            w.begin_object();
            w.key("relPath").string(note.rel_path);
            w.key("destinationId").string(note.destination_id);
            w.key("destinationName").string(note.destination_name);
            w.key("rootPath").string(note.root_path);
            w.key("tier").u64(note.tier);
            w.key("verificationRunId").string(note.verification_run_id);
            w.key("foundAt").i64(note.found_at);
            w.key("finding").string(note.finding);
            w.key("replacedByRunId").string(note.replaced_by_run_id);
            w.key("replacedAt").i64(note.replaced_at);
            w.end_object();
        }
        w.end_array();
    }
    // warningGroups has three outcomes: no key when not asked for, null when asked but no groups
    // are held, and otherwise an array, possibly empty, of groups each carrying its details array.
    if (v.warning_groups_asked) {
        w.key("warningGroups");
        if (!v.warning_groups) {
            w.null();
        } else {
            w.begin_array();
            for (const RunReceiptWarningGroupDto& group : *v.warning_groups) {
                w.begin_object();
                w.key("reason").string(group.reason);
                w.key("count").u64(group.count);
                w.key("details");
                w.begin_array();
                for (const RunReceiptWarningDto& detail : group.details) {
                    w.begin_object();
                    w.key("relPath").string(detail.rel_path);
                    w.key("reason").string(detail.reason);
                    w.key("message").string(detail.message);
                    // Each detail's optional numbers are written only when present, so any subset
                    // of them may appear.
                    if (detail.not_copied) w.key("notCopied").u64(*detail.not_copied);
                    if (detail.needed_bytes) w.key("neededBytes").u64(*detail.needed_bytes);
                    if (detail.free_bytes) w.key("freeBytes").u64(*detail.free_bytes);
                    if (detail.kept_free_percent) w.key("keptFreePercent").u64(*detail.kept_free_percent);
                    w.end_object();
                }
                w.end_array();
                w.end_object();
            }
            w.end_array();
        }
    }
    w.end_object();
}

void write_json(JsonWriter& w, const MediaInfoVideoFormatDto& v) {
    w.begin_object();
    w.key("format").string(v.format);
    w.key("formatProfile").string(v.format_profile);
    // A non-finite frame rate is written as null through append_json_double.
    w.key("frameRate").number(v.frame_rate);
    // bitDepth is always present: the number when known, null otherwise.
    w.key("bitDepth");
    if (v.bit_depth) {
        w.u64(*v.bit_depth);
    } else {
        w.null();
    }
    w.key("chromaSubsampling").string(v.chroma_subsampling);
    w.key("codecId").string(v.codec_id);
    w.end_object();
}

// Lets a missing video format fill a value slot, for example after a key, with null.
void write_json(JsonWriter& w, const std::optional<MediaInfoVideoFormatDto>& v) {
    if (v) {
        write_json(w, *v);
    } else {
        w.null();
    }
}

// The report text becomes an escaped JSON string literal; it is not spliced in as JSON.
void write_json(JsonWriter& w, const ReportDocumentText& v) { w.string(v.text); }

}  // namespace quivane::bridge
