// One ingest: copy every new file of a source to a destination root (and its backups), prove each copy by
// checksum, record it, and end with a result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/catalog_config.hpp"
#include "core/base/chosen_drive.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/hash_list/formats.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/scan.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/drive_record.hpp"
#include "core/platform/file_systems.hpp"

namespace quivane {

struct IngestOptions {
    SafetyBackups safety_backups;
    std::optional<CatalogConfig> catalog;
    std::optional<std::string> cam_display;
    std::optional<std::string> card_display;
    std::optional<std::string> destination_volumes_json;
    std::optional<std::string> source_volume_json;
    ChosenDrive destination_drive;  // the drive the primary destination was chosen on (nothing is made on any other)
    // The drive the card was listed on: a source no longer on it is a card pulled, and the run does not start; one
    // that leaves it during the run ends the run at the read that failed.
    std::optional<SourceDrive> source_drive;
    DateFolderConfig date_folders;
    FilterPreset filter;
    std::optional<CalendarDate> fixed_run_date;  // replaces today's local date for the date folder
    // Said before the run starts and kept among its warnings (a safety backup that could not be had at the start
    // is added here by the run itself).
    std::vector<FileWarning> start_warnings;
    std::uint64_t copy_buffer_size = 4 * 1024 * 1024;
    bool verify_after_copy = true;
    bool include_cam_folder = true;
    bool include_card_folder = true;
    // The formats of the hash lists written beside the copies on every drive.
    HashListFormats hash_lists{HashListFormat::Mhl};
    // The card's own folders below the camera and card folders (no media-type folders, and none recorded in the
    // catalog); without a catalog, the camera and card folders come from the display names.
    bool keep_card_layout = false;
    // Every file of the card is copied: the filter is not applied.
    bool copy_every_file = false;
    // Cameras' sidecar files (clip XML beside the clips) are copied too.
    bool copy_camera_sidecar_files = false;
    // The copies' folders take the hidden attribute of the card's folders.
    bool keep_folder_hidden_attribute = false;
};

// The names the drive of `root` takes: those of the nearest folder of it there is (the root may not be made yet).
platform::NameRules drive_name_rules(std::filesystem::path root);

// A run that writes ASC MHL lists leaves the source's own history at its root out (SourceHistory::LeftOut): its
// own history goes into the card's folder, where the card's layout would put the card's. When the drive of the
// destination root or of a safety backup folds letter case, the history is left out under any spelling that folds
// alike (SourceHistory::LeftOutAnySpelling): such a drive holds "ASCMHL" and the run's "ascmhl" as one folder.
SourceHistory source_history_for(const IngestOptions& options, const std::filesystem::path& destination_root);

// What the copy step takes from the options (also for the backups' copies).
CopySettings copy_settings(const IngestOptions& options);

// Runs one ingest on the calling thread. Progress, warnings and failures go to `sink` (may be empty); `control`
// carries pause and cancel requests. Returns the result of a run that reached its end (completed, with warnings,
// failed or cancelled), or the QuivaneError that stopped it; a catalog run opened before such an error is finished
// as failed first, so it never stays "running". While another run of this process offloads the same card folder (or
// one within it or around it) into the same destination root, the run is refused at once (Io: "this card is already
// being offloaded to <root>"), having made nothing (core/offload/card_claims.hpp).
Result<IngestResult> ingest_with_events(const std::filesystem::path& source,
                                        const std::filesystem::path& destination_root, IngestOptions options,
                                        std::optional<SessionControl> control, EventSink sink);

// The ingest itself, with the runtime of the caller. A safety backup whose root cannot be had when the run starts
// (make_backup_root_and_record_drive) is left out of the run, with a warning the run counts.
Result<IngestResult> ingest_internal(const std::filesystem::path& source, const std::filesystem::path& destination_root,
                                     IngestOptions options, SessionRuntime& runtime);

}  // namespace quivane
