#include "core/offload/drive_record.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/pool.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/ingest/layout.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_system_id.hpp"
#include "core/platform/file_systems.hpp"
#include "core/platform/volumes.hpp"

namespace quivane {

namespace fs = std::filesystem;

struct DriveRecord::Held {
    platform::UniqueFd fd;
    // Served by a user-space driver (FUSE): only such a drive's driver can stop while the kernel still answers
    // lookups from its cache, so only such a drive is asked for its file system's state on every look.
    bool user_space_driver = false;
};

namespace {

CopyError unwritable(const fs::path& root, const std::string& why) {
    return CopyError{"failed to write " + path_display(root) + ": " + why, FileIssueReason::DestDisconnected};
}

// The folder itself or, when it is missing, the nearest folder above it that exists (links above the root are the
// user's own way to it and followed).
std::optional<fs::path> nearest_existing(const fs::path& path) {
    for (fs::path f = path; !f.empty(); f = f.parent_path()) {
        if (platform::file_io().stat(f)) return f;
        if (f == f.parent_path()) break;
    }
    return std::nullopt;
}

// The folder a mount is mounted on, found upwards from `folder`, which lies on it. A btrfs subvolume below the
// mount's top has a device number of its own, yet lies on the same mount: only the mount tells.
fs::path mount_root_of(const fs::path& folder, const platform::MountIdentity& mount) {
    fs::path top = folder;
    for (fs::path f = folder.parent_path(); !f.empty(); f = f.parent_path()) {
        auto up = platform::mount_identity(f);
        if (!up || !platform::one_mount(*up, mount)) break;
        top = f;
        if (f == f.parent_path()) break;
    }
    return top;
}

// The volume folder under `volumes_root` that `path` lies in, if it lies in one.
std::optional<fs::path> volume_folder_of(const fs::path& path, const fs::path& volumes_root) {
    auto p = path.begin();
    for (const auto& part : volumes_root.lexically_normal()) {
        if (part.empty()) continue;
        if (p == path.end() || *p != part) return std::nullopt;
        ++p;
    }
    if (p == path.end() || p->empty() || *p == "." || *p == "..") return std::nullopt;
    return volumes_root / *p;
}

// `root` with its nearest existing folder resolved (links followed), the missing names after it kept.
std::optional<fs::path> resolved_root(const fs::path& root) {
    fs::path missing;
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "/a/b/" -> "/a/b"
    for (fs::path f = normal; !f.empty(); f = f.parent_path()) {
        std::error_code ec;
        const fs::path real = fs::canonical(f, ec);
        if (!ec) return missing.empty() ? real : real / missing;
        if (f == f.parent_path() || !f.has_filename()) break;
        missing = missing.empty() ? f.filename() : f.filename() / missing;
    }
    return std::nullopt;
}

// Syncs the folders above the root of `record` up to its drive's mount point, so the root's own entry, and each
// folder's above it, is on the medium before anything is recorded inside it: a FAT-family drive can otherwise lose a
// whole new folder, copies and all, to a power cut or a pull soon after. The first `already` of them (the parents of
// the folders just made, synced as they were made) are not synced again.
Status sync_up_to_mount_point(const DriveRecord& record, std::size_t already) {
    const auto depth = record.mount_depth();
    if (!depth || *depth <= already || record.gone()) return {};
    std::error_code ec;
    fs::path folder = fs::canonical(record.root(), ec);
    if (ec) return {};
    for (std::uint32_t up = 1; up <= *depth && folder.has_relative_path(); ++up) {
        folder = folder.parent_path();
        if (up <= already) continue;
        if (auto synced = platform::sync_folder(folder); !synced) {
            return std::unexpected(QuivaneError::io_errno(folder, synced.error()));
        }
    }
    return {};
}

}  // namespace

DriveRecord DriveRecord::of(fs::path root) {
    auto st = platform::file_io().stat(root);
    if (!st) return DriveRecord(std::move(root), std::nullopt, std::nullopt, nullptr, st.error());
    auto held = std::make_shared<Held>();
    // A driver that stopped already answers no file system query at all: that is a user-space driver too.
    held->user_space_driver =
        platform::read_back_route(root).user_space_driver || platform::driver_stopped_error(root) != 0;
    std::optional<platform::MountIdentity> mount;
    if (auto fd = platform::beneath().open_path(root, root)) {
        held->fd.reset(*fd);
        if (auto identity = platform::mount_identity(*fd)) mount = *identity;
    }
    std::optional<std::uint32_t> depth;
    std::error_code ec;
    if (const fs::path canonical = fs::canonical(root, ec); !ec && mount) {
        const fs::path top = mount_root_of(canonical, *mount);
        depth = static_cast<std::uint32_t>(std::distance(canonical.begin(), canonical.end()) -
                                           std::distance(top.begin(), top.end()));
    }
    DriveRecord record(std::move(root), st->st_dev, mount, std::move(held), 0);
    record.folder_ = st->st_ino;
    record.mount_depth_ = depth;
    return record;
}

DriveRecord DriveRecord::missing(fs::path root, CopyError why) {
    DriveRecord record(std::move(root), std::nullopt, std::nullopt, nullptr, 0);
    record.missing_ = std::move(why);
    return record;
}

std::optional<CopyError> DriveRecord::gone() const {
    if (missing_) return missing_;
    int code = error_;
    if (device_) {
        auto& io = platform::file_io();
        auto st = io.stat(root_);
        if (!st) {
            code = st.error();
        } else if (const int stopped = held_ && held_->user_space_driver ? platform::driver_stopped_error(root_) : 0;
                   stopped != 0) {
            // The kernel may still answer a lookup from its cache for a while after the drive's driver stopped.
            code = stopped;
        } else if (st->st_dev != *device_ || !io.device_attached(st->st_dev)) {
            code = ENODEV;
        } else if (st->st_ino != folder_) {
            return unwritable(root_, "the path leads to another folder than the one the run started in");
        } else if (mount_) {
            // The same device number can come back with another drive; the mount cannot.
            auto now = platform::mount_identity(root_);
            if (!now) {
                code = now.error();
            } else if (now->mount_id != mount_->mount_id) {
                return unwritable(root_, "another drive is mounted where the destination's drive was");
            }
        }
    }
    if (code == 0) return std::nullopt;
    return CopyError{"failed to write " + path_display(root_) + ": " + IoError::from_errno(code).text(),
                     FileIssueReason::DestDisconnected};
}

std::optional<CopyError> chosen_drive_missing(const fs::path& root, const ChosenDrive& chosen) {
    if (!chosen.mount_point && !chosen.volume_uuid && !chosen.last_mount_point) return std::nullopt;
    const auto nearest = nearest_existing(root);
    if (!nearest) return unwritable(root, "no folder of it can be found");
    // Which drive a folder is on is told by where it really is: a link on the way may lead into a volume's folder.
    std::error_code ec;
    const fs::path existing = fs::canonical(*nearest, ec);
    if (ec) return unwritable(root, IoError::from_errno(ec.value()).text());
    auto here = platform::mount_identity(existing);
    if (!here) return unwritable(root, IoError::from_errno(here.error()).text());
    if (chosen.mount_point) {
        const fs::path& volume = *chosen.mount_point;
        // Unmounted, the volume's folder stays behind as an empty folder of the disk beneath (or is removed).
        if (!platform::is_mount_point(volume)) {
            return unwritable(root, "the drive " + path_display(volume) + " is not mounted");
        }
        auto drive = platform::mount_identity(volume);
        const fs::path real_volume = fs::canonical(volume, ec);
        if (ec || !drive || !path_at_or_beneath(existing, real_volume) || !platform::one_mount(*drive, *here)) {
            return unwritable(root, "the folder is not on the drive " + path_display(volume));
        }
    }
    if (chosen.last_mount_point) {
        const fs::path& volume = *chosen.last_mount_point;
        // No drive at the folder the root's drive was mounted on: what is there is the folder it left behind.
        const fs::path real_volume = fs::canonical(volume, ec);
        if (ec || !platform::is_mount_point(volume) || !path_at_or_beneath(existing, real_volume)) {
            return unwritable(root, "its drive is not mounted at " + path_display(volume));
        }
    }
    if (chosen.volume_uuid && !chosen.volume_uuid->empty()) {
        const fs::path mounted_on = mount_root_of(existing, *here);
        // A drive known by the mark runs left in the root: the root holds it, or the drive is another.
        if (drive_mark_of(*chosen.volume_uuid)) {
            if (root_has_drive_identity(root, *chosen.volume_uuid) == true) return std::nullopt;
            return unwritable(root, "the drive mounted at " + path_display(mounted_on) + " is not the one chosen");
        }
        // Its UUID, else the id any user can read of it.
        const std::optional<bool> same = platform::drive_has_identity(existing, *chosen.volume_uuid);
        if (same == false) {
            return unwritable(root, "the drive mounted at " + path_display(mounted_on) + " is not the one chosen");
        }
        // Nothing can be read of the file system there (a tmpfs, a folder the drive left on a disk whose identity is
        // hidden): it is not the drive named, whose identity can be read wherever it is mounted. No mounted file
        // system with that identity: the drive is not mounted at all.
        if (!same) {
            if (!drive_folder_by_uuid(*chosen.volume_uuid, {}))
                return unwritable(root, "the drive chosen is not mounted");
            return unwritable(root, "the drive mounted at " + path_display(mounted_on) + " is not the one chosen");
        }
    }
    return std::nullopt;
}

namespace {

// A folder as what it is: its nearest existing folder's device and inode and those of every folder above it, links
// resolved, with the names still to be made below it.
struct FolderChain {
    fs::path existing;                         // the nearest existing folder, links resolved
    std::vector<std::string> existing_names;   // the existing folder's path from "/", one name each
    std::vector<std::string> missing;          // names below it, not made yet
    std::vector<std::pair<dev_t, ino_t>> ids;  // the existing folder's, then each folder's above it up to "/"
};

std::optional<FolderChain> folder_chain(const fs::path& path) {
    const auto resolved = path.is_absolute() ? resolved_root(path) : std::nullopt;
    if (!resolved) return std::nullopt;
    const auto nearest = nearest_existing(*resolved);
    if (!nearest) return std::nullopt;
    FolderChain chain;
    chain.existing = *nearest;
    for (const auto& part : resolved->lexically_relative(*nearest)) {
        if (!part.empty() && part != ".") chain.missing.push_back(part.native());
    }
    for (const auto& part : nearest->relative_path())
        chain.existing_names.push_back(part.native());
    auto& io = platform::file_io();
    for (fs::path f = *nearest;; f = f.parent_path()) {
        auto st = io.stat(f);
        if (!st) return std::nullopt;
        chain.ids.emplace_back(st->st_dev, st->st_ino);
        if (f == f.parent_path() || !f.has_relative_path()) break;
    }
    return chain;
}

// Whether the folder `inner` is, or lies inside, the folder `outer`; `same` tells which.
bool lies_in(const FolderChain& inner, const FolderChain& outer, bool& same) {
    for (std::size_t up = 0; up < inner.ids.size(); ++up) {
        if (inner.ids[up] != outer.ids.front()) continue;
        // The names of `inner` below that folder: the last `up` existing ones, then the missing ones.
        std::vector<std::string> below(inner.existing_names.end() - static_cast<std::ptrdiff_t>(up),
                                       inner.existing_names.end());
        below.insert(below.end(), inner.missing.begin(), inner.missing.end());
        if (below.size() < outer.missing.size() ||
            !std::equal(outer.missing.begin(), outer.missing.end(), below.begin())) {
            return false;
        }
        same = below.size() == outer.missing.size();
        return true;
    }
    return false;
}

// Whether a mount at or below the existing folder `outer` (links resolved) shows the folder `inner` (the nearest
// existing folder of it, links resolved) from the file system that holds it: a drive mounted inside a folder, or a
// folder of one bound there, puts what it holds inside that folder, whatever its own parents are.
bool holds_through_a_mount(const fs::path& outer, const fs::path& inner) {
    const auto resolved_outer = resolved_root(outer);
    const auto resolved_inner = resolved_root(inner);
    if (!resolved_outer || !resolved_inner) return false;
    const auto existing_inner = nearest_existing(*resolved_inner);
    if (!existing_inner) return false;
    const auto inner_mount = platform::mount_identity(*existing_inner);
    if (!inner_mount) return false;
    const std::vector<platform::MountEntry> table = platform::read_mount_table("/proc/self/mountinfo");
    // Where the inner folder lies in its own file system: below the folder of it its mount shows.
    const fs::path inner_top = mount_root_of(*existing_inner, *inner_mount);
    const auto shown = platform::find_mount(table, inner_top);
    if (!shown) return false;
    const fs::path below = existing_inner->lexically_relative(inner_top);
    const fs::path in_file_system = (shown->root / (below == "." ? fs::path() : below)).lexically_normal();
    for (const platform::MountEntry& entry : table) {
        if (entry.mount_point == *resolved_outer || !path_at_or_beneath(entry.mount_point, *resolved_outer)) continue;
        if (makedev(entry.major, entry.minor) != inner_mount->device) continue;
        // Hidden by a later mount at the same folder, it shows nothing.
        const auto visible = platform::mount_identity(entry.mount_point);
        if (!visible || visible->device != inner_mount->device) continue;
        if (path_at_or_beneath(in_file_system, entry.root.lexically_normal())) return true;
    }
    return false;
}

}  // namespace

std::optional<DriveOfPath> drive_of(const fs::path& path) {
    const auto resolved = path.is_absolute() ? resolved_root(path) : std::nullopt;
    const auto nearest = resolved ? nearest_existing(*resolved) : std::nullopt;
    if (!nearest) return std::nullopt;
    auto mount = platform::mount_identity(*nearest);
    if (!mount) return std::nullopt;
    fs::path mount_point = mount_root_of(*nearest, *mount);
    fs::path below = resolved->lexically_relative(mount_point);
    if (below == ".") below.clear();
    // A mount may show a folder of its file system rather than its top (a btrfs subvolume, a bound folder): the path
    // is told from the top, so the drive mounted again by another of its folders still finds it.
    const auto shown = platform::find_mount(platform::read_mount_table("/proc/self/mountinfo"), mount_point);
    if (shown && shown->root.has_relative_path()) below = (shown->root.relative_path() / below).lexically_normal();
    if (!below.has_filename() && below.has_relative_path()) below = below.parent_path();  // "raid/" -> "raid"
    return DriveOfPath{mount->device, std::move(mount_point), platform::drive_identity(*nearest), std::move(below)};
}

std::optional<fs::path> drive_folder_by_uuid(std::string_view volume_uuid, const fs::path& below_mount) {
    const std::string_view uuid = trim_unicode_white_space(volume_uuid);
    if (uuid.empty() || below_mount.has_root_path()) return std::nullopt;
    for (const fs::path& part : below_mount) {
        if (part == "." || part == "..") return std::nullopt;
    }
    const fs::path wanted = (fs::path("/") / below_mount).lexically_normal();
    const std::vector<platform::MountEntry> table = platform::read_mount_table("/proc/self/mountinfo");
    // The latest mount of a folder is the one in view; an earlier one there is hidden beneath it. A mount shows the
    // folder of its file system named by its root (the top, a btrfs subvolume, a bound folder) and what lies below.
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
        const fs::path shown = entry->root.lexically_normal();
        if (!path_at_or_beneath(wanted, shown)) continue;
        if (platform::mount_table_id(entry->mount_point) != entry->id) continue;
        if (platform::drive_has_identity(entry->mount_point, uuid) != true) continue;
        const fs::path rest = wanted.lexically_relative(shown);
        const fs::path folder = rest.empty() || rest == "." ? entry->mount_point : entry->mount_point / rest;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        // Links followed, the folder must still be on this drive's file system.
        const auto held = drive_of(folder);
        const auto top = platform::mount_identity(entry->mount_point);
        if (!held || !top || !platform::on_one_file_system(folder, held->device, entry->mount_point, top->device)) {
            continue;
        }
        return folder.lexically_normal();
    }
    return std::nullopt;
}

FolderOverlap folder_overlap(const fs::path& first, const fs::path& second) {
    const auto a = folder_chain(first);
    const auto b = folder_chain(second);
    if (!a || !b) return FolderOverlap::Apart;
    bool same = false;
    if (lies_in(*a, *b, same)) return same ? FolderOverlap::Same : FolderOverlap::FirstInsideSecond;
    if (lies_in(*b, *a, same)) return same ? FolderOverlap::Same : FolderOverlap::SecondInsideFirst;
    // Through a drive mounted (or a folder bound) below one of them.
    if (holds_through_a_mount(second, first)) return FolderOverlap::FirstInsideSecond;
    if (holds_through_a_mount(first, second)) return FolderOverlap::SecondInsideFirst;
    return FolderOverlap::Apart;
}

Status reject_destination_in_source(const fs::path& source, const fs::path& destination) {
    if (auto inside = reject_destination_inside_source(source, destination); !inside) return inside;
    const FolderOverlap overlap = folder_overlap(destination, source);
    if (overlap == FolderOverlap::Same || overlap == FolderOverlap::FirstInsideSecond) {
        return std::unexpected(QuivaneError(error::DestinationInsideSource{source, destination}));
    }
    return {};
}

std::optional<CopyError> backup_on_destination_drive(const fs::path& backup, const fs::path& primary) {
    const auto backup_chain = folder_chain(backup);
    const auto primary_chain = folder_chain(primary);
    if (!backup_chain || !primary_chain) return std::nullopt;
    bool same = false;
    if (platform::on_one_file_system(backup_chain->existing, backup_chain->ids.front().first, primary_chain->existing,
                                     primary_chain->ids.front().first) ||
        lies_in(*backup_chain, *primary_chain, same) || lies_in(*primary_chain, *backup_chain, same)) {
        return CopyError{std::string(kBackupOnDestinationDrive), FileIssueReason::BackupOnDestinationDrive};
    }
    return std::nullopt;
}

ChosenDrive chosen_drive_for(const fs::path& root, const fs::path& volumes_root,
                             const std::optional<std::string>& volume_uuid) {
    ChosenDrive chosen;
    if (volume_uuid && !trim_unicode_white_space(*volume_uuid).empty()) {
        chosen.volume_uuid = std::string(trim_unicode_white_space(*volume_uuid));
    }
    if (volumes_root.empty() || !root.is_absolute()) return chosen;
    if (auto volume = volume_folder_of(root.lexically_normal(), volumes_root)) {
        chosen.mount_point = std::move(volume);
        return chosen;
    }
    // A root elsewhere may still lead into a volume's folder through a link: where it really is decides.
    std::error_code ec;
    const fs::path real_volumes = fs::canonical(volumes_root, ec);
    if (ec) return chosen;
    if (auto real = resolved_root(root)) chosen.mount_point = volume_folder_of(*real, real_volumes);
    return chosen;
}

ChosenDrive with_recorded_mount(ChosenDrive chosen, const fs::path& catalog_path, const fs::path& root) {
    if (chosen.last_mount_point || catalog_path.empty()) return chosen;
    auto canonical = canonicalize_with_missing(root);
    if (!canonical) return chosen;
    // The deepest folder a drive was found mounted on that holds the root: the drive the root lies on, or would.
    for (const fs::path& mount_point : recorded_mount_points(catalog_path)) {
        if (!path_at_or_beneath(*canonical, mount_point)) continue;
        if (!chosen.last_mount_point ||
            std::distance(mount_point.begin(), mount_point.end()) >
                std::distance(chosen.last_mount_point->begin(), chosen.last_mount_point->end())) {
            chosen.last_mount_point = mount_point;
        }
    }
    return chosen;
}

ChosenDrive with_recorded_mark(ChosenDrive chosen, const fs::path& catalog_path, const fs::path& root) {
    if ((chosen.volume_uuid && !chosen.volume_uuid->empty()) || catalog_path.empty()) return chosen;
    if (std::optional<std::string> noted = recorded_drive_identity(catalog_path, root);
        noted && drive_mark_of(*noted)) {
        chosen.volume_uuid = std::move(noted);
    }
    return chosen;
}

std::optional<bool> root_has_drive_identity(const fs::path& root, std::string_view identity) {
    if (const std::optional<std::string_view> mark = drive_mark_of(identity)) {
        if (mark->empty()) return std::nullopt;
        return find_destination_drive_id(root) == *mark;
    }
    return platform::drive_has_identity(root, identity);
}

std::optional<std::string> run_root_identity(const fs::path& root) {
    if (std::optional<std::string> identity = platform::drive_identity(root)) return identity;
    if (std::optional<std::string> id = destination_drive_id(root)) return drive_mark_identity(*id);
    return std::nullopt;
}

std::optional<CopyError> destination_drive_missing(const fs::path& root, const fs::path& volumes_root,
                                                   const std::optional<std::string>& volume_uuid,
                                                   const fs::path& catalog_path,
                                                   const std::optional<fs::path>& mount_point) {
    ChosenDrive chosen = chosen_drive_for(root, volumes_root, volume_uuid);
    if (!chosen.mount_point && mount_point && mount_point->is_absolute()) chosen.last_mount_point = mount_point;
    chosen = with_recorded_mark(std::move(chosen), catalog_path, root);
    return chosen_drive_missing(root, with_recorded_mount(std::move(chosen), catalog_path, root));
}

bool volume_holds_a_source(const fs::path& volume, std::span<const fs::path> sources) {
    std::error_code ec;
    const fs::path real_volume = fs::canonical(volume, ec);
    if (ec) return false;
    for (const fs::path& source : sources) {
        if (!source.is_absolute()) continue;
        const auto real = canonicalize_with_missing(source);
        if (real && path_at_or_beneath(*real, real_volume)) return true;
    }
    return false;
}

std::optional<fs::path> drive_mount_point(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    auto mount = platform::mount_identity(canonical);
    if (!mount) return std::nullopt;
    return mount_root_of(canonical, *mount);
}

std::optional<SourceDrive> source_drive_of(const fs::path& folder) {
    auto mount = platform::mount_identity(folder);
    if (!mount) return std::nullopt;
    return SourceDrive{folder, *mount};
}

std::optional<CopyError> source_not_there(const fs::path& source, const std::optional<SourceDrive>& listed) {
    std::error_code error;
    bool there = fs::is_directory(source, error);
    if (there && listed) {
        auto now = platform::mount_identity(source);
        there = now && *now == listed->mount;
    }
    if (there) return std::nullopt;
    return CopyError{"the source is not there: " + path_display(source), FileIssueReason::SourceDisconnected};
}

std::optional<CopyError> source_gone_during_run(const fs::path& source, const std::optional<SourceDrive>& drive) {
    if (auto gone = source_not_there(source, drive)) return gone;
    if (!source_root_gone(source)) return std::nullopt;
    return CopyError{"the source is not there: " + path_display(source), FileIssueReason::SourceDisconnected};
}

namespace {

// A folder's path as the listed drives are kept by: normal, with no trailing separator.
fs::path folder_key(const fs::path& folder) {
    fs::path key = folder.lexically_normal();
    if (key.has_relative_path() && !key.has_filename()) key = key.parent_path();
    return key;
}

}  // namespace

void ListedSourceDrives::note(const fs::path& folder) {
    const fs::path key = folder_key(folder);
    auto drive = source_drive_of(folder);
    const std::lock_guard lock(mutex_);
    std::erase_if(drives_, [&](const SourceDrive& noted) { return noted.folder == key; });
    if (!drive) return;
    drive->folder = key;
    drives_.push_back(std::move(*drive));
}

std::optional<fs::path> ListedSourceDrives::card_held_by(const fs::path& source) const {
    if (!source.is_absolute()) return std::nullopt;
    const fs::path path = folder_key(source);
    std::vector<fs::path> cards;
    {
        const std::lock_guard lock(mutex_);
        for (const SourceDrive& noted : drives_) {
            // The card itself, or a folder of it, is read as that card.
            if (path_at_or_beneath(path, noted.folder)) return std::nullopt;
            cards.push_back(noted.folder);
        }
    }
    for (const fs::path& card : cards) {
        const FolderOverlap overlap = folder_overlap(card, source);
        if (overlap == FolderOverlap::Same || overlap == FolderOverlap::FirstInsideSecond) return card;
    }
    return std::nullopt;
}

QuivaneError source_holds_a_card(const fs::path& source, const fs::path& card) {
    return QuivaneError::io_message(source, "the source folder holds the card " + path_display(card) +
                                                ", whose files are offloaded from the card itself");
}

std::optional<SourceDrive> ListedSourceDrives::for_source(const fs::path& source) const {
    if (!source.is_absolute()) return std::nullopt;
    const fs::path path = folder_key(source);
    const std::lock_guard lock(mutex_);
    const SourceDrive* found = nullptr;
    for (const SourceDrive& noted : drives_) {
        // The deepest card folder holding the source is its card.
        if (path_at_or_beneath(path, noted.folder) &&
            (found == nullptr || std::distance(found->folder.begin(), found->folder.end()) <
                                     std::distance(noted.folder.begin(), noted.folder.end()))) {
            found = &noted;
        }
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

bool drive_read_only(const fs::path& root) {
    const auto existing = nearest_existing(root);
    return existing && platform::mounted_read_only(*existing);
}

Result<DriveRecord> make_root_and_record_drive(const fs::path& root, const ChosenDrive& chosen, MadeRoot* made_root) {
    if (auto missing = chosen_drive_missing(root, chosen)) return DriveRecord::missing(root, std::move(*missing));
    const auto existing = nearest_existing(root);
    if (!existing) return std::unexpected(QuivaneError::io_errno(root, ENOENT));
    // Nothing can be made or copied there: the run ends saying so, not with the system's error of its first write.
    if (platform::mounted_read_only(*existing)) {
        return DriveRecord::missing(root,
                                    CopyError{std::string(kDestinationDriveReadOnly), FileIssueReason::DestReadOnly});
    }
    auto made = make_durable_folders_beneath(*existing, root);
    if (!made) return std::unexpected(QuivaneError::io_errno(made.error().folder, made.error().error));
    if (made_root) *made_root = MadeRoot{*existing, *made};
    DriveRecord record = DriveRecord::of(root);
    if (auto synced = sync_up_to_mount_point(record, made->size()); !synced) return std::unexpected(synced.error());
    return record;
}

std::expected<DriveRecord, CopyError> make_backup_root_and_record_drive(const fs::path& root, const ChosenDrive& chosen,
                                                                        MadeRoot* made) {
    if (auto missing = chosen_drive_missing(root, chosen)) return std::unexpected(std::move(*missing));
    fs::path folder = root;
    while (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();  // "/b/m/" -> "/b/m"
    auto& io = platform::file_io();
    if (const auto existing = nearest_existing(folder); existing && platform::mounted_read_only(*existing)) {
        return std::unexpected(CopyError{std::string(kBackupDriveReadOnly), FileIssueReason::DestReadOnly});
    }
    if (auto st = io.stat(folder)) {
        if (!S_ISDIR(st->st_mode)) {
            return std::unexpected(
                CopyError{"the safety backup path is not a folder", FileIssueReason::DestWriteError});
        }
    } else if (!nearest_existing(folder)) {
        // Nothing of the path is there to make the backup in: nothing is made.
        return std::unexpected(CopyError{"the drive or folder that should hold the safety backup is missing",
                                         FileIssueReason::DestDisconnected});
    }
    // Made as the primary's root is: every missing folder up to the drive's mount point made and synced. A drive
    // that is gone was refused above (its chosen drive missing), so nothing is made where it was.
    auto record = make_root_and_record_drive(folder, chosen, made);
    if (!record) {
        const QuivaneError& error = record.error();
        const auto* io_error = error.as<error::Io>();
        return std::unexpected(CopyError{
            "the safety backup folder cannot be created: " + (io_error ? io_error->error.text() : error.display()),
            FileIssueReason::DestWriteError});
    }
    if (auto gone = record->gone()) return std::unexpected(std::move(*gone));
    return std::move(*record);
}

}  // namespace quivane
