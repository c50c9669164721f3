// Copying one source file to its destination so that a file at the destination name is always complete and
// proven, plus the engine's file hashing helpers, the mapping of I/O errors to file issue reasons, the destination
// metadata helpers and the removal of temporary files a crash left behind.
//
// A copy goes into "<destination name>.qvpart" beside the destination (a short hidden name when that would be too
// long for the file system, see temp_path_for) while its XXH64 (seed 0) is computed; the
// temporary file is synced, its size checked, optionally read back from the medium and hashed again, and only then
// renamed to the destination name, which is never replaced. While a temporary file is written its writer holds an
// exclusive flock on it, so a clean-up running in another session leaves it alone.
//
// Opening, reading, writing, syncing, renaming and removing files go through platform/file_io.hpp, so tests can make
// them fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/ingest/session.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/file_systems.hpp"
#include "core/platform/mount_table.hpp"

namespace quivane {

namespace copy_detail {
class OwnedFd;
struct HeldFolder;
// What a writer asks once of each source device: whether its file system keeps a hidden attribute, and whether it
// keeps its files in memory (nothing to read ahead there).
struct SourceDevice {
    bool keeps_hidden = false;
    bool in_memory = false;
    // How a copy on that device is read from the medium, asked the first time a source there must be.
    std::optional<platform::ReadBackRoute> route;
};
}  // namespace copy_detail

// The parts of the ingest options a copy reads.
struct CopySettings {
    std::size_t copy_buffer_size = 4 * 1024 * 1024;  // one read and write block; 0 counts as 1
    bool verify_after_copy = true;                   // read the copy back and compare hashes
    bool keep_folder_hidden_attribute = false;       // also take the source folders' hidden attribute
};

// Whether a file of `size` bytes fits one read block of `block_size`: it is read in one call without the reader
// thread, and the offload loops write several such copies at once and make them durable in batches. A camera's
// still or a clip's segment of exactly one block is one of them, not a stream.
inline bool fits_one_block(std::uint64_t size, std::size_t block_size) { return size <= block_size; }

struct CopyOutcome {
    std::optional<FileWarning> integrity_warning;
    std::uint64_t size = 0;     // bytes copied
    std::uint64_t hash = 0;     // XXH64 of the bytes read from the source
    std::uint64_t retries = 0;  // 1 when the second attempt succeeded
    // The placed copy's file, so it can be told apart from anything else later found under its name.
    dev_t device = 0;
    ino_t inode = 0;
    // The copy was read back through its drive's user-space driver (FUSE) without its device's cached blocks
    // dropped first: the read-back may have come from memory, not from the medium.
    bool read_back_through_cache = false;
    // Why the first attempt failed, when the second one made the copy.
    std::optional<FileIssueReason> first_attempt_failed{};
    // The folder held open the copy was renamed in, when the proof that the destination root still leads to it is
    // left to the copy's batch (prove_held_folder); nothing when the copy's own placing proved its name.
    std::shared_ptr<copy_detail::HeldFolder> held_folder;
    // The source, a copy to be read from the medium (CopyRequest::source_from_medium), was read through its drive's
    // user-space driver without its device's cached blocks dropped first.
    bool source_read_through_cache = false;
};

// What the copy keeps of the source for the destination.
struct SourceMetadata {
    struct stat st {};
    bool hidden = false;
};

// Copies `source_file` (under `source_root`) to `destination` as described above, on the calling thread (the
// session's reader thread reads ahead while the caller's thread writes; the buffers stay with `runtime` for the
// session's next copy). Emits advance_bytes per block, transitions to
// verifying and back around the read-back, and calls cooperate() before each attempt and each block. One retry
// after a size or checksum mismatch or a source that changed while it was read ("source changed while it was
// copied: <path>", source_read_error: its size, modification or change time differs from when it was opened; "copied
// size mismatch for <path>: source=<n> dest=<n>", checksum_mismatch; the file named by path_on_source), never a third
// attempt. Every failure is a CopyError and leaves no temporary
// file behind; a destination that already exists is left untouched (reason dest_write_error); a destination name
// longer than its file system takes fails before anything is written (path_too_long).
//
// `expected_source_hash` is the checksum the source's bytes are known to have (a backup copies a file already
// proven elsewhere). An attempt whose source bytes hash to anything else stops before the copy is synced or
// placed, is not retried, and fails with "source checksum no longer matches the expected checksum for <source>"
// (checksum_mismatch).
std::expected<CopyOutcome, CopyError> copy_with_retry(const std::filesystem::path& source_root,
                                                      const std::filesystem::path& source_file,
                                                      const std::filesystem::path& destination,
                                                      const CandidateFile& candidate, const CopySettings& settings,
                                                      SessionRuntime& runtime,
                                                      std::optional<std::uint64_t> expected_source_hash = std::nullopt);

// The same copy in its two halves, for a loop that writes the next file while the last one is read back and placed.
// The first half (CopyWriter::write) creates the temporary file, copies the bytes while hashing them, syncs the copy
// and drops its cached pages; the second (place_copy) reads it back from the medium, compares, sets its metadata,
// renames it into place and, when asked, syncs its folder. copy_with_retry is the two run one after the other.

// One file to copy.
struct CopyRequest {
    std::filesystem::path source_root;
    std::filesystem::path source_file;
    std::filesystem::path destination;
    CandidateFile candidate;
    CopySettings settings;
    std::optional<std::uint64_t> expected_source_hash;
    // The destination root `destination` lies beneath: its folders are made and the copy is created and placed
    // without following a symbolic link anywhere below it (a link in the way fails the copy, dest_write_error).
    // Empty: only the copy's own folder is taken as it is found.
    std::filesystem::path destination_root = {};
    // The mount the card's folder lay on when it was listed (or when the run began): a source opened on another
    // device while `source_root` is no longer on that mount is a file of whatever the card's folder shows now (the
    // disk beneath a card taken away lazily) and fails as the card removed (source_disconnected, "the source is not
    // there: <source root>") before its temporary file is made. A source on another device while the folder is still on
    // that mount (a drive mounted inside a source folder) is copied. Nothing: sources are taken wherever they lie.
    std::optional<platform::MountIdentity> source_mount = {};
    // The source is a copy on a drive, known good only by what its medium holds (a backup made from the primary copy):
    // its cached pages are dropped when it is opened, and on a drive served by a user-space driver its device's cached
    // blocks too, so the bytes the copy proves are the medium's, as a read-back's are. Where they cannot be, the
    // outcome says the source was read through the driver's cache.
    bool source_from_medium = false;
};

// Where one copy reports while it runs: its pause and cancel points (before each attempt and each block read), the
// bytes of each block written, and the change to verifying and back around the read-back.
class CopyProgress {
public:
    virtual ~CopyProgress() = default;
    virtual std::expected<void, CopyError> cooperate() = 0;
    virtual void advance_bytes(std::uint64_t n) = 0;
    virtual void transition(SessionState state) = 0;
    // Asked before the next file's source is opened and read ahead; false keeps it for that file's own turn.
    virtual bool may_read_ahead(const CopyRequest& /*next*/) { return true; }
    // Why the destination drive can no longer be written, asked once a copy's folders and temporary file are made.
    // When the drive left before they were made, the path led elsewhere (onto the disk beneath its mount point):
    // what the attempt made is removed again and the attempt fails with this error.
    virtual std::optional<CopyError> destination_gone() { return std::nullopt; }
};

// A failed attempt; `retry` when a second attempt may mend it (a size or read-back mismatch of bytes that were not
// known beforehand).
struct AttemptFailure {
    CopyError error;
    bool retry = false;
};

// A copy written and synced under its temporary name, with the XXH64 of the bytes read from its source and its
// integrity warning, waiting to be read back and placed. It holds the temporary file open under its lock; dropped
// before it is placed, it removes the temporary file.
class WrittenCopy {
public:
    WrittenCopy(WrittenCopy&&) noexcept;
    WrittenCopy& operator=(WrittenCopy&&) noexcept;
    ~WrittenCopy();

    std::uint64_t hash() const;
    std::uint64_t size() const;
    // The folder the copy is placed in.
    const std::filesystem::path& folder() const;
    // Reads the copy back from the medium now, into `buffer`, when its settings verify: the thread that wrote a
    // small copy reads it back right after its sync, beside the other writing threads, and place_copy then compares
    // what it read instead of reading again. The copy is read back once, whoever does it first.
    void read_back(std::span<std::byte> buffer);

    struct State;

private:
    friend class CopyWriter;
    friend std::expected<CopyOutcome, AttemptFailure> place_copy(WrittenCopy&, CopyProgress&, std::span<std::byte>,
                                                                 std::unordered_set<std::string>&, bool);
    explicit WrittenCopy(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// Writes copies one after another on the calling thread, with one set of buffers and one reader thread for all of
// them.
class CopyWriter {
public:
    // The session's buffers, made at its first copy and kept for its next ones.
    CopyWriter(SessionRuntime& runtime, std::size_t block_size);
    // Buffers of its own, for a second thread of the same session.
    explicit CopyWriter(std::size_t block_size);
    ~CopyWriter();
    CopyWriter(const CopyWriter&) = delete;
    CopyWriter& operator=(const CopyWriter&) = delete;

    // Opens `request`'s source now, for the write() (or the read ahead) of that request to take up. Writers that
    // share a card open their sources with this in card order, so when the card goes away, every file before the
    // first one that could not be opened was opened while it was there.
    void open_ahead(const CopyRequest& request);
    // The first half of one attempt. With `next`, that file's source is opened (unless it was already) and read
    // ahead while this copy syncs; the following write() of that same request takes it up. Failures leave no
    // temporary file.
    std::expected<WrittenCopy, AttemptFailure> write(const CopyRequest& request, CopyProgress& progress,
                                                     const CopyRequest* next = nullptr);
    // The same, keeping `request` itself in the written copy instead of a copy of it.
    std::expected<WrittenCopy, AttemptFailure> write(CopyRequest&& request, CopyProgress& progress,
                                                     const CopyRequest* next = nullptr);
    // A buffer for reading copies back.
    std::span<std::byte> read_back_buffer();
    // Whether `request`'s copy goes into a folder this writer holds open on its drive already (a ready folder
    // whose last proof held). Such a copy cannot land beneath the drive's mount point if the drive went meanwhile:
    // the drive check after its folder's sync decides whether it counts, so it needs no look at the drive before
    // it starts, nor after its temporary file is made.
    bool holds_folder_for(const CopyRequest& request) const;

private:
    struct Prefetch;
    void prefetch(const CopyRequest& next);
    void drop_prefetch();
    // The source opened ahead for `request`, when there is one; sources opened for other files are closed.
    std::unique_ptr<Prefetch> take_opened(const CopyRequest& request);
    platform::NameRules name_rules_for(const CopyRequest& request);
    // The longest name the drive of the request's destination root takes, asked once per root.
    std::size_t root_name_max_for(const CopyRequest& request);
    std::shared_ptr<CopyBuffers> buffers_;
    std::unique_ptr<Prefetch> prefetched_;
    // Sources opened ahead (open_ahead), in the order they were opened; not yet read.
    std::vector<std::unique_ptr<Prefetch>> opened_;
    // A folder this writer made or found and placed a temporary file in: the longest file name its file system
    // takes, and how a copy there is read back from the medium.
    // The folder is held open (nothing when it could not be opened beneath its root: its copies then go by path).
    struct ReadyFolder {
        std::size_t name_max = 0;
        platform::ReadBackRoute route;
        std::shared_ptr<copy_detail::HeldFolder> held;
        // The held folder's file system keeps its files in memory (tmpfs, ramfs), as asked of the folder itself
        // when it was opened: a copy made in it has no medium behind its pages.
        bool in_memory = false;
    };
    // Keyed by destination root and folder.
    std::unordered_map<std::string, ReadyFolder> ready_folders_;
    // The keys of ready folders are spelled into these, kept with their memory from one file to the next: the one
    // of the copy being written, and the one holds_folder_for asks about (a writer is used by one thread).
    std::string folder_key_;
    mutable std::string asked_key_;
    // Each destination root held open, for its folders to be opened from.
    std::unordered_map<std::string, std::shared_ptr<const copy_detail::OwnedFd>> held_roots_;
    // `folder` (beneath the request's destination root, made already) as a ready folder.
    ReadyFolder ready_folder(const CopyRequest& request, const std::filesystem::path& folder);
    // The name rules of each destination root's drive, asked once.
    std::unordered_map<std::string, platform::NameRules> name_rules_;
    std::unordered_map<std::string, std::size_t> root_name_max_;
    // What each source device's file system is, asked once.
    std::unordered_map<dev_t, copy_detail::SourceDevice> source_devices_;
};

// The second half of an attempt: reads the copy back into `read_back` through the descriptor that wrote it (unless
// WrittenCopy::read_back did already) and compares (when the request's settings verify; on a drive served by a
// user-space driver its device's cached blocks are dropped first, where the process may open the device, else the
// outcome says the read-back went through the driver's cache), sets its times and mode, renames it into place (never
// over an existing file), sets its hidden attribute (and its folders' in DIT mode, once per folder in
// `handled_directories`) and, with `sync_folder`, syncs its folder through the descriptor it was renamed in (the
// folder held open, else its path). Without `sync_folder` the caller must sync `copy.folder()` before the copy counts
// as durable. Once renamed (and synced, with `sync_folder`), the copy's name is looked up again through the
// destination's path: a name that no longer leads to the file written (its folder was moved away and another made in
// its place, or the drive was unmounted and the copy went into the detached file system) fails the attempt, which
// may be tried again when the copy was renamed in a folder held open. A copy renamed in a
// folder held open without `sync_folder` is not looked up here: its outcome carries the folder, and the caller
// proves it once for the batch the copy joins, after the folder's sync (prove_held_folder). A failure after the
// rename removes the placed copy, so its final name never holds a copy that is not proven.
std::expected<CopyOutcome, AttemptFailure> place_copy(WrittenCopy& copy, CopyProgress& progress,
                                                      std::span<std::byte> read_back,
                                                      std::unordered_set<std::string>& handled_directories,
                                                      bool sync_folder);

// One whole attempt with `writer`: the copy written, then placed (reading back into the writer's buffer).
std::expected<CopyOutcome, AttemptFailure> write_and_place(CopyWriter& writer, const CopyRequest& request,
                                                           CopyProgress& progress,
                                                           std::unordered_set<std::string>& handled_directories,
                                                           bool sync_folder);

// The one warning of a run, per drive, whose copies on the drive at `root` were read back through its user-space
// driver's cache (CopyOutcome::read_back_through_cache). Reason read_back_through_cache.
// The warning of a copy that read back other bytes (or another length) than were written and proved on its second
// attempt (CopyOutcome::first_attempt_failed checksum_mismatch):
// "<path> read back from <drive> other than it was written; written again, it read back whole", read_back_retried.
FileWarning read_back_retried_warning(const std::filesystem::path& relative_path, std::string_view drive);
FileWarning read_back_through_cache_warning(const std::filesystem::path& root);

// Reports through the session's runtime.
class RuntimeCopyProgress final : public CopyProgress {
public:
    explicit RuntimeCopyProgress(SessionRuntime& runtime) : runtime_(runtime) {}
    std::expected<void, CopyError> cooperate() override { return runtime_.cooperate(); }
    void advance_bytes(std::uint64_t n) override { runtime_.advance_bytes(n); }
    void transition(SessionState state) override { runtime_.transition(state); }

private:
    SessionRuntime& runtime_;
};

// "<name>.qvpart" beside `destination`; when that would pass the longest name the destination's file system takes
// (`name_max` bytes; asked of the folder when not given), ".<XXH64 of the name, 16 hex digits>.qvpart" in the same
// folder. Error: "destination has no file name: <path>" (path_too_long).
std::expected<std::filesystem::path, CopyError> temp_path_for(const std::filesystem::path& destination,
                                                              std::optional<std::size_t> name_max = std::nullopt);

// Removes the temporary file of `destination` unless a running copy holds it. Errors are ignored.
void cleanup_failed_outputs(const std::filesystem::path& destination);

// Writes all of `bytes` to `fd` through the file seam. A write that makes no progress is the error
// "failed to write whole buffer", which map_dest_io counts as a full destination.
using platform::write_all;

// Syncs a folder so a rename inside it is durable. Errors through map_dest_io.
std::expected<void, CopyError> fsync_parent_dir(const std::filesystem::path& directory);

// A folder that could not be made or synced, with the errno of the call that failed.
struct FolderFailure {
    std::filesystem::path folder;
    int error = 0;
};

// Creates the folders of `folder` that are missing and syncs each new one into its parent (one sync per folder
// made, outermost first), so the entries of new folders are durable before anything inside them is: journaled file
// systems would mostly keep them anyway, FAT-family drives need not. Returns the folders made, innermost first (none
// when `folder` was there). When a sync fails, the folders made stay, and the process remembers them as not yet
// durable: a later call for them, or for a folder inside them, syncs their entries again first and fails while it
// still cannot.
std::expected<std::vector<std::filesystem::path>, FolderFailure> make_durable_folders(
    const std::filesystem::path& folder);
// The same beneath `root` (which must exist): each missing folder from `root` down is made without following a
// symbolic link (platform/beneath.hpp), so nothing is made through a link planted in the destination (ELOOP; a
// file in the way is ENOTDIR).
std::expected<std::vector<std::filesystem::path>, FolderFailure> make_durable_folders_beneath(
    const std::filesystem::path& root, const std::filesystem::path& folder);
// Removes those of `made` (folders a run made beneath `root`) that are empty, deepest first, each reached from `root`
// without a link, while no folder is being made beneath `root` in this process: a folder another run has just made
// something in holds it and stays, and so do the folders around it. Errors leave the folder where it is.
void remove_empty_folders_beneath(const std::filesystem::path& root, std::vector<std::filesystem::path> made);

// XXH64 (seed 0) of a file's bytes, read sequentially. Only a regular file is read: anything else under the name
// (a pipe, a device, a folder) is the error "not a regular file", and opening never waits (platform/regular_file.hpp).
// The same holds for the other hashing helpers below.
std::expected<std::uint64_t, IoError> hash_file_xxh64(const std::filesystem::path& path);
// XXH64 of an open file from its current position to its end. `stop`, when given, is asked before each block; once
// it answers true the hash ends with the error ECANCELED.
std::expected<std::uint64_t, IoError> hash_open_file_xxh64(int fd, const std::function<bool()>& stop = {});
// The same with errors through map_dest_io.
std::expected<std::uint64_t, CopyError> hash_file(const std::filesystem::path& path);
// The same with errors through map_source_io.
std::expected<std::uint64_t, CopyError> hash_source_file(const std::filesystem::path& source_root,
                                                         const std::filesystem::path& path);

// The XXH64 of a file found where a copy goes, to be taken as that copy, read from the medium: the file is synced
// first (bytes a run wrote and never synced, because it was killed or its folder sync failed, are made durable now)
// and, once clean, its cached pages are dropped, so the hash is of bytes that are on the medium, not of bytes still
// held in memory. Nothing when it is not a regular file of `size` bytes. Errors through map_dest_io. Both tiers
// confirm a copy they find through this, and the caller must still sync the file's folder before it counts.
std::expected<std::optional<std::uint64_t>, CopyError> hash_found_copy_from_medium(
    const std::filesystem::path& destination, std::uint64_t size);

// Compares a file found at a copy's destination, to be taken as that copy, with its source: same length and same
// XXH64, the destination file hashed by hash_found_copy_from_medium. The shared XXH64 when both match, nothing when
// they differ; a file that cannot be looked up or read is an error of its side.
std::expected<std::optional<std::uint64_t>, CopyError> prove_identical_copy(const std::filesystem::path& source_root,
                                                                            const std::filesystem::path& source_file,
                                                                            const std::filesystem::path& destination);
// Removes `destination` when it is still the file (`device`, `inode`) placed there; errors are ignored. A copy
// placed and then not proven (its folder could not be synced) must not be taken for a finished copy later.
void remove_placed_copy(const std::filesystem::path& destination, dev_t device, ino_t inode);
// The same for a placed copy's outcome: in the folder held open it was renamed in, when it has one (a folder moved
// away since keeps the copy where the destination's path no longer leads), else through `destination`.
void take_back_placed_copy(const std::filesystem::path& destination, const CopyOutcome& outcome);

// Whether the destination root (held open) still leads, without a link, to `folder`, the folder held open that a
// batch's copies were renamed in: nothing when it does. A folder moved away or swapped for another (or for a link)
// since it was opened fails, with DestWriteError (DestDisconnected when the path leads onto another device), and is
// opened anew for its writer's next copy. The copies placed in it must then be taken back (take_back_placed_copy).
std::optional<CopyError> prove_held_folder(copy_detail::HeldFolder& folder);

// Where a failing I/O call can tell whether its drive went away: a folder that must still be there on the same
// device, and the device of the file that was open (when known).
struct DisconnectProbe {
    std::filesystem::path anchor;
    std::optional<dev_t> device;
};

// "failed to write <path>: <error>". Not found: dest_disconnected; permission: permission_denied; no space or a
// write that wrote nothing: dest_full; an EIO/ENODEV/ENXIO while the drive is gone or no longer mounted (probe
// defaults to the path's folder): dest_disconnected; a drive that refuses writes (EROFS), or any other failure on a
// drive that is mounted read-only now (the system remounts a drive so after errors; after an I/O error the drive is
// given a moment to show it, platform::read_only_after_error): dest_read_only; else
// dest_write_error. A name the drive has no form for
// (EILSEQ) is name_not_allowed (name_not_allowed_error, naming its first name that is not UTF-8), a path or name
// too long (ENAMETOOLONG) path_too_long (path_too_long_error).
CopyError map_dest_io(const std::filesystem::path& path, const IoError& error,
                      const std::optional<DisconnectProbe>& probe = std::nullopt);
// The card (or folder source) at `source_root` is gone: its folder can no longer be looked up or is no folder, or it
// is still there and holds nothing at all, as the folder a mount leaves behind when it goes (a lazy unmount, a
// reader whose file system is torn down late).
bool source_root_gone(const std::filesystem::path& source_root);
// A card's file (or a folder source's) as a message names it: by its path below `source_root`, as a folder the scan
// could not read is named, for where the card happens to be mounted on this machine tells nothing about the file; as
// given when it lies outside the root (or no root is given).
std::filesystem::path path_on_source(const std::filesystem::path& source_root, const std::filesystem::path& path);
// "failed to read <path>: <error>", the file named by path_on_source. The source root can no longer be looked up, or is
// left behind empty (its mount went, its folder stayed), or an EIO/ENODEV/ENXIO while the card's device is gone or the
// root is no longer on it: source_disconnected; permission: permission_denied; else source_read_error.
CopyError map_source_io(const std::filesystem::path& source_root, const std::filesystem::path& path,
                        const IoError& error, std::optional<dev_t> file_device = std::nullopt);

// Times of the source (access and modification, nanoseconds) and mode 0644 (refused on FAT/exFAT, where it counts
// as done) on the copy open as `fd`, whose mode is `mode` (a copy made with 0644 already keeps it); errors name
// `path`. The hidden attribute is apply_source_hidden_flag's.
std::expected<void, CopyError> apply_destination_metadata(int fd, const std::filesystem::path& path,
                                                          const SourceMetadata& source, mode_t mode = 0);
// Gives each destination folder of the relative path the source folder's hidden attribute, once per session.
void apply_destination_directory_metadata(const std::filesystem::path& source_file,
                                          const std::filesystem::path& destination,
                                          const std::filesystem::path& relative_path,
                                          std::unordered_set<std::string>& handled_directories);
// Sets the hidden attribute on `path` when the source had it; every error is ignored.
void apply_source_hidden_flag(const std::filesystem::path& path, bool source_hidden);

// Whether a file found under a temporary file's name is not one: a copy the catalog records, or the copy of a card
// file whose own name ends in ".qvpart". An error ends the clean-up with it.
using KeepPartial = std::function<Result<bool>(const std::filesystem::path&)>;

// Removes, in `folder` itself, every file whose name `is_temporary` accepts and that no live writer holds (its
// flock, platform/file_lock.hpp): the temporaries of hash lists a killed process or a pulled drive left behind.
// Errors are ignored (a leftover that stays is harmless and the next writer tries again). How many went.
std::uint64_t remove_unused_temporaries(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view)>& is_temporary);
// The same for the one file at `path`: true when it went, or was gone already.
bool remove_unused_temporary(const std::filesystem::path& path);

// Removes every "*.qvpart" file below `folder` that no running copy holds and `keep` (when given) does not claim,
// and returns how many went. A folder that cannot be looked up gives 0; entries that vanish while the walk runs are
// passed over.
Result<std::uint64_t> cleanup_orphan_partials(const std::filesystem::path& folder, const KeepPartial& keep = {});

}  // namespace quivane
