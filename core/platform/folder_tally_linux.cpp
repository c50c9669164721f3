#include "core/platform/folder_tally.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/saturating.hpp"

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

// Owns a descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor held and holds `fd` instead.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int open_folder_at(int at, const char* name) {
    int fd = -1;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The names in the open folder `folder`, "." and ".." left out; nothing when it cannot be read to its end.
std::optional<std::vector<std::string>> names_in(int folder) {
    const int listed = ::dup(folder);
    if (listed < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    if (!whole) return std::nullopt;
    return names;
}

// Adds what the open folder `folder` holds to `tally`; false when a part of it cannot be read. The walk holds one
// folder open at a time (it climbs back through ".."), so a chain of folders of any depth takes no more.
bool tally_open_folder(Fd& folder, FolderTally& tally) {
    struct Level {
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    auto first = names_in(folder.get());
    if (!first) return false;
    levels.push_back(Level{std::move(*first)});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            if (levels.empty()) break;
            const int parent = open_folder_at(folder.get(), "..");
            if (parent < 0) return false;
            folder.reset(parent);
            continue;
        }
        const std::string& name = level.names[level.next++];
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISREG(st.st_mode)) {
            tally.files = saturating_add(tally.files, 1);
            tally.bytes = saturating_add(tally.bytes, static_cast<std::uint64_t>(st.st_size));
        } else if (S_ISDIR(st.st_mode)) {
            const int child = open_folder_at(folder.get(), name.c_str());
            if (child < 0) return false;
            folder.reset(child);
            auto names = names_in(folder.get());
            if (!names) return false;
            levels.push_back(Level{std::move(*names)});
        }
    }
    return true;
}

}  // namespace

std::optional<FolderTally> tally_folder(const fs::path& folder) {
    if (!folder.is_absolute() || !folder.has_filename()) return std::nullopt;
    Fd at(open_folder_at(AT_FDCWD, "/"));
    if (at.get() < 0) return std::nullopt;
    for (const fs::path& part : folder.parent_path().relative_path()) {
        if (part.empty() || part == ".") continue;
        const int next = open_folder_at(at.get(), part.c_str());
        if (next < 0) return std::nullopt;
        at.reset(next);
    }
    const fs::path leaf = folder.filename();
    const char* name = leaf.c_str();
    struct stat st {};
    if (::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // A file holds itself.
    if (S_ISREG(st.st_mode)) return FolderTally{1, static_cast<std::uint64_t>(st.st_size)};
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    const int inside = open_folder_at(at.get(), name);
    if (inside < 0) return std::nullopt;
    at.reset(inside);
    FolderTally tally;
    if (!tally_open_folder(at, tally)) return std::nullopt;
    return tally;
}

}  // namespace quivane::platform
