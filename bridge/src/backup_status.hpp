// The safety-backup status of a card: the catalog project of its primary destination, the engine's counts of the
// card's files on the backup, and one state word condensed from them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/src/dto/replies.hpp"
#include "bridge/src/dto/requests.hpp"
#include "bridge/src/errors.hpp"
#include "core/offload/backup_status.hpp"

namespace quivane::bridge::backup {

// The state word of the counts and flags already in `status`, first rule that applies: nothing at all "idle";
// any failure "failed"; pending, copying or in progress "mirroring"; files an ended offload never tried "queued"
// (they wait for the card's next offload); not all verified (or none expected) or some queued: "mirroring" while the
// primary copies are there and nothing is queued, else "queued"; otherwise "done".
std::string_view backup_state(const BackupStatusDto& status);

// The engine's status as the reply record, with its state word.
BackupStatusDto backup_status_dto(const CardBackupStatus& status);

// The project of a request: that of "destinationRoot" when it is not blank, as the engine files that root's runs
// in the catalog at `catalog_path` (destination_project_id; "engine_error" when the root has no canonical text),
// else "projectId" as given.
std::expected<std::string, BridgeError> catalog_project_id_for_backup_status_request(
    const std::filesystem::path& catalog_path, const BackupStatusRequestDto& request);

}  // namespace quivane::bridge::backup
