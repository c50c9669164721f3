// The catalog as the plan shown before an ingest reads it: the project of the destination, the card the ingest would
// use, what is recorded of each card file, and what the safety backup holds. Holds one pooled connection of its
// catalog for its life (the thread that opened it must not take another of the same catalog meanwhile); reads only,
// apart from bringing the schema up to date when it opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/catalog_config.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/backup_rows.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/drive_id.hpp"

namespace quivane {

class PlanPreviewReader : public CatalogObject<PlanPreviewReader> {
public:
    // Whether the catalog has a files table (one without has nothing recorded).
    Result<bool> has_file_rows();
    // The project the destination root's runs are filed under (destination_project_id).
    Result<std::string> project_of_destination(const std::filesystem::path& destination_root,
                                               const std::optional<DriveIdentity>& drive);
    // The camera and card an ingest with `config` would use, written nowhere (resolve_catalog_card_read_only).
    Result<ResolvedCatalogCard> card_for(std::string_view project_id, const CatalogConfig& config,
                                         const std::filesystem::path& source_root,
                                         std::span<const CandidateFile> candidates,
                                         const CardFolderTaken& folder_taken = {});
    // Since when copies recorded on `drive` count without being read on the project's primary destination
    // (destination_drive_since).
    Result<std::optional<std::int64_t>> primary_drive_since(std::string_view project_id,
                                                            const std::optional<DriveIdentity>& drive);
    // What is at the card file's recorded copy below `destination_root` (check_catalog_file).
    Result<CatalogFileCheck> check_file(std::string_view project_id, std::string_view card_id,
                                        const std::filesystem::path& destination_root, const CandidateFile& candidate);
    // The enabled backup destination recorded for `root` (find_enabled_backup_for_root).
    Result<std::optional<MatchedDestination>> backup_destination_at(std::string_view project_id,
                                                                    const std::filesystem::path& root);
    // Every state of the card's files at the backup destination (read_backup_state_rows).
    Result<std::vector<BackupStateRow>> backup_state_rows(std::string_view project_id, std::string_view destination_id,
                                                          std::string_view card_id);

private:
    friend CatalogObject;
    using CatalogObject::CatalogObject;
};

}  // namespace quivane
