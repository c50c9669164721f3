// How far the safety backup of one card has come: read from the catalog and the backup's file system, never
// written. The main window asks about once a second while a card's backup is being made.
//
// The expected files are the verified primary files of the card's latest run (first recorded by that run, or
// verified again on the primary destination since it started). Against the enabled backup destination recorded for the
// asked-for root, each expected file counts once by its backup state; a verified state whose backup file is gone or has
// another size counts as pending while that run runs, and as failed once it has ended (the backup has lost it). Copies
// in progress are the temporary files in the card's own folders on the backup, counted only while that run runs: the
// leftovers of a pass that was killed are the next pass's to remove. A poll thus looks at the card's copies and its
// folders, never at the rest of the backup. The status is that of the latest pass: a queued, failed, pending or copying
// state that run did not write (an earlier pass's, such as one whose drive was pulled) counts as no state. Expected
// files without a backup state are pending while that run is running; once it has ended (finished, cancelled, or ended
// as interrupted) nothing more goes onto the backup for them, and they count as not copied: no copy of theirs was
// tried, so none failed, and a backup the run never made is not shown as still being made. The next offload of the card
// makes them. A backup root on the primary copies' own drive (backup_on_destination_drive) holds no second copy: none
// of its states count, and the last error says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/catalog/backup_rows.hpp"

namespace quivane {

struct CardBackupStatus {
    std::string display_name;                   // the matched destination's, else the one asked with
    std::filesystem::path root;                 // the backup root, canonicalised
    std::optional<std::string> destination_id;  // the matched destination's id
    // Of the last counted backup state (dest_rel_path order) with one; else, when files were not copied, why.
    std::optional<std::string> last_error;
    std::uint64_t total_files = 0;
    std::uint64_t verified_files = 0;
    std::uint64_t pending_files = 0;
    std::uint64_t copying_files = 0;
    std::uint64_t queued_files = 0;
    std::uint64_t failed_files = 0;
    std::uint64_t in_progress_files = 0;  // "*.qvpart" files in the card's folders on the backup while its run runs
    std::uint64_t not_copied_files = 0;   // expected files the ended run never tried to back up
    bool primary_available = false;       // at least one expected file, and every primary copy present at its size
    bool retry_enabled = false;           // failed files exist and the primary copies to retry from are all there
    bool operator==(const CardBackupStatus&) const = default;
};

// The backup status of `card_id` in `project_id` against the backup at `backup_root`. Takes a pooled connection of
// `catalog_path` for the call and brings the schema up to date first (which may create the catalog), and ends the runs
// whose process is gone (end_interrupted_runs, best effort). Errors:
// opening, schema and query failures (Catalog naming the catalog path; a row value of the wrong type too), a root
// that cannot be canonicalised, and folders or entries under the backup root that cannot be read (Io). A backup
// root that does not exist is no error: nothing is in progress there and no verified backup file is present.
// Must not be called by a thread that already holds a pooled connection of the same catalog.
Result<CardBackupStatus> backup_status_for_card(const std::filesystem::path& catalog_path, std::string_view project_id,
                                                std::string_view card_id, const std::filesystem::path& backup_root,
                                                std::string_view display_name);

}  // namespace quivane
