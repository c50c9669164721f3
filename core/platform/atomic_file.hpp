// The one way the engine writes a whole file: into a temporary name in the target's folder, then renamed into place,
// so a reader sees either the old file (or none) or the complete new one, never a part.
//
// Every call goes through the FileIo seam, so fault tests reach it. The temporary is created exclusively without
// following a link at its name and held under an exclusive flock (platform/file_lock.hpp) until it is closed, so a
// clean-up never takes a live writer's temporary for a leftover; it is written, synced and closed, renamed onto the
// target (replacing what is there or never), and the folder is synced so the rename survives a power cut. Every failure
// before the rename removes the temporary; a failure to sync the folder leaves the file in place and is still reported.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::platform {

// How the rename treats a file already at the target.
enum class Placement : std::uint8_t {
    Replace,    // the new file takes its place
    NoReplace,  // the rename fails with EEXIST and the file there stays
};

// The step that failed, on which path, and why.
struct AtomicWriteError {
    enum class Stage : std::uint8_t { Create, Write, Sync, Close, Rename, SyncFolder };
    Stage stage;
    std::filesystem::path path;  // the temporary up to Close, the target for Rename, the folder for SyncFolder
    IoError error;
};

// Writes all of `bytes` to `fd` through the file seam. A write that makes no progress is the error
// "failed to write whole buffer".
std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes);

// Syncs a folder through the file seam so a rename inside it is durable. The errno on failure.
std::expected<void, int> sync_folder(const std::filesystem::path& folder);
// The same for a folder held open (by an O_PATH descriptor or any other): the folder synced is the one held, wherever
// it lies now, never one that took its path since.
std::expected<void, int> sync_folder_at(const FolderAt& folder);

// One file being written under a temporary name. Move-only; an instance dropped before commit() closes and
// removes its temporary.
class AtomicFileWriter {
public:
    // Creates `temporary` (which should lie in the folder of `target`) with `mode`.
    static std::expected<AtomicFileWriter, AtomicWriteError> create(std::filesystem::path target,
                                                                    std::filesystem::path temporary,
                                                                    mode_t mode = 0666);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    // Appends `bytes`; a failure removes the temporary and ends the writer.
    std::expected<void, AtomicWriteError> write(std::span<const std::byte> bytes);
    std::expected<void, AtomicWriteError> write(std::string_view text) {
        return write(std::as_bytes(std::span(text.data(), text.size())));
    }
    // Syncs, closes and renames onto the target, then syncs the folder. Once called, the writer is finished.
    std::expected<void, AtomicWriteError> commit(Placement placement);

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, int fd)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
    // Closes (when open) and removes the temporary, and returns the error for `stage`.
    std::unexpected<AtomicWriteError> abandon(AtomicWriteError::Stage stage, std::filesystem::path path, IoError error);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool finished_ = false;
};

// create, write and commit in one call.
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            const std::filesystem::path& temporary,
                                                            std::string_view bytes, Placement placement,
                                                            mode_t mode = 0666);

}  // namespace quivane::platform
