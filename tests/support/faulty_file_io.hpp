// The real file operations with faults a test arms and counters it reads, installed for the double's lifetime.
//
// Paths are matched by prefix: "under" a folder means the folder itself or anything below it, spelled the way the
// engine is given it. Thread-safe, so the copy's reader thread may use it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/file_io.hpp"

namespace quivane::test {

class FaultyFileIo final : public platform::FileIo {
public:
    enum class Detach : std::uint8_t {
        None,
        Vanish,   // the folder and everything under it can no longer be looked up (ENOENT)
        Unmount,  // lookups still work, but the device behind the folder is reported detached
    };

    FaultyFileIo();

    // Reads of a file under `prefix` fail with `error` once `after_bytes` of that file have been read (the read
    // that reaches the offset is cut short there); when the fault fires, `detach` is applied to `detach_root`
    // (`prefix` when empty), so one file's fault can take its whole drive away. Open descriptors under a detached
    // folder fail with EIO from then on.
    void fail_reads(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error,
                    Detach detach = Detach::None, const std::filesystem::path& detach_root = {});
    // The same, but the fault fires once and is then gone: a later read (of any file) goes through.
    void fail_reads_once(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error);
    // The same as fail_reads for writes.
    void fail_writes(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error,
                     Detach detach = Detach::None, const std::filesystem::path& detach_root = {});
    // Opens of a file under `prefix` fail with `error`.
    void fail_opens(const std::filesystem::path& prefix, int error);
    // Listings of a folder under `prefix` fail with `error`.
    void fail_listings(const std::filesystem::path& prefix, int error);
    // chmod of a file under `prefix` fails with `error`.
    void fail_chmods(const std::filesystem::path& prefix, int error);
    // rename_noreplace fails with `error` (EINVAL: the file system refuses the flag).
    void fail_rename_noreplace(int error);
    // fsync of a descriptor opened on exactly `folder` fails with `error` (the files inside sync as usual).
    void fail_folder_syncs(const std::filesystem::path& folder, int error);
    // Names under `prefix` (which must exist) are looked up as a file system that folds letter case does (exFAT,
    // FAT32): a name that differs from an existing one only in ASCII letter case finds that one, so creating it
    // exclusively fails with EEXIST and renaming onto it finds it taken. Folders made outside the seam are not
    // folded.
    void fold_case(const std::filesystem::path& prefix);
    // Applies a detachment now.
    void detach(const std::filesystem::path& prefix, Detach how);
    // Reports `device` as the device of everything under `prefix` (stat, lstat and fstat of what was opened there),
    // as a kernel does that gives a drive mounted at a folder the device number of the one mounted there before.
    void report_device(const std::filesystem::path& prefix, dev_t device);
    // Calls `hook` (on the opening thread, without the double's lock) before a folder under `prefix` is opened as a
    // folder, as it is to be synced.
    void on_folder_open(const std::filesystem::path& prefix, std::function<void(const std::filesystem::path&)> hook);
    // Calls `hook` (on the syncing thread, without the double's lock) before a file (not a folder) under `prefix` is
    // synced.
    void on_file_sync(const std::filesystem::path& prefix, std::function<void(const std::filesystem::path&)> hook);
    // Calls `hook` (on the writing thread, without the double's lock) before the first write through each descriptor
    // of a file under `prefix`.
    void on_first_write(const std::filesystem::path& prefix, std::function<void(const std::filesystem::path&)> hook);
    // Calls `hook` (on the renaming thread, without the double's lock) with the new name before a file is renamed,
    // without replacing anything, to a name under `prefix`: as a copy gets its final name.
    void on_rename(const std::filesystem::path& prefix, std::function<void(const std::filesystem::path&)> hook);
    // Calls `hook` (on the listing thread, without the double's lock) before a folder under `prefix` is listed.
    void on_listing(const std::filesystem::path& prefix, std::function<void(const std::filesystem::path&)> hook);

    // Calls `hook` (on the reading thread, without the double's lock) when a descriptor of a file under `prefix` has
    // read `after_bytes` and reads on: once per descriptor, so once per opening of the file. The read before it is
    // cut short at that offset.
    void on_read(const std::filesystem::path& prefix, std::uint64_t after_bytes,
                 std::function<void(const std::filesystem::path&)> hook);

    // Power-cut mode, as a crash-testing file system layer keeps it: from this call on, what a power cut would forget
    // under `root` is tracked: the bytes written to a file since its last sync, and the names made in a folder (a
    // file created, or renamed into it) since that folder's last sync. Names removed and folders made are not
    // tracked. Files and folders are told apart by device and inode, so a folder moved away is still the one synced.
    void track_unsynced(const std::filesystem::path& root);
    // Whether the file at `path` would be there after a power cut now, whole: its name synced into its folder since it
    // was made there, and its bytes since they were last written.
    bool durable(const std::filesystem::path& path) const;
    // Whether the bytes of the file at `path` are synced since they were last written (its name aside).
    bool data_synced(const std::filesystem::path& path) const;
    // The power cut: what was never synced under the tracked root is forgotten on the real file system, newest first
    // (a rename undone, a file made removed again, a file's bytes cut back to the length its last sync held).
    // Tracking ends with it.
    void cut_power();

    // Totals for files under `prefix` since the double was made.
    std::uint64_t bytes_read_under(const std::filesystem::path& prefix) const;
    std::uint64_t opens_under(const std::filesystem::path& prefix) const;
    // Successful syncs of files (not folders) under `prefix`.
    std::uint64_t file_syncs_under(const std::filesystem::path& prefix) const;
    // Requests to drop the cached pages of files under `prefix`.
    std::uint64_t page_drops_under(const std::filesystem::path& prefix) const;

    platform::SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode = 0) override;
    platform::SysResult<void> close(int fd) override;
    platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override;
    platform::SysResult<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
    platform::SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size) override;
    platform::SysResult<void> fsync(int fd) override;
    void advise(int fd, platform::Advice advice) override;
    void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) override {
        real_.start_writeback(fd, offset, length);
    }
    platform::SysResult<struct stat> fstat(int fd) override;
    platform::SysResult<struct stat> stat(const std::filesystem::path& path) override;
    platform::SysResult<struct stat> lstat(const std::filesystem::path& path) override;
    platform::SysResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) override;
    platform::SysResult<void> chmod(const std::filesystem::path& path, mode_t mode) override;
    platform::SysResult<void> rename_noreplace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) override;
    platform::SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    platform::SysResult<void> unlink(const std::filesystem::path& path) override;
    // Names in a held folder meet the faults, hooks and counters of their whole path (the folder's path and the
    // name); the real call is still made relative to the held descriptor.
    platform::SysResult<int> open_at(const platform::FolderAt& folder, const std::string& name, int flags,
                                     mode_t mode = 0) override;
    platform::SysResult<struct stat> lstat_at(const platform::FolderAt& folder, const std::string& name) override;
    platform::SysResult<void> rename_noreplace_at(const platform::FolderAt& folder, const std::string& from,
                                                  const std::string& to) override;
    platform::SysResult<void> rename_at(const platform::FolderAt& folder, const std::string& from,
                                        const std::string& to) override;
    platform::SysResult<void> unlink_at(const platform::FolderAt& folder, const std::string& name) override;
    bool device_attached(dev_t device) override;

private:
    // A file or folder by what it is.
    struct Node {
        dev_t device = 0;
        ino_t inode = 0;
        auto operator<=>(const Node&) const = default;
    };
    // A name made in a folder and not yet synced into it: a file created there, or renamed there from `from`.
    struct UnsyncedName {
        Node folder;
        std::string name;
        Node file;
        std::optional<std::pair<Node, std::string>> from;
    };
    struct Fault {
        std::string prefix;
        std::uint64_t after_bytes;
        int error;
        Detach detach;
        bool once;
        std::string detach_root;  // where `detach` applies; `prefix` when empty
    };
    struct OpenFile {
        std::string path;
        bool folder = false;
        std::uint64_t read = 0;
        std::uint64_t written = 0;
        std::set<std::size_t> read_hooks_fired;
        bool written_to = false;  // the first-write hooks have run for this descriptor
    };
    struct ReadHook {
        std::string prefix;
        std::uint64_t after_bytes;
        std::function<void(const std::filesystem::path&)> hook;
    };

    using HookList = std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>;
    static bool under(const std::string& path, const std::string& prefix);
    // Calls the hooks of `list` whose prefix `path` lies under, outside the lock.
    void run_hooks(const HookList& list, const std::filesystem::path& path);
    // `path` as a case-folding file system resolves it under a fold_case prefix: each name below the prefix that
    // is not there as spelled becomes the existing entry it matches ignoring ASCII case, if any.
    std::filesystem::path folded(const std::filesystem::path& path) const;
    // The name `name` in `folder` has under case folding.
    std::string folded_name(const platform::FolderAt& folder, const std::string& name) const {
        return folded(folder.path / name).filename().native();
    }
    // An open of `path` with its faults, hooks and counters, the file itself opened by `real_open`.
    template <class RealOpen>
    platform::SysResult<int> open_as(const std::filesystem::path& path, int flags, RealOpen real_open);
    // A read of at most `size` bytes of `fd` with its hooks, faults and counters, made by `real_read(size)`.
    template <class RealRead>
    platform::SysResult<std::size_t> read_as(int fd, std::size_t size, RealRead real_read);
    bool vanished_locked(const std::string& path) const;
    void detach_locked(const std::string& prefix, Detach how);
    const Fault* fault_for_locked(const std::vector<Fault>& faults, const std::string& path) const;
    platform::SysResult<struct stat> reported(const std::string& path, platform::SysResult<struct stat> st) const;

    platform::FileIo& real_;
    mutable std::mutex mutex_;
    std::vector<Fault> read_faults_;
    std::vector<Fault> write_faults_;
    std::vector<std::pair<std::string, int>> open_faults_;
    std::vector<std::pair<std::string, int>> listing_faults_;
    std::vector<std::pair<std::string, int>> chmod_faults_;
    int rename_noreplace_error_ = 0;
    std::map<std::string, int> folder_sync_faults_;
    HookList folder_open_hooks_;
    HookList file_sync_hooks_;
    HookList first_write_hooks_;
    HookList listing_hooks_;
    HookList rename_hooks_;
    std::vector<std::string> vanished_;
    std::vector<std::filesystem::path> case_folding_;
    std::set<dev_t> detached_devices_;
    std::map<int, OpenFile> open_files_;
    std::map<std::string, std::uint64_t> bytes_read_;
    std::map<std::string, std::uint64_t> opens_;
    std::map<std::string, std::uint64_t> file_syncs_;
    std::map<std::string, std::uint64_t> page_drops_;
    std::vector<ReadHook> read_hooks_;
    std::vector<std::pair<std::string, dev_t>> reported_devices_;
    // Power-cut mode: what a cut would forget under `tracked_` (empty: nothing is tracked).
    bool tracked_locked(const std::string& path) const;
    // The nodes of what a path, a descriptor or a folder held open is now; nothing when it cannot be looked up.
    static std::optional<Node> node_of(const platform::SysResult<struct stat>& st);
    // Power-cut mode: notes the name `name` made in `folder` for `file`, renamed there from `from` when given.
    void note_name(std::optional<Node> folder, const std::string& name, std::optional<Node> file,
                   std::optional<std::pair<Node, std::string>> from = std::nullopt);
    // Power-cut mode: a name taken away from `folder` no longer needs forgetting.
    void forget_name(std::optional<Node> folder, const std::string& name);
    std::string tracked_;
    std::vector<UnsyncedName> unsynced_names_;
    std::map<Node, std::uint64_t>
        synced_length_;  // files written since tracking began: their length at their last sync
    std::set<Node> unsynced_data_;

    platform::Facility<platform::FileIo>::Override override_;
};

}  // namespace quivane::test
