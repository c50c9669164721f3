/*
 * Wraps the platform's file I/O so tests can inject failures and watch what the engine does,
 * passing every call through to the default instance once the injected faults, hooks and counters
 * have had their say. Fault and hook lists are keyed by path prefix and checked on each open,
 * read, write, listing, chmod, rename and sync, while open descriptors are mapped back to their
 * path so reads and writes can count bytes per descriptor and fail at a chosen offset. Paths under
 * a case-folding prefix are resolved to the real names on disk before use. After track_unsynced,
 * new names and written data under the root are recorded until a folder or file sync makes them
 * durable, and cut_power undoes whatever was never synced. All shared state sits behind one mutex,
 * and hooks always run with it released.
 */
#include <fcntl.h>
#include "tests/support/faulty_file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quivane::test {

// All real work goes to the platform's default FileIo, and the override installs this object in
// its place for the object's lifetime.
FaultyFileIo::FaultyFileIo() : real_(platform::default_instance<platform::FileIo>()), override_(*this) {}

// A path is under a prefix when it equals it or continues past it at a folder boundary: "/a/b/c"
// is under "/a/b", but "/a/bc" is not. A prefix ending in '/' matches any continuation.
bool FaultyFileIo::under(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || (!prefix.empty() && prefix.back() == '/');
}

// Caller holds mutex_. A vanished folder hides everything beneath it.
bool FaultyFileIo::vanished_locked(const std::string& path) const {
    for (const auto& prefix : vanished_) {
        if (under(path, prefix)) return true;
    }
    return false;
}

// Caller holds mutex_. The EIO faults are appended last, and the first matching fault wins, so a
// fault the test added earlier for the same path still decides that path's error.
void FaultyFileIo::detach_locked(const std::string& prefix, Detach how) {
    if (how == Detach::None) return;
    // A folder that vanishes is gone by its path alone; its device is left alone, as the tests' card and destination
    // share one (the unmount of one would take the other with it).
    if (how == Detach::Vanish) {
        vanished_.push_back(prefix);
    } else if (struct stat st{}; ::stat(prefix.c_str(), &st) == 0) {
        detached_devices_.insert(st.st_dev);
    }
    // Descriptors already open under the folder fail from now on, as those of a pulled card do.
    read_faults_.push_back(Fault{prefix, 0, EIO, Detach::None, false, {}});
    write_faults_.push_back(Fault{prefix, 0, EIO, Detach::None, false, {}});
}

// Caller holds mutex_. The first match in insertion order wins, and the returned pointer is valid
// only until the vector grows or shrinks.
const FaultyFileIo::Fault* FaultyFileIo::fault_for_locked(const std::vector<Fault>& faults,
                                                          const std::string& path) const {
    for (const auto& f : faults) {
        if (under(path, f.prefix)) return &f;
    }
    return nullptr;
}

void FaultyFileIo::fail_reads(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error, Detach detach,
                              const std::filesystem::path& detach_root) {
    std::lock_guard lock(mutex_);
    // Reads through a descriptor under the prefix fail with `error` once that descriptor has read
    // `after_bytes`; this fault is never removed, so every later read fails too.
    read_faults_.push_back(Fault{prefix.string(), after_bytes, error, detach, false, detach_root.string()});
}

void FaultyFileIo::fail_reads_once(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error) {
    std::lock_guard lock(mutex_);
    // Removed when it fires, so a retry reads on: with `after_bytes` 0, the first read fails and
    // the next succeeds.
    read_faults_.push_back(Fault{prefix.string(), after_bytes, error, Detach::None, true, {}});
}

void FaultyFileIo::fail_writes(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error, Detach detach,
                               const std::filesystem::path& detach_root) {
    std::lock_guard lock(mutex_);
    // Unlike reads, write faults have no once form and stay for good.
    write_faults_.push_back(Fault{prefix.string(), after_bytes, error, detach, false, detach_root.string()});
}

void FaultyFileIo::fail_opens(const std::filesystem::path& prefix, int error) {
    std::lock_guard lock(mutex_);
    open_faults_.emplace_back(prefix.string(), error);
}

void FaultyFileIo::fail_listings(const std::filesystem::path& prefix, int error) {
    std::lock_guard lock(mutex_);
    listing_faults_.emplace_back(prefix.string(), error);
}

void FaultyFileIo::fail_chmods(const std::filesystem::path& prefix, int error) {
    std::lock_guard lock(mutex_);
    chmod_faults_.emplace_back(prefix.string(), error);
}

void FaultyFileIo::fail_folder_syncs(const std::filesystem::path& folder, int error) {
    std::lock_guard lock(mutex_);
    // Matched by exact path, not by prefix, against the path the descriptor was opened with.
    folder_sync_faults_[folder.string()] = error;
}

void FaultyFileIo::on_file_sync(const std::filesystem::path& prefix,
                                std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    file_sync_hooks_.emplace_back(prefix.string(), std::move(hook));
}

void FaultyFileIo::on_first_write(const std::filesystem::path& prefix,
                                  std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    first_write_hooks_.emplace_back(prefix.string(), std::move(hook));
}

// An injected sync error returns before the real sync, so nothing becomes durable in the tracking
// state.
platform::SysResult<void> FaultyFileIo::fsync(int fd) {
    std::optional<std::string> file;
    {
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end()) {
            if (auto fault = folder_sync_faults_.find(open->second.path); fault != folder_sync_faults_.end()) {
                return std::unexpected(fault->second);
            }
            // Only files run the sync hooks, and they run outside the lock because a hook may call
            // back into this object.
            if (!open->second.folder) file = open->second.path;
        }
    }
    if (file) run_hooks(file_sync_hooks_, *file);
    // A descriptor not opened through this object still gets the real sync and the durability
    // bookkeeping, which works by device and inode and not by path.
    auto synced = real_.fsync(fd);
    if (synced) {
        const auto st = real_.fstat(fd);
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end() && !open->second.folder) {
            ++file_syncs_[open->second.path];
        }
        // What the sync made durable: a folder's names made since its last sync, a file's bytes.
        if (!tracked_.empty() && st) {
            const Node node{st->st_dev, st->st_ino};
            // Syncing a folder makes every name recorded in it durable, whichever file each name
            // points to.
            if (S_ISDIR(st->st_mode)) {
                std::erase_if(unsynced_names_, [&](const UnsyncedName& made) { return made.folder == node; });
            } else if (unsynced_data_.erase(node) != 0 || synced_length_.contains(node)) {
                synced_length_[node] = static_cast<std::uint64_t>(st->st_size);
            }
        }
    }
    return synced;
}

void FaultyFileIo::on_read(const std::filesystem::path& prefix, std::uint64_t after_bytes,
                           std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    read_hooks_.push_back(ReadHook{prefix.string(), after_bytes, std::move(hook)});
}

// Only DontNeed advice is counted, per path, and the advice still reaches the real facility.
void FaultyFileIo::advise(int fd, platform::Advice advice) {
    if (advice == platform::Advice::DontNeed) {
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end()) ++page_drops_[open->second.path];
    }
    real_.advise(fd, advice);
}

// Sums counts over every path under the prefix, including files already closed.
std::uint64_t FaultyFileIo::page_drops_under(const std::filesystem::path& prefix) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [path, n] : page_drops_) {
        if (under(path, prefix.string())) total += n;
    }
    return total;
}

std::uint64_t FaultyFileIo::file_syncs_under(const std::filesystem::path& prefix) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [path, n] : file_syncs_) {
        if (under(path, prefix.string())) total += n;
    }
    return total;
}

// The error stays in force for every later no-replace rename until it is set back to 0.
void FaultyFileIo::fail_rename_noreplace(int error) {
    std::lock_guard lock(mutex_);
    rename_noreplace_error_ = error;
}

void FaultyFileIo::detach(const std::filesystem::path& prefix, Detach how) {
    std::lock_guard lock(mutex_);
    detach_locked(prefix.string(), how);
}

std::uint64_t FaultyFileIo::bytes_read_under(const std::filesystem::path& prefix) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [path, n] : bytes_read_) {
        if (under(path, prefix.string())) total += n;
    }
    return total;
}

std::uint64_t FaultyFileIo::opens_under(const std::filesystem::path& prefix) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [path, n] : opens_) {
        if (under(path, prefix.string())) total += n;
    }
    return total;
}

void FaultyFileIo::on_folder_open(const std::filesystem::path& prefix,
                                  std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    folder_open_hooks_.emplace_back(prefix.string(), std::move(hook));
}

void FaultyFileIo::on_listing(const std::filesystem::path& prefix,
                              std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    listing_hooks_.emplace_back(prefix.string(), std::move(hook));
}

void FaultyFileIo::on_rename(const std::filesystem::path& prefix,
                             std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    rename_hooks_.emplace_back(prefix.string(), std::move(hook));
}

// Matching hooks are copied under the lock and called after releasing it. std::mutex is not
// recursive, so a hook calling detach or another locking method would otherwise deadlock.
void FaultyFileIo::run_hooks(const HookList& list, const std::filesystem::path& path) {
    std::vector<std::function<void(const std::filesystem::path&)>> hooks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [prefix, hook] : list) {
            if (under(path.string(), prefix)) hooks.push_back(hook);
        }
    }
    for (const auto& hook : hooks)
        hook(path);
}

void FaultyFileIo::fold_case(const std::filesystem::path& prefix) {
    std::lock_guard lock(mutex_);
    case_folding_.push_back(prefix);
}

// The last matching case-folding prefix is the base. Below it, each component whose exact name is
// missing is looked up among the folder's entries by ASCII lower case. For example, with base
// "/card" and the real file "/card/DCIM/A001.MOV", asking for "/card/dcim/a001.mov" resolves
// "dcim" to "DCIM" and then "a001.mov" to "A001.MOV".
std::filesystem::path FaultyFileIo::folded(const std::filesystem::path& path) const {
    std::filesystem::path base;
    {
        std::lock_guard lock(mutex_);
        for (const auto& prefix : case_folding_) {
            if (under(path.string(), prefix.string())) base = prefix;
        }
    }
    if (base.empty()) return path;
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    };
    std::filesystem::path resolved = base;
    bool found = true;
    for (const auto& part : path.lexically_relative(base)) {
        if (part == "." || part.empty()) continue;
        std::filesystem::path next = resolved / part;
        // Once a component matches nothing, it and every later component are kept as given, since
        // there is no real folder left to list. The real facility is asked directly, so injected
        // faults play no part in resolving names.
        if (found && !real_.lstat(next)) {
            found = false;
            if (auto names = real_.list_directory(resolved)) {
                for (const std::string& name : *names) {
                    if (lower(name) == lower(part.native())) {
                        next = resolved / name;
                        found = true;
                        break;
                    }
                }
            }
        }
        resolved = std::move(next);
    }
    return resolved;
}

// Shared by open and open_at: folder-open hooks run before the vanish and open-fault checks, so a
// hook can still detach the folder and make this very open fail.
template <class RealOpen>
platform::SysResult<int> FaultyFileIo::open_as(const std::filesystem::path& path, int flags, RealOpen real_open) {
    const std::string p = path.string();
    if ((flags & O_DIRECTORY) != 0) run_hooks(folder_open_hooks_, path);
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(p)) return std::unexpected(ENOENT);
        for (const auto& [prefix, error] : open_faults_) {
            if (under(p, prefix)) return std::unexpected(error);
        }
    }
    auto fd = real_open();
    if (fd) {
        std::lock_guard lock(mutex_);
        // The descriptor starts with zero bytes read and written and no read hooks fired, so a
        // reused descriptor number inherits nothing.
        open_files_[*fd] = OpenFile{p, (flags & O_DIRECTORY) != 0, 0, 0, {}};
        ++opens_[p];
    }
    return fd;
}

// The name counts as made only when the open creates it under the tracked root and nothing was
// there before. Its folder then needs a sync before cut_power will spare it.
platform::SysResult<int> FaultyFileIo::open(const std::filesystem::path& given, int flags, mode_t mode) {
    const std::filesystem::path path = folded(given);
    bool tracked = false;
    {
        std::lock_guard lock(mutex_);
        tracked = (flags & O_CREAT) != 0 && tracked_locked(path.string());
    }
    // The existence check comes before the real open, because afterwards the file exists either
    // way.
    const bool made = tracked && !real_.lstat(path);
    auto fd = open_as(path, flags, [&] { return real_.open(path, flags, mode); });
    if (fd && made)
        note_name(node_of(real_.stat(path.parent_path())), path.filename().native(), node_of(real_.fstat(*fd)));
    return fd;
}

platform::SysResult<int> FaultyFileIo::open_at(const platform::FolderAt& folder, const std::string& name, int flags,
                                               mode_t mode) {
    // The folder itself ("."), as it is opened to be synced, meets the faults and hooks of the folder's path.
    if (name == ".") return open_as(folder.path, flags, [&] { return real_.open_at(folder, name, flags, mode); });
    // The lookup and the open both use the folded last component, so a case-insensitive name
    // reaches the real entry through the folder's descriptor.
    const std::filesystem::path path = folded(folder.path / name);
    const std::string real_name = path.filename().native();
    bool tracked = false;
    {
        std::lock_guard lock(mutex_);
        tracked = (flags & O_CREAT) != 0 && tracked_locked(path.string());
    }
    const bool made = tracked && !real_.lstat_at(folder, real_name);
    auto fd = open_as(path, flags, [&] { return real_.open_at(folder, real_name, flags, mode); });
    // The folder's node comes from its open descriptor, and the path is not used again.
    if (fd && made) note_name(node_of(real_.fstat(folder.fd)), real_name, node_of(real_.fstat(*fd)));
    return fd;
}

// The vanish check uses the path as given, while the real lookup uses the folded name, and the
// reported device override then applies to the result.
platform::SysResult<struct stat> FaultyFileIo::lstat_at(const platform::FolderAt& folder, const std::string& name) {
    const std::filesystem::path path = folder.path / name;
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
    }
    return reported(path.string(), real_.lstat_at(folder, folded(path).filename().native()));
}

// Rename hooks see the destination path before the injected error is checked, so they run even for
// a rename that then fails.
platform::SysResult<void> FaultyFileIo::rename_noreplace_at(const platform::FolderAt& folder, const std::string& from,
                                                            const std::string& to) {
    run_hooks(rename_hooks_, folder.path / to);
    {
        std::lock_guard lock(mutex_);
        if (rename_noreplace_error_ != 0) return std::unexpected(rename_noreplace_error_);
    }
    const std::string old_name = folded_name(folder, from);
    const std::string new_name = folded_name(folder, to);
    auto renamed = real_.rename_noreplace_at(folder, old_name, new_name);
    if (renamed) {
        const auto node = node_of(real_.fstat(folder.fd));
        // The old folder and name are kept with the new name so that cut_power can move the file
        // back rather than delete it.
        if (node) note_name(node, new_name, node_of(real_.lstat_at(folder, new_name)), std::pair(*node, old_name));
    }
    return renamed;
}

// Unlike the no-replace form, this rename has no hooks and no injected error.
platform::SysResult<void> FaultyFileIo::rename_at(const platform::FolderAt& folder, const std::string& from,
                                                  const std::string& to) {
    const std::string old_name = folded_name(folder, from);
    const std::string new_name = folded_name(folder, to);
    auto renamed = real_.rename_at(folder, old_name, new_name);
    if (renamed) {
        const auto node = node_of(real_.fstat(folder.fd));
        if (node) note_name(node, new_name, node_of(real_.lstat_at(folder, new_name)), std::pair(*node, old_name));
    }
    return renamed;
}

// A removed name is dropped from the unsynced records, so cut_power does not try to undo a name
// that no longer exists.
platform::SysResult<void> FaultyFileIo::unlink_at(const platform::FolderAt& folder, const std::string& name) {
    const std::string real_name = folded_name(folder, name);
    auto removed = real_.unlink_at(folder, real_name);
    if (removed) forget_name(node_of(real_.fstat(folder.fd)), real_name);
    return removed;
}

// The source folder's node is taken before the rename, and a source whose folder cannot be stat'ed
// is not recorded.
platform::SysResult<void> FaultyFileIo::rename(const std::filesystem::path& given_from,
                                               const std::filesystem::path& given_to) {
    const std::filesystem::path from = folded(given_from);
    const std::filesystem::path to = folded(given_to);
    const auto from_folder = node_of(real_.stat(from.parent_path()));
    auto renamed = real_.rename(from, to);
    if (renamed && from_folder) {
        note_name(node_of(real_.stat(to.parent_path())), to.filename().native(), node_of(real_.lstat(to)),
                  std::pair(*from_folder, from.filename().native()));
    }
    return renamed;
}

platform::SysResult<void> FaultyFileIo::unlink(const std::filesystem::path& given) {
    const std::filesystem::path path = folded(given);
    auto removed = real_.unlink(path);
    if (removed) forget_name(node_of(real_.stat(path.parent_path())), path.filename().native());
    return removed;
}

// The mapping goes before the real close, because once closed the same number can come back from
// the next open.
platform::SysResult<void> FaultyFileIo::close(int fd) {
    {
        std::lock_guard lock(mutex_);
        open_files_.erase(fd);
    }
    return real_.close(fd);
}

// The first pass handles read hooks: each hook fires at most once per descriptor, once that
// descriptor has read `after_bytes`. Until then the read is shortened to stop at the hook's
// offset. For example, with `after_bytes` 100, 60 already read and 4096 asked, only 40 bytes are
// read, and the hook fires on the next call.
template <class RealRead>
platform::SysResult<std::size_t> FaultyFileIo::read_as(int fd, std::size_t size, RealRead real_read) {
    bool tracked = false;
    std::vector<std::function<void(const std::filesystem::path&)>> hooks;
    std::filesystem::path hooked;
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            for (std::size_t k = 0; k < read_hooks_.size(); ++k) {
                const ReadHook& h = read_hooks_[k];
                if (!under(it->second.path, h.prefix) || it->second.read_hooks_fired.contains(k)) continue;
                if (it->second.read >= h.after_bytes) {
                    it->second.read_hooks_fired.insert(k);
                    hooks.push_back(h.hook);
                    hooked = it->second.path;
                } else {
                    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, h.after_bytes - it->second.read));
                }
            }
        }
    }
    // All hooks gathered belong to this one descriptor, so the single path recorded serves them
    // all.
    for (const auto& hook : hooks)
        hook(hooked);
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            // Reading from an already open descriptor under a vanished folder fails with EIO
            // rather than ENOENT.
            if (vanished_locked(it->second.path)) return std::unexpected(EIO);
            if (const Fault* f = fault_for_locked(read_faults_, it->second.path)) {
                if (it->second.read >= f->after_bytes) {
                    const Fault fired = *f;  // detaching adds faults, which may move this one
                    // The pointer's offset in the vector gives the position of the fault to erase.
                    if (fired.once) read_faults_.erase(read_faults_.begin() + (f - read_faults_.data()));
                    detach_locked(fired.detach_root.empty() ? fired.prefix : fired.detach_root, fired.detach);
                    return std::unexpected(fired.error);
                }
                // Stop exactly at the fault's offset, so the failing read comes where the test put it.
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f->after_bytes - it->second.read));
            }
            // Bytes are counted only for descriptors opened through this object.
            tracked = true;
        }
    }
    auto n = real_read(size);
    if (n && tracked) {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            it->second.read += *n;
            bytes_read_[it->second.path] += *n;
        }
    }
    return n;
}

platform::SysResult<std::size_t> FaultyFileIo::read(int fd, void* buffer, std::size_t size) {
    return read_as(fd, size, [&](std::size_t n) { return real_.read(fd, buffer, n); });
}

// A read at an offset meets the same hooks and faults as a read, counted by the bytes read through the descriptor.
platform::SysResult<std::size_t> FaultyFileIo::pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return read_as(fd, size, [&](std::size_t n) { return real_.pread(fd, buffer, n, offset); });
}

// The first-write hooks run once per descriptor, on its first write call, before any write fault
// is checked.
platform::SysResult<std::size_t> FaultyFileIo::write(int fd, const void* buffer, std::size_t size) {
    std::optional<std::filesystem::path> first;
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end() && !it->second.written_to) {
            it->second.written_to = true;
            first = it->second.path;
        }
    }
    if (first) run_hooks(first_write_hooks_, *first);
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            if (const Fault* f = fault_for_locked(write_faults_, it->second.path)) {
                if (it->second.written >= f->after_bytes) {
                    const Fault fired = *f;  // detaching adds faults, which may move this one
                    detach_locked(fired.detach_root.empty() ? fired.prefix : fired.detach_root, fired.detach);
                    return std::unexpected(fired.error);
                }
                // A write is shortened to end at the fault's offset, so the following write is the
                // one that fails.
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f->after_bytes - it->second.written));
            }
        }
    }
    std::optional<struct stat> before;
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        // A tracked file's size before the write is what cut_power will truncate back to, unless a
        // sync records a newer length first.
        if (it != open_files_.end() && tracked_locked(it->second.path)) before.emplace();
    }
    if (before) {
        if (auto st = real_.fstat(fd)) {
            *before = *st;
        } else {
            before.reset();
        }
    }
    auto n = real_.write(fd, buffer, size);
    if (n) {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) it->second.written += *n;
        // Tracking may have stopped during the write, since cut_power clears the root.
        if (before && !tracked_.empty()) {
            const Node node{before->st_dev, before->st_ino};
            // try_emplace keeps the length recorded at the last sync or at the first unsynced
            // write. For example, 4096 synced bytes followed by a 100-byte write still keep 4096.
            synced_length_.try_emplace(node, static_cast<std::uint64_t>(before->st_size));
            unsynced_data_.insert(node);
        }
    }
    return n;
}

void FaultyFileIo::report_device(const std::filesystem::path& prefix, dev_t device) {
    std::lock_guard lock(mutex_);
    reported_devices_.emplace_back(prefix.string(), device);
}

// Every matching prefix overrides the device, so the last one in insertion order wins.
platform::SysResult<struct stat> FaultyFileIo::reported(const std::string& path,
                                                        platform::SysResult<struct stat> st) const {
    if (!st) return st;
    std::lock_guard lock(mutex_);
    for (const auto& [prefix, device] : reported_devices_) {
        if (under(path, prefix)) st->st_dev = device;
    }
    return st;
}

// The vanish check uses the path as given, and the real stat uses the folded path.
platform::SysResult<struct stat> FaultyFileIo::stat(const std::filesystem::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
    }
    return reported(path.string(), real_.stat(folded(path)));
}

platform::SysResult<struct stat> FaultyFileIo::lstat(const std::filesystem::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
    }
    return reported(path.string(), real_.lstat(folded(path)));
}

platform::SysResult<struct stat> FaultyFileIo::fstat(int fd) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end()) path = open->second.path;
    }
    // A descriptor not opened through this object gets an empty path, which matches no device
    // override with a non-empty prefix.
    return reported(path, real_.fstat(fd));
}

// Listing hooks run first, so a hook can detach the folder or add a listing fault that applies to
// this very listing.
platform::SysResult<std::vector<std::string>> FaultyFileIo::list_directory(const std::filesystem::path& path) {
    run_hooks(listing_hooks_, path);
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
        for (const auto& [prefix, error] : listing_faults_) {
            if (under(path.string(), prefix)) return std::unexpected(error);
        }
    }
    return real_.list_directory(path);
}

platform::SysResult<void> FaultyFileIo::chmod(const std::filesystem::path& path, mode_t mode) {
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
        for (const auto& [prefix, error] : chmod_faults_) {
            if (under(path.string(), prefix)) return std::unexpected(error);
        }
    }
    // The vanish and fault checks use the given path, and only the real chmod uses the folded one.
    return real_.chmod(folded(path), mode);
}

// Has the same hook and error order as rename_noreplace_at, but works on whole paths that are
// folded on both sides.
platform::SysResult<void> FaultyFileIo::rename_noreplace(const std::filesystem::path& given_from,
                                                         const std::filesystem::path& given_to) {
    run_hooks(rename_hooks_, given_to);
    {
        std::lock_guard lock(mutex_);
        if (rename_noreplace_error_ != 0) return std::unexpected(rename_noreplace_error_);
    }
    const std::filesystem::path from = folded(given_from);
    const std::filesystem::path to = folded(given_to);
    const auto from_folder = node_of(real_.stat(from.parent_path()));
    auto renamed = real_.rename_noreplace(from, to);
    if (renamed && from_folder) {
        note_name(node_of(real_.stat(to.parent_path())), to.filename().native(), node_of(real_.lstat(to)),
                  std::pair(*from_folder, from.filename().native()));
    }
    return renamed;
}

// The device and inode together identify a file or folder across renames, which is how the
// durability records survive name changes.
std::optional<FaultyFileIo::Node> FaultyFileIo::node_of(const platform::SysResult<struct stat>& st) {
    if (!st) return std::nullopt;
    return Node{st->st_dev, st->st_ino};
}

// Caller holds mutex_. An empty root means tracking is off.
bool FaultyFileIo::tracked_locked(const std::string& path) const { return !tracked_.empty() && under(path, tracked_); }

void FaultyFileIo::note_name(std::optional<Node> folder, const std::string& name, std::optional<Node> file,
                             std::optional<std::pair<Node, std::string>> from) {
    // A name whose folder or file could not be stat'ed is not recorded, nor is anything recorded
    // while tracking is off.
    if (!folder || !file) return;
    std::lock_guard lock(mutex_);
    if (tracked_.empty()) return;
    unsynced_names_.push_back(UnsyncedName{*folder, name, *file, std::move(from)});
}

void FaultyFileIo::forget_name(std::optional<Node> folder, const std::string& name) {
    if (!folder) return;
    std::lock_guard lock(mutex_);
    std::erase_if(unsynced_names_,
                  [&](const UnsyncedName& made) { return made.folder == *folder && made.name == name; });
}

// Starts tracking anew under the root, so only changes made after this call count as unsynced.
void FaultyFileIo::track_unsynced(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    tracked_ = root.string();
    unsynced_names_.clear();
    synced_length_.clear();
    unsynced_data_.clear();
}

// A missing file counts as not synced.
bool FaultyFileIo::data_synced(const std::filesystem::path& path) const {
    const auto file = node_of(real_.lstat(path));
    std::lock_guard lock(mutex_);
    return file && !unsynced_data_.contains(*file);
}

// Durable means the data is synced and the folder holds no unsynced record of this name pointing
// at this same file. The path is not folded here.
bool FaultyFileIo::durable(const std::filesystem::path& path) const {
    const auto file = node_of(real_.lstat(path));
    const auto folder = node_of(real_.stat(path.parent_path()));
    if (!file || !folder) return false;
    const std::string name = path.filename().native();
    std::lock_guard lock(mutex_);
    if (unsynced_data_.contains(*file)) return false;
    return std::none_of(unsynced_names_.begin(), unsynced_names_.end(), [&](const UnsyncedName& made) {
        return made.folder == *folder && made.name == name && made.file == *file;
    });
}

// Simulates a power loss under the tracked root: names made or renamed since their folder's last
// sync are undone, and files with unsynced writes are truncated to their last synced length.
// Tracking ends, so the test must call track_unsynced again to go on.
void FaultyFileIo::cut_power() {
    std::vector<UnsyncedName> names;
    std::map<Node, std::uint64_t> lengths;
    std::set<Node> unsynced;
    std::filesystem::path root;
    {
        std::lock_guard lock(mutex_);
        names = std::move(unsynced_names_);
        lengths = std::move(synced_length_);
        unsynced = std::move(unsynced_data_);
        root = tracked_;
        tracked_.clear();
        unsynced_names_.clear();
        synced_length_.clear();
        unsynced_data_.clear();
    }
    if (root.empty()) return;
    // Where each file and folder under the root lies now, by what it is.
    const auto index = [&] {
        std::map<Node, std::filesystem::path> at;
        const auto note = [&](const std::filesystem::path& path) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) at.emplace(Node{st.st_dev, st.st_ino}, path);
        };
        note(root);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            note(it->path());
        }
        return at;
    };
    auto at = index();
    // The records are undone newest first. For example, after creating "tmp" and renaming it to
    // "final", the rename record moves "final" back to "tmp" and the create record then unlinks
    // "tmp". If the folder was synced between the two steps, only the rename is undone and "tmp"
    // survives.
    for (auto made = names.rbegin(); made != names.rend(); ++made) {
        const auto folder = at.find(made->folder);
        // A record is skipped when its folder no longer lies under the root, or when its name now
        // points to another file.
        if (folder == at.end()) continue;
        const std::filesystem::path named = folder->second / made->name;
        struct stat st {};
        if (::lstat(named.c_str(), &st) != 0 || Node{st.st_dev, st.st_ino} != made->file) continue;
        if (made->from) {
            const auto from_folder = at.find(made->from->first);
            struct stat there {};
            if (from_folder != at.end()) {
                const std::filesystem::path back = from_folder->second / made->from->second;
                // The file is moved back only when the old name is free and the rename succeeds;
                // otherwise the new name is unlinked.
                if (::lstat(back.c_str(), &there) != 0 && ::rename(named.c_str(), back.c_str()) == 0) continue;
            }
        }
        (void)::unlink(named.c_str());
    }
    // The index is rebuilt because the renames above moved files. A file whose every name was
    // removed is no longer found and is not truncated.
    at = index();
    for (const Node& file : unsynced) {
        const auto found = at.find(file);
        const auto length = lengths.find(file);
        if (found != at.end() && length != lengths.end()) {
            (void)::truncate(found->second.c_str(), static_cast<off_t>(length->second));
        }
    }
}

// A device detached through detach reports as gone without asking the real facility, and any other
// device gets the real answer.
bool FaultyFileIo::device_attached(dev_t device) {
    {
        std::lock_guard lock(mutex_);
        if (detached_devices_.count(device) != 0) return false;
    }
    return real_.device_attached(device);
}

}  // namespace quivane::test
