#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/beneath.hpp"

#include "core/base/text.hpp"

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

std::pair<std::string_view, std::string_view> folder_and_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    std::string_view folder = path.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder.empty()) folder = path.substr(0, 1);
    return {folder, path.substr(slash + 1)};
}

std::optional<std::pair<std::string_view, std::string_view>> plain_folder_and_name(std::string_view path) {
    // filename() is empty after a separator at the end.
    if (path.empty() || path.back() == '/') return std::nullopt;
    const auto [folder, name] = folder_and_name(path);
    // parent_path() ends where the name before the last separator ends; folder_and_name's folder does too when one
    // separator stands between them. At the root, or with separators trimmed, the two may differ.
    if (folder.empty() || folder.back() == '/' || folder.size() + 1 + name.size() != path.size()) return std::nullopt;
    return std::pair{folder, name};
}

void HeldWays::forget() {
    for (const Held& held : held_)
        ::close(held.fd);
    held_.clear();
}

namespace {

// `name` as every drive that folds letter case compares it, when it is plain: printable ASCII, no "~" (FAT's short
// names), not ending in "." or " " (which FAT and exFAT drivers drop), at most 255 bytes. None otherwise: how a drive
// folds or normalises it is not known here.
std::optional<std::string> plain_name_key(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.back() == '.' || name.back() == ' ') return std::nullopt;
    std::string key(name);
    for (char& c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '~') return std::nullopt;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Whether `folder` is `root` or lies beneath it, by their spelling.
bool at_or_beneath(std::string_view folder, std::string_view root) {
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    if (root.empty() || !folder.starts_with(root)) return false;
    return folder.size() == root.size() || folder[root.size()] == '/' || root == "/";
}

}  // namespace

SysResult<const HeldWays::Held*> HeldWays::hold(const fs::path& root, std::string_view folder) {
    auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
        return held.folder.native() == folder && held.root.native() == root.native();
    });
    if (found != held_.end()) return &*found;
    fs::path folder_path{std::string(folder)};
    auto fd = beneath().open_folder(root, folder_path);
    if (!fd) return std::unexpected(fd.error());
    if (held_.size() >= kMaxFolders) forget();
    held_.push_back(Held{root, std::move(folder_path), *fd});
    return &held_.back();
}

bool HeldWays::FolderNames::take_key(std::string_view key) {
    return taken.insert(std::hash<std::string_view>{}(key)).second;
}

void HeldWays::FolderNames::take(std::string_view name) {
    if (!plain_only) return;
    if (auto key = plain_name_key(name)) {
        take_key(*key);
    } else {
        not_known();
    }
}

void HeldWays::FolderNames::not_known() {
    plain_only = false;
    taken.clear();
}

HeldWays::FolderMap::iterator HeldWays::record(const fs::path& root, std::string_view folder) {
    if (const auto found = names_.find(folder); found != names_.end()) return found;
    const auto made = names_.try_emplace(std::string(folder), root.native()).first;
    const auto [first, added] = spellings_.try_emplace(case_folded(folder), folder);
    if (!added) {
        made->second.not_known();
        if (const auto other = names_.find(first->second); other != names_.end()) other->second.not_known();
    }
    return made;
}

HeldWays::FolderNames& HeldWays::names_in(const fs::path& root, std::string_view folder) {
    auto found = names_.find(folder);
    if (found == names_.end()) {
        found = record(root, folder);
        FolderNames& made = found->second;  // stays where it is while more folders are added
        // The folder's own name is taken in its folder, and so on up to the root: a file there may not take it.
        const std::string_view spelled = found->first;
        for (std::string_view way = spelled; way.size() > root.native().size() && at_or_beneath(way, root.native());) {
            const auto [outer, name] = folder_and_name(way);
            record(root, outer)->second.take(name);
            way = outer;
        }
        if (!made.listed) list(root, folder, made);
        return made;
    }
    FolderNames& names = found->second;
    if (!names.listed) list(root, folder, names);
    return names;
}

void HeldWays::list(const fs::path& root, std::string_view folder, FolderNames& names) {
    names.listed = true;
    auto held = hold(root, folder);
    if (!held) {
        // A folder not made yet holds nothing; one that cannot be reached is looked in name by name.
        if (held.error() != ENOENT) names.not_known();
        return;
    }
    const Fd dir(retry_eintr([&] { return ::openat((*held)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dir.get() < 0) {
        names.not_known();
        return;
    }
    alignas(8) char buffer[32768];
    for (;;) {
        const long read = retry_eintr([&] { return ::getdents64(dir.get(), buffer, sizeof buffer); });
        if (read < 0) {
            names.not_known();
            return;
        }
        if (read == 0) return;
        for (long offset = 0; offset < read;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.take(name);
            offset += entry->d_reclen;
        }
    }
}

SysResult<struct stat> HeldWays::lstat(const fs::path& root, const fs::path& path) {
    const auto [folder, name] = folder_and_name(path.native());
    if (know_names_ && at_or_beneath(folder, root.native())) {
        FolderNames& names = names_in(root, folder);
        if (names.root == root.native() && names.plain_only) {
            if (auto key = plain_name_key(name)) {
                // Neither listed nor taken since: free, unless someone else made it meanwhile (see the header).
                if (names.take_key(*key)) return std::unexpected(ENOENT);
            } else {
                names.not_known();
            }
        }
    }
    auto held = hold(root, folder);
    if (!held) return std::unexpected(held.error());
    return file_io().lstat_at(FolderAt{(*held)->fd, (*held)->folder}, std::string(name));
}

void HeldWays::note(const fs::path& root, const fs::path& path) {
    if (!know_names_) return;
    const auto [folder, name] = folder_and_name(path.native());
    if (!at_or_beneath(folder, root.native())) return;
    FolderNames& names = names_in(root, folder);
    if (names.root == root.native()) names.take(name);
}

namespace {

// `path`'s file name as path::filename() spells it: nothing after a separator at its end.
std::string_view file_name_of(std::string_view path) {
    if (path.empty() || path.back() == '/') return {};
    return folder_and_name(path).second;
}

// Whether `a` and `b` are the same path as path's own comparison sees them, component by component. Two paths
// whose components hold different numbers of bytes in all differ, which most spellings show without splitting: a
// spelling that goes on past the other's with a name byte (the common case, a name below the root) holds more.
bool same_path(const fs::path& a, const fs::path& b) {
    if (a.native() == b.native()) return true;
    const auto goes_on = [](std::string_view longer, std::string_view shorter) {
        return longer.starts_with(shorter) && longer.find_first_not_of('/', shorter.size()) != std::string_view::npos;
    };
    if (goes_on(a.native(), b.native()) || goes_on(b.native(), a.native())) return false;
    const auto name_bytes = [](std::string_view text) {
        return text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
    };
    if (name_bytes(a.native()) != name_bytes(b.native())) return false;
    return a == b;
}

}  // namespace

SysResult<struct stat> lstat_beneath(const fs::path& root, const fs::path& path) {
    // The way to the name is checked here; the name itself is the file system's own lookup, through the seam (one
    // that folds case finds "A.JPG" under "a.jpg").
    const std::string_view name = file_name_of(path.native());
    const bool beneath_root = !name.empty() && name != "." && name != ".." && !same_path(path, root);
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
