/*
 * Reads the kernel's mountinfo file into MountEntry records and answers which mount a path lies
 * on. parse_mountinfo splits each line on blanks, decodes octal-escaped paths and finds the file
 * system type and source after the lone "-" separator. read_mount_table feeds it the file read
 * whole by read_system_file, and find_mount picks the last entry at a mount point. mount_identity,
 * one_mount, mount_table_id and is_mount_point ask statx instead, falling back to device numbers
 * or the mount table where the kernel tells less.
 */
#include "core/platform/mount_table.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quivane::platform {

namespace {

// Splits on runs of spaces and tabs and drops empty fields: "a  b\t" gives {"a", "b"}. The views
// point into `line`'s text, so they last only as long as it does.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The kernel writes space, tab, newline and backslash in paths as a backslash and three octal digits.
std::string decode_octal_escapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // `i + 3 < size` requires all three digits to be present; a backslash near the end is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
            if (is_octal(field[i + 1]) && is_octal(field[i + 2]) && is_octal(field[i + 3])) {
                // Three octal digits reach up to 0777 (511), so anything above 0xff is copied as
                // plain text; \040 gives 32, a space.
                int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
                if (value <= 0xff) {
                    out.push_back(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Both halves must be whole decimal numbers with nothing after them: "8:17" gives 8 and 17, while
// "8:" or "8:17x" fail.
bool parse_device_number(std::string_view text, unsigned& major, unsigned& minor) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const char* end = text.data() + colon;
    auto r1 = std::from_chars(text.data(), end, major);
    if (r1.ec != std::errc() || r1.ptr != end) return false;
    const char* end2 = text.data() + text.size();
    auto r2 = std::from_chars(end + 1, end2, minor);
    return r2.ec == std::errc() && r2.ptr == end2;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> table;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still parsed; after it `text` becomes empty and the
        // loop ends.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

        std::vector<std::string_view> f = split_fields(line);
        // Ten is the fewest fields a line can have: six fixed ones, the "-", then type, source and
        // super options.
        if (f.size() < 10) continue;
        MountEntry entry;
        if (std::from_chars(f[0].data(), f[0].data() + f[0].size(), entry.id).ec != std::errc()) continue;
        if (!parse_device_number(f[2], entry.major, entry.minor)) continue;
        entry.root = decode_octal_escapes(f[3]);
        entry.mount_point = decode_octal_escapes(f[4]);
        entry.mount_options = std::string(f[5]);
        // Optional fields (shared:N, master:N, ...) run up to a lone "-".
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        // Both the type and the source must follow the "-"; the super options after them are taken
        // only when present.
        if (dash + 2 >= f.size()) continue;
        entry.filesystem = decode_octal_escapes(f[dash + 1]);
        entry.source = decode_octal_escapes(f[dash + 2]);
        if (dash + 3 < f.size()) entry.super_options = std::string(f[dash + 3]);
        table.push_back(std::move(entry));
    }
    return table;
}

std::optional<MountEntry> find_mount(const std::vector<MountEntry>& table, const std::filesystem::path& mount_point) {
    // Searched from the end because later lines are mounts made later, which stack over earlier
    // ones at the same point.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->mount_point == mount_point) return *it;
    }
    return std::nullopt;
}

std::optional<std::string> read_system_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (true) {
        // Files under /proc report a size of 0, so the loop reads until read returns 0 instead of
        // trusting a size.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::vector<MountEntry> read_mount_table(const std::filesystem::path& mountinfo) {
    auto text = read_system_file(mountinfo);
    if (!text) return {};
    return parse_mountinfo(*text);
}

bool has_mount_option(std::string_view options, std::string_view option) {
    while (true) {
        std::size_t comma = options.find(',');
        // Compares whole comma-separated items: "ro" matches "rw,ro" but not "rootcontext=x".
        if (options.substr(0, comma) == option) return true;
        if (comma == std::string_view::npos) return false;
        options.remove_prefix(comma + 1);
    }
}

}  // namespace quivane::platform

namespace quivane::platform {

namespace {

// The kernel's mask bit for the mount id that is never reused (Linux 6.8); older headers lack it.
constexpr unsigned kStatxMountIdUnique = 0x4000U;

std::expected<MountIdentity, int> identify(int dirfd, const char* path, int flags) {
    struct statx sx {};
    // The unique id is asked for first; a kernel that does not know that bit leaves it clear in
    // stx_mask rather than failing.
    if (::statx(dirfd, path, flags, STATX_INO | kStatxMountIdUnique, &sx) != 0) return std::unexpected(errno);
    if ((sx.stx_mask & kStatxMountIdUnique) == 0) {
        // A kernel without the unique id: the mount table's id.
        if (::statx(dirfd, path, flags, STATX_INO | STATX_MNT_ID, &sx) != 0) return std::unexpected(errno);
        // Zero marks no id at all, which one_mount takes as its cue to compare the whole identity,
        // device included.
        if ((sx.stx_mask & STATX_MNT_ID) == 0) sx.stx_mnt_id = 0;
    }
    return MountIdentity{::makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_mnt_id};
}

}  // namespace

std::expected<MountIdentity, int> mount_identity(const std::filesystem::path& path) {
    return identify(AT_FDCWD, path.c_str(), 0);
}

// AT_EMPTY_PATH with an empty name makes statx describe `fd` itself.
std::expected<MountIdentity, int> mount_identity(int fd) { return identify(fd, "", AT_EMPTY_PATH); }

bool one_mount(const MountIdentity& first, const MountIdentity& second) {
    // Two btrfs subvolumes with different devices but the same mount id count as one mount; if
    // either id is zero, device and id must both match.
    if (first.mount_id != 0 && second.mount_id != 0) return first.mount_id == second.mount_id;
    return first == second;
}

std::optional<std::uint64_t> mount_table_id(const std::filesystem::path& path) {
    struct statx sx {};
    // Only the table's id is asked for, since MountEntry::id holds that one and not the unique id.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return sx.stx_mnt_id;
}

bool is_mount_point(const std::filesystem::path& folder) {
    struct statx sx {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO, &sx) != 0) return false;
    // STATX_ATTR_MOUNT_ROOT is trusted only where stx_attributes_mask says the kernel filled it
    // in.
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // Kernels before 5.8: on another device than its parent, or named by the mount table (a bind mount).
    const std::filesystem::path parent = folder.parent_path();
    struct statx up {};
    // A folder that is its own parent, has no parent, or whose parent cannot be looked up counts
    // as a mount root; "/" is its own parent.
    if (parent == folder || parent.empty() || ::statx(AT_FDCWD, parent.c_str(), 0, STATX_INO, &up) != 0) return true;
    if (up.stx_dev_major != sx.stx_dev_major || up.stx_dev_minor != sx.stx_dev_minor) return true;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
    // The table holds canonical paths, so `folder` is resolved first; a failure to resolve, or an
    // unreadable table, gives false.
    return !ec && find_mount(read_mount_table("/proc/self/mountinfo"), canonical).has_value();
}

}  // namespace quivane::platform
