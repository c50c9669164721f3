// Placing a written copy: read back from the medium and compared (the device's cache dropped first for a user-space
// driver), times and mode set through its descriptor, renamed to its final name without replacing anything, its
// folder synced through the descriptor it was renamed in, and only then its name looked up again from the
// destination root (or its held folder proven once for its batch, after the batch's sync).
// A failure after the rename takes the copy away again. Calls the file I/O seam, the read-back hash (copy_hash.cpp) and
// the error mapping (copy.cpp).
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <iterator>
#include <string>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/copy_internal.hpp"
#include "core/platform/file_flags.hpp"

namespace quivane {

using namespace copy_detail;

namespace {

constexpr long kMsdosSuperMagic = 0x4d44;
constexpr long kExfatSuperMagic = 0x2011BAB0;

// Renames the copy to its final name without replacing anything: in its held folder when it has one.
std::expected<void, CopyError> rename_without_replace(const TempFile& temp, const fs::path& from, const fs::path& to,
                                                      CopyProgress& progress) {
    auto renamed = temp.held() ? platform::rename_no_replace_at(temp.held()->at(), from.filename().native(),
                                                                to.filename().native())
                               : platform::rename_no_replace(from, to);
    if (renamed) return {};
    if (renamed.error() == EEXIST) {
        return std::unexpected(
            CopyError{"another file took this name on the drive while the copy was written (on a drive that does not "
                      "tell upper from lower case, a name differing only in case); it was left as it was: " +
                          path_display(to),
                      FileIssueReason::DestWriteError});
    }
    if (auto refused = refused_name_error(to, renamed.error(), progress)) return std::unexpected(std::move(*refused));
    return std::unexpected(map_dest_io(to, IoError::from_errno(renamed.error())));
}

}  // namespace

void WrittenCopy::read_back(std::span<std::byte> buffer) {
    State& s = *s_;
    if (!s.request.settings.verify_after_copy || s.read_back) return;
    // A user-space driver reads its device through the device's cache, which still holds what was written: the
    // device's cached blocks go first, right before the read-back, so the driver reads the medium.
    s.read_back_through_cache = !platform::ready_read_from_medium(s.route);
    s.read_back = hash_copy(s.temp->fd(), s.temp_path, s.temp->device(), s.copied, buffer);
}

std::expected<CopyOutcome, AttemptFailure> place_copy(WrittenCopy& copy, CopyProgress& progress,
                                                      std::span<std::byte> read_back,
                                                      std::unordered_set<std::string>& handled_directories,
                                                      bool sync_folder) {
    WrittenCopy::State& s = *copy.s_;
    const CopyRequest& request = s.request;
    const auto fail = [](CopyError error, bool retry = false) {
        return std::unexpected(AttemptFailure{std::move(error), retry});
    };
    if (request.settings.verify_after_copy) {
        progress.transition(SessionState::Verifying);
        copy.read_back(read_back);
        progress.transition(SessionState::Copying);
        const std::expected<std::uint64_t, CopyError>& read_back_hash = *s.read_back;
        if (!read_back_hash) return fail(read_back_hash.error());
        if (*read_back_hash != s.hash) {
            return fail(CopyError{"checksum mismatch for " + path_display(request.source_file),
                                  FileIssueReason::ChecksumMismatch},
                        true);
        }
    }

    // Times and mode go on the copy through its descriptor before it gets its name (the read-back is done, so no
    // read touches its access time any more).
    if (auto applied = apply_destination_metadata(s.temp->fd(), s.temp_path, s.source_meta, s.temp->identity().st_mode);
        !applied) {
        return fail(applied.error());
    }
    if (auto moved = rename_without_replace(*s.temp, s.temp_path, request.destination, progress); !moved) {
        return fail(moved.error());
    }
    s.temp->renamed();
    const struct stat& placed = s.temp->identity();
    const std::shared_ptr<HeldFolder> held = s.temp->held();
    const std::string name = request.destination.filename().native();
    // From here a failure takes the copy away from its final name again: in the folder it was renamed in, which a
    // held folder is even when it was moved away since.
    const auto unplace = [&](CopyError error, bool retry = false) {
        if (held) {
            auto named = file_io().lstat_at(held->at(), name);
            if (named && same_file(*named, placed)) (void)file_io().unlink_at(held->at(), name);
        } else {
            remove_placed_copy(request.destination, placed.st_dev, placed.st_ino);
        }
        return fail(std::move(error), retry);
    };
    // A held folder the root no longer leads to was moved or swapped since its writer opened it: the writer opens
    // it anew (or makes it again, or refuses the way to it) at its next copy, so the copy may be tried again.
    const auto unplace_from_held = [&](CopyError error) {
        if (held) held->stale = true;
        return unplace(std::move(error), held != nullptr);
    };

    apply_source_hidden_flag(request.destination, s.source_meta.hidden);
    if (request.settings.keep_folder_hidden_attribute) {
        apply_destination_directory_metadata(request.source_file, request.destination, request.candidate.relative_path,
                                             handled_directories);
    }
    // A copy whose folder is synced here is synced through the folder it was renamed in (held open), wherever that
    // folder lies now: a folder moved away and another made at its path in the meantime is not the one synced.
    if (sync_folder) {
        const auto synced = held ? platform::sync_folder_at(held->at()) : platform::sync_folder(s.parent);
        if (!synced) return unplace(map_dest_io(s.parent, IoError::from_errno(synced.error())));
    }
    // Then the name must lead to the file written, reached from the destination root without a link (a link in the
    // way is ELOOP): a folder moved away or swapped for a link after it was made or opened led the rename (and the
    // sync) elsewhere, and the copy is not where its path leads. Looked up through the destination's path: after an
    // unmount the rename may have gone into the detached file system, which the path no longer reaches. One renamed
    // in a folder held open and synced with its batch is proven with that batch, once for the folder, after the
    // batch's sync (prove_held_folder), and the drive check after that sync tells an unmount.
    const bool proven_with_batch = held && !sync_folder && !request.destination_root.empty();
    if (!proven_with_batch) {
        auto named = request.destination_root.empty()
                         ? file_io().lstat(request.destination)
                         : platform::lstat_beneath(request.destination_root, request.destination);
        if (!named) {
            return unplace_from_held(map_dest_io(request.destination, IoError::from_errno(named.error()),
                                                 DisconnectProbe{s.parent, placed.st_dev}));
        }
        if (!same_file(*named, placed)) {
            return unplace_from_held(CopyError{
                "failed to write " + path_display(request.destination) + ": " +
                    "the placed copy is no longer found under its name",
                named->st_dev != placed.st_dev ? FileIssueReason::DestDisconnected : FileIssueReason::DestWriteError});
        }
    }
    return CopyOutcome{std::move(s.warning),
                       s.copied,
                       s.hash,
                       0,
                       placed.st_dev,
                       placed.st_ino,
                       s.read_back_through_cache,
                       std::nullopt,
                       proven_with_batch ? held : nullptr,
                       s.source_read_through_cache};
}

// Directories have no second name, so a folder reached from the root that is the held one (same device and inode)
// is where every copy renamed in the held one lies now.
std::optional<CopyError> prove_held_folder(HeldFolder& folder) {
    const auto refuse = [&](CopyError error) {
        folder.stale = true;
        return std::optional<CopyError>(std::move(error));
    };
    auto held = file_io().fstat(folder.fd.get());
    if (!held) return refuse(map_dest_io(folder.path, IoError::from_errno(held.error())));
    auto fd = platform::beneath().open_folder_from(folder.root_fd->get(), folder.root, folder.path);
    if (!fd) {
        CopyError error =
            map_dest_io(folder.path, IoError::from_errno(fd.error()), DisconnectProbe{folder.path, held->st_dev});
        // A folder no longer there fails its copies alone: the drive check after the batch's syncs tells a drive
        // that left.
        if (fd.error() == ENOENT) error.reason = FileIssueReason::DestWriteError;
        return refuse(std::move(error));
    }
    const OwnedFd reached(*fd);
    auto now = file_io().fstat(reached.get());
    if (!now) return refuse(map_dest_io(folder.path, IoError::from_errno(now.error())));
    if (!same_file(*now, *held)) {
        return refuse(CopyError{
            "failed to write " + path_display(folder.path) + ": " +
                "the folder the copies were placed in is no longer the one the destination leads to",
            now->st_dev != held->st_dev ? FileIssueReason::DestDisconnected : FileIssueReason::DestWriteError});
    }
    return std::nullopt;
}

void take_back_placed_copy(const fs::path& destination, const CopyOutcome& outcome) {
    if (!outcome.held_folder) {
        remove_placed_copy(destination, outcome.device, outcome.inode);
        return;
    }
    const platform::FolderAt at = outcome.held_folder->at();
    const std::string name = destination.filename().native();
    auto named = file_io().lstat_at(at, name);
    if (named && named->st_dev == outcome.device && named->st_ino == outcome.inode) (void)file_io().unlink_at(at, name);
}

std::expected<void, CopyError> fsync_parent_dir(const fs::path& directory) {
    if (auto synced = platform::sync_folder(directory); !synced) {
        return std::unexpected(map_dest_io(directory, IoError::from_errno(synced.error())));
    }
    return {};
}

void remove_placed_copy(const fs::path& destination, dev_t device, ino_t inode) {
    auto& io = file_io();
    auto named = io.lstat(destination);
    if (named && named->st_dev == device && named->st_ino == inode) (void)io.unlink(destination);
}

std::expected<void, CopyError> apply_destination_metadata(int fd, const fs::path& path, const SourceMetadata& source,
                                                          mode_t mode) {
    const struct timespec times[2] = {source.st.st_atim, source.st.st_mtim};
    if (::futimens(fd, times) != 0) return std::unexpected(map_dest_io(path, IoError::from_errno(errno)));
    if ((mode & 07777) != 0644 && ::fchmod(fd, 0644) != 0) {
        const int err = errno;
        // FAT and exFAT keep no Unix permission bits and refuse to change them: nothing to do there.
        struct statfs fs_info {};
        const bool fat = err == EPERM && ::fstatfs(fd, &fs_info) == 0 &&
                         (fs_info.f_type == kMsdosSuperMagic || fs_info.f_type == kExfatSuperMagic);
        if (!fat) return std::unexpected(map_dest_io(path, IoError::from_errno(err)));
    }
    return {};
}

void apply_source_hidden_flag(const fs::path& path, bool source_hidden) {
    if (source_hidden) platform::Facility<platform::FileFlags>::get().set_hidden(path);
}

void apply_destination_directory_metadata(const fs::path& source_file, const fs::path& destination,
                                          const fs::path& relative_path,
                                          std::unordered_set<std::string>& handled_directories) {
    auto& flags = platform::Facility<platform::FileFlags>::get();
    const auto components = static_cast<std::size_t>(std::distance(relative_path.begin(), relative_path.end()));
    fs::path source_dir = source_file.parent_path();
    fs::path dest_dir = destination.parent_path();
    for (std::size_t level = 1; level < components; ++level) {
        if (handled_directories.insert(dest_dir.native()).second && file_io().stat(source_dir)) {
            apply_source_hidden_flag(dest_dir, flags.hidden(source_dir));
        }
        source_dir = source_dir.parent_path();
        dest_dir = dest_dir.parent_path();
    }
}

}  // namespace quivane
