/*
 * Reports a card's mirror status for one mirror root: the enabled backup destination whose root
 * matches it, the card's verified tier-0 files from its latest run, how many of them stand in each
 * state at that destination, and how many temporary copies lie under the root.
 * mirror_status_for_card does the work in a fixed order. It opens the catalog, canonicalizes the
 * root, matches it to a destination, reads the primary rows, checks them on disk, counts partial
 * files, then tallies the mirror rows. Only files among the primary rows are tallied, and files
 * with no mirror row count as pending.
 */
#include "core/offload/mirror_status.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/base/destination_status.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/paths.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// Bound below with 1 as the least tier, so only tiers above tier 0 are looked at; the ordering
// makes the first matching root win: lowest tier, then priority, then the oldest.
constexpr std::string_view kMirrorDestinationsSql =
    "SELECT id, display_name, root_path "
    "FROM destinations "
    "WHERE project_id = ?1 AND tier >= ?2 AND enabled = 1 AND root_path IS NOT NULL "
    "ORDER BY tier, priority, created_at";

// The card's latest run, and the verified tier-0 files it recorded or verified again since it started. The card's
// files come first (CROSS JOIN fixes the order), so the cost follows the card and not the project's states.
constexpr std::string_view kPrimaryRowsSql =
    "WITH latest_run AS ("
    "SELECT id, started_at FROM ingest_runs "
    "WHERE project_id = ?1 AND card_id = ?2 "
    "ORDER BY started_at DESC, id DESC LIMIT 1"
    ") "
    "SELECT f.id, d.root_path, dfs.dest_rel_path, dfs.size "
    "FROM files f "
    "CROSS JOIN destination_file_states dfs ON f.project_id = dfs.project_id AND f.id = dfs.file_id "
    "JOIN destinations d ON d.project_id = dfs.project_id AND d.id = dfs.destination_id "
    "JOIN latest_run lr "
    "WHERE dfs.project_id = ?1 AND f.card_id = ?2 AND d.tier = 0 AND d.enabled = 1 "
    "AND dfs.status = 'verified' "
    "AND (f.run_id = lr.id OR COALESCE(dfs.verified_at, 0) >= lr.started_at) "
    "ORDER BY dfs.dest_rel_path";

// The card's files first, then each one's state at the mirror. A state whose file belongs to another project is
// never among the primary rows and so is passed over below; leaving it out here changes nothing and lets the
// card's files be found through the project.
constexpr std::string_view kMirrorRowsSql =
    "SELECT dfs.file_id, dfs.status, dfs.dest_rel_path, dfs.size, dfs.last_error "
    "FROM files f "
    "CROSS JOIN destination_file_states dfs ON f.id = dfs.file_id AND f.project_id = dfs.project_id "
    "WHERE dfs.project_id = ?1 AND dfs.destination_id = ?2 AND f.card_id = ?3 "
    "ORDER BY dfs.dest_rel_path";

// A catalogued relative path under a root. A stored path that is absolute or climbs out of the root names no file
// of that destination, so it is never looked at.
std::optional<fs::path> catalogued_file(const fs::path& root, std::string_view dest_rel_path) {
    auto joined = checked_join(root, fs::path(dest_rel_path));
    if (!joined) return std::nullopt;
    return std::move(*joined);
}

// An unusable stored path and a missing file both count as no match, so callers see one answer for
// either.
bool catalogued_file_matches(const fs::path& root, std::string_view dest_rel_path, std::int64_t size) {
    auto path = catalogued_file(root, dest_rel_path);
    return path && primary_file_matches_catalog(*path, size);
}

// Any prepare, bind, step or missing-text failure ends the whole read with a catalog error naming
// the catalog path; nothing partial is returned.
Result<std::vector<PrimaryVerifiedRow>> read_primary_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                          std::string_view project_id, std::string_view card_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kPrimaryRowsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, card_id}); !b) return fail(b.error());
    std::vector<PrimaryVerifiedRow> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        PrimaryVerifiedRow row;
        row.file_id = stmt->column_int64(0);
        auto root_path = sqlite::column_required_text(*stmt, 1, "root_path");
        if (!root_path) return fail(root_path.error());
        auto dest_rel_path = sqlite::column_required_text(*stmt, 2, "dest_rel_path");
        if (!dest_rel_path) return fail(dest_rel_path.error());
        row.root_path = std::move(*root_path);
        row.dest_rel_path = std::move(*dest_rel_path);
        row.size = stmt->column_int64(3);
        // A negative stored size can match no file on disk, so the row is dropped, and the file is
        // left out of the card's total as well.
        if (row.size < 0) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Closes the listing when the unique_ptr goes out of scope, including on each early error return
// of the walk.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Counts "*.qvpart" entries under `root` without following symbolic links. Entries and folders that vanish while
// the walk runs are passed over: the mirror's own copies rename their temporary files away all the time.
Result<std::uint64_t> count_partial_files(const fs::path& root) {
    struct stat st {};
    // A root that stat cannot reach, for any reason, counts zero partial files rather than failing
    // the whole status.
    if (::stat(root.c_str(), &st) != 0) return std::uint64_t{0};
    std::uint64_t count = 0;
    std::vector<fs::path> folders{root};
    // The walk is depth-first over an explicit stack of folders, so a deep tree does not deepen
    // the call stack.
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) {
            // Only a subfolder removed after it was listed is skipped; the root failing to open,
            // or any other error, fails the count.
            if (errno == ENOENT && folder != root) continue;
            return std::unexpected(QuivaneError::io_errno(folder, errno));
        }
        for (;;) {
            // readdir returns null both at the end of a listing and on error; clearing errno first
            // is what tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(QuivaneError::io_errno(folder, errno));
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            const fs::path path = folder / name;
            struct stat entry_st {};
            // lstat reports a link itself: a link to a folder is never descended into, while a
            // link whose name ends in .qvpart still counts.
            if (::lstat(path.c_str(), &entry_st) != 0) {
                if (errno == ENOENT) continue;
                return std::unexpected(QuivaneError::io_errno(path, errno));
            }
            if (S_ISDIR(entry_st.st_mode)) {
                folders.push_back(path);
            } else if (path.extension() == ".qvpart") {
                count = saturating_add(count, 1);
            }
        }
    }
    return count;
}

}  // namespace

// stat follows links, so a link counts when it leads to a regular file of exactly the catalogued
// size; anything else, or a failed stat, is no match.
bool primary_file_matches_catalog(const fs::path& path, std::int64_t size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == size;
}

// Both sides are canonicalized so that two spellings of one folder compare equal. Rows are scanned
// in query order and the first whose root matches is returned. An empty optional means no enabled
// mirror destination has this root.
Result<std::optional<MatchedDestination>> find_enabled_destination_for_root(sqlite::Connection& connection,
                                                                            const fs::path& catalog_path,
                                                                            std::string_view project_id,
                                                                            const fs::path& root) {
    auto canonical_root = canonicalize_with_missing(root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kMirrorDestinationsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, 1}); !b) return fail(b.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) return std::optional<MatchedDestination>{};
        // id and display name are required before the roots are compared, so a row missing either
        // fails the lookup even if its root would not match.
        auto id = sqlite::column_required_text(*stmt, 0, "id");
        if (!id) return fail(id.error());
        auto display_name = sqlite::column_required_text(*stmt, 1, "display_name");
        if (!display_name) return fail(display_name.error());
        auto row_root = canonicalize_with_missing(fs::path(stmt->column_text(2)));
        // A row whose stored root cannot be canonicalized is passed over, not treated as an error.
        if (!row_root) continue;
        if (*row_root == *canonical_root) {
            return std::optional<MatchedDestination>{MatchedDestination{std::move(*id), std::move(*display_name)}};
        }
    }
}

Result<CardMirrorStatus> mirror_status_for_card(const fs::path& catalog_path, std::string_view project_id,
                                                std::string_view card_id, const fs::path& mirror_root,
                                                std::string_view display_name) {
    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& db = conn->connection();

    auto root = canonicalize_with_missing(mirror_root);
    if (!root) return std::unexpected(root.error());
    auto matched = find_enabled_destination_for_root(db, catalog_path, project_id, *root);
    if (!matched) return std::unexpected(matched.error());

    auto primary = read_primary_rows(db, catalog_path, project_id, card_id);
    if (!primary) return std::unexpected(primary.error());

    CardMirrorStatus status;
    status.root = *root;
    status.total_files = primary->size();
    std::unordered_set<std::int64_t> expected;
    for (const auto& row : *primary) expected.insert(row.file_id);

    // Available only when the card has at least one verified file and every one is still on its
    // tier-0 drive at its size; the first missing file settles it.
    status.primary_available = !primary->empty();
    for (const auto& row : *primary) {
        if (!catalogued_file_matches(fs::path(row.root_path), row.dest_rel_path, row.size)) {
            status.primary_available = false;
            break;
        }
    }

    auto in_progress = count_partial_files(*root);
    if (!in_progress) return std::unexpected(in_progress.error());
    status.in_progress_files = *in_progress;

    // With no catalogued destination for this root, every file is pending and the partial files
    // found on disk stand in for the copying count.
    if (!*matched) {
        status.display_name = std::string(display_name);
        status.pending_files = status.total_files;
        status.copying_files = status.in_progress_files;
        return status;
    }
    status.display_name = (*matched)->display_name;
    status.destination_id = (*matched)->id;

    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = db.prepare(kMirrorRowsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, (*matched)->id, card_id}); !b) return fail(b.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        const std::int64_t file_id = stmt->column_int64(0);
        auto state = sqlite::column_required_text(*stmt, 1, "status");
        if (!state) return fail(state.error());
        auto dest_rel_path = sqlite::column_required_text(*stmt, 2, "dest_rel_path");
        if (!dest_rel_path) return fail(dest_rel_path.error());
        const std::int64_t size = stmt->column_int64(3);
        std::optional<std::string> last_error = stmt->column_optional_text(4);
        // Rows for files outside the latest run's verified set, or with a negative size, are
        // skipped. The total then stays the primary row count.
        if (!expected.contains(file_id) || size < 0) continue;

        DestinationFileStatus parsed{};
        // A status text that does not parse lands in no bucket; its file is made pending by the
        // gap fill below, but its last error is still kept.
        if (parse_destination_file_status(*state, parsed)) {
            switch (parsed) {
                case DestinationFileStatus::Queued: status.queued_files = saturating_add(status.queued_files, 1); break;
                case DestinationFileStatus::Failed: status.failed_files = saturating_add(status.failed_files, 1); break;
                case DestinationFileStatus::Pending:
                    status.pending_files = saturating_add(status.pending_files, 1);
                    break;
                case DestinationFileStatus::Copying:
                    status.copying_files = saturating_add(status.copying_files, 1);
                    break;
                case DestinationFileStatus::Verified:
                    // A verified state only counts while its mirror file is still there at its size.
                    if (catalogued_file_matches(status.root, *dest_rel_path, size)) {
                        status.verified_files = saturating_add(status.verified_files, 1);
                    } else {
                        status.pending_files = saturating_add(status.pending_files, 1);
                    }
                    break;
            }
        }
        // Each later row with an error replaces the one before, so the last in dest_rel_path order
        // is reported.
        if (last_error) status.last_error = std::move(last_error);
    }

    // The gap fill works like this: with 10 files, 4 verified, 1 failed and no row for the other
    // 5, counted is 5 and pending grows by 5. When counted reaches or exceeds the total, nothing
    // is added.
    std::uint64_t counted = status.verified_files;
    for (std::uint64_t n : {status.pending_files, status.copying_files, status.queued_files, status.failed_files}) {
        counted = saturating_add(counted, n);
    }
    if (status.total_files > counted) {
        status.pending_files = saturating_add(status.pending_files, status.total_files - counted);
    }
    // Retry is offered only when something failed and every tier-0 copy it would be copied from is
    // still there.
    status.retry_enabled = status.failed_files > 0 && status.primary_available;
    return status;
}

}  // namespace quivane
