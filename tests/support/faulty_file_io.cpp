#include <fcntl.h>
#include "tests/support/faulty_file_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quivane::test {

FaultyFileIo::FaultyFileIo() : real_(platform::default_instance<platform::FileIo>()), override_(*this) {}

bool FaultyFileIo::under(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || (!prefix.empty() && prefix.back() == '/');
}

bool FaultyFileIo::vanished_locked(const std::string& path) const {
    for (const auto& prefix : vanished_) {
        if (under(path, prefix)) return true;
    }
    return false;
}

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
    read_faults_.push_back(Fault{prefix.string(), after_bytes, error, detach, false, detach_root.string()});
}

void FaultyFileIo::fail_reads_once(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error) {
    std::lock_guard lock(mutex_);
    read_faults_.push_back(Fault{prefix.string(), after_bytes, error, Detach::None, true, {}});
}

void FaultyFileIo::fail_writes(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error, Detach detach,
                               const std::filesystem::path& detach_root) {
    std::lock_guard lock(mutex_);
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

platform::SysResult<void> FaultyFileIo::fsync(int fd) {
    std::optional<std::string> file;
    {
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end()) {
            if (auto fault = folder_sync_faults_.find(open->second.path); fault != folder_sync_faults_.end()) {
                return std::unexpected(fault->second);
            }
            if (!open->second.folder) file = open->second.path;
        }
    }
    if (file) run_hooks(file_sync_hooks_, *file);
    auto synced = real_.fsync(fd);
    if (synced) {
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end() && !open->second.folder) {
            ++file_syncs_[open->second.path];
        }
    }
    return synced;
}

void FaultyFileIo::on_read(const std::filesystem::path& prefix, std::uint64_t after_bytes,
                           std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    read_hooks_.push_back(ReadHook{prefix.string(), after_bytes, std::move(hook)});
}

void FaultyFileIo::advise(int fd, platform::Advice advice) {
    if (advice == platform::Advice::DontNeed) {
        std::lock_guard lock(mutex_);
        if (auto open = open_files_.find(fd); open != open_files_.end()) ++page_drops_[open->second.path];
    }
    real_.advise(fd, advice);
}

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
        open_files_[*fd] = OpenFile{p, (flags & O_DIRECTORY) != 0, 0, 0, {}};
        ++opens_[p];
    }
    return fd;
}

platform::SysResult<int> FaultyFileIo::open(const std::filesystem::path& given, int flags, mode_t mode) {
    const std::filesystem::path path = folded(given);
    return open_as(path, flags, [&] { return real_.open(path, flags, mode); });
}

platform::SysResult<int> FaultyFileIo::open_at(const platform::FolderAt& folder, const std::string& name, int flags,
                                               mode_t mode) {
    // The folder itself ("."), as it is opened to be synced, meets the faults and hooks of the folder's path.
    if (name == ".") return open_as(folder.path, flags, [&] { return real_.open_at(folder, name, flags, mode); });
    const std::filesystem::path path = folded(folder.path / name);
    return open_as(path, flags, [&] { return real_.open_at(folder, path.filename().native(), flags, mode); });
}

platform::SysResult<struct stat> FaultyFileIo::lstat_at(const platform::FolderAt& folder, const std::string& name) {
    const std::filesystem::path path = folder.path / name;
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
    }
    return reported(path.string(), real_.lstat_at(folder, folded(path).filename().native()));
}

platform::SysResult<void> FaultyFileIo::rename_noreplace_at(const platform::FolderAt& folder, const std::string& from,
                                                            const std::string& to) {
    run_hooks(rename_hooks_, folder.path / to);
    {
        std::lock_guard lock(mutex_);
        if (rename_noreplace_error_ != 0) return std::unexpected(rename_noreplace_error_);
    }
    return real_.rename_noreplace_at(folder, folded_name(folder, from), folded_name(folder, to));
}

platform::SysResult<void> FaultyFileIo::close(int fd) {
    {
        std::lock_guard lock(mutex_);
        open_files_.erase(fd);
    }
    return real_.close(fd);
}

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
    for (const auto& hook : hooks)
        hook(hooked);
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            if (vanished_locked(it->second.path)) return std::unexpected(EIO);
            if (const Fault* f = fault_for_locked(read_faults_, it->second.path)) {
                if (it->second.read >= f->after_bytes) {
                    const Fault fired = *f;  // detaching adds faults, which may move this one
                    if (fired.once) read_faults_.erase(read_faults_.begin() + (f - read_faults_.data()));
                    detach_locked(fired.detach_root.empty() ? fired.prefix : fired.detach_root, fired.detach);
                    return std::unexpected(fired.error);
                }
                // Stop exactly at the fault's offset, so the failing read comes where the test put it.
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f->after_bytes - it->second.read));
            }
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
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f->after_bytes - it->second.written));
            }
        }
    }
    auto n = real_.write(fd, buffer, size);
    if (n) {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) it->second.written += *n;
    }
    return n;
}

void FaultyFileIo::report_device(const std::filesystem::path& prefix, dev_t device) {
    std::lock_guard lock(mutex_);
    reported_devices_.emplace_back(prefix.string(), device);
}

platform::SysResult<struct stat> FaultyFileIo::reported(const std::string& path,
                                                        platform::SysResult<struct stat> st) const {
    if (!st) return st;
    std::lock_guard lock(mutex_);
    for (const auto& [prefix, device] : reported_devices_) {
        if (under(path, prefix)) st->st_dev = device;
    }
    return st;
}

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
    return reported(path, real_.fstat(fd));
}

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
    return real_.chmod(folded(path), mode);
}

platform::SysResult<void> FaultyFileIo::rename_noreplace(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
    run_hooks(rename_hooks_, to);
    {
        std::lock_guard lock(mutex_);
        if (rename_noreplace_error_ != 0) return std::unexpected(rename_noreplace_error_);
    }
    return real_.rename_noreplace(folded(from), folded(to));
}

bool FaultyFileIo::device_attached(dev_t device) {
    {
        std::lock_guard lock(mutex_);
        if (detached_devices_.count(device) != 0) return false;
    }
    return real_.device_attached(device);
}

}  // namespace quivane::test
