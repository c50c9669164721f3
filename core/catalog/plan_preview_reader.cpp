/*
 * Answers the plan preview's questions about a catalog by passing the reader's own connection and
 * catalog path, with the caller's arguments, to the catalog's lookup functions. Each method
 * returns that function's result unchanged, errors included, and holds no state between calls, so
 * they may be called in any order.
 */
#include "core/catalog/plan_preview_reader.hpp"

#include "core/catalog/destination_drive.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/schema.hpp"

namespace quivane {

namespace fs = std::filesystem;

// True when the files table exists, even if it holds no rows; false only for a catalog without the
// table, which has nothing recorded.
Result<bool> PlanPreviewReader::has_file_rows() { return catalog_table_exists(connection(), catalog_path(), "files"); }

Result<std::string> PlanPreviewReader::project_of_destination(const fs::path& destination_root,
                                                              const std::optional<DriveIdentity>& drive) {
    // The drive identity may be absent, and is passed on as it is.
    return destination_project_id(connection(), catalog_path(), destination_root, drive);
}

Result<ResolvedCatalogCard> PlanPreviewReader::card_for(std::string_view project_id, const CatalogConfig& config,
                                                        const fs::path& source_root,
                                                        std::span<const CandidateFile> candidates,
                                                        const CardFolderTaken& folder_taken) {
    // Resolves the card without writing it, so a preview leaves no camera or card rows behind;
    // folder_taken is empty unless the caller gives one.
    return resolve_catalog_card_read_only(connection(), catalog_path(), project_id, config, source_root, candidates,
                                          folder_taken);
}

Result<std::optional<std::int64_t>> PlanPreviewReader::primary_drive_since(std::string_view project_id,
                                                                           const std::optional<DriveIdentity>& drive) {
    // Asks with the project's primary destination id, built from the project id, so callers never
    // name that destination themselves.
    return destination_drive_since(connection(), catalog_path(), primary_destination_id_for_project(project_id), drive);
}

Result<CatalogFileCheck> PlanPreviewReader::check_file(std::string_view project_id, std::string_view card_id,
                                                       const fs::path& destination_root,
                                                       const CandidateFile& candidate) {
    return check_catalog_file(connection(), catalog_path(), project_id, card_id, destination_root, candidate);
}

Result<std::optional<MatchedDestination>> PlanPreviewReader::backup_destination_at(std::string_view project_id,
                                                                                   const fs::path& root) {
    // Finds only a backup destination that is enabled; a disabled one recorded at the same root is
    // not returned.
    return find_enabled_backup_for_root(connection(), catalog_path(), project_id, root);
}

Result<std::vector<BackupStateRow>> PlanPreviewReader::backup_state_rows(std::string_view project_id,
                                                                         std::string_view destination_id,
                                                                         std::string_view card_id) {
    return read_backup_state_rows(connection(), catalog_path(), project_id, destination_id, card_id);
}

}  // namespace quivane
