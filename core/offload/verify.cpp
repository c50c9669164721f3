// A verification run of one destination: the chosen drive checked, each recorded copy read back and proven, its
// state changed only while the same drive is there, and the run's row finished. Calls the catalog's verify-run
// records (verify_runs.hpp) and the copy path's hashing.
#include "core/offload/verify.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <span>
#include <unordered_set>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/report.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/run_id.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/offload/drive_record.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_system_id.hpp"
#include "core/platform/file_systems.hpp"
#include "core/platform/mount_table.hpp"
#include "core/platform/regular_file.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

bool root_present(const fs::path& root) { return platform::file_io().stat(root).has_value(); }

constexpr std::string_view kMountTable = "/proc/self/mountinfo";

// Whether `folder` (canonical, with status `st`) is a mount point now: on another device than its parent, or named
// by an entry of the mount table (a bind or same-device mount). A folder whose parent cannot be looked at counts as
// one, so the caller never calls a drive gone without being sure.
bool is_mount_point(const fs::path& folder, const struct stat& st) {
    const fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return true;
    auto parent_st = platform::file_io().stat(parent);
    if (!parent_st || parent_st->st_dev != st.st_dev) return true;
    return platform::find_mount(platform::read_mount_table(fs::path(kMountTable)), folder).has_value();
}

// The drive check made before any copy is judged. The catalog places copies below the root, so a root the drive was
// taken from cannot be read as "every copy missing":
//   - the root's device is no longer attached (a drive pulled while still mounted);
//   - the root is an empty folder that is not a mount point. On Linux an unmount leaves the mount folder behind,
//     empty and readable; an empty folder cannot hold the catalogued copies, and one that is no mount point is what
//     an unmount leaves (a drive mounted there, even an empty one, is a mount point and is checked file by file).
// Either gives the dest_disconnected failure; nothing else does. A root that cannot be looked up at all is the
// caller's DestinationRootNotFound.
std::optional<CopyError> destination_gone(const fs::path& root) {
    auto& io = platform::file_io();
    auto st = io.stat(root);
    if (!st) return std::nullopt;
    if (!io.device_attached(st->st_dev)) {
        return CopyError{"destination disconnected: the drive holding " + path_display(root) + " is not attached",
                         FileIssueReason::DestDisconnected};
    }
    if (!S_ISDIR(st->st_mode)) return std::nullopt;
    auto names = io.list_directory(root);
    if (!names || !names->empty() || is_mount_point(root, *st)) return std::nullopt;
    return CopyError{
        "destination disconnected: " + path_display(root) + " is an empty folder where a drive was mounted",
        FileIssueReason::DestDisconnected};
}

// The reasons of a verification refused before it reads anything.
constexpr std::string_view kDestinationNotFound = "destination_not_found";
constexpr std::string_view kRunNotFound = "run_not_found";
constexpr std::string_view kOtherDrive = "dest_other_drive";

bool is_no_rows_error(const QuivaneError& error) {
    const SqliteError* sql = nullptr;
    if (const auto* e = error.as<error::Catalog>()) sql = &e->error;
    if (const auto* e = error.as<error::CatalogDetailed>()) sql = &e->error;
    return sql != nullptr && sql->code == sqlite::no_rows_error().code &&
           sql->message == sqlite::no_rows_error().message;
}

// A verification of a drive that is not there, refused: it reads, so the drive check's words of a write become a
// read's ("failed to write ROOT: why" is "cannot verify ROOT: why").
QuivaneError refused_for_drive(const fs::path& root, const CopyError& missing) {
    constexpr std::string_view kWrite = "failed to write ";
    std::string message = missing.message;
    if (message.starts_with(kWrite)) message = "cannot verify " + message.substr(kWrite.size());
    return QuivaneError::refused(root, reason_name(missing.reason), std::move(message));
}

// The name the verification gives its destination: the volume name the verified run recorded for this root, else
// (a run recorded without one) the name of the folder the root's drive is mounted on, as the application names a
// drive without a label; a backup destination without either keeps its own name.
std::string destination_volume_name(const VerifyOriginalRunRow& run, const VerifyDestinationRow& destination,
                                    const fs::path& root) {
    if (auto recorded = verify_snapshot_volume_name(run, root)) return std::move(*recorded);
    if (destination.tier != 0) return destination.display_name;
    const std::vector<platform::MountEntry> table = platform::read_mount_table(fs::path(kMountTable));
    const platform::MountEntry* holding = nullptr;
    for (const platform::MountEntry& entry : table) {
        const auto [end, _] =
            std::mismatch(entry.mount_point.begin(), entry.mount_point.end(), root.begin(), root.end());
        if (end != entry.mount_point.end()) continue;
        if (holding == nullptr || std::distance(entry.mount_point.begin(), entry.mount_point.end()) >=
                                      std::distance(holding->mount_point.begin(), holding->mount_point.end())) {
            holding = &entry;
        }
    }
    const fs::path named = holding != nullptr ? holding->mount_point : root;
    const std::string name = named.filename().native();
    if (!name.empty() && is_valid_utf8(name)) return name;
    // A root on the system disk (no drive of its own to name): its own folder names it, never the placeholder of a
    // primary destination, which would then name the drive in every receipt of the project.
    if (auto folder = report_root_folder_name(root.native()); folder && is_valid_utf8(*folder)) return *folder;
    return destination.display_name;
}

// The destination a verification names for a root the project never recorded as one: as the verified run's
// destination snapshot names it (its volume name and role; a backup when it says no role), else by its folder.
VerifyDestinationRow unrecorded_destination(const VerifyOriginalRunRow& run, const fs::path& root) {
    VerifyDestinationRow destination{std::string(), std::string(), 1};
    auto root_text = path_to_catalog_text_result(root);
    if (run.destination_volumes_json && root_text) {
        const auto [name, role] =
            report_snapshot_match(report_destination_snapshots_of_text(*run.destination_volumes_json), *root_text);
        if (name && !name->empty()) destination.display_name = *name;
        if (role && *role == "primary") destination.tier = 0;
    }
    if (destination.display_name.empty()) {
        destination.display_name = report_root_folder_name(root.native()).value_or(path_display(root));
    }
    return destination;
}

// What a verification finds missing before it reads anything: the run's files of which the destination holds no
// copy the catalog knows of (never copied there, or a destination the project never recorded), as one failure
// counting them (missing_destination_file, naming the root).
struct NeverCopied {
    CopyError error;
    std::uint64_t count = 0;
};
std::optional<NeverCopied> files_never_copied(const std::vector<std::int64_t>& run_files,
                                              const std::vector<VerifyRunFile>& listed, const fs::path& root,
                                              bool recorded) {
    std::unordered_set<std::int64_t> there;
    for (const VerifyRunFile& file : listed)
        there.insert(file.file_id);
    std::uint64_t missing = 0;
    for (const std::int64_t id : run_files) {
        if (!there.contains(id)) ++missing;
    }
    const std::string shown = path_display(root);
    const std::string of_run = std::to_string(missing) + " of the run's " + std::to_string(run_files.size()) +
                               (run_files.size() == 1 ? " file" : " files");
    if (!recorded) {
        return NeverCopied{
            CopyError{"nothing of this run was ever copied to " + shown +
                          (missing > 0 ? ": " + of_run + (missing == 1 ? " has" : " have") + " no copy there"
                                       : std::string()),
                      FileIssueReason::MissingDestinationFile},
            std::max<std::uint64_t>(missing, 1)};
    }
    if (missing == 0) return std::nullopt;
    return NeverCopied{CopyError{of_run + (missing == 1 ? " was" : " were") + " never copied to " + shown,
                                 FileIssueReason::MissingDestinationFile},
                       missing};
}

// How the copies below a root are read from the medium, and whether one was read through its driver's cache.
struct MediumReads {
    platform::ReadBackRoute route;
    bool through_cache = false;
};

// The copy left the file's pages in the cache; a verification must prove what the medium holds, so the clean
// cached pages are dropped before the file is hashed, and on a drive served by a user-space driver its device's
// cached blocks too, as the ingest's read-back drops them (else `reads` notes that the driver's cache was read). The
// file is reached from the root without links, only a regular file is read, and opening never waits: a pipe where a
// copy should be is a failure of that file, not a verification that never ends. `stop` is asked before each block,
// so a cancel ends even the hashing of a large file.
std::expected<std::uint64_t, IoError> hash_from_medium(const fs::path& root, const fs::path& path,
                                                       const std::function<bool()>& stop, MediumReads& reads) {
    auto owned = platform::open_regular_beneath_for_reading(root, path);
    if (!owned) return std::unexpected(std::move(owned.error()));
    platform::file_io().advise(owned->get(), platform::Advice::DontNeed);
    if (!platform::ready_read_from_medium(reads.route)) reads.through_cache = true;
    return hash_open_file_xxh64(owned->get(), stop);
}

// Verifies one file; nullopt when it matched, else the reason and message of its failure (cancelled_copy_error when
// `stop` ended its hashing).
std::optional<CopyError> verify_one(const fs::path& root, const VerifyRunFile& file, const std::function<bool()>& stop,
                                    MediumReads& reads) {
    auto full = checked_join(root, file.dest_rel_path);
    if (!full) {
        return CopyError{"unsafe destination-relative catalog path: " + escaped_name_text(file.dest_rel_path),
                         FileIssueReason::IntegritySuspect};
    }
    const std::string shown = path_display(*full);
    auto digest = hash_from_medium(root, *full, stop, reads);
    if (!digest) {
        const IoError& e = digest.error();
        if (e.os_code == ECANCELED) return cancelled_copy_error();
        // A drive that went away while the verification ran says nothing of the copies on it.
        const bool gone = !root_present(root) || destination_gone(root);
        if (e.os_code == ENOENT) {
            return CopyError{"destination file missing: " + shown,
                             gone ? FileIssueReason::DestDisconnected : FileIssueReason::MissingDestinationFile};
        }
        const bool denied = e.os_code == EACCES || e.os_code == EPERM;
        return CopyError{"failed to read destination file " + shown + ": " + e.text(),
                         gone     ? FileIssueReason::DestDisconnected
                         : denied ? FileIssueReason::PermissionDenied
                                  : FileIssueReason::DestReadError};
    }
    const std::string actual = xxh64_hex(*digest);
    if (ascii_iequals(actual, file.xxh64)) return std::nullopt;
    return CopyError{"checksum mismatch for " + shown + ": expected " + file.xxh64 + ", got " + actual,
                     FileIssueReason::ChecksumMismatch};
}

}  // namespace

// Why the drive mounted at the verified root now is not the one the run's copies went to, which holds none of them
// (a second shuttle drive made alike, mounted at the same folder): it has another identity than the drive runs found
// holding the root (recorded_drive_identity; for a drive of which nothing can be read, the mark runs left in the
// root), or the destination's drive note names another drive than the one found
// there (an unidentified drive is not the noted one). Nothing when it is that drive, or nothing tells.
Result<std::optional<std::string>> not_the_runs_drive(VerifyRunRecorder& catalog, const fs::path& catalog_path,
                                                      const VerifyDestinationRow& destination, const fs::path& root) {
    bool other = false;
    if (const auto identity = recorded_drive_identity(catalog_path, root)) {
        other = root_has_drive_identity(root, *identity) == false;
    }
    if (!other) {
        auto noted = catalog.is_noted_drive(destination.id, find_destination_drive_identity(root));
        if (!noted) return std::unexpected(noted.error());
        other = *noted == false;
    }
    if (!other) return std::optional<std::string>();
    const fs::path mount_point = drive_mount_point(root).value_or(root);
    return std::optional<std::string>("the drive at " + path_display(mount_point) +
                                      " is not the drive this run was copied to");
}

// One function (longer than the rest) on purpose: the drive checked before any copy is judged, each copy read and
// its state changed only while the same drive is still there, and the run's row finished, read in that order.
Result<VerifyRunResult> verify_run_destination(const fs::path& catalog_path, std::string_view run_id,
                                               const fs::path& destination_root, std::optional<SessionControl> control,
                                               EventSink sink, const ChosenDrive& drive) {
    if (auto r = reject_path_with_nul(destination_root); !r) return std::unexpected(r.error());
    // A folder named by no full path is no destination of any run (a relative one would be read from wherever the
    // process happens to be).
    if (destination_root.empty() || destination_root.is_relative()) {
        return std::unexpected(QuivaneError::refused(
            destination_root, kDestinationNotFound,
            destination_root.empty()
                ? std::string("no destination folder was named to verify")
                : "the destination folder " + path_display(destination_root) + " is not a full path"));
    }
    const PowerAssertion power = PowerAssertion::acquire();
    const std::int64_t started_at = now_unix_seconds();
    SessionRuntime runtime = SessionRuntime::with_events(std::move(control), std::move(sink));
    runtime.transition(SessionState::Scanning);

    auto catalog = VerifyRunRecorder::open(catalog_path);
    if (!catalog) return std::unexpected(catalog.error());

    auto original = catalog->original_run(run_id);
    if (!original) {
        if (is_no_rows_error(original.error())) {
            return std::unexpected(QuivaneError::refused(catalog_path, kRunNotFound,
                                                         "the run " + std::string(run_id) + " is not in the history"));
        }
        return std::unexpected(original.error());
    }
    auto root = canonicalize_with_missing(destination_root);
    if (!root) return std::unexpected(root.error());
    // The chosen drive missing is a disconnection, not a missing root: the folder left behind proves nothing.
    std::optional<CopyError> drive_missing =
        chosen_drive_missing(*root, with_recorded_mount(drive, catalog_path, *root));
    if (!drive_missing && !root_present(*root)) {
        return std::unexpected(QuivaneError(error::DestinationRootNotFound{*root}));
    }
    // The chosen drive not mounted holds none of the copies to read: the verification is refused before any copy
    // is judged, changes no state and records nothing.
    if (drive_missing) return std::unexpected(refused_for_drive(*root, *drive_missing));
    auto recorded = catalog->destination_at(original->project_id, *root);
    if (!recorded) return std::unexpected(recorded.error());
    // A folder the project never recorded as a destination holds no copy the catalog knows of: the verification
    // fails in words, naming what is missing there, rather than ending on a catalog lookup.
    const VerifyDestinationRow destination =
        *recorded ? std::move(**recorded) : unrecorded_destination(*original, *root);
    // Another drive at the root holds none of the run's copies: what it holds says nothing of them, and nothing is
    // read or recorded.
    if (*recorded) {
        auto other = not_the_runs_drive(*catalog, catalog_path, destination, *root);
        if (!other) return std::unexpected(other.error());
        if (*other) {
            return std::unexpected(
                QuivaneError::refused(*root, kOtherDrive, "cannot verify " + path_display(*root) + ": " + **other));
        }
    }
    std::vector<VerifyRunFile> files;
    if (*recorded) {
        auto listed = catalog->files_to_verify(original->project_id, original->card_id, run_id, destination.id);
        if (!listed) return std::unexpected(listed.error());
        files = std::move(*listed);
    }
    // So is a verification of copies whose drive is gone (its device detached, or an unmount's empty folder in its
    // place).
    if (!files.empty()) {
        if (const std::optional<CopyError> gone = destination_gone(*root)) {
            return std::unexpected(refused_for_drive(*root, *gone));
        }
    }
    auto run_files = catalog->files_of_run(run_id);
    if (!run_files) return std::unexpected(run_files.error());
    const std::optional<NeverCopied> never_copied = files_never_copied(*run_files, files, *root, recorded->has_value());

    std::uint64_t total_bytes = 0;
    for (const auto& f : files)
        total_bytes = saturating_add(total_bytes, f.size);
    runtime.set_totals(files.size(), total_bytes);
    runtime.transition(SessionState::Verifying);

    VerifyRunResult result;
    result.run_id = next_ingest_run_id();
    result.camera_serial = original->camera_serial;
    result.camera_model = original->camera_model;
    result.camera_lens = original->camera_lens;
    std::vector<VerifyStateChange> state_changes;
    std::vector<VerifyFileOutcome> outcomes;

    // The run's files of which the destination holds no copy: one failure counting them all, never a verification
    // that ends green for copies that are not there.
    if (never_copied) {
        result.files_failed = saturating_add(result.files_failed, never_copied->count);
        FileFailure failure{*root, never_copied->error.message, never_copied->error.reason};
        result.integrity_issues.push_back(FileIntegrityIssue{failure.path, failure.message, failure.reason});
        runtime.emit_failure(failure);
        result.failures.push_back(std::move(failure));
    }

    // The drive found at the root now; a file read after it left proves nothing of the copies.
    const DriveRecord found_drive = DriveRecord::of(*root);

    const auto cancel_requested = [&control = runtime.control()] { return control && control->cancelled(); };
    MediumReads reads{platform::read_back_route(*root)};
    // A cancel ends the loop with one failure for the file in hand, which is neither counted nor changed.
    const auto end_cancelled = [&](const VerifyRunFile& file, const CopyError& error) {
        FileFailure cancelled{file.rel_path, error.message, error.reason};
        runtime.emit_failure(cancelled);
        result.failures.push_back(std::move(cancelled));
        result.status = RunStatus::Cancelled;
    };
    for (const VerifyRunFile& file : files) {
        if (auto ok = runtime.cooperate(); !ok) {
            end_cancelled(file, ok.error());
            break;
        }
        runtime.start_file(file.rel_path);
        std::optional<CopyError> failed = verify_one(*root, file, cancel_requested, reads);
        if (failed && failed->reason == FileIssueReason::CancelledByUser) {
            end_cancelled(file, *failed);
            break;
        }
        // Read after the drive left, or after another one took its place: what was read proves nothing.
        if (!failed || failed->reason != FileIssueReason::DestDisconnected) {
            if (auto left = found_drive.gone()) failed = std::move(left);
        }
        outcomes.push_back(VerifyFileOutcome{file.file_id, file.dest_rel_path, file.size, file.xxh64, !failed,
                                             !failed || failed->reason != FileIssueReason::DestDisconnected});
        if (failed) {
            // A copy proven damaged or missing is no longer verified; a disconnected drive proves nothing.
            if (failed->reason != FileIssueReason::DestDisconnected && file.state_status == "verified") {
                state_changes.push_back(VerifyStateChange{file.file_id, false, failed->message});
            }
            result.files_failed = saturating_add(result.files_failed, 1);
            FileFailure failure{file.rel_path, std::move(failed->message), failed->reason};
            result.integrity_issues.push_back(FileIntegrityIssue{failure.path, failure.message, failure.reason});
            runtime.emit_failure(failure);
            result.failures.push_back(std::move(failure));
        } else {
            if (file.state_status == "failed") state_changes.push_back(VerifyStateChange{file.file_id, true, {}});
            result.files_verified = saturating_add(result.files_verified, 1);
            result.bytes_verified = saturating_add(result.bytes_verified, file.size);
        }
        runtime.advance_bytes(file.size);
        runtime.finish_file();
    }

    if (reads.through_cache) {
        // What matched may have been read from memory: said once, and kept with the verification's record.
        result.warnings.push_back(read_back_through_cache_warning(*root));
        runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    runtime.transition(SessionState::Finalizing);
    if (result.status != RunStatus::Cancelled) {
        result.status = result.files_failed > 0 ? RunStatus::Failed : RunStatus::Completed;
    }
    const std::string volume_name = destination_volume_name(*original, destination, *root);
    if (auto r =
            catalog->record(*original, destination, *root, volume_name, started_at, result, state_changes, outcomes);
        !r) {
        return std::unexpected(r.error());
    }
    runtime.transition(end_state_for(result.status));
    return result;
}

}  // namespace quivane
