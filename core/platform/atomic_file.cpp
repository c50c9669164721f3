/*
 * Implements the atomic whole-file write. create makes an exclusive, locked temporary, write
 * appends to it through write_all, and commit syncs, closes and renames it, then syncs the folder.
 * Every system call goes through file_io() so fault tests reach each step. A writer becomes
 * finished after a failed write, after commit, or through abandon, which removes the temporary;
 * the destructor abandons any unfinished writer, so a dropped writer leaves no temporary behind.
 */
#include "core/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/platform/file_io.hpp"
#include "core/platform/file_lock.hpp"

namespace quivane::platform {

namespace fs = std::filesystem;

// Loops because one write may take fewer bytes than offered: for 10 bytes where the first write
// takes 6, subspan leaves 4 for the next pass. A return of 0 would otherwise loop forever, so it
// ends the loop as an error.
std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) {
    auto& io = file_io();
    while (!bytes.empty()) {
        auto n = io.write(fd, bytes.data(), bytes.size());
        if (!n) return std::unexpected(IoError::from_errno(n.error()));
        if (*n == 0) return std::unexpected(IoError::custom("failed to write whole buffer"));
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::expected<void, int> sync_folder(const fs::path& folder) {
    auto& io = file_io();
    // O_DIRECTORY makes a path that is not a folder fail with its errno. UniqueFd closes the
    // descriptor on every return.
    auto fd = io.open(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    UniqueFd owned(*fd);
    if (auto synced = io.fsync(owned.get()); !synced) return std::unexpected(synced.error());
    return {};
}

std::expected<void, int> sync_folder_at(const FolderAt& folder) {
    auto& io = file_io();
    // Opening "." relative to the held descriptor reaches the held folder itself, not whatever its
    // path names now.
    auto fd = io.open_at(folder, ".", O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    UniqueFd owned(*fd);
    if (auto synced = io.fsync(owned.get()); !synced) return std::unexpected(synced.error());
    return {};
}

std::expected<AtomicFileWriter, AtomicWriteError> AtomicFileWriter::create(fs::path target, fs::path temporary,
                                                                           mode_t mode) {
    auto& io = file_io();
    const auto failed = [&](int error) {
        return std::unexpected(
            AtomicWriteError{AtomicWriteError::Stage::Create, std::move(temporary), IoError::from_errno(error)});
    };
    // A clean-up of leftover temporaries may lock and remove the fresh file between its creation and our lock; the
    // name then no longer leads to our file, and it is made again.
    for (int tries = 0; tries < 3; ++tries) {
        // Exclusive creation keeps two writers off one temporary; O_NOFOLLOW keeps a planted link from redirecting it.
        auto fd = io.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        // An open failure, such as EEXIST from a temporary already at that name, ends creation at
        // once without another try.
        if (!fd) return failed(fd.error());
        // Held until the writer closes it: the temporary of a live writer is never taken for a leftover.
        if (int err = flock_retrying(*fd, LOCK_EX); err != 0 && err != ENOLCK && err != EOPNOTSUPP) {
            (void)io.close(*fd);
            (void)io.unlink(temporary);
            return failed(err);
        }
        // Equal device and inode prove the name still leads to the file we opened. lstat is used
        // so that a link at the name never matches.
        auto mine = io.fstat(*fd);
        auto named = io.lstat(temporary);
        if (mine && named && mine->st_dev == named->st_dev && mine->st_ino == named->st_ino) {
            return AtomicFileWriter(std::move(target), std::move(temporary), *fd);
        }
        (void)io.close(*fd);
        // A name that is gone (ENOENT) or now names another file leads to another try; any other
        // lstat or fstat error ends creation.
        if (!named && named.error() != ENOENT) return failed(named.error());
        if (!mine) return failed(mine.error());
    }
    // Three tries that each lost the name are reported as EEXIST.
    return failed(EEXIST);
}

// The moved-from writer is left finished with fd -1, so its destructor neither closes nor unlinks
// the temporary it handed over.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      finished_(std::exchange(other.finished_, true)) {}

AtomicFileWriter::~AtomicFileWriter() {
    // The error that abandon returns is dropped here.
    if (!finished_) (void)abandon(AtomicWriteError::Stage::Write, {}, {});
}

std::unexpected<AtomicWriteError> AtomicFileWriter::abandon(AtomicWriteError::Stage stage, fs::path path,
                                                            IoError error) {
    auto& io = file_io();
    // exchange leaves fd_ at -1, so a later abandon never closes a descriptor number that has been
    // reused since.
    if (fd_ >= 0) (void)io.close(std::exchange(fd_, -1));
    (void)io.unlink(temporary_);
    finished_ = true;
    return std::unexpected(AtomicWriteError{stage, std::move(path), std::move(error)});
}

std::expected<void, AtomicWriteError> AtomicFileWriter::write(std::span<const std::byte> bytes) {
    // A call after the writer finished reports EBADF instead of writing to a closed descriptor.
    if (finished_) {
        return std::unexpected(
            AtomicWriteError{AtomicWriteError::Stage::Write, temporary_, IoError::from_errno(EBADF)});
    }
    if (auto written = write_all(fd_, bytes); !written) {
        return abandon(AtomicWriteError::Stage::Write, temporary_, written.error());
    }
    return {};
}

std::expected<void, AtomicWriteError> AtomicFileWriter::commit(Placement placement) {
    using Stage = AtomicWriteError::Stage;
    if (finished_) return std::unexpected(AtomicWriteError{Stage::Close, temporary_, IoError::from_errno(EBADF)});
    auto& io = file_io();
    if (auto synced = io.fsync(fd_); !synced) {
        return abandon(Stage::Sync, temporary_, IoError::from_errno(synced.error()));
    }
    // The lock stays held through the rename on a second descriptor of the file (a closed descriptor would let it
    // go), so a clean-up never removes the temporary between its close and its rename.
    UniqueFd lock_holder(::dup(fd_));
    // A failing close also abandons the temporary, so the rename never publishes a file whose
    // close reported an error.
    if (auto closed = io.close(std::exchange(fd_, -1)); !closed) {
        return abandon(Stage::Close, temporary_, IoError::from_errno(closed.error()));
    }
    auto renamed =
        placement == Placement::NoReplace ? rename_no_replace(temporary_, target_) : io.rename(temporary_, target_);
    // A failed rename names the target; with NoReplace an existing file stays and the temporary is
    // removed.
    if (!renamed) return abandon(Stage::Rename, target_, IoError::from_errno(renamed.error()));
    lock_holder.reset();
    // finished_ is set before the folder sync, so a sync failure leaves the renamed file in place
    // and the destructor touches nothing.
    finished_ = true;
    // A bare target name has no parent path, so the current folder is synced.
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    if (auto synced = sync_folder(folder); !synced) {
        return std::unexpected(AtomicWriteError{Stage::SyncFolder, folder, IoError::from_errno(synced.error())});
    }
    return {};
}

std::expected<void, AtomicWriteError> write_file_atomically(const fs::path& target, const fs::path& temporary,
                                                            std::string_view bytes, Placement placement, mode_t mode) {
    auto writer = AtomicFileWriter::create(target, temporary, mode);
    if (!writer) return std::unexpected(writer.error());
    // On failure the writer has already abandoned its temporary, and its destructor does nothing
    // more.
    if (auto written = writer->write(bytes); !written) return written;
    return writer->commit(placement);
}

}  // namespace quivane::platform
