/*
 * Gives each destination root a lasting identifier kept as a small text file under its .quivane
 * folder, and pairs it with the file system's identity. read_id sorts what lies at that path into
 * an identifier, nothing, or something foreign. The find_ functions only read, while
 * destination_drive_id makes a new identifier from the kernel's random UUID when nothing is there.
 * It writes atomically without replacing, so runs racing on one root settle on the first file
 * written. drive_mark_identity and drive_mark_of add and strip a text prefix.
 */
#include "core/ingest/drive_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_system_id.hpp"
#include "core/platform/mount_table.hpp"
#include "core/platform/volumes.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// A version 4 UUID as the kernel hands them out, 36 characters.
constexpr std::size_t kIdLength = 36;

// Only lowercase hex digits are accepted, with hyphens at positions 8, 13, 18 and 23, so uppercase
// text counts as foreign.
bool is_drive_id(std::string_view text) {
    if (text.size() != kIdLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

enum class Found : std::uint8_t { Id, None, Foreign };

// The identifier in the file, None when there is no file, Foreign when something else lies there.
std::pair<Found, std::string> read_id(const fs::path& root, const fs::path& file) {
    auto& io = platform::file_io();
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; only ENOENT means
    // absent, and every other open failure counts as foreign.
    auto fd = platform::open_beneath(root, file, O_RDONLY | O_NONBLOCK);
    if (!fd) return {fd.error() == ENOENT ? Found::None : Found::Foreign, {}};
    platform::UniqueFd owned(*fd);
    auto st = io.fstat(owned.get());
    // Anything that is not a regular file, or is over 64 bytes, is foreign rather than read in
    // part.
    if (!st || !S_ISREG(st->st_mode) || st->st_size > 64) return {Found::Foreign, {}};
    std::array<char, 64> buffer{};
    std::size_t filled = 0;
    // Reads until end of file or a full buffer; any read error makes the file foreign.
    while (filled < buffer.size()) {
        auto n = io.read(owned.get(), buffer.data() + filled, buffer.size() - filled);
        if (!n) return {Found::Foreign, {}};
        if (*n == 0) break;
        filled += *n;
    }
    // Surrounding white space, such as the trailing newline written below, is trimmed before the
    // format check.
    const std::string_view text = trim_unicode_white_space(std::string_view(buffer.data(), filled));
    if (!is_drive_id(text)) return {Found::Foreign, {}};
    return {Found::Id, std::string(text)};
}

}  // namespace

fs::path destination_drive_id_path(const fs::path& root) { return root / ".quivane" / "drive-id"; }

namespace {

constexpr std::string_view kMarkPrefix = "drive-id:";

}  // namespace

std::string drive_mark_identity(std::string_view id) { return std::string(kMarkPrefix) + std::string(id); }

// Trims first, then returns the rest after the prefix without checking that it is an identifier;
// the result views the caller's string, which must outlive it.
std::optional<std::string_view> drive_mark_of(std::string_view identity) {
    identity = trim_unicode_white_space(identity);
    if (!identity.starts_with(kMarkPrefix)) return std::nullopt;
    return identity.substr(kMarkPrefix.size());
}

std::optional<std::string> find_destination_drive_id(const fs::path& root) {
    auto [found, id] = read_id(root, destination_drive_id_path(root));
    // Never creates a file; anything but a readable identifier gives nullopt.
    if (found != Found::Id) return std::nullopt;
    return id;
}

std::optional<std::string> destination_drive_id(const fs::path& root) {
    const fs::path file = destination_drive_id_path(root);
    auto [found, id] = read_id(root, file);
    if (found == Found::Id) return id;
    // A foreign file at the path is never overwritten.
    if (found == Found::Foreign) return std::nullopt;

    auto fresh = platform::read_system_file("/proc/sys/kernel/random/uuid");
    if (!fresh) return std::nullopt;
    const std::string new_id(trim_unicode_white_space(*fresh));
    if (!is_drive_id(new_id)) return std::nullopt;
    if (!make_durable_folders_beneath(root, file.parent_path())) return std::nullopt;
    // The temporary name carries the new identifier, so two runs writing at once use different
    // temporary files.
    const fs::path temporary = file.parent_path() / ("drive-id." + new_id + ".part");
    auto written = platform::write_file_atomically(file, temporary, new_id + "\n", platform::Placement::NoReplace);
    if (written) return new_id;
    // Another run into the same root wrote its identifier first: that one is the drive's.
    if (written.error().stage == platform::AtomicWriteError::Stage::Rename && written.error().error.os_code == EEXIST) {
        auto [again, other] = read_id(root, file);
        if (again == Found::Id) return other;
    }
    return std::nullopt;
}

namespace {

// The file system's identity is added only when an identifier was found or made.
std::optional<DriveIdentity> with_file_system(const fs::path& root, std::optional<std::string> id) {
    if (!id) return std::nullopt;
    return DriveIdentity{std::move(*id), platform::drive_identity(root)};
}

}  // namespace

std::optional<DriveIdentity> destination_drive_identity(const fs::path& root) {
    return with_file_system(root, destination_drive_id(root));
}

std::optional<DriveIdentity> find_destination_drive_identity(const fs::path& root) {
    return with_file_system(root, find_destination_drive_id(root));
}

}  // namespace quivane
