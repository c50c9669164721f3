// The backup status of one card against one backup: read, never written. The catalog's rows come from
// core/catalog (backup_rows.hpp, interrupted_runs.hpp); the backup's files are looked at here without following
// links. Calls the catalog's readers, the pool and the file I/O seam.
#include "core/offload/backup_status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>
#include <vector>

#include "core/base/destination_status.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/report.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/beneath.hpp"
#include "core/offload/drive_record.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// A catalogued relative path under a root. A stored path that is absolute or climbs out of the root names no file
// of that destination, so it is never looked at.
std::optional<fs::path> catalogued_file(const fs::path& root, std::string_view dest_rel_path) {
    auto joined = checked_join(root, fs::path(dest_rel_path));
    if (!joined) return std::nullopt;
    return std::move(*joined);
}

// Reached from the root without a symbolic link: a link is no copy, whatever it leads to.
bool catalogued_file_matches(const fs::path& root, std::string_view dest_rel_path, std::int64_t size) {
    auto path = catalogued_file(root, dest_rel_path);
    if (!path) return false;
    auto st = platform::lstat_beneath(root, *path);
    return st && S_ISREG(st->st_mode) && static_cast<std::int64_t>(st->st_size) == size;
}

// Counts the "*.qvpart" entries of `folders` (below `root`, each reached from it without a symbolic link): the copies
// being written into the card's folders on the backup. Only those folders are listed, never the rest of the backup,
// which holds every other card of the shoot. A folder that is not there (or not reached that way) holds none.
Result<std::uint64_t> count_partial_files(const fs::path& root, const std::set<fs::path>& folders) {
    platform::FileIo& io = platform::file_io();
    std::uint64_t count = 0;
    for (const fs::path& folder : folders) {
        auto st = platform::lstat_beneath(root, folder);
        if (!st || !S_ISDIR(st->st_mode)) continue;
        auto entries = io.list_directory_kinds(folder);
        if (!entries) {
            if (entries.error() == ENOENT || entries.error() == ENOTDIR) continue;
            return std::unexpected(QuivaneError::io_errno(folder, entries.error()));
        }
        for (const platform::ListedEntry& listed : *entries) {
            if (listed.kind == platform::ListedEntry::Kind::Folder || !listed.name.ends_with(".qvpart")) continue;
            if (listed.kind == platform::ListedEntry::Kind::Unknown) {
                auto entry = io.lstat(folder / listed.name);
                if (!entry || S_ISDIR(entry->st_mode)) continue;
            }
            count = saturating_add(count, 1);
        }
    }
    return count;
}

// Whether the run's own record says it was given no safety backup at `root`: its stored destination volumes name
// none there. A run that stored none (an older version's) is not known to have run without it.
bool ran_without_backup_at(const LatestRun& run, const fs::path& root) {
    if (!run.destination_volumes_json) return false;
    const std::vector<ReportDestinationVolumeSnapshot> volumes =
        report_destination_snapshots_of_text(*run.destination_volumes_json);
    if (volumes.empty()) return false;
    return std::none_of(volumes.begin(), volumes.end(), [&](const ReportDestinationVolumeSnapshot& volume) {
        return volume.role && *volume.role == "backup" && report_paths_match(volume.root_path, root.native());
    });
}

// Expected files that have no backup state: pending while the run that is to copy them runs, not copied once it has
// ended without trying them (with the reason, unless a state gave one). A backup drive that is read-only now is the
// reason whatever the run did, and no offload can help until it takes writes again: no advice is given then.
void count_files_without_a_state(CardBackupStatus& status, std::uint64_t files, const std::optional<LatestRun>& run,
                                 bool read_only) {
    if (files == 0) return;
    if (run && run->status == "running") {
        status.pending_files = saturating_add(status.pending_files, files);
        return;
    }
    status.not_copied_files = saturating_add(status.not_copied_files, files);
    if (status.last_error) return;
    if (read_only) {
        status.last_error = std::to_string(status.not_copied_files) + " file(s) were not copied to " +
                            status.display_name + ": " + std::string(kBackupDriveReadOnly);
        return;
    }
    const char* why = "the offload ended before they were backed up";
    if (run && ran_without_backup_at(*run, status.root)) {
        why = "the offload ran without this safety backup";
    } else if (run && run->status == "cancelled") {
        // A Cancel, a Quit and a run the next start found killed are all recorded so: each stopped the offload.
        why = "the offload was stopped before they were backed up";
    }
    status.last_error = std::to_string(status.not_copied_files) + " file(s) were not copied to " + status.display_name +
                        ": " + why + "; offload the card again to back them up";
}

}  // namespace

// One function (a little longer than the rest) on purpose: the catalog's rows and the backup's files are read in
// this order, and each count is taken from them in one place, so that the counts adding up to the card is checked
// at a glance.
Result<CardBackupStatus> backup_status_for_card(const fs::path& catalog_path, std::string_view project_id,
                                                std::string_view card_id, const fs::path& backup_root,
                                                std::string_view display_name) {
    auto catalog = BackupStatusReader::open(catalog_path);
    if (!catalog) return std::unexpected(catalog.error());
    // A card's copies lie in a few folders of each drive: each folder's way is walked once for all its names.
    platform::HeldWays held;
    const platform::HeldWays::Use use(held);
    // A backup whose run's process is gone is judged as the end of that run (best effort).
    (void)catalog->end_interrupted_runs();

    auto root = canonicalize_with_missing(backup_root);
    if (!root) return std::unexpected(root.error());
    auto matched = catalog->backup_destination_at(project_id, *root);
    if (!matched) return std::unexpected(matched.error());

    auto primary = catalog->primary_verified_rows(project_id, card_id);
    if (!primary) return std::unexpected(primary.error());

    CardBackupStatus status;
    status.root = *root;
    status.total_files = primary->size();
    std::unordered_set<std::int64_t> expected;
    for (const auto& row : *primary)
        expected.insert(row.file_id);

    status.primary_available = !primary->empty();
    for (const auto& row : *primary) {
        if (!catalogued_file_matches(path_from_catalog_text(row.root_path), row.dest_rel_path, row.size)) {
            status.primary_available = false;
            break;
        }
    }

    auto latest = catalog->latest_run(project_id, card_id);
    if (!latest) return std::unexpected(latest.error());
    // A backup is being made only while the card's latest run runs: temporary files of a pass that ended (killed
    // with the application) are leftovers for the next pass to remove, never copies in progress.
    const bool running = *latest && (*latest)->status == "running";
    // The card's folders on the backup, looked into only while a pass runs: where its expected copies go (their
    // paths below the primary's root).
    std::set<fs::path> card_folders;
    if (running) {
        for (const auto& row : *primary) {
            if (auto path = catalogued_file(*root, row.dest_rel_path)) card_folders.insert(path->parent_path());
        }
    }

    // A backup drive that has left (pulled: the folder it was last found mounted on is no mount point now, whether
    // the root went with it or is that folder, left behind empty) cannot show what it holds: its verified copies
    // count as what the runs recorded, as their receipts say, until the drive is back to be looked at. A folder on a
    // drive that is there is looked at.
    // Another drive mounted at its folder (with another identity than the drive runs found holding it) is the backup
    // drive away too, not a backup that lost its copies.
    ChosenDrive backup_drive;
    backup_drive.volume_uuid = recorded_drive_identity(catalog_path, status.root);
    const bool backup_there =
        !chosen_drive_missing(status.root, with_recorded_mount(backup_drive, catalog_path, status.root));
    // A backup on the primary copies' own drive holds no second copy: nothing there counts, and the status says why.
    if (backup_there && !primary->empty() &&
        backup_on_destination_drive(*root, path_from_catalog_text(primary->front().root_path))) {
        status.last_error = std::string(kBackupOnDestinationDrive);
        matched->reset();
    }
    const bool read_only = backup_there && drive_read_only(status.root);
    if (!*matched) {
        if (running) {
            auto in_progress = count_partial_files(*root, card_folders);
            if (!in_progress) return std::unexpected(in_progress.error());
            status.in_progress_files = *in_progress;
        }
        status.display_name = std::string(display_name);
        count_files_without_a_state(status, status.total_files, *latest, read_only);
        status.copying_files = status.in_progress_files;
        status.retry_enabled = status.failed_files > 0 && status.primary_available;
        return status;
    }
    status.display_name = (*matched)->display_name;
    status.destination_id = (*matched)->id;

    auto backup_rows = catalog->backup_state_rows(project_id, (*matched)->id, card_id,
                                                  *latest ? std::string_view((*latest)->id) : std::string_view());
    if (!backup_rows) return std::unexpected(backup_rows.error());
    if (running) {
        // A copy may have been given a name of its own beside its planned one: its folder is the card's too.
        for (const auto& row : *backup_rows) {
            if (!expected.contains(row.file_id)) continue;
            if (auto path = catalogued_file(*root, row.dest_rel_path)) card_folders.insert(path->parent_path());
        }
        auto in_progress = count_partial_files(*root, card_folders);
        if (!in_progress) return std::unexpected(in_progress.error());
        status.in_progress_files = *in_progress;
    }
    for (auto& row : *backup_rows) {
        if (!expected.contains(row.file_id) || row.size < 0) continue;
        // The backup's state is that of the latest pass: a file an earlier pass could not back up (queued, failed)
        // and this one has not settled (yet) counts as not tried by it (pending while it runs), never as its
        // failure. A verified copy counts whoever made it, while it is there.
        if (row.status != destination_file_status_name(DestinationFileStatus::Verified) && !row.recorded_by_run) {
            continue;
        }

        DestinationFileStatus parsed{};
        if (parse_destination_file_status(row.status, parsed)) {
            switch (parsed) {
                case DestinationFileStatus::Queued:
                    status.queued_files = saturating_add(status.queued_files, 1);
                    break;
                case DestinationFileStatus::Failed:
                    status.failed_files = saturating_add(status.failed_files, 1);
                    break;
                case DestinationFileStatus::Pending:
                    status.pending_files = saturating_add(status.pending_files, 1);
                    break;
                case DestinationFileStatus::Copying:
                    status.copying_files = saturating_add(status.copying_files, 1);
                    break;
                case DestinationFileStatus::Verified:
                    // A verified state only counts while its backup file is still there at its size. One that is
                    // gone is being made again while a pass runs; once none runs, the backup has lost it.
                    if (!backup_there || catalogued_file_matches(status.root, row.dest_rel_path, row.size)) {
                        status.verified_files = saturating_add(status.verified_files, 1);
                    } else if (running) {
                        status.pending_files = saturating_add(status.pending_files, 1);
                    } else {
                        status.failed_files = saturating_add(status.failed_files, 1);
                        if (!row.last_error) {
                            row.last_error = "the copy on " + status.display_name +
                                             " is missing or has another size: " + row.dest_rel_path +
                                             "; offload the card again to back it up";
                        }
                    }
                    break;
            }
        }
        if (row.last_error) status.last_error = std::move(row.last_error);
    }

    std::uint64_t counted = status.verified_files;
    for (std::uint64_t n : {status.pending_files, status.copying_files, status.queued_files, status.failed_files}) {
        counted = saturating_add(counted, n);
    }
    if (status.total_files > counted)
        count_files_without_a_state(status, status.total_files - counted, *latest, read_only);
    status.retry_enabled = status.failed_files > 0 && status.primary_available;
    return status;
}

}  // namespace quivane
