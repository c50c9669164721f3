// What an ingest would do, told before it runs: how many files are new for the destination, how many its catalog
// already has there, the bytes to copy and the media-type folders the layout would make. Nothing is copied,
// hashed or recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane {

struct IngestPlanPreview {
    std::vector<std::string> layout_directories;
    std::vector<FileWarning> warnings;  // one per catalogued copy missing or changed; one for files to be checked
    std::uint64_t files_scanned = 0;
    std::uint64_t files_new = 0;                // would be copied
    std::uint64_t files_already_offloaded = 0;  // catalogued copy present with the right size
    std::uint64_t files_filtered = 0;
    std::uint64_t bytes_to_copy = 0;            // sizes of the new files (saturating)
    std::uint64_t bytes_already_offloaded = 0;  // destination sizes of the offloaded files (saturating)
    std::uint64_t files_hidden = 0;             // hidden files left on the card (ScanReport::files_hidden)
    // Of the already offloaded files, those the run reads and compares before it skips them (the card or the copy):
    // counted as offloaded on the strength of the catalog, not yet proven.
    std::uint64_t files_to_check = 0;
    // The folder below the destination root the card's files go to (date, camera and card folders as laid out),
    // as text; empty when they go to the root itself.
    std::string destination_folder;
    // For a card taken for a stored one on weak evidence (its files to be checked): the folder, as above, its files go
    // to instead when they show it is another card; empty otherwise.
    std::string other_card_folder;
    // Already offloaded files whose copy on the safety backup of the options is not proven there (no verified state,
    // or its file gone or resized): a start backs them up.
    std::uint64_t files_needing_backup = 0;
    // Of the new files, those whose name (or a folder name on their way below the root) the destination's drive
    // does not allow (path_refused_by_drive, the copy's own check) or finds longer than it takes: the run will fail
    // them, and the plan warns of them beforehand, naming the first of each kind. Likewise for the safety backup's
    // drive, which fails them there.
    std::uint64_t files_name_refused = 0;
    std::uint64_t files_name_refused_by_backup = 0;
    // What a start would find of the drives before it copies anything, each with a warning of the plan's: the safety
    // backup lies on the destination's drive (the run copies without it), the destination's or the backup's drive is
    // mounted read-only (the run fails, or copies without the backup), or the destination lacks the room for the new
    // files and the share a run keeps free (the run fails before it copies: the bytes needed and free).
    bool backup_on_destination_drive = false;
    bool destination_read_only = false;
    bool backup_read_only = false;
    std::optional<DriveRoom> destination_short_of_room{};
    // The safety backup's drive lacks the room for the files a start backs up there (the new files and those
    // `files_needing_backup`, each in whole allocation units of that drive, and what the run writes there before its
    // first copy): the backup copies what fits, and the rest fail there (the bytes needed and free).
    std::optional<DriveRoom> backup_short_of_room{};
    bool operator==(const IngestPlanPreview&) const = default;
};

// Scans `source` as an ingest with `options` would and sorts every candidate into new or already offloaded with
// the ingest's own catalog rule (core/catalog/planning.hpp), for the card the ingest would use: the stored card its
// evidence proves it to be (unless its files say it is another card, as the run finds: confirm_named_card_by_content),
// else the first one it is weakly matched with (by its proposed id or its camera and card folder names) that one of
// its files does not show to be another card (a twin's every file is new). Beyond those reads, no card file is read:
// files of a weakly matched card, and files of a strongly
// known one that are not exactly as recorded, count as already offloaded with one warning (reason
// skipped_already_copied) saying how many the run reads and compares before it skips them, and so do files whose copies
// lie on a drive other than the one they were recorded on (or one not identified), with a warning of their own; all of
// them are `files_to_check`. Without a catalog in the options, or when its file does not exist (it is not created),
// every candidate is new. Opening an existing catalog brings its schema up to date; nothing else is written (nor is the
// drive's identifier). A file to be copied whose laid-out place on the destination already holds a file of its size
// counts as already offloaded and to be checked, with a warning: the run reads both and takes that file as its copy
// when they are equal (a card whose camera folder was renamed since). Errors: the
// destination inside the source, the date folder, the scan, the catalog, a recorded copy whose metadata cannot be read
// (Io naming it). With a safety backup in the options (the first of its backup destinations) the plan also counts the
// already offloaded files its backup lacks; nothing is made or written there.
Result<IngestPlanPreview> preview_ingest_plan(const std::filesystem::path& source,
                                              const std::filesystem::path& destination_root,
                                              const IngestOptions& options);

}  // namespace quivane
