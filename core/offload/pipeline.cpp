// The ingest pipeline from a card's checks to its open catalog session: destination checks, each root's drive
// recorded and its run folder made, the card scanned, its camera facts read on a thread of their own from then on,
// its clip metadata read (the card's first files read into the cache meanwhile), the run opened in the catalog,
// leftover temporary files cleared; then pipeline_finish.cpp takes the run to its end.
#include "core/offload/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string_view>
#include <sys/stat.h>

#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/camera.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/card_claims.hpp"
#include "core/offload/drive_rules.hpp"
#include "core/offload/camera_sampling.hpp"
#include "core/offload/card_read_ahead.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/marker.hpp"
#include "core/offload/backups.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_system_id.hpp"
#include "core/offload/pipeline_internal.hpp"

namespace quivane {

using namespace pipeline_detail;

namespace {

// A folder a run writes into, below the destination root it was made under.
struct RunFolder {
    fs::path root;
    fs::path folder;
};

// Makes the folder a run writes into under the run's root `run_root` (make_run_folder), for the names the run was
// asked for.
Result<std::optional<fs::path>> make_run_folder(const RunRoot& run_root, const IngestOptions& options,
                                                const fs::path& date_folder, MadeFolders& made) {
    auto folder = orphan_partial_cleanup_root(run_root.root, options.catalog, date_folder, options.include_cam_folder,
                                              options.include_card_folder);
    if (!folder) return std::unexpected(folder.error());
    return make_run_folder(run_root, *folder, made);
}

// The last name of a relative path's spelling, as path::filename() gives it (empty after a trailing separator).
std::string_view last_name_of(std::string_view spelling) {
    const std::size_t slash = spelling.rfind('/');
    return slash == std::string_view::npos ? spelling : spelling.substr(slash + 1);
}

// Whether a file name's extension, as path::extension() gives it, is a temporary copy's: a name that is only the
// extension (a hidden file) has none.
bool has_partial_extension(std::string_view name) {
    constexpr std::string_view kPartial = ".qvpart";
    return name.size() > kPartial.size() && name.ends_with(kPartial);
}

// Removes leftover temporary copies from the folder a run writes into. Only temporary files this engine made go: a
// file named like one is kept when it is the copy of a card file (one of `candidates` bears its name) or a copy the
// catalog records, so a card file named "X.MOV.qvpart" stays on the destination run after run. Nothing is removed
// through a symbolic link: a folder that is no longer reached from its root without one is left alone.
Result<std::uint64_t> remove_orphan_partials(const RunFolder& run_folder, const std::vector<CandidateFile>& candidates,
                                             CatalogDb* catalog) {
    const fs::path& folder = run_folder.folder;
    if (auto reached = platform::lstat_beneath(run_folder.root, folder); !reached || !S_ISDIR(reached->st_mode)) {
        return 0;
    }
    // The names are read off each card path's spelling: a path object made per file would cost more than the walk.
    std::set<std::string> card_names;
    for (const CandidateFile& candidate : candidates) {
        const std::string_view name = last_name_of(candidate.relative_path.native());
        if (has_partial_extension(name)) card_names.emplace(name);
    }
    const KeepPartial keep = [&](const fs::path& file) -> Result<bool> {
        if (card_names.contains(file.filename().native())) return true;
        if (!catalog) return false;
        return catalog->records_copy_at(file);
    };
    return cleanup_orphan_partials(folder, keep);
}

// A result that begins with the warnings said before the run started: they count as the run's own.
IngestResult result_with_start_warnings(const IngestOptions& options) {
    IngestResult result;
    result.warnings = options.start_warnings;
    return result;
}

// A run whose card or destination drive is not there when it starts ends at once, failed, having made nothing and
// with no file to account for: it did not start. The failure names the root that is missing.
IngestResult not_started_result(const fs::path& missing_root, const CopyError& why, const fs::path& date_folder,
                                const IngestOptions& options, SessionRuntime& runtime) {
    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder.native();
    result.failures.push_back(FileFailure{missing_root, why.message, why.reason});
    runtime.emit_failure(result.failures.back());
    // Failed whatever the reason: a drive that is gone, or one that takes no writes (read-only).
    result.status = RunStatus::Failed;
    runtime.transition(SessionState::Failed);
    return result;
}

// The backup roots must be distinct from each other and from the primary, outside the source, and of tier 1 or more.
Status check_safety_backups(const fs::path& source, const fs::path& destination_root, const IngestOptions& options) {
    if (!options.catalog) {
        return std::unexpected(
            QuivaneError::io_message(destination_root, "multi-destination ingest requires --catalog"));
    }
    std::set<std::string> roots;
    auto root_text = [](const fs::path& root) -> Result<std::string> {
        auto canonical = canonicalize_with_missing(root);
        if (!canonical) return std::unexpected(canonical.error());
        return path_to_catalog_text_result(*canonical);
    };
    auto primary = root_text(destination_root);
    if (!primary) return std::unexpected(primary.error());
    roots.insert(*primary);
    for (const auto& backup : options.safety_backups.destinations) {
        if (auto inside = reject_destination_in_source(source, backup.root); !inside) return inside;
        if (backup.tier == 0) {
            return std::unexpected(QuivaneError::io_message(backup.root, "mirror tier must be 1 or higher"));
        }
        auto text = root_text(backup.root);
        if (!text) return std::unexpected(text.error());
        if (!roots.insert(*text).second) {
            return std::unexpected(QuivaneError::io_message(backup.root, "duplicate local destination root"));
        }
    }
    return {};
}

}  // namespace

// Whether the session was asked to stop. The phases that cannot cooperate file by file (the scan, the clip metadata,
// the camera sampling, the hash lists) look at it between and inside their steps.
bool pipeline_detail::cancel_requested(const SessionRuntime& runtime) {
    const auto& control = runtime.control();
    return control && control->cancelled();
}

namespace {

// Whether the session was asked to pause or to stop.
bool pause_or_cancel_requested(const SessionRuntime& runtime) {
    const auto& control = runtime.control();
    return control && (control->paused() || control->cancelled());
}

// The same as the question such a step is given to ask.
std::function<bool()> stop_when_cancelled(const SessionRuntime& runtime) {
    return [&runtime] { return cancel_requested(runtime); };
}

// The end of a run cancelled before it was opened in the catalog: nothing was copied or recorded, and the files the
// scan had found (`candidates`, none when the scan itself was stopped) are not copied. The cancel is the run's status
// and no warning of its own: a run that is never recorded has no stored reason, so its warnings are only those
// already said as it started.
IngestResult cancelled_before_the_run(const fs::path& source, const IngestOptions& options, SessionRuntime& runtime,
                                      std::uint64_t candidates, const std::string& date_folder) {
    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder;
    record_stop(result, source, cancelled_copy_error());
    account_not_copied(result, candidates);
    update_result_status(result);
    runtime.transition(end_state_for(result.status));
    return result;
}

// Opens the run's catalog once, its schema brought up to date, and lets it go: the run opens it again later, after it
// has made its folders. Errors of the pool and of the schema, a newer version's catalog among them.
Status check_catalog_usable(const IngestOptions& options) {
    if (!options.catalog) return {};
    return check_catalog_ready(options.catalog->catalog_path);
}

// The mounts of the roots whose drives are there.
std::vector<DestinationMount> destination_mounts(const RunDrives& drives) {
    std::vector<DestinationMount> mounts;
    const auto add = [&](const DriveRecord& drive) {
        if (drive.gone() || !drive.mount_depth()) return;
        // A drive of which nothing can be read is noted by the mark left in its root (the backup's too).
        mounts.push_back(DestinationMount{drive.root(), *drive.mount_depth(), run_root_identity(drive.root())});
    };
    add(drives.primary);
    for (const DriveRecord& backup : drives.backups)
        add(backup);
    return mounts;
}

// Leaves the safety backup `backup` out of `options` for `why`: the run copies without it, says so at once and
// counts it among its warnings. Returns the next backup.
std::vector<BackupSpec>::iterator leave_out_backup(IngestOptions& options, std::vector<BackupSpec>::iterator backup,
                                                   const CopyError& why, SessionRuntime& runtime) {
    options.start_warnings.push_back(
        FileWarning{backup->root, "safety backup unavailable, copying without it: " + why.message, why.reason});
    runtime.emit_new_warnings(std::span<const FileWarning>(&options.start_warnings.back(), 1), RunDrive::Backup);
    auto next = options.safety_backups.destinations.erase(backup);
    if (options.safety_backups.destinations.empty()) options.safety_backups.enabled = false;
    return next;
}

// A safety backup on the destination's own drive, or inside or around its folder, would be the same copy counted
// twice: it is left out before anything is made for it. (A backup whose drive is not there is left out as missing
// when its root is taken: the folder its drive left behind is no drive.)
void leave_out_backups_on_destination_drive(IngestOptions& options, const fs::path& destination_root,
                                            SessionRuntime& runtime) {
    // Without a catalog a backup is refused as such (check_safety_backups).
    if (!options.safety_backups.enabled || !options.catalog) return;
    const fs::path& catalog_path = options.catalog->catalog_path;
    auto& backups = options.safety_backups.destinations;
    for (auto backup = backups.begin(); backup != backups.end();) {
        const ChosenDrive chosen = with_recorded_mark(backup->drive, catalog_path, backup->root);
        const bool there = !chosen_drive_missing(backup->root, with_recorded_mount(chosen, catalog_path, backup->root));
        if (auto same = there ? backup_on_destination_drive(backup->root, destination_root) : std::nullopt) {
            backup = leave_out_backup(options, backup, *same, runtime);
        } else {
            ++backup;
        }
    }
}

// Makes each safety backup's root and records its drive in `drives`. A backup whose root cannot be had now (its
// drive is not there or read-only, or its folder cannot be made) is left out of `options` (leave_out_backup).
void take_backup_roots(IngestOptions& options, const fs::path& catalog_path, SessionRuntime& runtime, RunDrives& drives,
                       MadeFolders& made) {
    if (!options.safety_backups.enabled) return;
    auto& backups = options.safety_backups.destinations;
    for (auto backup = backups.begin(); backup != backups.end();) {
        const ChosenDrive chosen = with_recorded_mark(backup->drive, catalog_path, backup->root);
        MadeRoot made_root;
        auto drive = make_backup_root_and_record_drive(
            backup->root, with_recorded_mount(chosen, catalog_path, backup->root), &made_root);
        made.add(made_root.beneath, made_root.folders, RunDrive::Backup);
        if (drive) {
            made.watch_mark(drive->root(), RunDrive::Backup, catalog_path);
            drives.backups.push_back(std::move(*drive));
            ++backup;
            continue;
        }
        backup = leave_out_backup(options, backup, drive.error(), runtime);
    }
}

// The roots the run writes into: the primary destination and each backup whose drive is still there (a backup whose
// drive left meanwhile gets nothing made: its pass fails its files as disconnected).
std::vector<RunRoot> run_roots(const fs::path& destination_root, const RunDrives& drives) {
    std::vector<RunRoot> roots{RunRoot{destination_root, RunDrive::Destination}};
    for (const DriveRecord& backup : drives.backups) {
        if (!backup.gone()) roots.push_back(RunRoot{backup.root(), RunDrive::Backup});
    }
    return roots;
}

// Why the folder of a run on the drive `role` could not be made, as that drive's failure: a drive that turned
// read-only (or is turning so) in its own words, any other failure as a write there fails.
CopyError run_folder_failure(const QuivaneError& error, RunDrive role) {
    const auto* io = error.as<error::Io>();
    if (!io) return CopyError{error.display(), FileIssueReason::DestWriteError};
    CopyError mapped = map_dest_io(io->path, io->error);
    if (mapped.reason == FileIssueReason::DestReadOnly) {
        mapped.message = role == RunDrive::Backup ? kBackupDriveReadOnly : kDestinationDriveReadOnly;
    }
    return mapped;
}

// The folders a run writes into, on each of its roots. A backup whose folder cannot be made is left out
// (leave_out_backup) and the run goes on without it. The destination's failure is the run's: said as the drive
// read-only where it turned so (`read_only`), else an error of the run.
Result<std::vector<RunFolder>> make_run_folders(const fs::path& destination_root, IngestOptions& options,
                                                RunDrives& drives, const fs::path& date_folder, MadeFolders& made,
                                                SessionRuntime& runtime, std::optional<CopyError>& read_only) {
    std::vector<RunFolder> run_folders;
    const auto add = [&](const RunRoot& run_root) -> Result<std::optional<fs::path>> {
        auto folder = make_run_folder(run_root, options, date_folder, made);
        if (folder && *folder) run_folders.push_back(RunFolder{run_root.root, std::move(**folder)});
        return folder;
    };
    if (auto folder = add(RunRoot{destination_root, RunDrive::Destination}); !folder) {
        CopyError why = run_folder_failure(folder.error(), RunDrive::Destination);
        if (why.reason != FileIssueReason::DestReadOnly) return std::unexpected(folder.error());
        read_only = std::move(why);
        return run_folders;
    }
    // A backup whose drive left meanwhile gets nothing made: its pass fails its files as disconnected.
    auto backup = options.safety_backups.destinations.begin();
    for (std::size_t m = 0; m < drives.backups.size();) {
        if (drives.backups[m].gone()) {
            ++m;
            ++backup;
            continue;
        }
        auto folder = add(RunRoot{drives.backups[m].root(), RunDrive::Backup});
        if (folder) {
            ++m;
            ++backup;
            continue;
        }
        drives.backups.erase(drives.backups.begin() + static_cast<std::ptrdiff_t>(m));
        backup = leave_out_backup(options, backup, run_folder_failure(folder.error(), RunDrive::Backup), runtime);
    }
    return run_folders;
}

// The folder a card filed as `cam_name` / `card_subfolder` goes into, relative to each of the run's roots: the date
// folder, then the camera and card folders the layout includes. Nothing when the names cannot be laid out.
std::optional<fs::path> filed_folder(const fs::path& destination_root, const IngestOptions& options,
                                     const fs::path& date_folder, const std::string& cam_name,
                                     const std::string& card_subfolder) {
    const DitLayout layout{destination_root,
                           date_folder,
                           cam_name,
                           card_subfolder,
                           options.include_cam_folder,
                           options.include_card_folder,
                           options.keep_card_layout};
    auto folder = layout.catalog_folder();
    if (!folder) return std::nullopt;
    return path_relative_to_root(*folder, destination_root);
}

// Opens the run in the catalog into `catalog`: the session opened, the card announced with the folder its files go
// to, the clip metadata of files already catalogued refreshed and each root's mount noted. A failure after the run
// is recorded ends that run as failed. The card's camera facts are not known yet: its row keeps those it had until
// the run records them (settle_camera).
Status open_catalog_run(std::optional<CatalogDb>& catalog, const fs::path& source, const fs::path& destination_root,
                        const IngestOptions& options, SessionRuntime& runtime,
                        const std::vector<CandidateFile>& candidates,
                        const std::vector<std::string>& layout_directories, const fs::path& date_folder,
                        ClipMetadataMap clip_metadata, const RunDrives& drives) {
    const std::vector<RunRoot> roots = run_roots(destination_root, drives);
    // A card filed afresh goes into a card folder of its own on every drive: one holding another card's files is
    // passed over. A layout without card folders puts cards together by choice.
    CardFolderTaken folder_taken;
    if (options.include_card_folder) {
        folder_taken = [&](const std::string& cam_name, const std::string& card_subfolder) {
            auto relative = filed_folder(destination_root, options, date_folder, cam_name, card_subfolder);
            return relative && folder_holds_other_files(roots, *relative, source, candidates);
        };
    }
    auto opened = CatalogDb::open(CatalogRunSetup{
        .config = with_content_fingerprint(*options.catalog, candidates),
        .source_root = source,
        .destination_root = destination_root,
        .camera_summary = {},
        .layout_directories = layout_directories,
        .date_folder = date_folder,
        .include_cam_folder = options.include_cam_folder,
        .include_card_folder = options.include_card_folder,
        .keep_card_layout = options.keep_card_layout,
        .cam_display = options.cam_display,
        .card_display = options.card_display,
        .destination_volumes_json = options.destination_volumes_json,
        .source_volume_json = options.source_volume_json,
        .clip_metadata = std::move(clip_metadata),
        .candidates = candidates,
        // Proving a returning card by its bytes reads it: a pause waits and a cancel stops there.
        .keep_going = [&runtime] { return runtime.cooperate().has_value(); },
        .card_folder_taken = folder_taken,
    });
    if (!opened) return std::unexpected(opened.error());
    catalog.emplace(std::move(*opened));
    // Told before the first file, so whoever shows the card names the folder its files go to.
    if (runtime.sink()) {
        runtime.sink()(EngineEvent{
            event::CardFiled{catalog->cam_id, catalog->cam_name, catalog->card_id, catalog->card_subfolder}});
    }
    catalog->refresh_clip_metadata_for_existing_files(candidates);
    // Where each root's drive is mounted, for the next run to find it there again before it makes anything.
    if (auto noted = catalog->note_destination_mounts(destination_mounts(drives)); !noted) {
        catalog->finish_run_after_error(IngestResult{}, noted.error());
        return std::unexpected(noted.error());
    }
    return {};
}

// Holds the folder the catalog filed the card under (root / date folder / camera and card folders as laid out; the
// camera folder, else the root, in a layout without card folders) on every drive the run writes into
// (hold_run_folders). The first refusal, while another run writes into one of them.
std::optional<HoldRefused> hold_filed_folders(CardRunClaim& claim, const CatalogDb& catalog,
                                              const fs::path& destination_root, const IngestOptions& options,
                                              const fs::path& date_folder, const RunDrives& drives, MadeFolders& made) {
    auto relative = filed_folder(destination_root, options, date_folder, catalog.cam_name, catalog.card_subfolder);
    if (!relative) return std::nullopt;
    const std::vector<RunRoot> roots = run_roots(destination_root, drives);
    return hold_run_folders(claim, roots, *relative, made);
}

// The end of a run another run's hold refused on one of its drives, once the run is opened in the catalog: it did
// not start. The refusal is said as that drive's and kept as the run's reason, every file of the card counted as
// not copied; the catalog records the run as failed.
Result<IngestResult> refused_by_hold(const HoldRefused& refused, const fs::path& date_folder,
                                     const IngestOptions& options, SessionRuntime& runtime, CatalogDb& catalog,
                                     const ScanReport& report) {
    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder.native();
    result.files_scanned = report.files_scanned;
    result.files_filtered = report.files_filtered;
    const std::uint64_t candidates = report.candidates.size();
    result.failures.push_back(FileFailure{refused.folder, refused.why.message, refused.why.reason});
    runtime.emit_failure(result.failures.back(), refused.role);
    account_not_copied(result, candidates);
    result.warnings.push_back(run_stop_warning(result.files_not_copied, refused.why.message, refused.why.reason));
    result.status = RunStatus::Failed;
    result.run_id = catalog.run_id;
    take_catalog_camera(result, catalog);
    if (auto finished = catalog.finish_run(result); !finished) return std::unexpected(finished.error());
    runtime.transition(SessionState::Failed);
    return result;
}

// A run stopped before it copied anything (a destination that takes no writes, a cancel while the card was listed)
// is recorded as a full drive's refusal is: the run opened on the card's files (`scanned`, listed, not read), ended
// with `status` and its reason `why` (at `stopped_at`), every file counted as not copied, so the history lists it and
// every document counts its files. A refusal is said as the run's failure; a cancel is the run's status only.
// Nothing when there is no catalog, it cannot be used or the run cannot be opened in it: the caller ends the run
// unrecorded, as before.
std::optional<IngestResult> recorded_stop_before_copying(const fs::path& source, const fs::path& destination_root,
                                                         const IngestOptions& options, SessionRuntime& runtime,
                                                         const ScanReport& scanned, const fs::path& stopped_at,
                                                         const CopyError& why, RunStatus status,
                                                         const fs::path& date_folder, const RunDrives& drives) {
    if (!options.catalog || !check_catalog_usable(options)) return std::nullopt;
    const std::vector<CandidateFile>& candidates = scanned.candidates;
    std::optional<CatalogDb> catalog;
    const std::vector<std::string> layout_directories =
        options.keep_card_layout ? std::vector<std::string>{} : layout_directories_for_manifest(candidates);
    if (!open_catalog_run(catalog, source, destination_root, options, runtime, candidates, layout_directories,
                          date_folder, {}, drives)) {
        return std::nullopt;
    }
    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder.native();
    result.files_scanned = scanned.files_scanned;
    result.files_filtered = scanned.files_filtered;
    take_catalog_camera(result, *catalog);
    record_stop(result, stopped_at, why);
    if (status == RunStatus::Failed) runtime.emit_failure(result.failures.back());
    account_not_copied(result, candidates.size());
    result.status = status;
    // Kept as the run's reason with the files it left, as a full drive's refusal keeps its own.
    result.warnings.push_back(run_stop_warning(result.files_not_copied, why.message, why.reason));
    result.run_id = catalog->run_id;
    if (auto finished = catalog->finish_run(result); !finished) {
        catalog->finish_run_after_error(result, finished.error());
    }
    runtime.transition(end_state_for(status));
    return result;
}

// A destination whose drive takes no writes refuses the run before anything is made or copied, recorded with the
// card's files not copied (recorded_stop_before_copying); a scan that fails, or a cancel meanwhile, leaves the
// refusal as it is, unrecorded.
IngestResult refused_read_only_destination(const fs::path& source, const fs::path& destination_root,
                                           const IngestOptions& options, SessionRuntime& runtime, const CopyError& why,
                                           const fs::path& date_folder, RunDrives drives) {
    const auto unrecorded = [&] { return not_started_result(destination_root, why, date_folder, options, runtime); };
    if (!options.catalog || !check_catalog_usable(options)) return unrecorded();
    auto scanned = scan_source_report(source, options.filter, options.copy_every_file, stop_when_cancelled(runtime),
                                      source_history_for(options, destination_root));
    if (!scanned || cancel_requested(runtime)) return unrecorded();
    auto recorded = recorded_stop_before_copying(source, destination_root, options, runtime, *scanned, destination_root,
                                                 why, RunStatus::Failed, date_folder, drives);
    return recorded ? std::move(*recorded) : unrecorded();
}

// A cancel before the run was opened in the catalog (as the card is listed or its clips' metadata read): the run is
// recorded cancelled with every file of the card not copied, its list finished first where the cancel stopped it;
// without a catalog, or when it cannot be recorded, it ends unrecorded (cancelled_before_the_run).
IngestResult cancelled_before_the_copies(const fs::path& source, const fs::path& destination_root,
                                         const IngestOptions& options, SessionRuntime& runtime,
                                         const Result<ScanReport>& scanned, bool scan_whole,
                                         const fs::path& date_folder, const RunDrives& drives) {
    const auto unrecorded = [&] {
        return cancelled_before_the_run(source, options, runtime, scanned ? scanned->candidates.size() : 0,
                                        date_folder.native());
    };
    if (!options.catalog) return unrecorded();
    std::optional<Result<ScanReport>> whole;
    if (!scan_whole || !scanned) {
        whole = scan_source_report(
            source, options.filter, options.copy_every_file, [] { return false; },
            source_history_for(options, destination_root));
    }
    const Result<ScanReport>& listed = whole ? *whole : scanned;
    if (!listed) return unrecorded();
    auto recorded = recorded_stop_before_copying(source, destination_root, options, runtime, *listed, source,
                                                 cancelled_copy_error(), RunStatus::Cancelled, date_folder, drives);
    return recorded ? std::move(*recorded) : unrecorded();
}

}  // namespace

// The camera facts the catalog session stored for the card, as the run reports them.
void pipeline_detail::take_catalog_camera(IngestResult& result, const CatalogDb& catalog) {
    result.camera_serial = catalog.camera_serial;
    result.camera_model = catalog.camera_model;
    result.camera_lens = catalog.camera_lens;
    result.multi_camera_mismatch = catalog.multi_camera_mismatch;
}

Status pipeline_detail::settle_camera(CameraSampling& camera, CatalogDb* catalog, IngestResult& result) {
    return record_camera(camera.take(), catalog, result);
}

void pipeline_detail::note_camera_gap(CameraFactsGap gap, const fs::path& source, IngestResult& result,
                                      SessionRuntime& runtime) {
    if (gap == CameraFactsGap::None) return;
    result.warnings.push_back(camera_facts_unread_warning(source, gap != CameraFactsGap::ExifToolMissing));
    runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
}

Status pipeline_detail::record_camera(const CameraAttributionSummary& facts, CatalogDb* catalog, IngestResult& result) {
    result.sidecar_codec = facts.sidecar_codec;
    result.second_camera = facts.second_camera;
    if (!catalog) return {};
    if (auto recorded = catalog->record_camera_attribution(facts); !recorded) return recorded;
    take_catalog_camera(result, *catalog);
    return {};
}

platform::NameRules drive_name_rules(fs::path root) {
    while (!platform::file_io().stat(root) && root.has_relative_path()) {
        root = root.parent_path();
    }
    return platform::name_rules_of(root);
}

SourceHistory source_history_for(const IngestOptions& options, const fs::path& destination_root) {
    if (!options.hash_lists.contains(HashListFormat::AscMhl)) return SourceHistory::Content;
    bool folds_case = drive_name_rules(destination_root).folds_case;
    if (options.safety_backups.enabled) {
        for (const auto& backup : options.safety_backups.destinations)
            folds_case = folds_case || drive_name_rules(backup.root).folds_case;
    }
    return folds_case ? SourceHistory::LeftOutAnySpelling : SourceHistory::LeftOut;
}

CopySettings copy_settings(const IngestOptions& options) {
    CopySettings settings;
    settings.copy_buffer_size = static_cast<std::size_t>(options.copy_buffer_size);
    settings.verify_after_copy = options.verify_after_copy;
    settings.keep_folder_hidden_attribute = options.keep_folder_hidden_attribute;
    return settings;
}

// A run from the start to its copy phase, in the order its steps touch the card, the drives and the catalog:
// checks, drives recorded, folders made, card scanned, run opened, leftovers cleared, copies. It stays one function
// (longer than the rest) so that this order, and which steps a cancel or a failure ends with the run recorded or
// not, is read in one place; the self-contained steps are functions of their own above.
Result<IngestResult> ingest_internal(const fs::path& source, const fs::path& destination_root, IngestOptions options,
                                     SessionRuntime& runtime) {
    const PowerAssertion awake = PowerAssertion::acquire();
    runtime.emit_new_warnings(std::span<const FileWarning>(options.start_warnings));

    if (auto inside = reject_destination_in_source(source, destination_root); !inside) {
        return std::unexpected(inside.error());
    }
    if (auto names = validate_destination_names(destination_root, options.catalog, options.cam_display,
                                                options.card_display, options.keep_card_layout);
        !names) {
        return std::unexpected(names.error());
    }
    leave_out_backups_on_destination_drive(options, destination_root, runtime);
    if (options.safety_backups.enabled) {
        if (auto checked = check_safety_backups(source, destination_root, options); !checked) {
            return std::unexpected(checked.error());
        }
    }

    // One run of a card into a destination at a time: a second start is refused before it makes, removes or plans
    // anything there, so it never takes the first run's temporary copies for leftovers nor files the card again.
    // The destination's root, when the run makes it: taken away again, as the folders below it are, once the run's
    // lock in it has gone with the claim.
    MadeFolders made_root;
    auto claim = CardRunClaim::take(source, destination_root);
    if (!claim) return std::unexpected(claim.error());
    // Whatever ends the run before it has copied anything there takes the folders it made away again.
    MadeFolders made;

    auto date_run = DateFolderRun::from_options(options, destination_root);
    if (!date_run) return std::unexpected(date_run.error());
    const fs::path date_folder = date_run->folder;

    // A card pulled (or a folder source taken away) after its plan: the run does not start, and says why.
    if (auto gone = source_not_there(source, options.source_drive)) {
        return not_started_result(source, *gone, date_folder, options, runtime);
    }
    // A source no listing found (a folder, a card named by its path) is held to the mount it lies on now: a read
    // that fails later asks whether it is still there.
    if (!options.source_drive) options.source_drive = source_drive_of(source);

    // Each root's drive is recorded as the root is made or found, before the card is scanned: a drive that leaves
    // at any later point of the run is then seen as gone, never taken for the folder it leaves behind. A root whose
    // drive was last found mounted elsewhere than under the volumes root is known by that mount too.
    const fs::path catalog_path = options.catalog ? options.catalog->catalog_path : fs::path();
    // A catalog that is there and the run cannot use (unreadable, on a full drive, a newer version's) refuses the run
    // before the root is made, where it would stay behind empty. One not made yet is made after the drive's lock
    // below, so a start another process's run refuses leaves no catalog either.
    std::error_code catalog_ec;
    const bool catalog_checked =
        options.catalog && fs::symlink_status(catalog_path, catalog_ec).type() != fs::file_type::not_found;
    if (catalog_checked) {
        if (auto usable = check_catalog_usable(options); !usable) return std::unexpected(usable.error());
    }
    // The room the plan read is the room the run counts: read before the run writes anything on the drive.
    RoomAtStart primary_room;
    if (auto folder = orphan_partial_cleanup_root(destination_root, options.catalog, date_folder,
                                                  options.include_cam_folder, options.include_card_folder)) {
        primary_room = room_at_start(destination_root, *folder);
    }
    MadeRoot primary_made;
    auto primary_drive = make_root_and_record_drive(
        destination_root,
        with_recorded_mount(with_recorded_mark(options.destination_drive, catalog_path, destination_root), catalog_path,
                            destination_root),
        &primary_made);
    if (!primary_drive) return std::unexpected(primary_drive.error());
    made_root.add(primary_made.beneath, primary_made.folders, RunDrive::Destination);
    if (auto missing = primary_drive->gone()) {
        if (missing->reason == FileIssueReason::DestReadOnly) {
            return refused_read_only_destination(source, destination_root, options, runtime, *missing, date_folder,
                                                 RunDrives{std::move(*primary_drive), {}});
        }
        return not_started_result(destination_root, *missing, date_folder, options, runtime);
    }
    // Another process's run of the card into this root (another user's session) is refused the same way, by a lock
    // on the drive, before anything is made, removed or planned below the root.
    auto held = claim->hold_on_drive();
    if (!held) return std::unexpected(held.error());
    if (*held) return not_started_result(destination_root, **held, date_folder, options, runtime);
    made.watch_mark(destination_root, RunDrive::Destination, catalog_path, claim->drive_lock_name());
    // The catalog made now, before any folder is made below the root or on a backup drive.
    if (!catalog_checked) {
        if (auto usable = check_catalog_usable(options); !usable) return std::unexpected(usable.error());
    }
    RunDrives drives{std::move(*primary_drive), {}, primary_room};
    take_backup_roots(options, catalog_path, runtime, drives, made);

    // The folders the run writes into are made while their drives are known to be there; their leftover temporary
    // files are removed once the card's files and the catalog's copies are known (below).
    std::optional<CopyError> turned_read_only;
    auto made_folders =
        make_run_folders(destination_root, options, drives, date_folder, made, runtime, turned_read_only);
    if (!made_folders) return std::unexpected(made_folders.error());
    if (turned_read_only) {
        return refused_read_only_destination(source, destination_root, options, runtime, *turned_read_only, date_folder,
                                             std::move(drives));
    }
    std::vector<RunFolder> run_folders = std::move(*made_folders);

    // Until the run is opened in the catalog a cancel ends it before it is opened, recorded with the card's files.
    const std::function<bool()> cancelled = stop_when_cancelled(runtime);
    runtime.transition(SessionState::Scanning);
    auto scanned = scan_source_report(source, options.filter, options.copy_every_file, cancelled,
                                      source_history_for(options, destination_root));
    if (cancelled()) {
        return cancelled_before_the_copies(source, destination_root, options, runtime, scanned, false, date_folder,
                                           drives);
    }
    if (!scanned) return std::unexpected(scanned.error());
    ScanReport report = std::move(*scanned);
    if (options.copy_camera_sidecar_files) {
        if (auto added = append_camera_sidecar_files(source, report.candidates, report.files_filtered); !added) {
            return std::unexpected(added.error());
        }
    }
    // The list is held for the whole copy: it takes no more room than its files need.
    report.candidates.shrink_to_fit();
    std::vector<CandidateFile>& candidates = report.candidates;
    // The card's camera facts (ExifTool, a Perl program that takes a while to start) are read from here on, beside
    // the run's opening and its copies, none of which needs them; the run takes them when its copies are done. A
    // cancel ends that reading.
    CameraSampling camera(source, candidates, cancelled);
    // The copies wait on the run's opening, which reads little of the card: the card's first files are read into the
    // cache meanwhile, so the copies start on bytes already read. A pause or a cancel ends that reading, and so does
    // the copies' start.
    std::optional<CardReadAhead> read_ahead;
    read_ahead.emplace(source, candidates, kCardReadAheadBytes,
                       [&runtime] { return pause_or_cancel_requested(runtime); });

    ClipMetadataMap clip_metadata = read_clip_metadata_for_candidates(source, candidates, cancelled);
    const std::vector<std::string> layout_directories =
        options.keep_card_layout ? std::vector<std::string>{} : layout_directories_for_manifest(candidates);
    if (cancelled()) {
        read_ahead.reset();
        return cancelled_before_the_copies(source, destination_root, options, runtime, Result<ScanReport>(report), true,
                                           date_folder, drives);
    }

    std::uint64_t total_bytes = 0;
    for (const auto& candidate : candidates)
        total_bytes = saturating_add(total_bytes, candidate.size);
    runtime.set_totals(candidates.size(), total_bytes);
    runtime.transition(SessionState::Planning);

    std::optional<CatalogDb> catalog;
    if (options.catalog) {
        if (auto opened = open_catalog_run(catalog, source, destination_root, options, runtime, candidates,
                                           layout_directories, date_folder, std::move(clip_metadata), drives);
            !opened) {
            return std::unexpected(opened.error());
        }
        // The folder the catalog filed the card under is this run's alone on every drive, across processes, before
        // anything in it is removed, planned or copied.
        if (auto refused = hold_filed_folders(*claim, *catalog, destination_root, options, date_folder, drives, made)) {
            return refused_by_hold(*refused, date_folder, options, runtime, *catalog, report);
        }
    }

    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder.native();
    result.files_scanned = report.files_scanned;
    result.files_filtered = report.files_filtered;
    if (catalog) take_catalog_camera(result, *catalog);
    // The card's own hash-list history stays on it, said once: the run's history is its own.
    if (report.own_history) {
        const LeftOutHistory& history = *report.own_history;
        result.warnings.push_back(card_history_warning(history.relative_path, history.files, history.bytes));
        runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    // Hidden files stay on the card: said once, with how many and which, so none is left behind without a word.
    if (auto hidden = hidden_files_warning(report.files_hidden, report.hidden_examples)) {
        result.warnings.push_back(std::move(*hidden));
        runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }

    // A folder the scan could not read costs only itself: it fails, named with why, and the rest of the card is
    // copied and proven; the card is not safe to remove.
    for (const UnreadEntry& unread : report.unread) {
        record_failure(result, unread.relative_path, unread.why);
        runtime.emit_card_failure(result.failures.back());
    }

    // Leftover temporary files go once the card's files and the catalog's copies are known: those are kept.
    for (const RunFolder& folder : run_folders) {
        auto removed = remove_orphan_partials(folder, candidates, catalog ? &*catalog : nullptr);
        if (!removed) {
            if (catalog) catalog->finish_run_after_error(result, removed.error());
            return std::unexpected(removed.error());
        }
        result.orphan_partials_removed = saturating_add(result.orphan_partials_removed, *removed);
    }

    read_ahead.reset();
    auto outcome = plan_copy_and_finish(source, destination_root, options, runtime, candidates, total_bytes,
                                        catalog ? &*catalog : nullptr, result, drives, camera);
    // Whatever stops an ingest once its run is recorded still ends that run, as failed with the counts reached,
    // so the catalog never shows a stopped ingest as running. The error the caller sees is the first one.
    if (!outcome && catalog) catalog->finish_run_after_error(result, outcome.error());
    // A run that completed keeps the folders it made on the destination; each drive keeps those that hold something.
    if (outcome && outcome->status != RunStatus::Failed && outcome->status != RunStatus::Cancelled) {
        made.keep_destination_folders();
        made_root.keep_destination_folders();
    }
    return outcome;
}

Result<IngestResult> ingest_with_events(const fs::path& source, const fs::path& destination_root, IngestOptions options,
                                        std::optional<SessionControl> control, EventSink sink) {
    SessionRuntime runtime = SessionRuntime::with_events(std::move(control), std::move(sink));
    return ingest_internal(source, destination_root, std::move(options), runtime);
}

}  // namespace quivane
