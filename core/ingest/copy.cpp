#include "core/ingest/copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/integrity.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_flags.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/regular_file.hpp"

namespace quivane {

namespace fs = std::filesystem;
using platform::file_io;
using platform::UniqueFd;

namespace {

constexpr std::string_view kTempSuffix = ".qvpart";
// NAME_MAX of the Linux file systems a destination can be on.
constexpr std::size_t kDefaultNameMax = 255;
// Hashing reads in blocks this large; the digest does not depend on it.
constexpr std::size_t kHashBlock = 1024 * 1024;
// Buffers of the read-ahead ring: four of the usual 4 MiB blocks; two when a caller asks for blocks above 16 MiB,
// to bound the memory one copy holds.
std::size_t ring_slots(std::size_t block_size) { return block_size <= 16 * 1024 * 1024 ? 4 : 2; }
constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

constexpr long kMsdosSuperMagic = 0x4d44;
constexpr long kExfatSuperMagic = 0x2011BAB0;

bool is_device_error(const IoError& error) {
    return error.os_code == EIO || error.os_code == ENODEV || error.os_code == ENXIO;
}

bool is_permission_error(const IoError& error) { return error.os_code == EACCES || error.os_code == EPERM; }

// The drive behind `probe` is gone: its anchor folder cannot be looked up, it now lies on another device (the drive
// was unmounted under it), or the device itself left the system.
bool probe_says_gone(const DisconnectProbe& probe) {
    auto& io = file_io();
    auto anchor = io.stat(probe.anchor);
    if (!anchor) return true;
    if (probe.device && anchor->st_dev != *probe.device) return true;
    return !io.device_attached(probe.device.value_or(anchor->st_dev));
}

struct XxhStateDeleter {
    void operator()(XXH64_state_t* s) const { XXH64_freeState(s); }
};
using XxhState = std::unique_ptr<XXH64_state_t, XxhStateDeleter>;

XxhState new_xxh_state() {
    XxhState state(XXH64_createState());
    if (!state) throw std::bad_alloc();
    XXH64_reset(state.get(), 0);
    return state;
}

struct AlignedFree {
    void operator()(std::byte* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;

// Page-aligned memory: reads into it suit the kernel's page cache, and one allocation serves a whole session.
AlignedBytes aligned_bytes(std::size_t size) {
    constexpr std::size_t kAlign = 4096;
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kAlign, rounded));
    if (p == nullptr) throw std::bad_alloc();
    return AlignedBytes(p);
}

}  // namespace

// The buffers one session's copies share: the read-ahead ring with its reader thread and the read-back buffer. They
// are made once, at the first copy, and reused file after file, so no file allocates (and faults in) megabytes of
// its own. The reader thread serves one file at a time: attach() hands it an open file, detach() takes it back
// before that file is closed. Used by the session's one copying thread.
class CopyBuffers {
public:
    struct Block {
        std::span<const std::byte> bytes;  // empty at end of file
        int error = 0;                     // errno of a failed read
    };

    explicit CopyBuffers(std::size_t block_size)
        : block_size_(block_size),
          state_(new_xxh_state()),
          slots_(ring_slots(block_size)),
          read_back_(aligned_bytes(kHashBlock)) {}
    ~CopyBuffers() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    CopyBuffers(const CopyBuffers&) = delete;
    CopyBuffers& operator=(const CopyBuffers&) = delete;

    std::size_t block_size() const { return block_size_; }
    std::span<std::byte> read_back_buffer() { return {read_back_.get(), kHashBlock}; }

    // Starts reading `fd` from its current position. With `read_ahead` the reader thread fills the ring ahead of
    // the caller; without, next() reads on the caller's thread into the first buffer.
    void attach(int fd, bool read_ahead) {
        XXH64_reset(state_.get(), 0);
        const bool threaded = read_ahead && slots_.size() > 1;
        // Without read-ahead only the first buffer is used: a writer of small files alone holds no more.
        for (std::size_t i = 0; i < (threaded ? slots_.size() : 1); ++i) {
            if (!slots_[i].data) slots_[i].data = aligned_bytes(block_size_);
        }
        std::unique_lock lock(mutex_);
        fd_ = fd;
        threaded_ = threaded;
        for (auto& slot : slots_)
            slot.ready = false;
        produce_ = 0;
        consume_ = 0;
        holding_ = false;
        producing_ = threaded_;
        if (threaded_ && !thread_.joinable()) thread_ = std::thread([this] { run(); });
        lock.unlock();
        // Woken after the lock is let go, the reader does not wait for it again.
        changed_.notify_all();
    }

    // Stops reading the attached file and waits for a read in progress, so the file may be closed afterwards.
    void detach() {
        std::unique_lock lock(mutex_);
        producing_ = false;
        changed_.wait(lock, [&] { return !reading_; });
        fd_ = -1;
    }

    // The next block in file order. The previous block's bytes are no longer valid afterwards.
    Block next() {
        if (!threaded_) {
            Slot& slot = slots_[0];
            fill(slot);
            return Block{{slot.data.get(), slot.size}, slot.error};
        }
        std::unique_lock lock(mutex_);
        if (holding_) {
            slots_[consume_].ready = false;
            consume_ = (consume_ + 1) % slots_.size();
            holding_ = false;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return slots_[consume_].ready; });
        holding_ = true;
        const Slot& slot = slots_[consume_];
        return Block{{slot.data.get(), slot.size}, slot.error};
    }

    // The digest of every byte of the attached file read so far; complete once next() has returned its end.
    std::uint64_t digest() const { return XXH64_digest(state_.get()); }

private:
    struct Slot {
        AlignedBytes data;
        std::size_t size = 0;
        int error = 0;
        bool ready = false;
    };

    void fill(Slot& slot) {
        auto n = file_io().read(fd_, slot.data.get(), block_size_);
        slot.size = n ? *n : 0;
        slot.error = n ? 0 : n.error();
        if (slot.size > 0) XXH64_update(state_.get(), slot.data.get(), slot.size);
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || (producing_ && !slots_[produce_].ready); });
            if (quit_) return;
            // The slot is free: the consumer neither holds nor waits on it until it is marked ready, and detach()
            // waits for this read before the file may be closed.
            Slot& slot = slots_[produce_];
            reading_ = true;
            lock.unlock();
            fill(slot);
            lock.lock();
            reading_ = false;
            slot.ready = true;
            produce_ = (produce_ + 1) % slots_.size();
            if (slot.size == 0 || slot.error != 0) producing_ = false;
            // The consumer is woken with the lock let go, so it need not wait for the lock as well.
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        }
    }

    const std::size_t block_size_;
    XxhState state_;
    std::vector<Slot> slots_;
    AlignedBytes read_back_;
    int fd_ = -1;
    bool threaded_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produce_ = 0;
    std::size_t consume_ = 0;
    bool holding_ = false;
    bool producing_ = false;
    bool reading_ = false;
    bool quit_ = false;
    std::thread thread_;
};

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int flock_retrying(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// The temporary file of one attempt, created new and held under an exclusive flock while it is written and read
// back.
class TempFile {
public:
    // Creates `path`; with a `root`, the file made must be the one reached from it without following a link
    // (ELOOP otherwise, and the file is removed again).
    static std::expected<TempFile, int> create(const fs::path& path, const fs::path& root = {}) {
        auto& io = file_io();
        // A clean-up in another session may lock and remove the fresh file between its creation and our lock;
        // then the name no longer leads to our file and we create it again.
        for (int tries = 0; tries < 3; ++tries) {
            // Read and write: the copy is read back through this same descriptor.
            auto fd = io.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (!fd) return std::unexpected(fd.error());
            UniqueFd owned(*fd);
            if (int err = flock_retrying(owned.get(), LOCK_EX); err != 0 && err != ENOLCK && err != EOPNOTSUPP) {
                return std::unexpected(err);
            }
            auto mine = io.fstat(owned.get());
            if (!mine) return std::unexpected(mine.error());
            auto named = root.empty() ? io.lstat(path) : platform::lstat_beneath(root, path);
            if (named && same_file(*mine, *named)) return TempFile(path, std::move(owned), *mine);
            if (!named && named.error() != ENOENT) {
                TempFile(path, std::move(owned), *mine).discard();
                return std::unexpected(named.error());
            }
        }
        return std::unexpected(EEXIST);
    }

    int fd() const { return fd_.get(); }
    dev_t device() const { return st_.st_dev; }
    const struct stat& identity() const { return st_; }
    void renamed() { renamed_ = true; }

    // Removes the file while its name still leads to it; errors are ignored.
    void discard() {
        if (renamed_ || !fd_) return;
        auto& io = file_io();
        auto named = io.lstat(path_);
        if (named && same_file(*named, st_)) (void)io.unlink(path_);
        fd_.reset();
    }

private:
    TempFile(fs::path path, UniqueFd fd, const struct stat& st) : path_(std::move(path)), fd_(std::move(fd)), st_(st) {}
    fs::path path_;
    UniqueFd fd_;
    struct stat st_ {};
    bool renamed_ = false;
};

enum class PartialRemoval : std::uint8_t { Absent, Removed, InUse };

// Removes a leftover temporary file unless a running copy holds its lock. Returns the errno of a failed step.
std::expected<PartialRemoval, int> remove_partial_if_unused(const fs::path& path) {
    auto& io = file_io();
    auto unlink_it = [&]() -> std::expected<PartialRemoval, int> {
        auto r = io.unlink(path);
        if (r) return PartialRemoval::Removed;
        if (r.error() == ENOENT) return PartialRemoval::Absent;
        return std::unexpected(r.error());
    };
    auto named = io.lstat(path);
    if (!named) {
        if (named.error() == ENOENT) return PartialRemoval::Absent;
        return std::unexpected(named.error());
    }
    // Only regular files are ever written as temporary files; anything else under the name is debris.
    if (!S_ISREG(named->st_mode)) return unlink_it();
    auto fd = io.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        if (fd.error() == ENOENT) return PartialRemoval::Absent;
        // Unreadable or replaced by a link: no running copy of ours can be holding it through this name.
        if (fd.error() == EACCES || fd.error() == EPERM || fd.error() == ELOOP) return unlink_it();
        return std::unexpected(fd.error());
    }
    UniqueFd owned(*fd);
    const int err = flock_retrying(owned.get(), LOCK_EX | LOCK_NB);
    if (err == EWOULDBLOCK) return PartialRemoval::InUse;
    auto locked = io.fstat(owned.get());
    auto now_named = io.lstat(path);
    if (!now_named && now_named.error() == ENOENT) return PartialRemoval::Absent;
    // The name was taken by a new file after we opened it; that one belongs to someone else.
    if (locked && now_named && !same_file(*locked, *now_named)) return PartialRemoval::InUse;
    return unlink_it();
}

// The characters FAT, exFAT and NTFS drives refuse in a name, besides control characters.
constexpr std::string_view kRefusedNameCharacters = "\"*:<>?\\|";

// A name the destination's file system refuses: making it failed with ENOENT or EINVAL although the folder it goes
// in is there and the drive is present. exFAT, FAT and NTFS refuse `"*:<>?\|` and control characters, which cards
// renamed on a computer or written by recorders running Linux carry; their FUSE drivers answer "no such file". Such
// a file fails on its own (name_not_allowed, naming the character where it is one of those); nothing else is wrong
// with the drive.
std::optional<CopyError> refused_name_error(const fs::path& path, int error, CopyProgress& progress) {
    if (error != ENOENT && error != EINVAL) return std::nullopt;
    const auto folder = file_io().stat(path.parent_path());
    if (!folder || !S_ISDIR(folder->st_mode) || progress.destination_gone()) return std::nullopt;
    std::string message = "name not allowed on this drive";
    const fs::path name = path.filename();
    for (const char c : name.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            message += " (it holds the control character " + escaped_name_text(std::string(1, c)) + ")";
            break;
        }
        if (kRefusedNameCharacters.find(c) != std::string_view::npos) {
            message += " (the character \"" + std::string(1, c) + "\" is not allowed)";
            break;
        }
    }
    return CopyError{message + ": " + path_display(path), FileIssueReason::NameNotAllowed};
}

std::expected<void, CopyError> rename_without_replace(const fs::path& from, const fs::path& to,
                                                      CopyProgress& progress) {
    auto renamed = platform::rename_no_replace(from, to);
    if (renamed) return {};
    if (renamed.error() == EEXIST) {
        return std::unexpected(
            CopyError{"destination appeared before final rename; refusing overwrite: " + path_display(to),
                      FileIssueReason::DestWriteError});
    }
    if (auto refused = refused_name_error(to, renamed.error(), progress)) return std::unexpected(std::move(*refused));
    return std::unexpected(map_dest_io(to, IoError::from_errno(renamed.error())));
}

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

// Hashes the `size` bytes written to the copy open as `fd` (known as `path`, on `device`) from its start, reading
// into the session's read-back buffer. The copy's cached pages were dropped after its sync, so the bytes come from
// the medium; reading through the descriptor that wrote them needs no second open and cannot read another file put
// under its name meanwhile.
std::expected<std::uint64_t, CopyError> hash_copy(int fd, const fs::path& path, dev_t device, std::uint64_t size,
                                                  std::span<std::byte> buffer) {
    const auto error = [&](const IoError& err) {
        return map_dest_io(path, err, DisconnectProbe{path.parent_path(), device});
    };
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(error(IoError::from_errno(errno)));
    auto hash = hash_open_file(fd, buffer, {}, size > buffer.size());
    if (!hash) return std::unexpected(error(hash.error()));
    return *hash;
}

// Creates the folders a copy goes into, each new one made durable in its parent (beneath `root`, when given,
// without following a link). Returns the folders that were missing, innermost first. A folder name the drive
// refuses fails the copy as such (refused_name_error), naming the first folder that could not be made.
std::expected<std::vector<fs::path>, CopyError> mkdir_for(const fs::path& root, const fs::path& parent,
                                                          CopyProgress& progress) {
    auto made = root.empty() ? make_durable_folders(parent) : make_durable_folders_beneath(root, parent);
    if (made) return std::move(*made);
    const int error = made.error().error;
    fs::path missing = parent;
    while (missing.has_relative_path() && !file_io().stat(missing.parent_path()))
        missing = missing.parent_path();
    const bool within_root = root.empty() || (missing != root && path_relative_to_root(missing, root) != missing);
    if (within_root && !file_io().stat(missing)) {
        if (auto refused = refused_name_error(missing, error, progress)) return std::unexpected(std::move(*refused));
    }
    return std::unexpected(map_dest_io(made.error().folder, IoError::from_errno(error)));
}

// Removes folders made for a copy, innermost first, as long as they are empty; errors are ignored.
void remove_made_folders(const std::vector<fs::path>& made) {
    for (const fs::path& folder : made) {
        if (::rmdir(folder.c_str()) != 0) return;
    }
}

// What a copy needs of its source before the first block: its metadata and an open descriptor, or the error of
// the step that failed.
struct OpenedSource {
    fs::path path;
    std::optional<UniqueFd> fd;
    struct stat st {};
    bool hidden = false;
    IoError error;
};

// Opens a source that is read in blocks of `block_size`. Its metadata is the descriptor's own, so what is later
// compared with it is the file that was read.
OpenedSource open_source(const fs::path& path, std::size_t block_size) {
    OpenedSource source;
    source.path = path;
    // A source is a regular file when it is scanned; a pipe put in its place since then must not hold the copy.
    auto fd = platform::open_regular_for_reading(path, 0, source.st);
    if (!fd) {
        source.error = std::move(fd.error());
        return source;
    }
    source.fd.emplace(std::move(*fd));
    // A file read in one block gains nothing from a larger read-ahead.
    if (static_cast<std::uint64_t>(source.st.st_size) > block_size) {
        file_io().advise(source.fd->get(), platform::Advice::Sequential);
    }
    source.hidden = platform::Facility<platform::FileFlags>::get().hidden(path, source.fd->get());
    return source;
}

}  // namespace

namespace {

// The longest file name, in bytes, the file system holding `folder` accepts; 255 when it cannot be asked (the folder
// does not exist yet, or the file system gives no limit).
std::size_t name_max_of(const fs::path& folder) {
    const long limit = folder.empty() ? -1 : ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameMax;
}

}  // namespace

std::expected<fs::path, CopyError> temp_path_for(const fs::path& destination, std::optional<std::size_t> name_max) {
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(
            CopyError{"destination has no file name: " + path_display(destination), FileIssueReason::PathTooLong});
    }
    const fs::path folder = destination.parent_path();
    const std::size_t limit = name_max ? *name_max : name_max_of(folder);
    if (name.native().size() + kTempSuffix.size() <= limit) return folder / (name.native() + std::string(kTempSuffix));
    // A name near the limit leaves no room for the suffix: a hidden name derived from the final name alone, so the
    // same file gets the same temporary name on every attempt and every run, and the clean-up (which goes by the
    // suffix) takes it for one of ours.
    const std::string& bytes = name.native();
    return folder / ("." + xxh64_hex(XXH64(bytes.data(), bytes.size(), 0)) + std::string(kTempSuffix));
}

void cleanup_failed_outputs(const fs::path& destination) {
    if (auto temp = temp_path_for(destination)) (void)remove_partial_if_unused(*temp);
}

struct WrittenCopy::State {
    CopyRequest request;
    fs::path temp_path;
    fs::path parent;
    platform::ReadBackRoute route;  // how the copy is read back from the medium
    std::optional<TempFile> temp;
    SourceMetadata source_meta;
    std::uint64_t hash = 0;
    std::uint64_t copied = 0;
    std::optional<FileWarning> warning;

    ~State() {
        if (temp) temp->discard();
    }
};

WrittenCopy::WrittenCopy(std::unique_ptr<State> state) : s_(std::move(state)) {}
WrittenCopy::WrittenCopy(WrittenCopy&&) noexcept = default;
WrittenCopy& WrittenCopy::operator=(WrittenCopy&&) noexcept = default;
WrittenCopy::~WrittenCopy() = default;
std::uint64_t WrittenCopy::hash() const { return s_->hash; }
std::uint64_t WrittenCopy::size() const { return s_->copied; }
const fs::path& WrittenCopy::folder() const { return s_->parent; }

// A source opened ahead, with the reader already reading it when it could be opened.
struct CopyWriter::Prefetch {
    OpenedSource source;
    bool attached = false;  // the reader thread reads it
};

CopyWriter::CopyWriter(SessionRuntime& runtime, std::size_t block_size) {
    block_size = std::max<std::size_t>(block_size, 1);
    auto& held = runtime.copy_buffers();
    if (!held || held->block_size() != block_size) {
        held.reset();
        held = std::make_shared<CopyBuffers>(block_size);
    }
    buffers_ = held;
}

CopyWriter::CopyWriter(std::size_t block_size)
    : buffers_(std::make_shared<CopyBuffers>(std::max<std::size_t>(block_size, 1))) {}

CopyWriter::~CopyWriter() { drop_prefetch(); }

std::span<std::byte> CopyWriter::read_back_buffer() { return buffers_->read_back_buffer(); }

void CopyWriter::drop_prefetch() {
    if (!prefetched_) return;
    if (prefetched_->attached) buffers_->detach();
    prefetched_.reset();
}

void CopyWriter::prefetch(const CopyRequest& next) {
    drop_prefetch();
    auto ahead = std::make_unique<Prefetch>();
    ahead->source = open_source(next.source_file, buffers_->block_size());
    if (ahead->source.fd) {
        if (next.candidate.size < buffers_->block_size()) {
            // A file of less than one block is read in one call at its turn; the kernel reads it into its cache
            // meanwhile, which spares the hand-offs to and from the reader thread.
            file_io().advise(ahead->source.fd->get(), platform::Advice::WillNeed);
        } else {
            buffers_->attach(ahead->source.fd->get(), true);
            ahead->attached = true;
        }
    }
    prefetched_ = std::move(ahead);
}

std::expected<WrittenCopy, AttemptFailure> CopyWriter::write(const CopyRequest& request, CopyProgress& progress,
                                                             const CopyRequest* next) {
    auto& io = file_io();
    const auto fail = [](CopyError error, bool retry = false) {
        return std::unexpected(AttemptFailure{std::move(error), retry});
    };
    // A source read ahead for this request is taken up (the reader already reads it); one for another is dropped.
    if (prefetched_ && prefetched_->source.path != request.source_file) drop_prefetch();
    OpenedSource source;
    bool attached = false;
    if (prefetched_) {
        source = std::move(prefetched_->source);
        attached = prefetched_->attached;
        prefetched_.reset();
    }
    // The reader lets go of this file's descriptor on every way out, before the descriptor is closed.
    struct Detach {
        CopyWriter& writer;
        bool attached = false;
        ~Detach() {
            if (attached) writer.buffers_->detach();
        }
    } detach{*this, attached};

    if (auto ok = progress.cooperate(); !ok) return fail(ok.error());

    auto state = std::make_unique<WrittenCopy::State>();
    state->request = request;
    const CandidateFile& candidate = request.candidate;
    state->parent = request.destination.parent_path();
    if (state->parent.empty()) {
        return fail(
            CopyError{"destination has no parent: " + path_display(request.destination), FileIssueReason::PathTooLong});
    }
    // A folder this writer already placed a temporary file in, under the same root, is ready: the way to it is not
    // walked again before the file is made, only after, as for every copy.
    const std::string folder_key = request.destination_root.empty()
                                       ? std::string()
                                       : request.destination_root.native() + '\0' + state->parent.native();
    const auto ready = folder_key.empty() ? ready_folders_.end() : ready_folders_.find(folder_key);
    const bool folder_was_ready = ready != ready_folders_.end();
    std::vector<fs::path> made;
    ReadyFolder folder;
    if (folder_was_ready) {
        folder = ready->second;
    } else {
        auto made_now = mkdir_for(request.destination_root, state->parent, progress);
        if (!made_now) return fail(made_now.error());
        made = std::move(*made_now);
        folder = ReadyFolder{name_max_of(state->parent), platform::read_back_route(state->parent)};
    }
    const std::size_t name_max = folder.name_max;
    state->route = folder.route;
    // From here on a failure forgets the folder, so the next copy into it makes it again if need be.
    const auto forget_folder = [&] {
        if (!folder_key.empty()) ready_folders_.erase(folder_key);
    };
    if (request.destination.filename().native().size() > name_max) {
        remove_made_folders(made);
        return fail(CopyError{"file name too long for the destination (at most " + std::to_string(name_max) +
                                  " bytes): " + path_display(request.destination),
                              FileIssueReason::PathTooLong});
    }
    auto temp_path = temp_path_for(request.destination, name_max);
    if (!temp_path) return fail(temp_path.error());
    state->temp_path = *temp_path;

    const std::size_t block_size = buffers_->block_size();
    // The source is looked at after the destination, so a destination fault is the one reported.
    if (source.path.empty()) source = open_source(request.source_file, block_size);
    if (!source.fd) {
        return fail(map_source_io(request.source_root, request.source_file, source.error));
    }
    state->source_meta = SourceMetadata{source.st, source.hidden};

    const auto create_temp = [&]() -> std::expected<TempFile, int> {
        // The copy is written only where the destination root leads without links.
        auto created = TempFile::create(*temp_path, request.destination_root);
        if (created || created.error() != EEXIST) return created;
        // Something holds the temporary name: a file a crash left behind is removed, one a running copy holds is
        // left alone (and the name stays taken).
        if (auto stale = remove_partial_if_unused(*temp_path); !stale) return std::unexpected(stale.error());
        return TempFile::create(*temp_path, request.destination_root);
    };
    auto created = create_temp();
    if (!created && folder_was_ready && (created.error() == ENOENT || created.error() == ENOTDIR)) {
        // The folder went away since the last copy into it: made again, as for a first copy.
        forget_folder();
        auto made_now = mkdir_for(request.destination_root, state->parent, progress);
        if (!made_now) return fail(made_now.error());
        made = std::move(*made_now);
        created = create_temp();
    }
    if (!created) {
        forget_folder();
        // The temporary name carries the file's own name: a name the drive refuses is refused here.
        // The folders made for it stay: another writer may be placing a copy of its own in them already.
        if (auto refused = refused_name_error(request.destination, created.error(), progress)) {
            return fail(std::move(*refused));
        }
        return fail(map_dest_io(*temp_path, IoError::from_errno(created.error())));
    }
    state->temp.emplace(std::move(*created));
    // The drive was there before this file was started; if it is gone now, the folders and the temporary file may
    // have been made on the disk beneath its mount point, and are taken away again.
    if (auto gone = progress.destination_gone()) {
        state->temp.reset();
        (void)io.unlink(*temp_path);
        remove_made_folders(made);
        forget_folder();
        return fail(std::move(*gone));
    }
    if (!folder_key.empty()) ready_folders_.emplace(folder_key, folder);
    TempFile& temp = *state->temp;
    const DisconnectProbe dest_probe{state->parent, temp.device()};
    const dev_t source_device = source.st.st_dev;
    auto source_error = [&](int err) {
        return map_source_io(request.source_root, request.source_file, IoError::from_errno(err), source_device);
    };
    auto dest_error = [&](const IoError& err) { return map_dest_io(*temp_path, err, dest_probe); };

    IntegrityInspector inspector(inspection_kind_for_path(candidate.relative_path));

    if (!detach.attached) {
        // A file that fits one block gains nothing from a reader thread.
        buffers_->attach(source.fd->get(), candidate.size >= block_size);
        detach.attached = true;
    }
    std::uint64_t copied = 0;
    for (;;) {
        if (auto ok = progress.cooperate(); !ok) return fail(ok.error());
        const CopyBuffers::Block block = buffers_->next();
        if (block.error != 0) return fail(source_error(block.error));
        if (block.bytes.empty()) break;
        inspector.feed(block.bytes);
        if (auto w = write_all(temp.fd(), block.bytes); !w) return fail(dest_error(w.error()));
        // Start the write-back now so the final sync has little left to wait for (a file of less than one block is
        // synced right away anyway).
        if (candidate.size >= block_size) io.start_writeback(temp.fd(), copied, block.bytes.size());
        progress.advance_bytes(block.bytes.size());
        copied = saturating_add(copied, block.bytes.size());
    }
    const std::uint64_t hash = buffers_->digest();
    buffers_->detach();
    detach.attached = false;
    if (request.expected_source_hash && hash != *request.expected_source_hash) {
        // Bytes that are not the known ones are never placed; reading them again would not make them right.
        return fail(CopyError{
            "source checksum no longer matches the expected checksum for " + path_display(request.source_file),
            FileIssueReason::ChecksumMismatch});
    }
    // The next file's source is read while this copy syncs.
    if (next != nullptr && progress.may_read_ahead(*next)) prefetch(*next);

    if (auto synced = io.fsync(temp.fd()); !synced) return fail(dest_error(IoError::from_errno(synced.error())));
    auto temp_st = io.fstat(temp.fd());
    if (!temp_st) return fail(dest_error(IoError::from_errno(temp_st.error())));
    // The pages are clean after the sync; dropping them makes the read-back come from the medium.
    io.advise(temp.fd(), platform::Advice::DontNeed);

    const auto temp_size = static_cast<std::uint64_t>(temp_st->st_size);
    if (temp_size != candidate.size || copied != candidate.size) {
        return fail(CopyError{"copied size mismatch for " + path_display(request.source_file) +
                                  ": source=" + std::to_string(candidate.size) + " dest=" + std::to_string(temp_size),
                              FileIssueReason::ChecksumMismatch},
                    true);
    }

    // A source rewritten in place while it was read gives a copy that matches neither version: its size, times or
    // file must still be those it had when it was opened.
    if (auto now = io.fstat(source.fd->get());
        !now || !same_file(*now, source.st) || now->st_size != source.st.st_size ||
        now->st_mtim.tv_sec != source.st.st_mtim.tv_sec || now->st_mtim.tv_nsec != source.st.st_mtim.tv_nsec ||
        now->st_ctim.tv_sec != source.st.st_ctim.tv_sec || now->st_ctim.tv_nsec != source.st.st_ctim.tv_nsec) {
        return fail(CopyError{"source changed while it was copied: " + path_display(request.source_file),
                              FileIssueReason::SourceReadError},
                    true);
    }

    state->warning = inspector.warning(candidate.relative_path, source.fd->get(), candidate.size);
    state->hash = hash;
    state->copied = copied;
    return WrittenCopy(std::move(state));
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
    bool through_cache = false;
    if (request.settings.verify_after_copy) {
        progress.transition(SessionState::Verifying);
        // A user-space driver reads its device through the device's cache, which still holds what was written: the
        // device's cached blocks go first, right before the read-back, so the driver reads the medium.
        if (s.route.user_space_driver) {
            through_cache = !s.route.block_device || !platform::drop_device_cache(*s.route.block_device);
        }
        auto read_back_hash = hash_copy(s.temp->fd(), s.temp_path, s.temp->device(), s.copied, read_back);
        progress.transition(SessionState::Copying);
        if (!read_back_hash) return fail(read_back_hash.error());
        if (*read_back_hash != s.hash) {
            return fail(CopyError{"checksum mismatch for " + path_display(request.source_file),
                                  FileIssueReason::ChecksumMismatch},
                        true);
        }
    }

    // Times and mode go on the copy through its descriptor before it gets its name (the read-back is done, so no
    // read touches its access time any more).
    if (auto applied = apply_destination_metadata(s.temp->fd(), s.temp_path, s.source_meta); !applied) {
        return fail(applied.error());
    }
    if (auto moved = rename_without_replace(s.temp_path, request.destination, progress); !moved) {
        return fail(moved.error());
    }
    s.temp->renamed();
    const struct stat& placed = s.temp->identity();
    // From here a failure takes the copy away from its final name again.
    const auto unplace = [&](CopyError error) {
        remove_placed_copy(request.destination, placed.st_dev, placed.st_ino);
        return fail(std::move(error));
    };

    // The name must lead to the file written, looked up through the destination's path: after an unmount the
    // rename may have gone into the detached file system, which the path no longer reaches. And it must be reached
    // from the destination root without a link (a link in the way is ELOOP): a folder swapped for a link while the
    // copy was written led the rename elsewhere.
    const auto look_up = [&] {
        return request.destination_root.empty()
                   ? file_io().lstat(request.destination)
                   : platform::lstat_beneath(request.destination_root, request.destination);
    };
    if (auto named = look_up(); !named) {
        return unplace(map_dest_io(request.destination, IoError::from_errno(named.error()),
                                   DisconnectProbe{s.parent, placed.st_dev}));
    } else if (!same_file(*named, placed)) {
        return unplace(CopyError{
            "failed to write " + path_display(request.destination) + ": " +
                "the placed copy is no longer found under its name",
            named->st_dev != placed.st_dev ? FileIssueReason::DestDisconnected : FileIssueReason::DestWriteError});
    }
    apply_source_hidden_flag(request.destination, s.source_meta.hidden);
    if (request.settings.asc_mhl_dit_mode) {
        apply_destination_directory_metadata(request.source_file, request.destination, request.candidate.relative_path,
                                             handled_directories);
    }
    if (sync_folder) {
        if (auto synced = fsync_parent_dir(s.parent); !synced) return unplace(synced.error());
    }
    return CopyOutcome{std::move(s.warning), s.copied, s.hash, 0, placed.st_dev, placed.st_ino, through_cache};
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
    for (std::uint64_t attempt = 0;; ++attempt) {
        auto outcome = write_and_place(writer, request, progress, runtime.handled_directories(), true);
        if (outcome) {
            outcome->retries = attempt;
            return std::move(*outcome);
        }
        if (!outcome.error().retry || attempt > 0) return std::unexpected(outcome.error().error);
    }
}

FileWarning read_back_through_cache_warning(const fs::path& root) {
    return FileWarning{root,
                       "the copies on the drive at " + path_display(root) +
                           " were read back through its driver's cache, not from the medium: the drive's device "
                           "could not be opened to drop its cached blocks",
                       FileIssueReason::ReadBackThroughCache};
}

std::expected<void, CopyError> fsync_parent_dir(const fs::path& directory) {
    if (auto synced = platform::sync_folder(directory); !synced) {
        return std::unexpected(map_dest_io(directory, IoError::from_errno(synced.error())));
    }
    return {};
}

namespace {

// Folders this process made whose own entry could not be synced into their parent. They exist, but a power cut may
// still take them away with everything recorded inside, so they count as durable only once a later sync succeeds.
struct UnsyncedFolders {
    std::mutex mutex;
    std::set<std::string> folders;  // lexically normal paths
    // One lock per destination root (lexically normal) for making folders beneath it.
    std::map<std::string, std::shared_ptr<std::mutex>> making;
};

UnsyncedFolders& unsynced_folders() {
    static auto* made = new UnsyncedFolders;  // never destroyed: detached sessions may still use it at exit
    return *made;
}

// The lock under which folders are made beneath `root` and their entries synced. Several threads copy into the same
// folders: one that finds a folder another has just made must not take it for durable while that one's sync of its
// entry is still under way, or after it failed.
std::mutex& folder_making_lock(const fs::path& root) {
    UnsyncedFolders& registry = unsynced_folders();
    std::lock_guard lock(registry.mutex);
    auto& held = registry.making[root.lexically_normal().native()];
    if (!held) held = std::make_shared<std::mutex>();
    return *held;
}

// Whether `ancestor` is `path` or one of the folders above it, comparing whole components.
bool is_same_or_above(const fs::path& ancestor, const fs::path& path) {
    auto a = ancestor.begin();
    auto p = path.begin();
    for (; a != ancestor.end(); ++a, ++p) {
        if (p == path.end() || *a != *p) return false;
    }
    return true;
}

// Syncs the entry of each folder in `made` into its parent, and first those of the folders at or above `folder`
// still waiting from an earlier failed sync, outermost first. A folder whose sync fails stays waiting, with the ones
// below it.
std::expected<void, FolderFailure> sync_folder_entries(const fs::path& folder, const std::vector<fs::path>& made) {
    UnsyncedFolders& unsynced = unsynced_folders();
    std::set<std::string> pending;
    {
        std::lock_guard lock(unsynced.mutex);
        const fs::path normal = folder.lexically_normal();
        for (const std::string& waiting : unsynced.folders) {
            if (is_same_or_above(fs::path(waiting), normal)) pending.insert(waiting);
        }
    }
    for (const fs::path& f : made)
        pending.insert(f.lexically_normal().native());
    std::vector<fs::path> to_sync(pending.begin(), pending.end());
    std::ranges::stable_sort(to_sync, {}, [](const fs::path& f) { return std::distance(f.begin(), f.end()); });
    for (std::size_t i = 0; i < to_sync.size(); ++i) {
        const fs::path& entry = to_sync[i];
        const fs::path parent = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
        if (auto synced = platform::sync_folder(parent); !synced) {
            std::lock_guard lock(unsynced.mutex);
            for (std::size_t k = i; k < to_sync.size(); ++k)
                unsynced.folders.insert(to_sync[k].native());
            return std::unexpected(FolderFailure{parent, synced.error()});
        }
        std::lock_guard lock(unsynced.mutex);
        unsynced.folders.erase(entry.native());
    }
    return {};
}

}  // namespace

std::expected<std::vector<fs::path>, FolderFailure> make_durable_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path f = folder; !f.empty() && !file_io().stat(f); f = f.parent_path()) {
        missing.push_back(f);
        if (f == f.parent_path()) break;
    }
    if (!missing.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(FolderFailure{folder, ec.value()});
    }
    if (auto synced = sync_folder_entries(folder, missing); !synced) return std::unexpected(synced.error());
    return missing;
}

std::expected<std::vector<fs::path>, FolderFailure> make_durable_folders_beneath(const fs::path& root,
                                                                                 const fs::path& folder) {
    std::lock_guard making(folder_making_lock(root));
    auto made = platform::beneath().make_folders(root, folder);
    if (!made) return std::unexpected(FolderFailure{folder, made.error()});
    if (auto synced = sync_folder_entries(folder, *made); !synced) return std::unexpected(synced.error());
    std::reverse(made->begin(), made->end());
    return std::move(*made);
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
    if (const auto route = platform::read_back_route(destination.parent_path()); route.block_device) {
        (void)platform::drop_device_cache(*route.block_device);
    }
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

void remove_placed_copy(const fs::path& destination, dev_t device, ino_t inode) {
    auto& io = file_io();
    auto named = io.lstat(destination);
    if (named && named->st_dev == device && named->st_ino == inode) (void)io.unlink(destination);
}

CopyError map_dest_io(const fs::path& path, const IoError& error, const std::optional<DisconnectProbe>& probe) {
    std::string message = "failed to write " + path_display(path) + ": " + error.text();
    FileIssueReason reason = FileIssueReason::DestWriteError;
    if (error.os_code == ENOENT) {
        reason = FileIssueReason::DestDisconnected;
    } else if (is_permission_error(error)) {
        reason = FileIssueReason::PermissionDenied;
    } else if (error.os_code == ENOSPC || (error.os_code == 0 && error.message == kWriteZeroText)) {
        reason = FileIssueReason::DestFull;
    } else if (is_device_error(error) && probe_says_gone(probe.value_or(DisconnectProbe{path.parent_path(), {}}))) {
        reason = FileIssueReason::DestDisconnected;
    }
    return CopyError{std::move(message), reason};
}

CopyError map_source_io(const fs::path& source_root, const fs::path& path, const IoError& error,
                        std::optional<dev_t> file_device) {
    std::string message = "failed to read " + path_display(path) + ": " + error.text();
    FileIssueReason reason = FileIssueReason::SourceReadError;
    if (!file_io().stat(source_root)) {
        reason = FileIssueReason::SourceDisconnected;
    } else if (is_device_error(error) && probe_says_gone(DisconnectProbe{source_root, file_device})) {
        reason = FileIssueReason::SourceDisconnected;
    } else if (is_permission_error(error)) {
        reason = FileIssueReason::PermissionDenied;
    }
    return CopyError{std::move(message), reason};
}

std::expected<void, CopyError> apply_destination_metadata(int fd, const fs::path& path, const SourceMetadata& source) {
    const struct timespec times[2] = {source.st.st_atim, source.st.st_mtim};
    if (::futimens(fd, times) != 0) return std::unexpected(map_dest_io(path, IoError::from_errno(errno)));
    if (::fchmod(fd, 0644) != 0) {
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

Result<std::uint64_t> cleanup_orphan_partials(const fs::path& folder, const KeepPartial& keep) {
    auto& io = file_io();
    if (!io.stat(folder)) return 0;
    std::uint64_t removed = 0;
    std::vector<fs::path> folders{folder};
    while (!folders.empty()) {
        const fs::path dir = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // Folders and entries that vanish during the walk were moved or removed by a running session: pass over.
        if (ec == std::errc::no_such_file_or_directory) continue;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = it->path();
            auto st = io.lstat(entry);
            if (!st) {
                if (st.error() == ENOENT) continue;
                return std::unexpected(QuivaneError::io_errno(entry, st.error()));
            }
            if (S_ISDIR(st->st_mode)) {
                folders.push_back(entry);
            } else if (entry.extension() == kTempSuffix) {
                if (keep) {
                    auto kept = keep(entry);
                    if (!kept) return std::unexpected(kept.error());
                    if (*kept) continue;
                }
                auto outcome = remove_partial_if_unused(entry);
                if (!outcome) return std::unexpected(QuivaneError::io_errno(entry, outcome.error()));
                if (*outcome == PartialRemoval::Removed) ++removed;
            }
        }
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(QuivaneError::io_errno(dir, ec.value()));
    }
    return removed;
}

}  // namespace quivane
