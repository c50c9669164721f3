// The copy's entry points and its error mapping: one attempt written and placed (copy_writer.cpp, then
// copy_place.cpp), a copy tried again once when its bytes did not prove, and the I/O errors of either side mapped
// to file issue reasons (a drive gone, full, refusing a name). The contract is core/ingest/copy.hpp; the steps'
// shared pieces are in copy_internal.hpp.
#include "core/ingest/copy.hpp"

#include <cerrno>
#include <chrono>
#include <string>

#include "core/base/text.hpp"
#include "core/ingest/copy_internal.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_systems.hpp"

namespace quivane {

using namespace copy_detail;

namespace {

constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

bool is_device_error(const IoError& error) {
    return error.os_code == EIO || error.os_code == ENODEV || error.os_code == ENXIO;
}

// The user-space driver (FUSE) serving the drive stopped answering: the drive is gone, whatever is still mounted.
bool is_driver_gone_error(const IoError& error) { return error.os_code == ENOTCONN || error.os_code == ECONNABORTED; }

bool is_permission_error(const IoError& error) { return error.os_code == EACCES || error.os_code == EPERM; }

// How long a drive that failed a write with an I/O error is given to show itself read-only: ext4 fails the writes
// under way as it finds an error, and says it has turned read-only only once it has written the error down.
constexpr std::chrono::milliseconds kReadOnlySettle{1000};

// Whether the drive holding `folder` is read-only now that a write there failed with `error`. An I/O error (or
// ext4's "structure needs cleaning") may be the drive turning read-only, so it is asked again for a moment before
// the failure is taken for a write error; any other error is told by the drive's state as it is.
bool dest_turned_read_only(const fs::path& folder, const IoError& error) {
    if (error.os_code == EIO || error.os_code == EUCLEAN)
        return platform::read_only_after_error(folder, kReadOnlySettle);
    return platform::mounted_read_only(folder);
}

// The failure of the file at `path` whose name, or a folder's on its way, the drive refused: naming the first name
// of `named` (the whole path, or its last name) a drive of `rules` cannot hold, when one can be told.
CopyError name_refused_error(const fs::path& path, const fs::path& named, const platform::NameRules& rules) {
    const auto refused = path_refused_by_drive(named, rules);
    if (!refused)
        return CopyError{"name not allowed on this drive: " + path_display(path), FileIssueReason::NameNotAllowed};
    return name_not_allowed_error(path, *refused);
}

// The drive behind `probe` is gone: its anchor folder cannot be looked up, it now lies on another device (the drive
// was unmounted under it), or the device itself left the system.
bool probe_says_gone(const DisconnectProbe& probe) {
    auto& io = file_io();
    auto anchor = io.stat(probe.anchor);
    if (!anchor) return true;
    if (probe.device && anchor->st_dev != *probe.device) return true;
    return !io.device_attached(probe.device.value_or(anchor->st_dev));
}

}  // namespace

bool source_root_gone(const fs::path& source_root) {
    auto& io = file_io();
    const auto root = io.stat(source_root);
    if (!root || !S_ISDIR(root->st_mode)) return true;
    // A card whose files are being read never lists as an empty folder while it is mounted.
    const auto entries = io.list_directory(source_root);
    return entries && entries->empty();
}

// A name the destination's file system refuses: making it failed with ENOENT or EINVAL although the folder it goes
// in is there and the drive is present. exFAT, FAT and NTFS refuse `"*:<>?\|` and control characters, which cards
// renamed on a computer or written by recorders running Linux carry; their FUSE drivers answer "no such file". Such
// a file fails on its own (name_not_allowed, naming the character where it is one of those); nothing else is wrong
// with the drive.
std::optional<CopyError> copy_detail::refused_name_error(const fs::path& path, int error, CopyProgress& progress) {
    // A driver refuses a name it has no form for with ENOENT, EINVAL or EILSEQ ("Invalid or incomplete multibyte
    // or wide character" would tell the user nothing about the name).
    if (error != ENOENT && error != EINVAL && error != EILSEQ) return std::nullopt;
    const auto folder = file_io().stat(path.parent_path());
    if (!folder || !S_ISDIR(folder->st_mode) || progress.destination_gone()) return std::nullopt;
    // Whatever the drive is, the name's own bytes tell which of its characters (or its encoding) it refused.
    return name_refused_error(path, path.filename(), platform::NameRules{true, true});
}

std::expected<CopyOutcome, AttemptFailure> write_and_place(CopyWriter& writer, const CopyRequest& request,
                                                           CopyProgress& progress,
                                                           std::unordered_set<std::string>& handled_directories,
                                                           bool sync_folder) {
    auto written = writer.write(request, progress);
    if (!written) return std::unexpected(written.error());
    return place_copy(*written, progress, writer.read_back_buffer(), handled_directories, sync_folder);
}

std::expected<CopyOutcome, CopyError> copy_with_retry(const fs::path& source_root, const fs::path& source_file,
                                                      const fs::path& destination, const CandidateFile& candidate,
                                                      const CopySettings& settings, SessionRuntime& runtime,
                                                      std::optional<std::uint64_t> expected_source_hash) {
    const CopyRequest request{source_root, source_file, destination, candidate, settings, expected_source_hash};
    CopyWriter writer(runtime, settings.copy_buffer_size);
    RuntimeCopyProgress progress(runtime);
    std::optional<FileIssueReason> first_failed;
    for (std::uint64_t attempt = 0;; ++attempt) {
        auto outcome = write_and_place(writer, request, progress, runtime.handled_directories(), true);
        if (outcome) {
            outcome->retries = attempt;
            outcome->first_attempt_failed = first_failed;
            return std::move(*outcome);
        }
        if (!outcome.error().retry || attempt > 0) return std::unexpected(outcome.error().error);
        first_failed = outcome.error().error.reason;
    }
}

FileWarning read_back_retried_warning(const fs::path& relative_path, std::string_view drive) {
    return FileWarning{relative_path,
                       "the copy of " + path_display(relative_path) + " read back from " + std::string(drive) +
                           " differed from what was written; written again, it read back whole (a drive or cable "
                           "that returns other bytes than it was given may be failing)",
                       FileIssueReason::ReadBackRetried};
}

FileWarning read_back_through_cache_warning(const fs::path& root) {
    return FileWarning{root,
                       "the copies on the drive at " + path_display(root) +
                           " were read back through its driver's cache, not from the medium: the drive's device "
                           "could not be opened to drop its cached blocks",
                       FileIssueReason::ReadBackThroughCache};
}

CopyError map_dest_io(const fs::path& path, const IoError& error, const std::optional<DisconnectProbe>& probe) {
    // What the drive says of the name, not of the drive: said as such, never in the system's words ("Invalid or
    // incomplete multibyte or wide character" tells the user nothing about the name). A lookup of a name a UTF-16
    // drive has no form for fails this way before anything of it is made.
    if (error.os_code == EILSEQ) return name_refused_error(path, path, platform::NameRules{true, false});
    if (error.os_code == ENAMETOOLONG) return path_too_long_error(path);
    std::string message = "failed to write " + path_display(path) + ": " + error.text();
    FileIssueReason reason = FileIssueReason::DestWriteError;
    if (error.os_code == ENOENT || is_driver_gone_error(error)) {
        reason = FileIssueReason::DestDisconnected;
    } else if (is_permission_error(error)) {
        reason = FileIssueReason::PermissionDenied;
    } else if (error.os_code == ENOSPC || (error.os_code == 0 && error.message == kWriteZeroText)) {
        reason = FileIssueReason::DestFull;
    } else if (is_device_error(error) && probe_says_gone(probe.value_or(DisconnectProbe{path.parent_path(), {}}))) {
        reason = FileIssueReason::DestDisconnected;
    } else if (error.os_code == EROFS || (error.os_code != 0 && dest_turned_read_only(path.parent_path(), error))) {
        // The drive turned read-only under the run (remounted so after errors, or by hand): every later write there
        // fails alike, and the words say what the user can do about it.
        reason = FileIssueReason::DestReadOnly;
    }
    return CopyError{std::move(message), reason};
}

fs::path path_on_source(const fs::path& source_root, const fs::path& path) {
    if (source_root.empty()) return path;
    fs::path below = path.lexically_relative(source_root);
    if (below.empty() || below == "." || *below.begin() == "..") return path;
    return below;
}

CopyError map_source_io(const fs::path& source_root, const fs::path& path, const IoError& error,
                        std::optional<dev_t> file_device) {
    std::string message = "failed to read " + path_display(path_on_source(source_root, path)) + ": " + error.text();
    FileIssueReason reason = FileIssueReason::SourceReadError;
    if (is_driver_gone_error(error) || source_root_gone(source_root)) {
        reason = FileIssueReason::SourceDisconnected;
    } else if (is_device_error(error) && probe_says_gone(DisconnectProbe{source_root, file_device})) {
        reason = FileIssueReason::SourceDisconnected;
    } else if (is_permission_error(error)) {
        reason = FileIssueReason::PermissionDenied;
    }
    return CopyError{std::move(message), reason};
}

}  // namespace quivane
