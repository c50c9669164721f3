/*
 * Builds what the hash-list step reads of a run and its card. of_destination keeps the destination
 * root, the date folder and whether any file was copied, with no backups. of then folds every
 * per-file destination result into one Backup per destination id and root. A Backup counts as
 * copied when any file there was verified and did not come from an existing backup copy.
 * HashListCard::of binds the given rows and copies the session's card fields as they stand.
 */
#include "core/hash_list/writer.hpp"

#include <map>
#include <utility>

#include "core/catalog/session.hpp"

namespace quivane {

HashListRun HashListRun::of_destination(const std::filesystem::path& destination_root, const IngestResult& result) {
    return HashListRun{destination_root, result.date_folder, result.files_copied > 0, {}};
}

HashListRun HashListRun::of(const std::filesystem::path& destination_root, const IngestResult& result) {
    HashListRun run = of_destination(destination_root, result);
    // One entry per destination and root, however many files the backup made there.
    std::map<std::pair<std::string_view, std::string_view>, bool> backups;
    for (const DestinationFileResult& r : result.destination_results) {
        // The key's views borrow the result's own strings and are used only before this function
        // returns. The map's ordering leaves the backups sorted by destination id, then root.
        bool& copied = backups[{r.destination_id, r.root.native()}];
        // Once true it stays true. For example, three files at one root where one is a newly
        // verified copy and two were found as existing backup copies give copied = true.
        copied =
            copied || (r.status == DestinationFileStatus::Verified && r.source != BackupCopySource::ExistingBackupCopy);
    }
    run.backups.reserve(backups.size());
    for (const auto& [key, copied] : backups)
        run.backups.push_back(Backup{std::string(key.first), std::filesystem::path(key.second), copied});
    return run;
}

HashListCard HashListCard::of(const CatalogDb& catalog, HashListRows& rows) {
    return HashListCard{rows,
                        catalog.project_id,
                        catalog.primary_destination_id,
                        catalog.card_id,
                        catalog.cam_name,
                        catalog.card_subfolder,
                        catalog.date_folder,
                        catalog.include_cam_folder,
                        catalog.include_card_folder};
}

}  // namespace quivane
