// The ingest pipeline from the open catalog session to the run's end, in the order the proof ends: the free-space
// preflight, the per-file copy loop (copy_loop.hpp), then the card marker, the announcement that the card is safe to
// remove, the safety backup (backups.hpp), the hash lists and the run's row. Calls those and the catalog session.
#include "core/offload/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <sys/stat.h>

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
#include "core/offload/copy_loop.hpp"
#include "core/offload/drive_rules.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/marker.hpp"
#include "core/offload/backups.hpp"
#include "core/platform/beneath.hpp"
#include "core/offload/pipeline_internal.hpp"
#include "core/offload/run_lists.hpp"

namespace quivane {

using namespace pipeline_detail;

namespace {

bool source_is_safe_to_remove(const IngestResult& result) {
    if (result.files_failed != 0) return false;
    for (const auto& failure : result.failures) {
        if (failure.reason == FileIssueReason::CancelledByUser || is_fatal_reason(failure.reason)) return false;
    }
    return true;
}

// The files counted as bytes to write (`to_write`) whose laid-out path already holds a file of their size, such as a
// copy a run placed and was cut off before recording: the copy loop reads such a file and takes it as the copy when
// it proves equal, writing nothing, so it is counted as to be proven instead (its room is found at its turn, should
// its proof fail). Returns the room left to write, each file in whole allocation units of `unit` (room_for_file). A
// path that cannot be laid out or looked at stays counted.
std::uint64_t count_found_files_as_to_be_proven(const fs::path& destination_root,
                                                const std::vector<CandidateFile>& candidates, CatalogDb* catalog,
                                                const DitLayout& layout, const std::vector<bool>& to_write,
                                                std::uint64_t planned_bytes, std::uint64_t unit,
                                                std::vector<bool>& to_be_proven) {
    to_be_proven.resize(candidates.size(), false);
    const Result<fs::path> no_catalog_folder = catalog ? Result<fs::path>(fs::path()) : layout.no_catalog_folder();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CandidateFile& candidate = candidates[i];
        if (i < to_write.size() && !to_write[i]) continue;
        auto planned = catalog             ? catalog->planned_destination_path(destination_root, candidate)
                       : no_catalog_folder ? checked_join(*no_catalog_folder, candidate.relative_path)
                                           : Result<fs::path>(std::unexpected(no_catalog_folder.error()));
        if (!planned) continue;
        auto found = platform::lstat_beneath(destination_root, *planned);
        if (!found || !S_ISREG(found->st_mode) || static_cast<std::uint64_t>(found->st_size) != candidate.size)
            continue;
        to_be_proven[i] = true;
        planned_bytes -= std::min(planned_bytes, room_for_file(candidate.size, unit));
    }
    return planned_bytes;
}

// The card's sampled files (camera_sample_candidates) to read again, each relative to the destination root at its
// catalogued copy: the same bytes, there after the card is pulled. A sample without a copy on the drive (its copy
// failed, or was never made) is given at the card's own file by its full path, which the join with the root leaves as
// it is: it is read while the card is mounted, and is left unread, and said so, once the card is gone.
std::vector<CandidateFile> camera_samples_to_read_again(const fs::path& source, const fs::path& destination_root,
                                                        const std::vector<CandidateFile>& candidates,
                                                        CatalogDb& catalog) {
    std::vector<CandidateFile> samples;
    for (CandidateFile& sample : camera_sample_candidates(candidates)) {
        auto entry = catalog.lookup_file(sample);
        std::error_code ec;
        if (entry && *entry && is_safe_relative_path(fs::path((*entry)->dest_rel_path)) &&
            fs::symlink_status(destination_root / (*entry)->dest_rel_path, ec).type() == fs::file_type::regular) {
            sample.relative_path = CardPath(fs::path((*entry)->dest_rel_path));
        } else {
            sample.relative_path = CardPath(fs::absolute(source, ec) / sample.relative_path.path());
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

// Free-space preflight: short of the bytes to copy and the share kept free (fits_with_kept_free) nothing is copied and
// the failed result is returned. "Cannot tell" skips it. `room` gets what is left for the files counted as nothing
// until proven. With a catalog, `ahead` keeps the look at the candidates' catalogued copies the preflight took, for the
// run's totals.
Result<std::optional<IngestResult>> preflight_free_space(
    const fs::path& destination_root, const std::vector<CandidateFile>& candidates, std::uint64_t total_bytes,
    CatalogDb* catalog, const DitLayout& layout, const IngestResult& result, SessionRuntime& runtime, FreeRoom& room,
    std::optional<CatalogCopiesAhead>& ahead, CameraSampling& camera, const RoomAtStart& start) {
    auto available = available_space_bytes(destination_root);
    if (!available) return std::unexpected(available.error());
    if (!available->has_value()) return std::nullopt;
    // Counted as the plan counts them: what the run wrote before its first copy is room it needs, and room it had.
    const std::uint64_t free_bytes = free_for_run(start, **available);
    const std::uint64_t written_first = start.written_first;
    // Nothing to write is never short of room, in the plan as in the run.
    const auto fits = [&](std::uint64_t bytes) {
        return bytes == 0 || fits_with_kept_free(bytes, free_bytes, written_first);
    };
    // Each file takes whole allocation units of the drive, as the plan counts it.
    room.unit = start.unit;
    const auto room_of = [&](const std::vector<bool>* to_write) {
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (to_write == nullptr || (i < to_write->size() && (*to_write)[i])) {
                bytes = saturating_add(bytes, room_for_file(candidates[i].size, start.unit));
            }
        }
        return bytes;
    };
    std::uint64_t planned_bytes = start.unit == 0 ? total_bytes : room_of(nullptr);
    if (catalog) {
        // A returning card brings files whose catalogued copies are in place; they are not copied again, so only
        // what will be written has to fit. A copy still to be proven from the drive writes nothing when it proves
        // equal (every one of them, after an upgrade from a catalog without drive notes).
        auto looked = catalog->copies_ahead(destination_root, candidates);
        if (!looked) return std::unexpected(looked.error());
        ahead = std::move(*looked);
        planned_bytes = start.unit == 0 ? ahead->bytes : room_of(&ahead->to_write);
        room.to_be_proven = std::move(ahead->to_be_proven);
    }
    // Only a drive that seems short of room has the files to write looked for at their paths: a card resumed after a
    // cut may have some of them there already.
    if (!fits(planned_bytes)) {
        planned_bytes = count_found_files_as_to_be_proven(destination_root, candidates, catalog, layout,
                                                          ahead ? ahead->to_write : std::vector<bool>{}, planned_bytes,
                                                          start.unit, room.to_be_proven);
    }
    if (fits(planned_bytes)) {
        room.spare = **available - std::min(**available, planned_bytes);
        return std::nullopt;
    }
    IngestResult failed = preflight_dest_full_result(destination_root, candidates, result.files_scanned,
                                                     result.files_filtered, result.orphan_partials_removed, free_bytes,
                                                     planned_bytes, result.date_folder, written_first);
    failed.warnings.insert(failed.warnings.begin(), result.warnings.begin(), result.warnings.end());
    // The run's reason, said as it happens and kept with the run: no file was attempted.
    runtime.emit_failure(failed.failures.front());
    note_run_stop(failed);
    if (auto settled = settle_camera(camera, catalog, failed); !settled) return std::unexpected(settled.error());
    if (catalog) {
        failed.run_id = catalog->run_id;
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
    for (const BackupSpec& backup : options.safety_backups.destinations) {
        const bool full = std::any_of(result.warnings.begin(), result.warnings.end(), [&](const FileWarning& w) {
            return w.reason == FileIssueReason::DestFull && w.path == backup.root;
        });
        if (!full) continue;
        auto canonical = canonicalize_with_missing(backup.root);
        full_roots.push_back(canonical ? std::move(*canonical) : backup.root);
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
// remove and the safety backup, the hash lists and the catalog's run row. It stays one function (longer than the
// rest): the order of marker, announcement, backup, lists and run row is the proof's last steps, read at a glance.
// A run that ends is moved out of `result` (a large card's outcomes are not copied); after an error the caller
// reads the counts reached in it.
Result<IngestResult> finish_ingest(const fs::path& source, const fs::path& destination_root,
                                   const IngestOptions& options, SessionRuntime& runtime, CatalogDb* catalog,
                                   IngestResult& result, const std::vector<VerifiedPrimaryFile>& verified_primary,
                                   const RunDrives& drives, CameraSampling* late_camera) {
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
    // Camera facts that were still to come when the card was said safe to remove, taken now (the backup and the hash
    // lists gave them time) and merged into the card's record before the run's own is written.
    const auto settle_late_camera = [&]() -> Status {
        if (!late_camera) return {};
        if (auto recorded = record_camera(late_camera->take_late(), catalog, result); !recorded) return recorded;
        note_camera_gap(late_camera->gap(), source, result, runtime);
        return {};
    };
    // The status the run ends with: its stop (if any) kept among its warnings as its reason. A cancel (a Quit) that
    // came after the copy and the backup had reached every file stopped nothing: each step that a cancel stops
    // records it as the run's stop, and a run that reached every file on every drive is complete, whenever the
    // cancel came. Hash lists it then left unwritten are written by the card's next run.
    const auto conclude = [&] {
        check_destination();
        note_run_stop(result);
        update_result_status(result);
    };
    check_destination();
    result.source_safe_to_remove = source_is_safe_to_remove(result);
    const auto write_marker = [&]() -> Result<void> {
        CardMarkerRecords records = catalog->card_markers();
        auto marker = write_marker_if_enabled(records, catalog->remember_cards_automatically, source);
        if (!marker) return std::unexpected(marker.error());
        if (*marker) {
            result.warnings.push_back(std::move(**marker));
            runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
        }
        return {};
    };
    // A card announced safe to remove may be taken away at once: its marker must already be on it, or the card is
    // not recognised when it returns.
    const bool marker_before_announcement = catalog && result.source_safe_to_remove && options.safety_backups.enabled;
    // The run's hash lists: the destination's own are written while the safety backup runs.
    std::optional<RunLists> lists;
    // The safety backup is made only from a card that is safe to remove, and only after saying so.
    if (result.source_safe_to_remove && options.safety_backups.enabled) {
        if (marker_before_announcement) {
            if (auto marked = write_marker(); !marked) return std::unexpected(marked.error());
        }
        if (runtime.sink()) {
            runtime.sink()(
                EngineEvent{event::SourceSafeToRemove{result.files_copied, result.bytes_copied, result.files_skipped}});
        }
        if (catalog) {
            lists.emplace(destination_root, options, *catalog);
            lists->start_destination(result, destination_drive.gone().has_value());
            if (auto backed_up = run_local_backups(source, options, *catalog, verified_primary, drives.primary,
                                                   drives.backups, result, runtime);
                !backed_up) {
                return std::unexpected(backed_up.error());
            }
        }
    }

    runtime.transition(SessionState::Finalizing);
    if (!catalog) {
        if (auto settled = settle_late_camera(); !settled) return std::unexpected(settled.error());
        conclude();
        runtime.transition(end_state_for(result.status));
        return std::move(result);
    }

    result.run_id = catalog->run_id;
    if (result.source_safe_to_remove && !marker_before_announcement) {
        if (auto marked = write_marker(); !marked) return std::unexpected(marked.error());
    }
    // The run's hash lists (the destination's, when the backup ran, written while it ran); their problems are
    // warnings only. Every drive still there that holds verified copies of this run gets them listed, whatever the
    // run's end: a run cancelled before this point lists what it verified. A cancel that comes while the lists are
    // written leaves the lists after the one in hand unwritten (the next run of the card writes them).
    const bool cancelled_before_lists = cancel_requested(runtime);
    const std::function<bool()> stop = [&] { return !cancelled_before_lists && cancel_requested(runtime); };
    const auto root_gone = [&](const fs::path& root) { return drives.root_gone(destination_root, options, root); };
    const auto destination_gone = [&](std::string_view id) {
        if (id == catalog->primary_destination_id) return drives.primary.gone().has_value();
        for (const DestinationFileResult& r : result.destination_results) {
            if (r.destination_id == id) return root_gone(r.root);
        }
        return false;
    };
    if (!lists) lists.emplace(destination_root, options, *catalog);
    std::vector<FileWarning> list_warnings =
        lists->finish(result, stop, HashListDrivesGone{destination_gone, root_gone});
    drop_list_warnings_of_full_drives(list_warnings, result, options);
    // Copies the backup found missing or damaged on the destination, and could not make again, are not in its lists:
    // no list format holds a file without its bytes, so the run says which files its lists there leave out.
    if (!result.lost_destination_copies.empty() && !destination_drive.gone()) {
        list_warnings.push_back(left_out_of_hash_lists_warning(
            destination_root, primary_drive_name(options, destination_root), result.lost_destination_copies));
    }
    const std::size_t warnings_before = result.warnings.size();
    for (FileWarning& warning : list_warnings)
        result.warnings.push_back(std::move(warning));
    runtime.emit_new_warnings(std::span<const FileWarning>(result.warnings).subspan(warnings_before));
    if (auto settled = settle_late_camera(); !settled) return std::unexpected(settled.error());
    conclude();
    if (auto finished = catalog->finish_run(result); !finished) return std::unexpected(finished.error());
    runtime.transition(end_state_for(result.status));
    return std::move(result);
}

}  // namespace

// Everything after the catalog session is open: the free-space preflight, the per-file loop and the run's end.
// `result` holds the counts reached when an error stops it.
Result<IngestResult> pipeline_detail::plan_copy_and_finish(const fs::path& source, const fs::path& destination_root,
                                                           const IngestOptions& options, SessionRuntime& runtime,
                                                           std::vector<CandidateFile>& candidates,
                                                           std::uint64_t total_bytes, CatalogDb* catalog,
                                                           IngestResult& result, const RunDrives& drives,
                                                           CameraSampling& camera) {
    const DitLayout layout{destination_root,        result.date_folder,         options.cam_display,
                           options.card_display,    options.include_cam_folder, options.include_card_folder,
                           options.keep_card_layout};
    FreeRoom room;
    std::optional<CatalogCopiesAhead> ahead;
    auto short_of_space = preflight_free_space(destination_root, candidates, total_bytes, catalog, layout, result,
                                               runtime, room, ahead, camera, drives.primary_room);
    if (!short_of_space) return std::unexpected(short_of_space.error());
    if (*short_of_space) {
        runtime.transition(SessionState::Failed);
        return std::move(**short_of_space);
    }

    // From here the totals are what the run will copy; the files it expects to find copied already are counted
    // apart, as files to check.
    std::vector<bool> expected_copy(candidates.size(), true);
    if (catalog) {
        // Each candidate's catalogued copy is looked at once: the preflight's look serves here too, and only a run
        // whose free space could not be told looks now.
        if (!ahead) {
            auto looked = catalog->copies_ahead(destination_root, candidates);
            if (!looked) return std::unexpected(looked.error());
            ahead = std::move(*looked);
        }
        expected_copy = std::move(ahead->expected);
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
    std::vector<VerifiedPrimaryFile> verified_primary;
    CopyRun run{source,         destination_root, options, runtime,          catalog,       result,
                drives.primary, settings,         layout,  verified_primary, expected_copy, std::move(room)};
    if (auto copied = run_copy_loop(run, candidates); !copied) return std::unexpected(copied.error());
    // The camera facts are taken as the copies end; those ExifTool has not given within a short time are taken at the
    // run's end, so the word that the card is safe to remove never waits on them.
    const std::optional<CameraAttributionSummary> facts = camera.take_if_done();
    if (facts) {
        if (auto recorded = record_camera(*facts, catalog, result); !recorded) return std::unexpected(recorded.error());
        note_camera_gap(camera.gap(), source, result, runtime);
    } else if (catalog) {
        camera.read_again(destination_root,
                          camera_samples_to_read_again(source, destination_root, candidates, *catalog));
    } else {
        camera.read_again(source, camera_sample_candidates(candidates));
    }
    // Nothing after the copies looks at the card's file list or at what planning held of each file (the safety
    // backup goes by the verified copies, the lists by the catalog): a card of many files lets them go here, unless
    // the camera facts still being read need the list.
    if (catalog) catalog->release_planning();
    if (facts) std::vector<CandidateFile>().swap(candidates);

    return finish_ingest(source, destination_root, options, runtime, catalog, result, verified_primary, drives,
                         facts ? nullptr : &camera);
}

}  // namespace quivane
