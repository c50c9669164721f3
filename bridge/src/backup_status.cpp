/*
 * Reports a card's safety-backup status and condenses its counts into one state word.
 * get_backup_status works in three steps: it picks the catalog project (the destination root's
 * when one is given, else the request's projectId), asks the engine for the card's counts on that
 * backup, and converts them into the reply record.
 */
#include "bridge/src/backup_status.hpp"

#include "bridge/src/commands.hpp"
#include "bridge/src/text.hpp"
#include "core/base/text.hpp"
#include "core/catalog/destination_drive.hpp"

namespace quivane::bridge::backup {

namespace fs = std::filesystem;

std::string_view backup_state(const BackupStatusDto& s) {
    const std::uint64_t total = s.total_files;
    const std::uint64_t verified = s.verified_files;
    // Only the case with every count at zero is "idle". A card with files expected but none
    // touched falls through to the later rules.
    if (total == 0 && verified == 0 && s.pending_files == 0 && s.copying_files == 0 && s.in_progress_files == 0 &&
        s.queued_files == 0 && s.failed_files == 0 && s.not_copied_files == 0) {
        return "idle";
    }
    if (s.failed_files > 0) return "failed";
    if (s.pending_files > 0 || s.copying_files > 0 || s.in_progress_files > 0) return "mirroring";
    // Files the ended offload never tried wait for the card's next offload: nothing is being copied, nothing failed.
    if (s.not_copied_files > 0) return "queued";
    // Unsigned on purpose: with no file expected, total - 1 wraps and the test holds.
    if (total - 1 >= verified || s.queued_files > 0) {
        // Example: total 10, verified 4, nothing queued gives 9 >= 4, so "mirroring" with the
        // primary copies present, else "queued". With total 10 and verified 10 the test is 9 >=
        // 10, which fails, so the result is "done".
        return s.primary_available && s.queued_files == 0 ? "mirroring" : "queued";
    }
    return "done";
}

BackupStatusDto backup_status_dto(const CardBackupStatus& status) {
    BackupStatusDto dto;
    dto.destination_id = status.destination_id;
    dto.display_name = status.display_name;
    // A folder whose name is not UTF-8 in the form the engine lists it, which a request may send back.
    const std::string& root = status.root.native();
    dto.root_path = is_valid_utf8(root) ? root : listed_path_text(status.root);
    dto.total_files = status.total_files;
    dto.verified_files = status.verified_files;
    dto.pending_files = status.pending_files;
    dto.copying_files = status.copying_files;
    dto.queued_files = status.queued_files;
    dto.failed_files = status.failed_files;
    dto.in_progress_files = status.in_progress_files;
    dto.primary_available = status.primary_available;
    dto.retry_enabled = status.retry_enabled;
    dto.last_error = status.last_error;
    dto.not_copied_files = status.not_copied_files;
    // backup_state reads the DTO's own counts, so it must run after every count above has been
    // copied.
    dto.state = std::string(backup_state(dto));
    return dto;
}

std::expected<std::string, BridgeError> catalog_project_id_for_backup_status_request(
    const fs::path& catalog_path, const BackupStatusRequestDto& request) {
    // A blank destination root needs no catalog lookup: the request's projectId is used exactly as
    // sent, even if it is blank.
    if (is_blank(request.destination_root)) return request.project_id;
    auto project_id = destination_project_id(catalog_path, request.destination_root);
    // Any lookup failure is wrapped by BridgeError::engine.
    if (!project_id) return std::unexpected(BridgeError::engine(project_id.error()));
    return std::move(*project_id);
}

}  // namespace quivane::bridge::backup

namespace quivane::bridge::commands {

std::expected<BackupStatusDto, BridgeError> get_backup_status(const BridgeContext& ctx,
                                                              const BackupStatusRequestDto& request) {
    // The project is resolved first; its error passes through unchanged, before any status is
    // read.
    auto project_id = backup::catalog_project_id_for_backup_status_request(ctx.inner()->catalog_path, request);
    if (!project_id) return std::unexpected(std::move(project_id.error()));
    auto status = backup_status_for_card(ctx.inner()->catalog_path, *project_id, request.card_id, request.backup_root,
                                         request.display_name);
    // A failure of the engine's status read becomes an engine error.
    if (!status) return std::unexpected(BridgeError::engine(status.error()));
    return backup::backup_status_dto(*status);
}

}  // namespace quivane::bridge::commands
