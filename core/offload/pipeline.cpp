#include "core/offload/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <sys/stat.h>

#include "core/asc_mhl/generation.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/recorded_copies.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/camera.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/volumes.hpp"
#include "core/mhl/sidecars.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/marker.hpp"
#include "core/offload/mirrors.hpp"
#include "core/platform/beneath.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// A folder a run writes into, below the destination root it was made under.
struct RunFolder {
    fs::path root;
    fs::path folder;
};

// Makes the folder a run writes into under `root`, each new folder durable in its parent and none through a symbolic
// link, and returns it. Nothing when a link (or a file) is in the way: that folder is left alone, and each copy into
// it fails on its own.
Result<std::optional<fs::path>> make_run_folder(const fs::path& root, const IngestOptions& options,
                                                const fs::path& date_folder) {
    auto folder = orphan_partial_cleanup_root(root, options.catalog, date_folder, options.include_cam_folder,
                                              options.include_card_folder);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = make_durable_folders_beneath(root, *folder); !made) {
        if (made.error().error == ELOOP || made.error().error == ENOTDIR) return std::optional<fs::path>();
        return std::unexpected(QuivaneError::io_errno(made.error().folder, made.error().error));
    }
    return std::optional<fs::path>(std::move(*folder));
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
    std::set<std::string> card_names;
    for (const CandidateFile& candidate : candidates) {
        const fs::path name = candidate.relative_path.filename();
        if (name.extension() == ".qvpart") card_names.insert(name.native());
    }
    const KeepPartial keep = [&](const fs::path& file) -> Result<bool> {
        if (card_names.contains(file.filename().native())) return true;
        if (!catalog) return false;
        return catalog_records_copy_at(catalog->conn.connection(), catalog->catalog_path, file);
    };
    return cleanup_orphan_partials(folder, keep);
}

// A result that begins with the warnings said before the run started: they count as the run's own.
IngestResult result_with_start_warnings(const IngestOptions& options) {
    IngestResult result;
    result.warnings = options.start_warnings;
    return result;
}

// A run whose destination's drive is not there when it starts ends at once, failed, having made nothing.
IngestResult destination_missing_result(const fs::path& destination_root, const CopyError& why,
                                        const fs::path& date_folder, const IngestOptions& options,
                                        SessionRuntime& runtime) {
    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder.native();
    result.failures.push_back(FileFailure{destination_root, why.message, why.reason});
    runtime.emit_failure(result.failures.back());
    update_result_status(result);
    runtime.transition(SessionState::Failed);
    return result;
}

// The mirror roots must be distinct from each other and from the primary, outside the source, and of tier 1 or more.
Status check_multi_destination(const fs::path& source, const fs::path& destination_root, const IngestOptions& options) {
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
    for (const auto& mirror : options.multi_destination.destinations) {
        if (auto inside = reject_destination_inside_source(source, mirror.root); !inside) return inside;
        if (mirror.tier == 0) {
            return std::unexpected(QuivaneError::io_message(mirror.root, "mirror tier must be 1 or higher"));
        }
        auto text = root_text(mirror.root);
        if (!text) return std::unexpected(text.error());
        if (!roots.insert(*text).second) {
            return std::unexpected(QuivaneError::io_message(mirror.root, "duplicate local destination root"));
        }
    }
    return {};
}

// Whether the session was asked to stop. The phases that cannot cooperate file by file (the scan, the clip metadata,
// the camera sampling, the hash lists) look at it between and inside their steps.
bool cancel_requested(const SessionRuntime& runtime) {
    const auto& control = runtime.control();
    return control && control->cancelled();
}

// The same as the question such a step is given to ask.
std::function<bool()> stop_when_cancelled(const SessionRuntime& runtime) {
    return [&runtime] { return cancel_requested(runtime); };
}

// The end of a run cancelled before it was opened in the catalog: nothing was copied or recorded, and the files the
// scan had found (`candidates`, none when the scan itself was stopped) are not copied.
IngestResult cancelled_before_the_run(const fs::path& source, const IngestOptions& options, SessionRuntime& runtime,
                                      std::uint64_t candidates, const std::string& date_folder) {
    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder;
    record_stop(result, source, cancelled_copy_error());
    account_not_copied(result, candidates);
    note_run_stop(result);
    update_result_status(result);
    runtime.transition(end_state_for(result.status));
    return result;
}

bool source_is_safe_to_remove(const IngestResult& result) {
    if (result.files_failed != 0) return false;
    for (const auto& failure : result.failures) {
        if (failure.reason == FileIssueReason::CancelledByUser || is_fatal_reason(failure.reason)) return false;
    }
    return true;
}

void take_catalog_camera(IngestResult& result, const CatalogDb& catalog);
// The drives of the run's roots, recorded where the run made or found each root.
struct RunDrives {
    DriveRecord primary;
    std::vector<DriveRecord> mirrors;  // one per mirror root, in the options' order

    // Whether the drive of `root` (the destination root, or a mirror root as the options give it) was seen gone.
    bool root_gone(const fs::path& destination_root, const IngestOptions& options, const fs::path& root) const {
        if (root == destination_root) return primary.gone().has_value();
        const auto& specs = options.multi_destination.destinations;
        for (std::size_t m = 0; m < specs.size() && m < mirrors.size(); ++m) {
            if (specs[m].root == root) return mirrors[m].gone().has_value();
        }
        return false;
    }
};

Result<IngestResult> plan_copy_and_finish(const fs::path& source, const fs::path& destination_root,
                                          const IngestOptions& options, SessionRuntime& runtime,
                                          const std::vector<CandidateFile>& candidates, std::uint64_t total_bytes,
                                          CatalogDb* catalog, IngestResult& result, const RunDrives& drives);

// The mounts of the roots whose drives are there.
std::vector<DestinationMount> destination_mounts(const RunDrives& drives) {
    std::vector<DestinationMount> mounts;
    const auto add = [&](const DriveRecord& drive) {
        if (drive.gone() || !drive.mount_depth()) return;
        mounts.push_back(DestinationMount{drive.root(), *drive.mount_depth()});
    };
    add(drives.primary);
    for (const DriveRecord& mirror : drives.mirrors)
        add(mirror);
    return mounts;
}

}  // namespace

CopySettings copy_settings(const IngestOptions& options) {
    CopySettings settings;
    settings.copy_buffer_size = static_cast<std::size_t>(options.copy_buffer_size);
    settings.verify_after_copy = options.verify_after_copy;
    settings.asc_mhl_dit_mode = options.asc_mhl_dit_mode;
    return settings;
}

Result<IngestResult> ingest_internal(const fs::path& source, const fs::path& destination_root,
                                     const IngestOptions& options, SessionRuntime& runtime) {
    const PowerAssertion awake = PowerAssertion::acquire();
    runtime.emit_new_warnings(std::span<const FileWarning>(options.start_warnings));

    if (auto inside = reject_destination_inside_source(source, destination_root); !inside) {
        return std::unexpected(inside.error());
    }
    if (auto names = validate_destination_names(destination_root, options.catalog, options.cam_display,
                                                options.card_display, options.asc_mhl_dit_mode);
        !names) {
        return std::unexpected(names.error());
    }
    if (options.multi_destination.enabled) {
        if (auto checked = check_multi_destination(source, destination_root, options); !checked) {
            return std::unexpected(checked.error());
        }
    }

    auto date_run = DateFolderRun::from_options(options, destination_root);
    if (!date_run) return std::unexpected(date_run.error());
    const fs::path date_folder = date_run->folder;

    // Each root's drive is recorded as the root is made or found, before the card is scanned: a drive that leaves
    // at any later point of the run is then seen as gone, never taken for the folder it leaves behind. A root whose
    // drive was last found mounted elsewhere than under the volumes root is known by that mount too.
    const fs::path catalog_path = options.catalog ? options.catalog->catalog_path : fs::path();
    auto primary_drive = make_root_and_record_drive(
        destination_root, with_recorded_mount(options.destination_drive, catalog_path, destination_root));
    if (!primary_drive) return std::unexpected(primary_drive.error());
    if (auto missing = primary_drive->gone()) {
        return destination_missing_result(destination_root, *missing, date_folder, options, runtime);
    }
    RunDrives drives{std::move(*primary_drive), {}};

    // The folders the run writes into are made while their drives are known to be there; their leftover temporary
    // files are removed once the card's files and the catalog's copies are known (below).
    std::vector<RunFolder> run_folders;
    {
        auto folder = make_run_folder(destination_root, options, date_folder);
        if (!folder) return std::unexpected(folder.error());
        if (*folder) run_folders.push_back(RunFolder{destination_root, std::move(**folder)});
        if (options.multi_destination.enabled) {
            for (const auto& mirror : options.multi_destination.destinations) {
                auto mirror_drive = make_root_and_record_drive(
                    mirror.root, with_recorded_mount(mirror.drive, catalog_path, mirror.root));
                if (!mirror_drive) return std::unexpected(mirror_drive.error());
                // A mirror whose drive is missing gets nothing made: its pass fails its files as disconnected.
                const bool mirror_missing = mirror_drive->gone().has_value();
                drives.mirrors.push_back(std::move(*mirror_drive));
                if (mirror_missing) continue;
                auto mirror_folder = make_run_folder(mirror.root, options, date_folder);
                if (!mirror_folder) return std::unexpected(mirror_folder.error());
                if (*mirror_folder) run_folders.push_back(RunFolder{mirror.root, std::move(**mirror_folder)});
            }
        }
    }

    // Until the run is opened in the catalog a cancel ends it with nothing recorded.
    const std::function<bool()> cancelled = stop_when_cancelled(runtime);
    runtime.transition(SessionState::Scanning);
    auto scanned = scan_source_report(source, options.filter, options.asc_mhl_dit_mode, cancelled);
    if (cancelled()) {
        return cancelled_before_the_run(source, options, runtime, scanned ? scanned->candidates.size() : 0,
                                        date_folder.native());
    }
    if (!scanned) return std::unexpected(scanned.error());
    ScanReport report = std::move(*scanned);
    if (options.copy_camera_sidecar_files && !options.asc_mhl_dit_mode) {
        if (auto added = append_camera_sidecar_files(source, report.candidates, report.files_filtered); !added) {
            return std::unexpected(added.error());
        }
    }
    const std::vector<CandidateFile>& candidates = report.candidates;

    ClipMetadataMap clip_metadata = read_clip_metadata_for_candidates(source, candidates, cancelled);
    const std::vector<std::string> layout_directories =
        options.asc_mhl_dit_mode ? std::vector<std::string>{} : layout_directories_for_manifest(candidates);
    const CameraAttributionSummary camera =
        sample_camera_attribution_for_card(source, candidates, kExifToolTimeout, cancelled);
    if (cancelled()) {
        return cancelled_before_the_run(source, options, runtime, candidates.size(), date_folder.native());
    }

    std::uint64_t total_bytes = 0;
    for (const auto& candidate : candidates)
        total_bytes = saturating_add(total_bytes, candidate.size);
    runtime.set_totals(candidates.size(), total_bytes);
    runtime.transition(SessionState::Planning);

    std::optional<CatalogDb> catalog;
    if (options.catalog) {
        auto opened = CatalogDb::open(CatalogRunSetup{
            .config = with_content_fingerprint(*options.catalog, candidates),
            .source_root = source,
            .destination_root = destination_root,
            .camera_summary = camera,
            .layout_directories = layout_directories,
            .date_folder = date_folder,
            .include_cam_folder = options.include_cam_folder,
            .include_card_folder = options.include_card_folder,
            .dit_mode = options.asc_mhl_dit_mode,
            .cam_display = options.cam_display,
            .card_display = options.card_display,
            .destination_volumes_json = options.destination_volumes_json,
            .source_volume_json = options.source_volume_json,
            .clip_metadata = std::move(clip_metadata),
            .candidates = candidates,
            // Proving a returning card by its bytes reads it: a pause waits and a cancel stops there.
            .keep_going = [&runtime] { return runtime.cooperate().has_value(); },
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
    }

    IngestResult result = result_with_start_warnings(options);
    result.date_folder = date_folder.native();
    result.files_scanned = report.files_scanned;
    result.files_filtered = report.files_filtered;
    result.sidecar_codec = camera.sidecar_codec;
    result.second_camera = camera.second_camera;
    if (catalog) take_catalog_camera(result, *catalog);
    // Hidden files stay on the card: said once, with how many and which, so none is left behind without a word.
    if (auto hidden = hidden_files_warning(report.files_hidden, report.hidden_examples)) {
        result.warnings.push_back(std::move(*hidden));
        runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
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

    auto outcome = plan_copy_and_finish(source, destination_root, options, runtime, candidates, total_bytes,
                                        catalog ? &*catalog : nullptr, result, drives);
    // Whatever stops an ingest once its run is recorded still ends that run, as failed with the counts reached,
    // so the catalog never shows a stopped ingest as running. The error the caller sees is the first one.
    if (!outcome && catalog) catalog->finish_run_after_error(result, outcome.error());
    return outcome;
}

namespace {

// The camera facts the catalog session stored for the card, as the run reports them.
void take_catalog_camera(IngestResult& result, const CatalogDb& catalog) {
    result.camera_serial = catalog.camera_serial;
    result.camera_model = catalog.camera_model;
    result.camera_lens = catalog.camera_lens;
    result.multi_camera_mismatch = catalog.multi_camera_mismatch;
}

// Free-space preflight: below 102 % of the bytes to copy nothing is copied and the failed result is returned.
// "Cannot tell" skips it. `room` gets what is left for the files counted as nothing until proven.
Result<std::optional<IngestResult>> preflight_free_space(const fs::path& destination_root,
                                                         const std::vector<CandidateFile>& candidates,
                                                         std::uint64_t total_bytes, CatalogDb* catalog,
                                                         const IngestResult& result, SessionRuntime& runtime,
                                                         FreeRoom& room) {
    auto available = available_space_bytes(destination_root);
    if (!available) return std::unexpected(available.error());
    if (!available->has_value()) return std::nullopt;
    const std::uint64_t free_bytes = **available;
    std::uint64_t planned_bytes = total_bytes;
    if (catalog) {
        // A returning card brings files whose catalogued copies are in place; they are not copied again, so only
        // what will be written has to fit. A copy still to be proven from the drive writes nothing when it proves
        // equal (every one of them, after an upgrade from a catalog without drive notes).
        auto to_copy = catalog->bytes_to_copy(destination_root, candidates, &room.to_be_proven);
        if (!to_copy) return std::unexpected(to_copy.error());
        planned_bytes = *to_copy;
    }
    if (saturating_mul(planned_bytes, 102) <= saturating_mul(free_bytes, 100)) {
        room.spare = free_bytes - std::min(free_bytes, planned_bytes);
        return std::nullopt;
    }
    IngestResult failed =
        preflight_dest_full_result(destination_root, candidates, result.files_scanned, result.files_filtered,
                                   result.orphan_partials_removed, free_bytes, planned_bytes, result.date_folder);
    failed.warnings.insert(failed.warnings.begin(), result.warnings.begin(), result.warnings.end());
    // The run's reason, said as it happens and kept with the run: no file was attempted.
    runtime.emit_failure(failed.failures.front());
    note_run_stop(failed);
    if (catalog) {
        failed.run_id = catalog->run_id;
        take_catalog_camera(failed, *catalog);
        if (auto finished = catalog->finish_run(failed); !finished) return std::unexpected(finished.error());
    }
    return failed;
}

// A hash list that could not be written on a backup drive that filled up during this run is no news: the run said
// once that the drive is full, and the run that completes that backup writes the list (the drive's lists are read
// back to see what they lack). The lists of the other drives, and their failures, stay.
void drop_list_warnings_of_full_drives(std::vector<FileWarning>& list_warnings, const IngestResult& result,
                                       const IngestOptions& options) {
    std::vector<fs::path> full_roots;
    for (const DestinationSpec& mirror : options.multi_destination.destinations) {
        const bool full = std::any_of(result.warnings.begin(), result.warnings.end(), [&](const FileWarning& w) {
            return w.reason == FileIssueReason::DestFull && w.path == mirror.root;
        });
        if (!full) continue;
        auto canonical = canonicalize_with_missing(mirror.root);
        full_roots.push_back(canonical ? std::move(*canonical) : mirror.root);
    }
    if (full_roots.empty()) return;
    std::erase_if(list_warnings, [&](const FileWarning& w) {
        if (w.reason != FileIssueReason::MhlWriteSkipped) return false;
        return std::any_of(full_roots.begin(), full_roots.end(), [&](const fs::path& root) {
            const auto [at_root, in_path] = std::mismatch(root.begin(), root.end(), w.path.begin(), w.path.end());
            return at_root == root.end();
        });
    });
}

// The run's end once every candidate had its turn: the card marker, the announcement that the card is safe to
// remove and the safety backup, the hash lists and the catalog's run row.
Result<IngestResult> finish_ingest(const fs::path& source, const fs::path& destination_root,
                                   const IngestOptions& options, SessionRuntime& runtime, CatalogDb* catalog,
                                   IngestResult& result, const std::vector<VerifiedTier0File>& verified_tier0,
                                   const RunDrives& drives) {
    const DriveRecord& destination_drive = drives.primary;
    // A run that would end well is one whose copies can still be found through the destination's path: a drive
    // that left after the last copy was recorded fails the run, and the card is not safe to remove.
    const auto check_destination = [&] {
        if (!source_is_safe_to_remove(result)) return;
        if (auto gone = destination_drive.gone()) {
            result.failures.push_back(FileFailure{destination_root, gone->message, gone->reason});
            runtime.emit_failure(result.failures.back());
            result.source_safe_to_remove = false;
        }
    };
    // A cancel that came after the last point where a step looked for one still ends the run as cancelled.
    const auto take_late_cancel = [&] {
        if (!cancel_requested(runtime)) return;
        const FileFailure* stop = run_stop(result);
        if (stop == nullptr || stop->reason != FileIssueReason::CancelledByUser) {
            record_stop(result, source, cancelled_copy_error());
        }
    };
    // The status the run ends with: its stop (if any) kept among its warnings as its reason.
    const auto conclude = [&] {
        check_destination();
        take_late_cancel();
        note_run_stop(result);
        update_result_status(result);
    };
    check_destination();
    result.source_safe_to_remove = source_is_safe_to_remove(result);
    const auto write_marker = [&]() -> Result<void> {
        auto marker = write_marker_if_enabled(catalog->conn, catalog->catalog_path, catalog->project_id,
                                              catalog->card_id, catalog->remember_cards_automatically, source);
        if (!marker) return std::unexpected(marker.error());
        if (*marker) {
            result.warnings.push_back(std::move(**marker));
            runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
        }
        return {};
    };
    // A card announced safe to remove may be taken away at once: its marker must already be on it, or the card is
    // not recognised when it returns.
    const bool marker_before_announcement =
        catalog && result.source_safe_to_remove && options.multi_destination.enabled;
    // The safety backup is made only from a card that is safe to remove, and only after saying so.
    if (result.source_safe_to_remove && options.multi_destination.enabled) {
        if (marker_before_announcement) {
            if (auto marked = write_marker(); !marked) return std::unexpected(marked.error());
        }
        if (runtime.sink()) {
            runtime.sink()(EngineEvent{event::SourceSafeToRemove{result.files_copied, result.bytes_copied}});
        }
        if (catalog) {
            if (auto mirrored =
                    run_local_mirrors(source, options, *catalog, verified_tier0, drives.mirrors, result, runtime);
                !mirrored) {
                return std::unexpected(mirrored.error());
            }
        }
    }

    runtime.transition(SessionState::Finalizing);
    if (!catalog) {
        conclude();
        runtime.transition(end_state_for(result.status));
        return result;
    }

    result.run_id = catalog->run_id;
    if (result.source_safe_to_remove && !marker_before_announcement) {
        if (auto marked = write_marker(); !marked) return std::unexpected(marked.error());
    }
    // The run's hash lists, read through the session's own connection; their problems are warnings only. Every
    // drive still there that holds verified copies of this run gets them listed, whatever the run's end: a run
    // cancelled before this point lists what it verified. A cancel that comes while the lists are written leaves
    // the lists after the one in hand unwritten (the next run of the card writes them).
    const bool cancelled_before_lists = cancel_requested(runtime);
    const std::function<bool()> stop = [&] { return !cancelled_before_lists && cancel_requested(runtime); };
    const auto root_gone = [&](const fs::path& root) { return drives.root_gone(destination_root, options, root); };
    const auto destination_gone = [&](std::string_view id) {
        if (id == catalog->tier0_destination_id) return drives.primary.gone().has_value();
        for (const DestinationFileResult& r : result.destination_results) {
            if (r.destination_id == id) return root_gone(r.root);
        }
        return false;
    };
    std::vector<FileWarning> list_warnings =
        options.asc_mhl_dit_mode ? asc_mhl::write_asc_mhl_generation_one_sidecar_warnings_for_ingest_result(
                                       *catalog, result, stop, destination_gone)
                                 : write_classic_mhl_sidecar_warnings_for_ingest_result(
                                       catalog->conn.connection(), catalog->catalog_path, destination_root, result,
                                       MhlRunCard{catalog->project_id, catalog->card_id}, stop, root_gone);
    drop_list_warnings_of_full_drives(list_warnings, result, options);
    const std::size_t warnings_before = result.warnings.size();
    for (FileWarning& warning : list_warnings)
        result.warnings.push_back(std::move(warning));
    runtime.emit_new_warnings(std::span<const FileWarning>(result.warnings).subspan(warnings_before));
    conclude();
    if (auto finished = catalog->finish_run(result); !finished) return std::unexpected(finished.error());
    runtime.transition(end_state_for(result.status));
    return result;
}

// Everything after the catalog session is open: the free-space preflight, the per-file loop and the run's end.
// `result` holds the counts reached when an error stops it.
Result<IngestResult> plan_copy_and_finish(const fs::path& source, const fs::path& destination_root,
                                          const IngestOptions& options, SessionRuntime& runtime,
                                          const std::vector<CandidateFile>& candidates, std::uint64_t total_bytes,
                                          CatalogDb* catalog, IngestResult& result, const RunDrives& drives) {
    FreeRoom room;
    auto short_of_space =
        preflight_free_space(destination_root, candidates, total_bytes, catalog, result, runtime, room);
    if (!short_of_space) return std::unexpected(short_of_space.error());
    if (*short_of_space) {
        runtime.transition(SessionState::Failed);
        return std::move(**short_of_space);
    }

    // From here the totals are what the run will copy; the files it expects to find copied already are counted
    // apart, as files to check.
    std::vector<bool> expected_copy(candidates.size(), true);
    if (catalog) {
        auto expected = catalog->expected_copies(destination_root, candidates);
        if (!expected) return std::unexpected(expected.error());
        expected_copy = std::move(*expected);
    }
    {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!expected_copy[i]) continue;
            files = saturating_add(files, 1);
            bytes = saturating_add(bytes, candidates[i].size);
        }
        const std::uint64_t to_check = candidates.size() - files;
        const ProgressSnapshot& now = runtime.snapshot();
        if (now.files_total != files || now.bytes_total != bytes || now.files_to_check != to_check) {
            runtime.set_totals(files, bytes, to_check);
        }
    }

    runtime.transition(SessionState::Copying);

    const CopySettings settings = copy_settings(options);
    std::vector<VerifiedTier0File> verified_tier0;
    const DitLayout layout{destination_root,        result.date_folder,         options.cam_display,
                           options.card_display,    options.include_cam_folder, options.include_card_folder,
                           options.asc_mhl_dit_mode};
    CopyRun run{source,         destination_root, options, runtime,        catalog,       result,
                drives.primary, settings,         layout,  verified_tier0, expected_copy, std::move(room)};
    if (auto copied = run_copy_loop(run, candidates); !copied) return std::unexpected(copied.error());

    return finish_ingest(source, destination_root, options, runtime, catalog, result, verified_tier0, drives);
}

}  // namespace

Result<IngestResult> ingest_with_events(const fs::path& source, const fs::path& destination_root, IngestOptions options,
                                        std::optional<SessionControl> control, EventSink sink) {
    SessionRuntime runtime = SessionRuntime::with_events(std::move(control), std::move(sink));
    return ingest_internal(source, destination_root, options, runtime);
}

}  // namespace quivane
