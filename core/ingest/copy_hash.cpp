// Hashing for the copy path and the engine: a file or an open descriptor to XXH64, a copy read back from the medium
// through the descriptor that wrote it, a found copy synced and its cached pages dropped before it is read, and the
// proof that a file already at a destination is the source's. Calls the file I/O seam and the error mapping
// (copy.cpp); nothing here writes.
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <functional>
#include <span>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/copy_internal.hpp"
#include "core/platform/regular_file.hpp"

namespace quivane {

using namespace copy_detail;

namespace {

// Hashes an open file from its current position to its end, reading into `buffer`; ECANCELED once `stop` says so.
// `sequential` asks the kernel for a large read-ahead, which a file read in one block does not need.
std::expected<std::uint64_t, IoError> hash_open_file(int fd, std::span<std::byte> buffer,
                                                     const std::function<bool()>& stop = {}, bool sequential = true) {
    auto& io = file_io();
    if (sequential) io.advise(fd, platform::Advice::Sequential);
    XxhState state = new_xxh_state();
    for (;;) {
        if (stop && stop()) return std::unexpected(IoError::from_errno(ECANCELED));
        auto n = io.read(fd, buffer.data(), buffer.size());
        if (!n) return std::unexpected(IoError::from_errno(n.error()));
        if (*n == 0) break;
        XXH64_update(state.get(), buffer.data(), *n);
    }
    return XXH64_digest(state.get());
}

// One block per thread, kept: hashing file after file (planning, verification) faults no memory in again.
std::span<std::byte> thread_hash_block() {
    thread_local AlignedBytes own = aligned_bytes(kHashBlock);
    return {own.get(), kHashBlock};
}

// Hashes a file and tells on which device it was, for the error mapping.
std::expected<std::uint64_t, IoError> hash_path(const fs::path& path, std::optional<dev_t>& device) {
    struct stat st {};
    auto owned = platform::open_regular_for_reading(path, 0, st);
    if (!owned) return std::unexpected(std::move(owned.error()));
    device = st.st_dev;
    return hash_open_file(owned->get(), thread_hash_block());
}

}  // namespace

// Hashes the `size` bytes written to the copy open as `fd` (known as `path`, on `device`) from its start, reading
// into the session's read-back buffer. The copy's cached pages were dropped after its sync, so the bytes come from
// the medium; reading through the descriptor that wrote them needs no second open and cannot read another file put
// under its name meanwhile.
std::expected<std::uint64_t, CopyError> copy_detail::hash_copy(int fd, const fs::path& path, dev_t device,
                                                               std::uint64_t size, std::span<std::byte> buffer) {
    const auto error = [&](const IoError& err) {
        return map_dest_io(path, err, DisconnectProbe{path.parent_path(), device});
    };
    // Read from its start to its end by offset. Each read asks for one byte more than the copy should still hold,
    // so a copy that fits the buffer is read back, its end included, in one call; a copy longer or shorter than
    // `size` hashes to something else than the bytes written.
    auto& io = file_io();
    if (size > buffer.size()) io.advise(fd, platform::Advice::Sequential);
    XxhState state = new_xxh_state();
    for (std::uint64_t offset = 0;;) {
        const std::uint64_t left = size - std::min(size, offset);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left + 1));
        auto n = io.pread(fd, buffer.data(), want, offset);
        if (!n) return std::unexpected(error(IoError::from_errno(n.error())));
        if (*n == 0) break;
        XXH64_update(state.get(), buffer.data(), *n);
        offset += *n;
        if (offset > size || (offset == size && *n < want)) break;
    }
    return XXH64_digest(state.get());
}

std::expected<std::uint64_t, IoError> hash_file_xxh64(const fs::path& path) {
    std::optional<dev_t> device;
    return hash_path(path, device);
}

std::expected<std::uint64_t, IoError> hash_open_file_xxh64(int fd, const std::function<bool()>& stop) {
    return hash_open_file(fd, thread_hash_block(), stop);
}

std::expected<std::uint64_t, CopyError> hash_file(const fs::path& path) {
    std::optional<dev_t> device;
    auto hash = hash_path(path, device);
    if (!hash) {
        return std::unexpected(map_dest_io(path, hash.error(), DisconnectProbe{path.parent_path(), device}));
    }
    return *hash;
}

std::expected<std::uint64_t, CopyError> hash_source_file(const fs::path& source_root, const fs::path& path) {
    std::optional<dev_t> device;
    auto hash = hash_path(path, device);
    if (!hash) return std::unexpected(map_source_io(source_root, path, hash.error(), device));
    return *hash;
}

std::expected<std::optional<std::uint64_t>, CopyError> hash_found_copy_from_medium(const fs::path& destination,
                                                                                   std::uint64_t size) {
    auto& io = file_io();
    auto fd = io.open(destination, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd) return std::unexpected(map_dest_io(destination, IoError::from_errno(fd.error())));
    UniqueFd owned(*fd);
    auto st = io.fstat(owned.get());
    if (!st) return std::unexpected(map_dest_io(destination, IoError::from_errno(st.error())));
    if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != size) return std::nullopt;
    const auto dest_error = [&](const IoError& err) {
        return map_dest_io(destination, err, DisconnectProbe{destination.parent_path(), st->st_dev});
    };
    if (auto synced = io.fsync(owned.get()); !synced) {
        return std::unexpected(dest_error(IoError::from_errno(synced.error())));
    }
    io.advise(owned.get(), platform::Advice::DontNeed);
    // A user-space driver reads its device through the device's cache: that goes too, where the process may.
    (void)platform::ready_read_from_medium(platform::read_back_route(destination.parent_path()));
    auto hash = hash_open_file(owned.get(), thread_hash_block());
    if (!hash) return std::unexpected(dest_error(hash.error()));
    return *hash;
}

std::expected<std::optional<std::uint64_t>, CopyError> prove_identical_copy(const fs::path& source_root,
                                                                            const fs::path& source_file,
                                                                            const fs::path& destination) {
    auto& io = file_io();
    auto source = io.stat(source_file);
    if (!source) return std::unexpected(map_source_io(source_root, source_file, IoError::from_errno(source.error())));
    // What lies at the destination is looked at itself: a symbolic link there (to the card's own file, say) is
    // never taken for a copy.
    auto dest = io.lstat(destination);
    if (!dest) return std::unexpected(map_dest_io(destination, IoError::from_errno(dest.error())));
    if (!S_ISREG(dest->st_mode) || source->st_size != dest->st_size) return std::nullopt;
    auto source_hash = hash_source_file(source_root, source_file);
    if (!source_hash) return std::unexpected(source_hash.error());
    auto dest_hash = hash_found_copy_from_medium(destination, static_cast<std::uint64_t>(source->st_size));
    if (!dest_hash) return std::unexpected(dest_hash.error());
    if (!*dest_hash || **dest_hash != *source_hash) return std::nullopt;
    return *source_hash;
}

}  // namespace quivane
