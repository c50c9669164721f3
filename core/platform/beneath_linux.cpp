#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/beneath.hpp"

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

// Closes a raw descriptor of this file when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

template <class F>
auto retry_eintr(F&& call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

// The components of `path` after `root`, or EXDEV when `path` is not `root` or beneath it (lexically: no "..").
SysResult<std::vector<std::string>> components_beneath(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // the empty last element of a root spelled with a trailing "/"
        if (p == path.end() || *p != part) return std::unexpected(EXDEV);
        ++p;
    }
    std::vector<std::string> parts;
    for (; p != path.end(); ++p) {
        const std::string& name = p->native();
        if (name.empty() || name == ".") continue;
        if (name == ".." || name.find('\0') != std::string::npos) return std::unexpected(EXDEV);
        parts.push_back(name);
    }
    return parts;
}

SysResult<Fd> open_root(const fs::path& root) {
    const int fd = retry_eintr([&] { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(errno);
    return Fd(fd);
}

// A folder on the way must be a folder, and never a link to one.
int folder_error(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return 0;
}

SysResult<int> walk(int root_fd, const std::vector<std::string>& parts) {
    Fd current(::dup(root_fd));
    if (current.get() < 0) return std::unexpected(errno);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Fd next(
            retry_eintr([&] { return ::openat(current.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        if (next.get() < 0) return std::unexpected(errno);
        if (i + 1 < parts.size()) {
            if (const int err = folder_error(next.get()); err != 0) return std::unexpected(err);
        }
        current = std::move(next);
    }
    return current.release();
}

// `folder`: the path must lead to a folder (O_DIRECTORY), else the name itself is opened, link or not (O_NOFOLLOW).
// Either way a link anywhere on the way, the name included, is ELOOP (RESOLVE_NO_SYMLINKS), never followed.
SysResult<int> resolve_with_openat2(int root_fd, const std::vector<std::string>& parts, bool folder = false) {
    // The root itself is ".".
    std::string relative(parts.empty() ? 1 : 0, '.');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) relative.push_back('/');
        relative.append(parts[i]);
    }
    struct open_how how {};
    // O_NOFOLLOW would make a link at the name ENOTDIR beside O_DIRECTORY; without it, it is ELOOP like any other.
    how.flags = O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = retry_eintr([&] { return ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how); });
    if (fd < 0) return std::unexpected(errno);
    return static_cast<int>(fd);
}

}  // namespace

SysResult<int> LinuxBeneath::open_path(const fs::path& root, const fs::path& path) {
    auto parts = components_beneath(root, path);
    if (!parts) return std::unexpected(parts.error());
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    if (strategy_ == Strategy::Openat2) {
        auto fd = resolve_with_openat2(root_fd->get(), *parts);
        // Kernels before 5.6, or a sandbox that refuses the call: the same resolution one component at a time.
        if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) return fd;
    }
    return walk(root_fd->get(), *parts);
}

SysResult<int> Beneath::open_folder(const fs::path& root, const fs::path& folder) {
    auto fd = open_path(root, folder);
    if (!fd) return std::unexpected(fd.error());
    Fd way(*fd);
    if (const int err = folder_error(way.get()); err != 0) return std::unexpected(err);
    return way.release();
}

SysResult<int> LinuxBeneath::open_folder(const fs::path& root, const fs::path& folder) {
    if (strategy_ == Strategy::Openat2) {
        // A folder not beneath the root is refused before the root is looked up.
        if (auto parts = components_beneath(root, folder); !parts) return std::unexpected(parts.error());
        auto root_fd = open_root(root);
        if (!root_fd) return std::unexpected(root_fd.error());
        return open_folder_from(root_fd->get(), root, folder);
    }
    return Beneath::open_folder(root, folder);
}

SysResult<int> LinuxBeneath::open_folder_from(int root_fd, const fs::path& root, const fs::path& folder) {
    auto parts = components_beneath(root, folder);
    if (!parts) return std::unexpected(parts.error());
    if (strategy_ == Strategy::Openat2) {
        // With O_DIRECTORY the kernel refuses anything else than a folder at the end (a link there is refused as
        // every link on the way is), so the descriptor need not be looked at again.
        auto fd = resolve_with_openat2(root_fd, *parts, true);
        if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) return fd;
    }
    auto fd = walk(root_fd, *parts);
    if (!fd) return std::unexpected(fd.error());
    Fd way(*fd);
    if (const int err = folder_error(way.get()); err != 0) return std::unexpected(err);
    return way.release();
}

SysResult<std::vector<fs::path>> LinuxBeneath::make_folders(const fs::path& root, const fs::path& folder) {
    auto parts = components_beneath(root, folder);
    if (!parts) return std::unexpected(parts.error());
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    Fd current = std::move(*root_fd);
    fs::path reached = root;
    std::vector<fs::path> made;
    for (const std::string& part : *parts) {
        reached /= part;
        Fd next;
        // Another writer may make the same folder meanwhile: then it is opened as found.
        for (int tries = 0; tries < 3 && next.get() < 0; ++tries) {
            next =
                Fd(retry_eintr([&] { return ::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
            if (next.get() >= 0) break;
            if (errno != ENOENT) return std::unexpected(errno);
            if (::mkdirat(current.get(), part.c_str(), 0777) == 0) {
                made.push_back(reached);
            } else if (errno != EEXIST) {
                return std::unexpected(errno);
            }
        }
        if (next.get() < 0) return std::unexpected(ENOENT);
        if (const int err = folder_error(next.get()); err != 0) return std::unexpected(err);
        current = std::move(next);
    }
    return made;
}

template <>
Beneath& default_instance<Beneath>() {
    static LinuxBeneath* const instance = new LinuxBeneath;
    return *instance;
}

namespace {

thread_local HeldWays* held_ways_in_use = nullptr;

}  // namespace

HeldWays::Use::Use(HeldWays& held) : previous_(held_ways_in_use) { held_ways_in_use = &held; }

HeldWays::Use::~Use() { held_ways_in_use = previous_; }

void HeldWays::forget() {
    for (const Held& held : held_)
        ::close(held.fd);
    held_.clear();
}

SysResult<struct stat> HeldWays::lstat(const fs::path& root, const fs::path& path) {
    const fs::path folder = path.parent_path();
    auto found = std::find_if(held_.begin(), held_.end(),
                              [&](const Held& held) { return held.folder == folder && held.root == root; });
    if (found == held_.end()) {
        auto fd = beneath().open_folder(root, folder);
        if (!fd) return std::unexpected(fd.error());
        if (held_.size() >= kMaxFolders) forget();
        held_.push_back(Held{root, folder, *fd});
        found = held_.end() - 1;
    }
    return file_io().lstat_at(FolderAt{found->fd, found->folder}, path.filename().native());
}

SysResult<struct stat> lstat_beneath(const fs::path& root, const fs::path& path) {
    // The way to the name is checked here; the name itself is the file system's own lookup, through the seam (one
    // that folds case finds "A.JPG" under "a.jpg").
    const fs::path name = path.filename();
    const bool beneath_root = path != root && !name.empty() && name != "." && name != "..";
    if (beneath_root && held_ways_in_use != nullptr) return held_ways_in_use->lstat(root, path);
    auto fd = beneath_root ? beneath().open_folder(root, path.parent_path()) : beneath().open_path(root, path);
    if (!fd) return std::unexpected(fd.error());
    Fd way(*fd);
    return file_io().lstat(path);
}

SysResult<int> open_root_folder(const fs::path& root) {
    auto fd = open_root(root);
    if (!fd) return std::unexpected(fd.error());
    return fd->release();
}

SysResult<int> open_beneath(const fs::path& root, const fs::path& path, int flags, mode_t mode) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
    auto parent_fd = beneath().open_folder(root, path.parent_path());
    if (!parent_fd) return std::unexpected(parent_fd.error());
    Fd parent(*parent_fd);
    auto fd = file_io().open(path, flags | O_NOFOLLOW, mode);
    if (!fd) return std::unexpected(fd.error());
    UniqueFd opened(*fd);
    // The name may have been opened through a folder swapped for a link after the check: what was opened must be
    // the entry of the folder reached without links.
    struct stat named {};
    auto mine = file_io().fstat(opened.get());
    if (!mine) return std::unexpected(mine.error());
    if (::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != mine->st_dev ||
        named.st_ino != mine->st_ino) {
        return std::unexpected(ELOOP);
    }
    return opened.release();
}

}  // namespace quivane::platform
