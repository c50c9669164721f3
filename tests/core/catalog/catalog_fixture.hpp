// Catalog files of any shape and version, built by the tests themselves, and small readers of what a catalog holds.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/sqlite.hpp"

namespace quivane::test {

// One table as the tests create it. Each column entry is a full SQL column declaration whose first
// word is the column's name, constraints follow the columns in the given order, and options are
// written after the closing parenthesis; create_table_sql turns it into one CREATE TABLE
// statement.
struct TableShape {
    std::string name;
    std::vector<std::string> columns;      // declarations, name first
    std::vector<std::string> constraints;  // table constraints, in order
    std::string options{};                 // after the closing parenthesis ("WITHOUT ROWID")
};

// The catalog's current tables as the format defines them, base tables first.
inline const std::vector<TableShape>& current_catalog_tables() {
    // Built once on first call and returned by reference, so every caller sees the same
    // definitions; build_catalog creates the tables in this order, and current_columns_of reads
    // their column names from here.
    static const std::vector<TableShape> tables = {
        {"projects",
         {"id TEXT PRIMARY KEY", "name TEXT NOT NULL", "project_path TEXT NOT NULL UNIQUE",
          "created_at INTEGER NOT NULL", "settings_json TEXT NOT NULL"},
         {}},
        {"cams",
         {"id TEXT NOT NULL", "project_id TEXT NOT NULL", "name TEXT NOT NULL", "created_at INTEGER NOT NULL"},
         {"PRIMARY KEY(project_id, id)", "UNIQUE(project_id, name)",
          "FOREIGN KEY(project_id) REFERENCES projects(id)"}},
        {"cards",
         {"id TEXT NOT NULL", "project_id TEXT NOT NULL", "cam_id TEXT NOT NULL", "card_subfolder TEXT NOT NULL",
          "identity_method TEXT NOT NULL", "marker_uuid TEXT NULL", "volume_uuid TEXT NULL", "volume_serial TEXT NULL",
          "fingerprint TEXT NULL", "volume_name TEXT NOT NULL", "filesystem TEXT NULL",
          "camera_attribution_cache_key TEXT NULL", "camera_serial TEXT NULL", "camera_model TEXT NULL",
          "camera_lens TEXT NULL", "first_seen INTEGER NOT NULL", "last_seen INTEGER NOT NULL"},
         {"PRIMARY KEY(project_id, id)", "UNIQUE(project_id, cam_id, card_subfolder)",
          "FOREIGN KEY(project_id) REFERENCES projects(id)",
          "FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id)"}},
        {"ingest_runs",
         {"id TEXT PRIMARY KEY",
          "project_id TEXT NOT NULL",
          "cam_id TEXT NOT NULL",
          "card_id TEXT NOT NULL",
          "cam_display TEXT NULL",
          "card_display TEXT NULL",
          "started_at INTEGER NOT NULL",
          "finished_at INTEGER NULL",
          "status TEXT NOT NULL",
          "files_copied INTEGER NOT NULL",
          "files_skipped INTEGER NOT NULL",
          "files_failed INTEGER NOT NULL",
          "files_filtered INTEGER NOT NULL",
          "warnings INTEGER NOT NULL",
          "bytes_copied INTEGER NOT NULL",
          "integrity_issues_json TEXT NOT NULL DEFAULT '[]'",
          "warnings_json TEXT NULL",
          "destination_volumes_json TEXT NULL",
          "source_volume_json TEXT NULL",
          "log_path TEXT NOT NULL",
          "kind TEXT NULL",
          "files_verified INTEGER NULL",
          "sidecar_codec TEXT NULL",
          "files_planned INTEGER NULL"},
         {"FOREIGN KEY(project_id) REFERENCES projects(id)",
          "FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id)",
          "FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id)"}},
        {"files",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "project_id TEXT NOT NULL", "cam_id TEXT NOT NULL",
          "card_id TEXT NOT NULL", "src_rel_path TEXT NOT NULL", "file_name TEXT NOT NULL", "media_type TEXT NOT NULL",
          "size INTEGER NOT NULL", "mtime_unix INTEGER NOT NULL", "xxh64 TEXT NOT NULL", "dest_rel_path TEXT NOT NULL",
          "copied_at INTEGER NOT NULL", "run_id TEXT NOT NULL", "clip_meta_json TEXT NULL",
          "mtime_seconds INTEGER NULL"},
         {"UNIQUE(project_id, card_id, src_rel_path, size, mtime_unix)",
          "FOREIGN KEY(project_id) REFERENCES projects(id)",
          "FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id)",
          "FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id)",
          "FOREIGN KEY(run_id) REFERENCES ingest_runs(id)"}},
        {"settings", {"key TEXT PRIMARY KEY", "value TEXT NOT NULL"}, {}},
        {"destinations",
         {"id TEXT PRIMARY KEY", "project_id TEXT NOT NULL", "type TEXT NOT NULL", "tier INTEGER NOT NULL",
          "priority INTEGER NOT NULL", "display_name TEXT NOT NULL", "root_path TEXT NULL",
          "stable_volume_uuid TEXT NULL", "provider TEXT NULL", "provider_account_label TEXT NULL",
          "enabled INTEGER NOT NULL", "created_at INTEGER NOT NULL", "last_seen_at INTEGER NULL",
          "settings_json TEXT NOT NULL"},
         {"UNIQUE(project_id, id)", "FOREIGN KEY(project_id) REFERENCES projects(id)"}},
        {"destination_file_states",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "project_id TEXT NOT NULL", "destination_id TEXT NOT NULL",
          "file_id INTEGER NOT NULL", "dest_rel_path TEXT NOT NULL", "status TEXT NOT NULL", "size INTEGER NOT NULL",
          "xxh64 TEXT NOT NULL", "verified_at INTEGER NULL", "attempts INTEGER NOT NULL", "next_retry_at INTEGER NULL",
          "last_error TEXT NULL"},
         {"UNIQUE(project_id, destination_id, file_id)", "FOREIGN KEY(project_id) REFERENCES projects(id)",
          "FOREIGN KEY(project_id, destination_id) REFERENCES destinations(project_id, id)",
          "FOREIGN KEY(file_id) REFERENCES files(id)"}},
        {"volume_role_overrides",
         {"volume_uuid TEXT PRIMARY KEY", "role TEXT NOT NULL", "display_name TEXT NOT NULL",
          "updated_at INTEGER NOT NULL"},
         {}},
        {"run_card_files",
         {"run_id TEXT NOT NULL", "src_rel_path TEXT NOT NULL", "size INTEGER NOT NULL", "mtime_unix INTEGER NOT NULL"},
         {"PRIMARY KEY(run_id, src_rel_path)"},
         "WITHOUT ROWID"},
        {"run_file_states",
         {"id INTEGER PRIMARY KEY", "run_id TEXT NOT NULL", "project_id TEXT NOT NULL", "file_id INTEGER NOT NULL",
          "action TEXT NOT NULL", "destination_id TEXT NULL", "dest_rel_path TEXT NULL", "status TEXT NULL",
          "size INTEGER NOT NULL", "xxh64 TEXT NOT NULL", "verified_at INTEGER NULL"},
         {"UNIQUE(run_id, file_id, destination_id)", "FOREIGN KEY(run_id) REFERENCES ingest_runs(id)",
          "FOREIGN KEY(project_id) REFERENCES projects(id)",
          "FOREIGN KEY(project_id, destination_id) REFERENCES destinations(project_id, id)",
          "FOREIGN KEY(file_id) REFERENCES files(id)"}},
    };
    return tables;
}

// Tables that build_catalog leaves out when asked for a catalog without the destination tables.
// run_file_states is not among them, so from version 71 on it is still created even without them.
inline const std::set<std::string>& destination_table_names() {
    static const std::set<std::string> names = {"destinations", "destination_file_states", "volume_role_overrides",
                                                "run_card_files"};
    return names;
}

// Columns added after the destination model, as "table.column": a version-55 catalog lacks all of them.
inline const std::set<std::string>& columns_added_since_55() {
    // Each entry uses the "table.column" form that create_table_sql checks, so the set can be
    // given as `omit`. None names a column used by a table constraint (those use ids,
    // src_rel_path, size and mtime_unix), so the constraints still refer only to columns that
    // exist.
    static const std::set<std::string> columns = {"ingest_runs.cam_display",
                                                  "ingest_runs.card_display",
                                                  "cards.camera_serial",
                                                  "cards.camera_model",
                                                  "cards.camera_lens",
                                                  "ingest_runs.integrity_issues_json",
                                                  "ingest_runs.destination_volumes_json",
                                                  "ingest_runs.source_volume_json",
                                                  "cards.camera_attribution_cache_key",
                                                  "files.clip_meta_json",
                                                  "ingest_runs.warnings_json",
                                                  "ingest_runs.kind",
                                                  "ingest_runs.files_verified",
                                                  "ingest_runs.sidecar_codec",
                                                  "ingest_runs.files_planned",
                                                  "files.mtime_seconds"};
    return columns;
}

// The text before the first space: "size INTEGER NOT NULL" gives "size". A declaration without a
// space is returned whole, since find gives npos and substr then takes the string to its end.
inline std::string column_name(const std::string& declaration) { return declaration.substr(0, declaration.find(' ')); }

// Columns named in `omit` as "table.column" are skipped, and `first` keeps the separator off the
// first column kept; constraints are appended whatever `omit` holds. For run_card_files with
// nothing omitted this gives "CREATE TABLE run_card_files(run_id TEXT NOT NULL, src_rel_path TEXT
// NOT NULL, size INTEGER NOT NULL, mtime_unix INTEGER NOT NULL, PRIMARY KEY(run_id, src_rel_path))
// WITHOUT ROWID".
inline std::string create_table_sql(const TableShape& t, const std::set<std::string>& omit) {
    std::string sql = "CREATE TABLE " + t.name + "(";
    bool first = true;
    for (const auto& c : t.columns) {
        if (omit.contains(t.name + "." + column_name(c))) continue;
        sql += (first ? "" : ", ") + c;
        first = false;
    }
    for (const auto& c : t.constraints)
        sql += ", " + c;
    return sql + ")" + (t.options.empty() ? "" : " " + t.options);
}

inline sqlite::Connection open_raw(const std::filesystem::path& path) {
    // Creates the file if it does not exist, so a fresh path yields an empty database.
    auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A failed open is recorded as a test failure rather than returned to the caller.
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

inline void exec(sqlite::Connection& conn, const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
    auto r = conn.execute(sql, params);
    // ASSERT in a void helper returns only from this function, so the caller carries on after a
    // failed statement; the message carries the statement and the library's error text.
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
}

// A catalog file holding the current tables minus `omit` ("table.column"), with or without the destination
// tables, at `version`; the run records table only from version 71, where it was added.
inline void build_catalog(const std::filesystem::path& path, std::int64_t version, const std::set<std::string>& omit,
                          bool with_destination_tables) {
    auto conn = open_raw(path);
    for (const auto& t : current_catalog_tables()) {
        if (!with_destination_tables && destination_table_names().contains(t.name)) continue;
        // run_file_states is created only at version 71 or later, so a version-70 catalog gets
        // every other table.
        if (version < 71 && t.name == "run_file_states") continue;
        exec(conn, create_table_sql(t, omit));
    }
    // The version goes into SQLite's user_version header field, which user_version() below reads
    // back.
    exec(conn, "PRAGMA user_version = " + std::to_string(version));
}

inline std::int64_t user_version(const std::filesystem::path& path) {
    auto conn = open_raw(path);
    return conn.query_int64("PRAGMA user_version").value_or(-9999);
}

inline std::int64_t count_rows(const std::filesystem::path& path, const std::string& table) {
    auto conn = open_raw(path);
    // The table name is pasted into the statement, so it must be a plain name; on failure the test
    // is marked failed and -1 is returned.
    auto n = conn.query_int64("SELECT count(*) FROM " + table);
    EXPECT_TRUE(n.has_value()) << table;
    return n.value_or(-1);
}

inline std::set<std::string> columns_of(const std::filesystem::path& path, const std::string& table) {
    auto conn = open_raw(path);
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1)");
    EXPECT_TRUE(stmt.has_value());
    std::set<std::string> names;
    if (!stmt || !stmt->bind({table})) return names;
    // value_or(false) ends the loop both after the last row and on a step error.
    while (stmt->step().value_or(false))
        names.insert(stmt->column_text(0));
    return names;
}

// The names that the current definitions give `table`, for comparing with columns_of on a built or
// upgraded file; a name with no definition gives an empty set.
inline std::set<std::string> current_columns_of(const std::string& table) {
    for (const auto& t : current_catalog_tables()) {
        if (t.name != table) continue;
        std::set<std::string> names;
        for (const auto& c : t.columns)
            names.insert(column_name(c));
        return names;
    }
    return {};
}

// Names in `dir` starting with `prefix`.
inline std::vector<std::string> files_starting_with(const std::filesystem::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    // Only the folder's own entries are read, not those of its subfolders.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    // Sorted because directory_iterator gives no set order, so results compare equal across runs
    // and file systems.
    std::ranges::sort(names);
    return names;
}

}  // namespace quivane::test
