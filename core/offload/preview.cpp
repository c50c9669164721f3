#include "core/offload/preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/plan_preview_reader.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/scan.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/drive_rules.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_systems.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// The catalog lookups of one preview: its reader, the destination's project and the card an ingest would resolve.
struct PreviewCatalog {
    PlanPreviewReader reader;
    std::string project_id;
    std::string card_id;
    CardProof proof = CardProof::Weak;
    // Since when the drive at the destination root has been the one noted there (destination_drive.hpp).
    std::optional<std::int64_t> drive_since;
};

// The catalog a preview asks (none when there is no catalog to ask, it has no files table, or the card is none of
// its stored cards: nothing is catalogued for it) and the camera and card folder names an ingest would lay the
// card out under (the config's, unless the catalog says otherwise).
struct PreviewCard {
    std::optional<PreviewCatalog> catalog;
    std::string cam_name;
    std::string card_subfolder;
    std::string other_card_subfolder;  // ResolvedCatalogCard::other_card_subfolder
};

// The folder below the destination root the card's files are laid out in: the date folder, then the camera and
// card folders the options include, with the names the ingest would use.
fs::path run_folder_of(const fs::path& date_folder, const IngestOptions& options, const std::string& cam_name,
                       const std::string& card_subfolder) {
    fs::path folder = date_folder;
    if (options.catalog) {
        if (options.include_cam_folder && !cam_name.empty()) folder /= cam_name;
        if (options.include_card_folder && !card_subfolder.empty()) folder /= card_subfolder;
    }
    return folder;
}

Result<PreviewCard> open_preview_catalog(const fs::path& source, const fs::path& destination_root,
                                         const IngestOptions& options, const fs::path& date_folder,
                                         std::span<const CandidateFile> candidates) {
    PreviewCard preview;
    if (!options.catalog) return preview;
    const CatalogConfig& config = *options.catalog;
    preview.cam_name = config.cam_name;
    preview.card_subfolder = config.card_subfolder;
    // As the run does: a card filed afresh passes over a card folder holding another card's files on its drives.
    std::vector<RunRoot> roots{RunRoot{destination_root, RunDrive::Destination}};
    if (options.safety_backups.enabled) {
        for (const BackupSpec& backup : options.safety_backups.destinations)
            roots.push_back(RunRoot{backup.root, RunDrive::Backup});
    }
    CardFolderTaken folder_taken;
    if (options.include_card_folder) {
        folder_taken = [&](const std::string& cam_name, const std::string& card_subfolder) {
            const fs::path relative = run_folder_of(date_folder, options, cam_name, card_subfolder);
            return folder_holds_other_files(roots, relative, source, candidates);
        };
    }
    // A card the catalog has no file of is filed afresh, as the run files it: under the first of its folder name,
    // "<name> (2)", ... that holds no other card's files.
    const auto filed_afresh = [&]() -> Result<PreviewCard> {
        for (int n = 1; folder_taken && folder_taken(preview.cam_name, preview.card_subfolder); ++n)
            preview.card_subfolder = config.card_subfolder + " (" + std::to_string(n + 1) + ")";
        return std::move(preview);
    };
    // Opening would create the file; a preview must leave no catalog behind where there was none.
    if (!platform::file_io().stat(config.catalog_path)) return filed_afresh();

    auto reader = PlanPreviewReader::open(config.catalog_path);
    if (!reader) return std::unexpected(reader.error());
    auto has_files = reader->has_file_rows();
    if (!has_files) return std::unexpected(has_files.error());
    if (!*has_files) return filed_afresh();
    const std::optional<DriveIdentity> drive = find_destination_drive_identity(destination_root);
    auto project_id = reader->project_of_destination(destination_root, drive);
    if (!project_id) return std::unexpected(project_id.error());

    auto card = reader->card_for(*project_id, config, source, candidates, folder_taken);
    if (!card) return std::unexpected(card.error());
    preview.cam_name = card->cam_name;
    preview.card_subfolder = card->card_subfolder;
    preview.other_card_subfolder = card->other_card_subfolder;
    // A card none of the stored ones turns out to be has nothing catalogued: every file of it is new.
    if (card->new_card) return preview;
    auto drive_since = reader->primary_drive_since(*project_id, drive);
    if (!drive_since) return std::unexpected(drive_since.error());
    preview.catalog =
        PreviewCatalog{std::move(*reader), std::move(*project_id), std::move(card->card_id), card->proof, *drive_since};
    return preview;
}

// What the plan says of files it counts as already offloaded that the run reads and compares before it skips them,
// and `why`.
FileWarning to_be_checked_warning(std::uint64_t files, std::string_view why) {
    return FileWarning{
        {},
        std::to_string(files) + " already offloaded files are checked before they are skipped: " + std::string(why),
        FileIssueReason::SkippedAlreadyCopied};
}

// For a card known only by weak evidence.
constexpr std::string_view kCardFilesToBeRead =
    "the card is recognised by its fingerprint or names only, so each is read from the card and compared with its "
    "catalogued checksum, and copied when it differs";
// For files of a card its evidence proves whose times are not exactly the recorded ones.
constexpr std::string_view kChangedFilesToBeRead =
    "their times on the card are not exactly the recorded ones, so each is read from the card and compared with its "
    "catalogued checksum, and copied when it differs";
// For new files whose laid-out place on the destination already holds a file of their size (a card whose camera
// folder was renamed since its copies were made, a copy made by another tool).
constexpr std::string_view kFilesAtTheirPlace =
    "a file of the same size lies at their place on the destination already, so each is read and compared with the "
    "card's file, taken as its copy when they are equal and copied beside it when not";
// For copies on a drive other than the one they were recorded on (or one not identified).
constexpr std::string_view kCopiesToBeRead =
    "the drive at the destination is not known to be the one their copies were recorded on, so each copy is read "
    "from the drive and compared with the card, and copied again when it differs";

// Catalogued files of the card the plan counts as already offloaded: their catalog ids and sizes.
struct OffloadedFiles {
    std::vector<std::int64_t> ids;
    std::vector<std::uint64_t> sizes;
};

// Of `offloaded`, those the safety backup at `backup_root` does not hold proven (no verified state there, or its copy
// gone or of another size): how many, and the room they take there, each in whole units of `unit`
// (room_for_file). A backup the catalog does not know holds none of them.
struct NeedingBackup {
    std::uint64_t files = 0;
    std::uint64_t room = 0;
};
Result<NeedingBackup> files_needing_backup(PreviewCatalog& catalog, const fs::path& backup_root,
                                           const OffloadedFiles& offloaded, std::uint64_t unit) {
    const auto needing = [&](const auto& backed_up) {
        NeedingBackup out;
        for (std::size_t i = 0; i < offloaded.ids.size(); ++i) {
            if (backed_up(offloaded.ids[i])) continue;
            out.files = saturating_add(out.files, 1);
            out.room = saturating_add(out.room, room_for_file(offloaded.sizes[i], unit));
        }
        return out;
    };
    if (offloaded.ids.empty()) return NeedingBackup{};
    auto root = canonicalize_with_missing(backup_root);
    if (!root) return std::unexpected(root.error());
    auto matched = catalog.reader.backup_destination_at(catalog.project_id, *root);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) return needing([](std::int64_t) { return false; });
    auto rows = catalog.reader.backup_state_rows(catalog.project_id, (*matched)->id, catalog.card_id);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_set<std::int64_t> backed_up;
    for (const BackupStateRow& row : *rows) {
        if (row.status != destination_file_status_name(DestinationFileStatus::Verified) || row.size < 0) continue;
        auto copy = checked_join(*root, fs::path(row.dest_rel_path));
        if (!copy) continue;
        auto st = platform::lstat_beneath(*root, *copy);
        if (st && S_ISREG(st->st_mode) && st->st_size == row.size) backed_up.insert(row.file_id);
    }
    return needing([&](std::int64_t id) { return backed_up.contains(id); });
}

// What a start would find of the drives before it copies anything, as the run's own checks find it: a backup on the
// destination's drive or on a read-only one is left out, a read-only destination fails the run, and a destination
// short of the room for the files to write (with the share kept free) fails it before it copies.
// `run_folder` is the folder the card's files go into.
void note_drive_trouble(IngestPlanPreview& preview, const fs::path& destination_root, const fs::path& run_folder,
                        const IngestOptions& options, std::uint64_t room_to_copy, std::uint64_t room_to_back_up) {
    const auto& backups = options.safety_backups.destinations;
    if (options.safety_backups.enabled && !backups.empty()) {
        const fs::path& backup = backups.front().root;
        if (auto same = backup_on_destination_drive(backup, destination_root)) {
            preview.backup_on_destination_drive = true;
            preview.warnings.push_back(
                FileWarning{backup, same->message + ": the run copies without it", same->reason});
        } else if (drive_read_only(backup)) {
            preview.backup_read_only = true;
            preview.warnings.push_back(FileWarning{backup,
                                                   std::string(kBackupDriveReadOnly) + ": the run copies without it",
                                                   FileIssueReason::DestReadOnly});
        } else if (const std::optional<std::uint64_t> free = drive_free_bytes(backup); free && room_to_back_up > 0) {
            // The backup copies until its drive is full: the room its files take there, and its folders and
            // identity file, with no share kept free.
            const std::uint64_t needed = saturating_add(
                room_to_back_up,
                room_before_first_copy(backup, backup / path_relative_to_root(run_folder, destination_root)));
            if (needed > *free) {
                preview.backup_short_of_room = DriveRoom{needed, *free};
                preview.warnings.push_back(
                    FileWarning{backup,
                                "the backup drive is too small for the files to back up: " + byte_size_text(needed) +
                                    " needed, " + byte_size_text(*free) + " free: the backup copies what fits",
                                FileIssueReason::DestFull, preview.backup_short_of_room});
            }
        }
    }
    if (drive_read_only(destination_root)) {
        preview.destination_read_only = true;
        preview.warnings.push_back(FileWarning{destination_root,
                                               std::string(kDestinationDriveReadOnly) + ": nothing can be copied there",
                                               FileIssueReason::DestReadOnly});
        return;
    }
    if (preview.bytes_to_copy == 0) return;
    const std::optional<std::uint64_t> free = drive_free_bytes(destination_root);
    // What the run writes before its first copy counts as the run counts it.
    const std::uint64_t written_first = room_before_first_copy(destination_root, run_folder);
    if (!free || fits_with_kept_free(room_to_copy, *free, written_first)) return;
    const std::uint64_t needed = room_needed_with_kept_free(room_to_copy, written_first);
    preview.destination_short_of_room = DriveRoom{needed, *free, kPreflightKeptFreePercent};
    preview.warnings.push_back(FileWarning{
        destination_root,
        "the destination drive is too small for the new files: " + byte_size_text(needed) + " needed with the " +
            std::to_string(kPreflightKeptFreePercent) + " % kept free, " + byte_size_text(*free) + " free",
        FileIssueReason::DestFull, preview.destination_short_of_room});
}

// The new files whose paths one drive (`role`, for the plan's warnings) cannot take: a path longer than the system
// takes below its root, a name it refuses, or a name longer than it takes, and the first of each: the copy asks the
// same of each path, in the same order (copy_path_refused). A drive not asked about has no root and refuses nothing.
struct RefusedNames {
    std::string_view role;
    fs::path root;
    platform::NameRules rules;
    std::size_t name_max = kMaxFileNameBytes;
    std::uint64_t files = 0;  // any way
    std::uint64_t files_path_too_long = 0;
    std::optional<fs::path> first_long_path{};
    std::uint64_t files_refused = 0;
    std::optional<RefusedName> first{};
    std::uint64_t files_too_long = 0;
    std::optional<LongName> first_too_long{};

    void count(const fs::path& below_root) {
        if (!root.empty() && path_too_long_for_copy(root / below_root)) {
            files = saturating_add(files, 1);
            files_path_too_long = saturating_add(files_path_too_long, 1);
            if (!first_long_path) first_long_path = below_root;
        } else if (auto refused = path_refused_by_drive(below_root, rules)) {
            files = saturating_add(files, 1);
            files_refused = saturating_add(files_refused, 1);
            if (!first) first = std::move(*refused);
        } else if (auto long_name = name_too_long_in(below_root, name_max, rules)) {
            files = saturating_add(files, 1);
            files_too_long = saturating_add(files_too_long, 1);
            if (!first_too_long) first_too_long = std::move(*long_name);
        }
    }

    void warn(std::vector<FileWarning>& warnings) const {
        if (files_path_too_long > 0) {
            warnings.push_back(FileWarning{
                {},
                std::to_string(files_path_too_long) + " file(s) have a path longer than the " + std::string(role) +
                    " drive takes (at most " + std::to_string(kMaxPathBytes) +
                    " bytes) and will not be copied there; the first: " + escaped_name_text(first_long_path->native()),
                FileIssueReason::PathTooLong});
        }
        if (files_refused > 0) {
            warnings.push_back(FileWarning{
                {},
                std::to_string(files_refused) + " file(s) have a name the " + std::string(role) +
                    " drive does not allow and will not be copied there; the first: " + escaped_name_text(first->name) +
                    " (" + first->why + ")",
                FileIssueReason::NameNotAllowed});
        }
        if (files_too_long > 0) {
            warnings.push_back(FileWarning{
                {},
                std::to_string(files_too_long) + " file(s) have a name longer than the " + std::string(role) +
                    " drive takes and will not be copied there; the first: " + escaped_name_text(first_too_long->name) +
                    " (" + name_length_text(first_too_long->length, first_too_long->utf16_units) + ", at most " +
                    std::to_string(name_max) + ")",
                FileIssueReason::PathTooLong});
        }
    }
};

}  // namespace

Result<IngestPlanPreview> preview_ingest_plan(const fs::path& source, const fs::path& destination_root,
                                              const IngestOptions& options) {
    if (auto r = reject_destination_in_source(source, destination_root); !r) return std::unexpected(r.error());
    auto date_run = DateFolderRun::from_options(options, destination_root);
    if (!date_run) return std::unexpected(date_run.error());

    auto report = scan_source_report(source, options.filter, options.copy_every_file, {},
                                     source_history_for(options, destination_root));
    if (!report) return std::unexpected(report.error());
    if (options.copy_camera_sidecar_files) {
        if (auto r = append_camera_sidecar_files(source, report->candidates, report->files_filtered); !r) {
            return std::unexpected(r.error());
        }
    }

    IngestPlanPreview preview;
    // What the scan could not read is said before the run, which fails it.
    for (const UnreadEntry& unread : report->unread) {
        preview.warnings.push_back(FileWarning{unread.relative_path, unread.why.message, unread.why.reason});
    }
    preview.files_scanned = report->files_scanned;
    preview.files_filtered = report->files_filtered;
    preview.files_hidden = report->files_hidden;
    if (!options.keep_card_layout) preview.layout_directories = layout_directories_for_manifest(report->candidates);

    auto card = open_preview_catalog(source, destination_root, options, date_run->folder, report->candidates);
    if (!card) return std::unexpected(card.error());
    std::optional<PreviewCatalog>& catalog = card->catalog;
    preview.destination_folder =
        path_display(run_folder_of(date_run->folder, options, card->cam_name, card->card_subfolder));
    if (!card->other_card_subfolder.empty() && options.include_card_folder) {
        preview.other_card_folder =
            path_display(run_folder_of(date_run->folder, options, card->cam_name, card->other_card_subfolder));
    }

    // The names the destination's drive takes, and the safety backup's, which lays the files out alike below its
    // root: a new file either refuses fails there. A backup on the destination's own drive is none: the run leaves
    // it out.
    const auto& backups = options.safety_backups.destinations;
    const bool backup_asked = options.safety_backups.enabled && !backups.empty() &&
                              !backup_on_destination_drive(backups.front().root, destination_root);
    std::array<RefusedNames, 2> refused{
        RefusedNames{"destination", destination_root, drive_name_rules(destination_root),
                     drive_name_max(destination_root)},
        RefusedNames{"backup", backup_asked ? backups.front().root : fs::path(),
                     backup_asked ? drive_name_rules(backups.front().root) : platform::NameRules{},
                     backup_asked ? drive_name_max(backups.front().root) : std::numeric_limits<std::size_t>::max()}};
    std::uint64_t to_be_read = 0;
    std::uint64_t changed_to_be_read = 0;
    std::uint64_t copies_to_be_read = 0;
    std::uint64_t found_in_place = 0;
    // Where the run lays each file out: a file of its size already there is read and, when equal, adopted.
    const DitLayout layout =
        options.catalog ? DitLayout{.destination_root = destination_root,
                                    .date_folder = date_run->folder,
                                    .cam_folder = card->cam_name,
                                    .card_folder = card->card_subfolder,
                                    .include_cam_folder = options.include_cam_folder,
                                    .include_card_folder = options.include_card_folder,
                                    .keep_card_layout = options.keep_card_layout}
                        : DitLayout{destination_root,        date_run->folder,           options.cam_display,
                                    options.card_display,    options.include_cam_folder, options.include_card_folder,
                                    options.keep_card_layout};
    const auto planned_path = [&](const CandidateFile& candidate) {
        return options.catalog ? layout.catalog_destination_path(candidate, !preview.layout_directories.empty())
                               : layout.no_catalog_destination_path(candidate.relative_path);
    };
    const auto lies_in_place = [&](const CandidateFile& candidate) -> Result<bool> {
        if (!options.catalog) return false;
        auto path = planned_path(candidate);
        if (!path) return std::unexpected(path.error());
        auto st = platform::lstat_beneath(destination_root, *path);
        return st && S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) == candidate.size;
    };
    OffloadedFiles offloaded;  // the files counted as already offloaded
    // The room the new files take on the destination's drive and on the backup's, each in whole allocation units of
    // that drive, as the run counts it.
    const std::uint64_t destination_unit = drive_allocation_unit(destination_root);
    const std::uint64_t backup_unit = backup_asked ? drive_allocation_unit(backups.front().root) : 0;
    std::uint64_t room_to_copy = 0;
    std::uint64_t room_to_back_up = 0;
    for (const auto& candidate : report->candidates) {
        CatalogFileCheck check;
        if (catalog) {
            auto checked =
                catalog->reader.check_file(catalog->project_id, catalog->card_id, destination_root, candidate);
            if (!checked) return std::unexpected(checked.error());
            check = std::move(*checked);
        }
        if (check.kind == CatalogFileCheck::Kind::Unreadable) {
            return std::unexpected(QuivaneError::io_errno(check.recorded_copy, check.error));
        }
        if (auto warning = check.recopy_warning(candidate)) preview.warnings.push_back(std::move(*warning));
        // The preview reads no card file: a file the run may skip only once its bytes are read counts as already
        // offloaded here, and the plan says it will be read and compared first (`files_to_check`).
        // The same holds for a copy on a drive other than the one it was recorded on, read from the drive first.
        const SkipAnswer answer = catalogued_file_skip(
            {check.kind, catalog ? catalog->proof : CardProof::Weak, CardFileBytes::NotRead,
             catalog ? catalogued_copy_drive(catalog->drive_since, check.recorded_at) : CopyDrive::Recorded,
             card_file_as_recorded(check, candidate)});
        if (answer == SkipAnswer::Copy) {
            auto in_place = lies_in_place(candidate);
            if (!in_place) return std::unexpected(in_place.error());
            if (*in_place) {
                found_in_place = saturating_add(found_in_place, 1);
                preview.files_to_check = saturating_add(preview.files_to_check, 1);
                preview.files_already_offloaded = saturating_add(preview.files_already_offloaded, 1);
                preview.bytes_already_offloaded = saturating_add(preview.bytes_already_offloaded, candidate.size);
                continue;
            }
            preview.files_new = saturating_add(preview.files_new, 1);
            preview.bytes_to_copy = saturating_add(preview.bytes_to_copy, candidate.size);
            room_to_copy = saturating_add(room_to_copy, room_for_file(candidate.size, destination_unit));
            room_to_back_up = saturating_add(room_to_back_up, room_for_file(candidate.size, backup_unit));
            // The copy asks the same question of the path below the root before it makes anything for the file.
            if (auto path = planned_path(candidate)) {
                const fs::path below_root = path_relative_to_root(*path, destination_root);
                for (RefusedNames& drive : refused)
                    drive.count(below_root);
            }
        } else {
            if (answer == SkipAnswer::ReadCardFile) {
                std::uint64_t& count = catalog->proof == CardProof::Strong ? changed_to_be_read : to_be_read;
                count = saturating_add(count, 1);
            }
            if (answer == SkipAnswer::ReadCopy) copies_to_be_read = saturating_add(copies_to_be_read, 1);
            if (answer != SkipAnswer::Skip) preview.files_to_check = saturating_add(preview.files_to_check, 1);
            preview.files_already_offloaded = saturating_add(preview.files_already_offloaded, 1);
            preview.bytes_already_offloaded = saturating_add(preview.bytes_already_offloaded, check.recorded_copy_size);
            if (check.entry) {
                offloaded.ids.push_back(check.entry->id);
                offloaded.sizes.push_back(check.recorded_copy_size);
            }
        }
    }
    if (to_be_read > 0) preview.warnings.push_back(to_be_checked_warning(to_be_read, kCardFilesToBeRead));
    if (changed_to_be_read > 0) {
        preview.warnings.push_back(to_be_checked_warning(changed_to_be_read, kChangedFilesToBeRead));
    }
    if (copies_to_be_read > 0) preview.warnings.push_back(to_be_checked_warning(copies_to_be_read, kCopiesToBeRead));
    if (found_in_place > 0) preview.warnings.push_back(to_be_checked_warning(found_in_place, kFilesAtTheirPlace));
    for (const RefusedNames& drive : refused)
        drive.warn(preview.warnings);
    preview.files_name_refused = refused[0].files;
    preview.files_name_refused_by_backup = refused[1].files;
    if (catalog && backup_asked) {
        auto needing = files_needing_backup(*catalog, backups.front().root, offloaded, backup_unit);
        if (!needing) return std::unexpected(needing.error());
        preview.files_needing_backup = needing->files;
        room_to_back_up = saturating_add(room_to_back_up, needing->room);
    }
    note_drive_trouble(
        preview, destination_root,
        destination_root / run_folder_of(date_run->folder, options, card->cam_name, card->card_subfolder), options,
        room_to_copy, backup_asked ? room_to_back_up : 0);
    return preview;
}

}  // namespace quivane
