/*
 * Reads a folder's file-system type and f_fsid with statfs, keeping the id only for ext2/3/4 and
 * btrfs, and asks btrfs by ioctl for the UUID that all its subvolumes share. drive_identity
 * prefers the UUID that Volumes reports and falls back to the id written as fsid text.
 * same_drive_identity matches either form, folding a 16-byte UUID into the kernel's id, so a UUID
 * recorded earlier still matches an id read later.
 */
#include "core/platform/file_system_id.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/base/text.hpp"
#include "core/platform/volumes.hpp"

#include <array>
#include <cstdio>

namespace quivane::platform {

template <>
FileSystemIds& default_instance<FileSystemIds>() {
    // Never deleted, so it stays usable while statics are destroyed at exit.
    static LinuxFileSystemIds* const instance = new LinuxFileSystemIds;
    return *instance;
}

std::optional<std::uint64_t> LinuxFileSystemIds::file_system_id(const std::filesystem::path& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return std::nullopt;
    // Only where the kernel derives the id from the file system's own UUID does it survive a remount.
    if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != BTRFS_SUPER_MAGIC) return std::nullopt;
    // The kernel splits its 64-bit id into two 32-bit halves, the low one first.
    const std::uint64_t id = static_cast<std::uint32_t>(fs.f_fsid.__val[0]) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_fsid.__val[1])) << 32;
    // Halves 0x11223344 and 0x55667788 give 0x5566778811223344; the uint32_t casts keep a negative
    // half from spreading its sign into the top bits.
    if (id == 0) return std::nullopt;
    return id;
}

std::optional<std::string> btrfs_file_system_uuid(const std::filesystem::path& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0 || fs.f_type != BTRFS_SUPER_MAGIC) return std::nullopt;
    // Non-blocking: a FIFO put where a folder was expected is refused by O_DIRECTORY without waiting on it.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct btrfs_ioctl_fs_info_args info {};
    // The descriptor is closed before the result is checked, so every path out closes it.
    const int asked = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info);
    ::close(fd);
    if (asked != 0) return std::nullopt;
    std::array<char, 40> text{};
    const auto* b = info.fsid;
    // Sixteen bytes as two lowercase hex digits each, with dashes after bytes 4, 6, 8 and 10, make
    // 36 characters and a terminator within 40.
    std::snprintf(text.data(), text.size(), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(text.data());
}

bool on_one_file_system(const std::filesystem::path& first, dev_t first_device, const std::filesystem::path& second,
                        dev_t second_device) {
    // Differing device numbers can still match on btrfs, whose subvolumes each have their own;
    // when first is not btrfs, second is never asked.
    if (first_device == second_device) return true;
    const auto first_uuid = btrfs_file_system_uuid(first);
    if (!first_uuid) return false;
    const auto second_uuid = btrfs_file_system_uuid(second);
    return second_uuid && *first_uuid == *second_uuid;
}

std::string file_system_id_text(std::uint64_t id) {
    std::array<char, 24> text{};
    // Id 0x1a gives "fsid:000000000000001a": 21 characters and a terminator within 24.
    std::snprintf(text.data(), text.size(), "fsid:%016llx", static_cast<unsigned long long>(id));
    return text.data();
}

namespace {

// The id the kernel derives from an ext2/3/4 UUID: its two halves read as little-endian numbers, exclusive-or'ed.
std::optional<std::uint64_t> folded_uuid(std::string_view uuid) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t count = 0;
    int high = -1;
    for (const char c : uuid) {
        if (c == '-') continue;
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        // Dashes are skipped wherever they stand; a non-hex character or a seventeenth byte makes
        // it no UUID.
        if (value < 0 || count == bytes.size()) return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes[count++] = static_cast<std::uint8_t>(high << 4 | value);
            high = -1;
        }
    }
    if (count != bytes.size() || high >= 0) return std::nullopt;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    // Byte 0 is lowest in each half: bytes 01 00…00 then 03 00…00 fold to 1 ^ 3 = 2.
    for (std::size_t i = 0; i < 8; ++i) {
        first |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        second |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    }
    return first ^ second;
}

bool folds_to(std::string_view uuid, std::string_view id_text) {
    const auto folded = folded_uuid(uuid);
    return folded && ascii_iequals(file_system_id_text(*folded), id_text);
}

}  // namespace

bool same_drive_identity(std::string_view first, std::string_view second) {
    first = trim_unicode_white_space(first);
    second = trim_unicode_white_space(second);
    if (first.empty() || second.empty()) return false;
    // Folding is tried both ways because either side may be the UUID; two fsid texts match only
    // when equal, and a blank side never matches.
    return ascii_iequals(first, second) || folds_to(first, second) || folds_to(second, first);
}

std::optional<std::string> drive_identity(const std::filesystem::path& folder) {
    return drive_identity(folder, Facility<Volumes>::get().file_system_uuid(folder));
}

std::optional<std::string> drive_identity(const std::filesystem::path& folder, const std::optional<std::string>& uuid) {
    // A blank UUID counts as unread; a usable one is returned untrimmed.
    if (uuid && !trim_unicode_white_space(*uuid).empty()) return uuid;
    if (const auto id = Facility<FileSystemIds>::get().file_system_id(folder)) return file_system_id_text(*id);
    return std::nullopt;
}

std::optional<bool> drive_has_identity(const std::filesystem::path& folder, std::string_view identity) {
    if (trim_unicode_white_space(identity).empty()) return std::nullopt;
    // known stays nullopt until an identity is read; each one read that differs sets it to false,
    // while a match of either returns true at once.
    std::optional<bool> known;
    if (const auto uuid = Facility<Volumes>::get().file_system_uuid(folder); uuid && !uuid->empty()) {
        if (same_drive_identity(*uuid, identity)) return true;
        known = false;
    }
    if (const auto id = Facility<FileSystemIds>::get().file_system_id(folder)) {
        if (same_drive_identity(file_system_id_text(*id), identity)) return true;
        known = false;
    }
    return known;
}

}  // namespace quivane::platform
