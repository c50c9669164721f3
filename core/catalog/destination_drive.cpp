/*
 * Keeps per-destination drive notes, per-root mount depths and per-root drive identities as rows
 * of the catalog's settings table, and answers from them which project a root belongs to and
 * whether catalogued copies count unread. A drive note is text read by parse_note and written by
 * note_text; note_destination_drive_locked writes or upgrades it and returns its start time, which
 * catalogued_copy_drive compares with each copy's recorded time. The _locked writers expect the
 * caller to hold the catalog write guard, and the functions taking only a path first check that
 * the catalog file exists, since opening would create it.
 */
#include "core/catalog/destination_drive.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_system_id.hpp"

namespace quivane {

namespace {

// Reads any setting by key, not only drive notes; a missing key gives no row.
constexpr std::string_view kReadNoteSql = "SELECT value FROM settings WHERE key = ?1";
// An upsert: writing a key again replaces its value, so each key holds at most one note.
constexpr std::string_view kWriteNoteSql =
    "INSERT INTO settings(key, value) "
    "VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// Every mount note: the keys "destination.mount." + a root's text, which sort between that prefix and the same with
// its last "." raised to "/".
constexpr std::string_view kMountNotesSql =
    "SELECT key, value FROM settings "
    "WHERE key >= 'destination.mount.' AND key < 'destination.mount/'";
// Forgets a key whatever its value.
constexpr std::string_view kForgetNoteSql = "DELETE FROM settings WHERE key = ?1";
// Forgets a key only while it still holds the given value, so a different value noted since
// survives.
constexpr std::string_view kForgetNotedValueSql = "DELETE FROM settings WHERE key = ?1 AND value = ?2";
// MAX over no rows still gives one row, holding NULL, which the caller checks for.
constexpr std::string_view kLatestCopySql = "SELECT MAX(copied_at) FROM files WHERE project_id = ?1";
// The project a root's text names: its id, else the folder its drive was last found at.
constexpr std::string_view kProjectOfRootSql =
    "SELECT id FROM projects WHERE id = ?1 OR project_path = ?1 ORDER BY id = ?1 DESC LIMIT 1";
// Each project's primary destination's drive note, the first made project first.
constexpr std::string_view kPrimaryDriveNotesSql =
    "SELECT p.id, s.value FROM projects p "
    "JOIN destinations d ON d.project_id = p.id AND d.tier = 0 "
    "JOIN settings s ON s.key = 'destination.drive.' || d.id "
    "ORDER BY p.created_at, p.id";

// A parsed drive note: an empty drive_id means the drive found could not be identified, and since
// is in Unix seconds.
struct DriveNote {
    std::string drive_id;
    std::optional<std::string> file_system_uuid;
    std::int64_t since = 0;
};

// "<drive id>[@<file system UUID>] <since>"; anything else is no note.
std::optional<DriveNote> parse_note(std::string_view text) {
    // The last space splits off the time, so a drive id may itself contain spaces: "abc def@u 42"
    // gives drive "abc def", UUID "u", since 42.
    const auto space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::int64_t since = 0;
    const std::string_view digits = text.substr(space + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), since);
    // from_chars must consume every character: "x 12a" and "x " (no digits) are no note, while a
    // leading minus is accepted.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const std::string_view drive = text.substr(0, space);
    // The first "@" splits off the UUID, so a drive id cannot contain "@"; "d@ 5" gives an empty
    // UUID rather than none.
    const auto at = drive.find('@');
    if (at == std::string_view::npos) return DriveNote{std::string(drive), std::nullopt, since};
    return DriveNote{std::string(drive.substr(0, at)), std::string(drive.substr(at + 1)), since};
}

// Writes the form parse_note reads: drive "d", UUID "u", since 5 gives "d@u 5"; an unidentified
// drive gives " 5".
std::string note_text(const DriveNote& note) {
    std::string text = note.drive_id;
    if (note.file_system_uuid) text += "@" + *note.file_system_uuid;
    return text + " " + std::to_string(note.since);
}

// Whether `drive` is the drive `note` names. A clone made file by file carries the identifier onto another file
// system: where both UUIDs are known they must agree, and a UUID noted that cannot be found again proves nothing.
bool is_noted_drive(const DriveNote& note, const DriveIdentity& drive) {
    if (note.drive_id != drive.id) return false;
    // A note without a UUID is the older form and matches on the identifier alone.
    if (!note.file_system_uuid) return true;
    return drive.file_system_uuid && platform::same_drive_identity(*note.file_system_uuid, *drive.file_system_uuid);
}

// Steps once, since the upsert keeps the key unique; no row gives none, and a failed prepare, bind
// or step becomes a catalog error naming catalog_path.
Result<std::optional<std::string>> read_setting(sqlite::Connection& connection,
                                                const std::filesystem::path& catalog_path, const std::string& key) {
    auto stmt = connection.prepare(kReadNoteSql);
    if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
    if (auto bound = stmt->bind({key}); !bound) return std::unexpected(catalog_error(catalog_path, bound.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
}

// The note kept for `destination_id`, if there is a well-formed one.
Result<std::optional<DriveNote>> read_note(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                           std::string_view destination_id) {
    // A malformed note reads as none, as if absent, so the writer replaces it with a fresh one
    // rather than failing.
    auto text = read_setting(connection, catalog_path, destination_drive_key(destination_id));
    if (!text) return std::unexpected(text.error());
    return *text ? parse_note(**text) : std::nullopt;
}

}  // namespace

std::string destination_drive_key(std::string_view destination_id) {
    return "destination.drive." + std::string(destination_id);
}

// Reads the note, decides whether the drive found matches it, and writes only when the note needs
// the drive's UUID added or a fresh start; both writes run on the caller's connection, with no
// transaction opened here.
Result<std::optional<std::int64_t>> note_destination_drive_locked(sqlite::Connection& connection,
                                                                  const std::filesystem::path& catalog_path,
                                                                  std::string_view project_id,
                                                                  std::string_view destination_id,
                                                                  const std::optional<DriveIdentity>& drive) {
    const std::string key = destination_drive_key(destination_id);
    // An unidentified drive is noted with an empty id, so two unidentified finds in a row count as
    // the same note.
    const std::string found = drive ? drive->id : std::string();
    auto read = read_note(connection, catalog_path, destination_id);
    if (!read) return std::unexpected(read.error());
    std::optional<DriveNote> note = std::move(*read);
    // Without a drive, the note matches only if it also recorded none; with one, is_noted_drive
    // decides.
    const bool noted = note && (drive ? is_noted_drive(*note, *drive) : note->drive_id.empty());

    // An upgrade, not a new start: since is kept, so copies already recorded on this drive still
    // count.
    if (noted && drive && drive->file_system_uuid && !note->file_system_uuid) {
        // Noted before file systems' UUIDs were: the same drive, now noted with its UUID, since the same time.
        note->file_system_uuid = drive->file_system_uuid;
        if (auto written = connection.execute(kWriteNoteSql, {key, note_text(*note)}); !written) {
            return std::unexpected(catalog_error(catalog_path, written.error()));
        }
    }
    if (!noted) {
        // Every copy recorded so far was recorded on another drive, or on none known: the new note begins after
        // the latest of them, whatever the clock says now.
        std::int64_t since = now_unix_seconds();
        auto latest = connection.prepare(kLatestCopySql);
        if (!latest) return std::unexpected(catalog_error(catalog_path, latest.error()));
        if (auto bound = latest->bind({project_id}); !bound) {
            return std::unexpected(catalog_error(catalog_path, bound.error()));
        }
        auto latest_row = latest->step();
        if (!latest_row) return std::unexpected(catalog_error(catalog_path, latest_row.error()));
        // Since is raised to one past the latest copy: now 100 and a latest copy at 150 give 151,
        // so the copy at 150 does not count as recorded on this drive.
        if (*latest_row && !latest->column_is_null(0)) {
            since = std::max(since, latest->column_int64(0) + 1);
        }
        // The fresh note keeps the drive's UUID when one was found, so a later run can tell this
        // drive from a file-by-file clone.
        note = DriveNote{found, drive ? drive->file_system_uuid : std::nullopt, since};
        if (auto written = connection.execute(kWriteNoteSql, {key, note_text(*note)}); !written) {
            return std::unexpected(catalog_error(catalog_path, written.error()));
        }
    }
    // The note is still written for an unidentified drive, or one with an empty id, so a later
    // identified drive differs from it and starts anew; nothing counts unread now.
    if (found.empty()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(note->since);
}

// Read only: a missing, malformed or mismatching note gives none, which makes every catalogued
// copy NotRead under catalogued_copy_drive.
Result<std::optional<std::int64_t>> destination_drive_since(sqlite::Connection& connection,
                                                            const std::filesystem::path& catalog_path,
                                                            std::string_view destination_id,
                                                            const std::optional<DriveIdentity>& drive) {
    if (!drive) return std::optional<std::int64_t>();
    auto note = read_note(connection, catalog_path, destination_id);
    if (!note) return std::unexpected(note.error());
    if (!*note || !is_noted_drive(**note, *drive)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*note)->since);
}

Result<std::optional<bool>> is_noted_destination_drive(sqlite::Connection& connection,
                                                       const std::filesystem::path& catalog_path,
                                                       std::string_view destination_id,
                                                       const std::optional<DriveIdentity>& drive) {
    auto note = read_note(connection, catalog_path, destination_id);
    if (!note) return std::unexpected(note.error());
    if (!*note) return std::optional<bool>();
    // Tells no note (none) apart from a note that does not match (false); an unidentified drive
    // matches only a note that also recorded none.
    return std::optional<bool>(drive ? is_noted_drive(**note, *drive) : (*note)->drive_id.empty());
}

Result<std::optional<std::string>> project_named_by_root_text(sqlite::Connection& connection,
                                                              const std::filesystem::path& catalog_path,
                                                              std::string_view root_text) {
    std::optional<std::string> named;
    // named is set only from a first row, so it stays none when no project's id or project_path
    // equals root_text; the ORDER BY puts an id match ahead of a path match.
    auto found = connection.query_first_row(kProjectOfRootSql, {root_text},
                                            [&](const sqlite::Statement& row) { named = row.column_text(0); });
    if (!found) return std::unexpected(catalog_error(catalog_path, found.error()));
    return named;
}

Result<std::string> destination_project_id(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                           const std::filesystem::path& root,
                                           const std::optional<DriveIdentity>& drive) {
    // Canonicalising the root can fail, and that error is returned as it is, not as a catalog
    // error.
    auto root_text = catalog_project_id_for_master_path(root);
    if (!root_text) return std::unexpected(root_text.error());
    auto named = project_named_by_root_text(connection, catalog_path, *root_text);
    if (!named) return std::unexpected(named.error());
    if (*named) return std::move(**named);
    // The drive-id file lies in the root itself, so a note naming it names this folder of this drive; the file
    // system's UUID tells the drive from a clone made file by file, and without one nothing is taken on the file.
    if (!drive || drive->id.empty() || !drive->file_system_uuid || drive->file_system_uuid->empty()) {
        return std::move(*root_text);
    }
    auto notes = connection.prepare(kPrimaryDriveNotesSql);
    if (!notes) return std::unexpected(catalog_error(catalog_path, notes.error()));
    // Rows come first-made project first, so the first match returned is the earliest project
    // noting this drive.
    for (auto row = notes->step();; row = notes->step()) {
        if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
        if (!*row) break;
        const std::optional<DriveNote> note = parse_note(notes->column_text(1));
        // Only notes carrying a UUID qualify, since an identifier-only note cannot tell this drive
        // from a clone.
        if (note && note->file_system_uuid && is_noted_drive(*note, *drive)) return notes->column_text(0);
    }
    // No note names the drive, so the root's text becomes a new project's id.
    return std::move(*root_text);
}

Result<std::string> destination_project_id(const std::filesystem::path& catalog_path,
                                           const std::filesystem::path& root) {
    // Opening would create the file; the question must leave no catalog behind where there was none.
    if (!platform::file_io().stat(catalog_path)) return catalog_project_id_for_master_path(root);
    auto connection = open_ready_catalog_connection(catalog_path);
    if (!connection) return std::unexpected(connection.error());
    // The drive at the root is only read here; nothing is noted.
    return destination_project_id(connection->connection(), catalog_path, root, find_destination_drive_identity(root));
}

std::string destination_mount_key(std::string_view root_text) { return "destination.mount." + std::string(root_text); }

// An upsert, so a later depth replaces an earlier one; depth 2 is stored as the text "2".
Status note_destination_mount_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                     std::string_view root_text, std::uint32_t depth) {
    if (auto written = connection.execute(kWriteNoteSql, {destination_mount_key(root_text), std::to_string(depth)});
        !written) {
        return std::unexpected(catalog_error(catalog_path, written.error()));
    }
    return {};
}

std::string destination_identity_key(std::string_view root_text) {
    return "destination.identity." + std::string(root_text);
}

Status note_destination_identity_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                        std::string_view root_text, const std::optional<std::string>& identity) {
    const std::string key = destination_identity_key(root_text);
    // An empty identity is handled like none and forgets the note, so an empty identity is never
    // stored.
    auto written = identity && !identity->empty() ? connection.execute(kWriteNoteSql, {key, *identity})
                                                  : connection.execute(kForgetNoteSql, {key});
    if (!written) return std::unexpected(catalog_error(catalog_path, written.error()));
    return {};
}

Status forget_drive_identity(const std::filesystem::path& catalog_path, const std::filesystem::path& root,
                             std::string_view identity) {
    // Opening would create the file; there is nothing to forget where there is none.
    if (!platform::file_io().stat(catalog_path)) return {};
    const auto root_text = catalog_project_id_for_master_path(root);
    if (!root_text) return std::unexpected(root_text.error());
    auto connection = open_ready_catalog_connection(catalog_path);
    if (!connection) return std::unexpected(connection.error());
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    // Deletes only while the noted value is still `identity`: a different identity noted since
    // keeps its row, and a delete matching no row is not an error.
    if (auto forgotten = connection->connection().execute(
            kForgetNotedValueSql, {destination_identity_key(*root_text), std::string(identity)});
        !forgotten) {
        return std::unexpected(catalog_error(catalog_path, forgotten.error()));
    }
    return {};
}

std::optional<std::string> recorded_drive_identity(const std::filesystem::path& catalog_path,
                                                   const std::filesystem::path& root) {
    // Opening would create the file; the question must leave no catalog behind where there was none.
    if (!platform::file_io().stat(catalog_path)) return std::nullopt;
    // Every failure along the way (canonicalising, opening, reading) gives none, and so does an
    // empty stored value.
    const auto root_text = catalog_project_id_for_master_path(root);
    if (!root_text) return std::nullopt;
    auto connection = open_catalog_connection_read_only(catalog_path);
    if (!connection) return std::nullopt;
    auto noted = read_setting(*connection, catalog_path, destination_identity_key(*root_text));
    if (!noted || !*noted || (*noted)->empty()) return std::nullopt;
    return std::move(**noted);
}

std::vector<std::filesystem::path> recorded_mount_points(const std::filesystem::path& catalog_path) {
    std::vector<std::filesystem::path> mount_points;
    // Opening would create the file; the question must leave no catalog behind where there was none.
    if (!platform::file_io().stat(catalog_path)) return mount_points;
    auto connection = open_catalog_connection_read_only(catalog_path);
    if (!connection) return mount_points;
    auto stmt = connection->prepare(kMountNotesSql);
    if (!stmt) return mount_points;
    // The prefix is the key built from an empty root text, so it always agrees with
    // destination_mount_key.
    const std::string prefix = destination_mount_key("");
    // A failed step ends the scan like the last row, keeping the mount points read so far.
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
        const std::string key = stmt->column_text(0);
        const std::string digits = stmt->column_text(1);
        std::uint32_t depth = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), depth);
        // A value that is not a whole uint32, such as "-1" or "3x", is skipped rather than failing
        // the whole list.
        if (ec != std::errc() || end != digits.data() + digits.size() || !key.starts_with(prefix)) continue;
        std::filesystem::path mount_point = path_from_catalog_text(std::string_view(key).substr(prefix.size()));
        // A relative root text cannot name a mount point and is skipped.
        if (!mount_point.is_absolute()) continue;
        // Climbs depth folders but stops at the root directory: /media/u/disk/proj with depth 1
        // gives /media/u/disk, and depth 9 stops at /.
        for (std::uint32_t i = 0; i < depth && mount_point.has_relative_path(); ++i)
            mount_point = mount_point.parent_path();
        mount_points.push_back(std::move(mount_point));
    }
    // Sorted and deduplicated, so several roots on one drive give one mount point.
    std::ranges::sort(mount_points);
    const auto [first, last] = std::ranges::unique(mount_points);
    mount_points.erase(first, last);
    return mount_points;
}

CopyDrive catalogued_copy_drive(const std::optional<std::int64_t>& drive_since, std::int64_t recorded_at) {
    // A copy counts when recorded at or after the note's start: with since 151 a copy at 151 is
    // Recorded and one at 150 NotRead; no since makes every copy NotRead.
    return drive_since.has_value() && recorded_at >= *drive_since ? CopyDrive::Recorded : CopyDrive::NotRead;
}

}  // namespace quivane
