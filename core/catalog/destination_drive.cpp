#include "core/catalog/destination_drive.hpp"

#include <algorithm>
#include <charconv>

#include "core/catalog/write_errors.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

namespace {

constexpr std::string_view kReadNoteSql = "SELECT value FROM settings WHERE key = ?1";
constexpr std::string_view kWriteNoteSql =
    "INSERT INTO settings(key, value) "
    "VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kLatestCopySql = "SELECT MAX(copied_at) FROM files WHERE project_id = ?1";

struct DriveNote {
    std::string drive_id;
    std::int64_t since = 0;
};

// "<drive id> <since>"; anything else is no note.
std::optional<DriveNote> parse_note(std::string_view text) {
    const auto space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::int64_t since = 0;
    const std::string_view digits = text.substr(space + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), since);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return DriveNote{std::string(text.substr(0, space)), since};
}

// The note kept for `destination_id`, if there is a well-formed one.
Result<std::optional<DriveNote>> read_note(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                           std::string_view destination_id) {
    auto stmt = connection.prepare(kReadNoteSql);
    if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
    if (auto bound = stmt->bind({destination_drive_key(destination_id)}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    return *row ? parse_note(stmt->column_text(0)) : std::nullopt;
}

}  // namespace

std::string destination_drive_key(std::string_view destination_id) {
    return "destination.drive." + std::string(destination_id);
}

Result<std::optional<std::int64_t>> note_destination_drive_locked(sqlite::Connection& connection,
                                                                  const std::filesystem::path& catalog_path,
                                                                  std::string_view project_id,
                                                                  std::string_view destination_id,
                                                                  const std::optional<std::string>& drive_id) {
    const std::string key = destination_drive_key(destination_id);
    const std::string found = drive_id.value_or("");
    auto read = read_note(connection, catalog_path, destination_id);
    if (!read) return std::unexpected(read.error());
    std::optional<DriveNote> note = std::move(*read);

    if (!note || note->drive_id != found) {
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
        if (*latest_row && !latest->column_is_null(0)) {
            since = std::max(since, latest->column_int64(0) + 1);
        }
        note = DriveNote{found, since};
        if (auto written = connection.execute(kWriteNoteSql, {key, found + " " + std::to_string(since)}); !written) {
            return std::unexpected(catalog_error(catalog_path, written.error()));
        }
    }
    if (found.empty()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(note->since);
}

Result<std::optional<std::int64_t>> destination_drive_since(sqlite::Connection& connection,
                                                            const std::filesystem::path& catalog_path,
                                                            std::string_view destination_id,
                                                            const std::optional<std::string>& drive_id) {
    if (!drive_id) return std::optional<std::int64_t>();
    auto note = read_note(connection, catalog_path, destination_id);
    if (!note) return std::unexpected(note.error());
    if (!*note || (*note)->drive_id != *drive_id) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*note)->since);
}

CopyDrive catalogued_copy_drive(const std::optional<std::int64_t>& drive_since, std::int64_t recorded_at) {
    return drive_since.has_value() && recorded_at >= *drive_since ? CopyDrive::Recorded : CopyDrive::NotRead;
}

}  // namespace quivane
