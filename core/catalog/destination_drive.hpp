// Which drive a destination's catalogued copies are on, and where that drive is mounted.
//
// A project's primary destination is a root path, and the catalog places each copy by its path below that root; the
// drive mounted at that path today need not be the one a copy was recorded on (a shuttle drive of another day with
// the same folder names, a drive pre-sized by a stopped clone, a clone made file by file). Every run notes, per
// destination, the drive it finds at the root (its identifier and its file system's UUID, core/ingest/drive_id.hpp)
// and, in the catalog's settings, since when that drive has been the one found there. A catalogued copy counts
// without being read only while the drive at its root is the one noted and it was recorded since then; when another
// drive, or one that cannot be identified, is found at the root, no copy recorded before counts until it is proven
// from the medium again.
//
// A root's drive may be mounted anywhere (under the removable-media folder, in fstab under /mnt, reached through a
// link). When it is not mounted, the folder it was mounted on is left behind on the disk beneath, and the root's path
// leads there. So every run also notes how far below its drive's mount point a root lies; a later run finds that
// folder again and refuses the root while it is no longer the mount holding it (core/offload/drive_record.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/drive_id.hpp"

namespace quivane {

// The settings key of a destination's drive note: "destination.drive." + destination id. Its value is the drive's
// identifier (empty for a drive that could not be identified), followed by "@" and its file system's UUID where one
// was known, a space, and the Unix seconds since which that drive has been found at the root.
std::string destination_drive_key(std::string_view destination_id);

// Notes that the drive `drive` (nothing: not identified) is at the root of `destination_id` now, and returns since
// when copies recorded on it count without being read: nothing when the drive is not identified. A drive other than
// the one noted starts a new note, dated after every copy the project has recorded so far (and not before now), so
// no earlier copy counts on it. A drive is the one noted when its identifier is, and its file system's UUID is the
// one noted with it (a note written before UUIDs were noted compares the identifier alone, and gains the UUID
// without starting anew). The caller holds the catalog write guard. Catalog on a failed statement.
Result<std::optional<std::int64_t>> note_destination_drive_locked(sqlite::Connection& connection,
                                                                  const std::filesystem::path& catalog_path,
                                                                  std::string_view project_id,
                                                                  std::string_view destination_id,
                                                                  const std::optional<DriveIdentity>& drive);

// Since when copies recorded on the drive `drive` count without being read, as noted for `destination_id`, without
// noting anything (for the plan preview): nothing when the drive is not identified or is not the one noted. Catalog
// on a failed statement.
Result<std::optional<std::int64_t>> destination_drive_since(sqlite::Connection& connection,
                                                            const std::filesystem::path& catalog_path,
                                                            std::string_view destination_id,
                                                            const std::optional<DriveIdentity>& drive);

// Whether the drive `drive` found at the root of `destination_id` now (nothing: not identified) is the drive noted
// there: nothing when no drive is noted for it (a catalog of an older version, a backup destination), else whether it
// is that drive (one that cannot be identified is not, when the noted one was). Catalog on a failed statement.
Result<std::optional<bool>> is_noted_destination_drive(sqlite::Connection& connection,
                                                       const std::filesystem::path& catalog_path,
                                                       std::string_view destination_id,
                                                       const std::optional<DriveIdentity>& drive);

// The project `root_text` (a destination root's catalog text, or a project id) names: the project of that id, else
// the one whose destination was last found at that folder (its drive mounted there since). None when no project is
// either. Catalog on a failed statement.
Result<std::optional<std::string>> project_named_by_root_text(sqlite::Connection& connection,
                                                              const std::filesystem::path& catalog_path,
                                                              std::string_view root_text);

// The project a destination root's runs are filed under, decided once for the listing, the plan and the run: the
// project of that root (its canonical form as catalog text, the project's id or, for a drive found elsewhere before,
// the folder it was last found at); else the project whose primary destination's drive note names the drive `drive`
// found at the root now, by its identifier and its file system's UUID, both known and equal (the drive is mounted at
// another folder than before: its copies, cards and history are that project's); else the root's catalog text, for
// a new project. Of several projects noting that drive, the first made. Io when the root cannot be canonicalised,
// Catalog on a failed statement. Reads only.
Result<std::string> destination_project_id(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                           const std::filesystem::path& root,
                                           const std::optional<DriveIdentity>& drive);

// The same for a caller holding no connection of the catalog at `catalog_path`: a pooled one is taken (its schema
// brought up to date) and given back, and the drive at the root is only read (find_destination_drive_identity).
// Without a catalog there, the root's catalog text, and nothing is created.
Result<std::string> destination_project_id(const std::filesystem::path& catalog_path,
                                           const std::filesystem::path& root);

// The settings key of a root's mount note: "destination.mount." + the root's catalog text (its canonical form). Its
// value is how many folders the root lies below the mount point of its drive, in decimal (0: the root is it).
std::string destination_mount_key(std::string_view root_text);

// Notes that the root `root_text` lies `depth` folders below its drive's mount point. The caller holds the catalog
// write guard. Catalog on a failed statement.
Status note_destination_mount_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                     std::string_view root_text, std::uint32_t depth);

// The settings key of a root's drive identity: "destination.identity." + the root's catalog text. Its value is the
// identity of the drive a run last found holding the root (platform::drive_identity).
std::string destination_identity_key(std::string_view root_text);

// Notes that the root `root_text` lies on the drive of identity `identity`; nothing forgets an earlier note (the drive
// found there now has no identity that can be read, and is not to be taken for another). The caller holds the catalog
// write guard. Catalog on a failed statement.
Status note_destination_identity_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                        std::string_view root_text, const std::optional<std::string>& identity);

// Forgets the note that `root` lies on the drive of identity `identity`, where that is what the catalog at
// `catalog_path` notes for it: a run that takes away the mark it wrote in a root it left empty leaves no note naming a
// mark that is no longer there. Another identity noted since is kept. Nothing to do without a catalog there. Catalog on
// a failed statement, Io when the root cannot be made canonical.
Status forget_drive_identity(const std::filesystem::path& catalog_path, const std::filesystem::path& root,
                             std::string_view identity);

// The identity of the drive a run last found holding `root` (its canonical form, links resolved), as noted in the
// catalog at `catalog_path`: what tells that drive from another mounted at the same folder since. Read without
// writing anything: none when nothing was noted, or there is no catalog there or it cannot be read.
std::optional<std::string> recorded_drive_identity(const std::filesystem::path& catalog_path,
                                                   const std::filesystem::path& root);

// The folders drives were mounted on when runs last found their roots there, from every mount note of the catalog
// at `catalog_path`: each root's catalog text with as many folders taken off its end as it lay below its drive's
// mount point. Read without writing anything: none when there is no catalog there or it cannot be read (a root it
// cannot tell about is not refused on that account).
std::vector<std::filesystem::path> recorded_mount_points(const std::filesystem::path& catalog_path);

// Whether a catalogued copy recorded at `recorded_at` (Unix seconds) is on the drive it was recorded on, given since
// when the drive at its root has been the one noted (note_destination_drive_locked): Recorded, else NotRead.
CopyDrive catalogued_copy_drive(const std::optional<std::int64_t>& drive_since, std::int64_t recorded_at);

}  // namespace quivane
