// A catalog made by the catalog layer itself, filled row by row with plain SQL inserts, for tests of the code that
// reads and writes runs, files and destination states. Foreign keys are not enforced on the fixture's own
// connection, so a test can also build rows whose camera or card is missing.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/file_issues.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane::test {

// One ingest_runs row. The defaults describe a completed run of project "/dest", camera "cam-a"
// and card "card-a" that started at 1000. The id is empty unless the test sets it, and each
// optional field left unset is passed to the insert as an empty optional.
struct RunSpec {
    std::string id{};
    std::string project_id = "/dest";
    std::string cam_id = "cam-a";
    std::string card_id = "card-a";
    std::optional<std::string> cam_display{};
    std::optional<std::string> card_display{};
    std::int64_t started_at = 1000;
    std::optional<std::int64_t> finished_at{};
    std::string status = "completed";
    std::int64_t files_copied = 0;
    std::int64_t files_skipped = 0;
    std::int64_t files_failed = 0;
    std::int64_t files_filtered = 0;
    std::int64_t warnings = 0;
    std::int64_t bytes_copied = 0;
    std::string integrity_issues_json = "[]";
    std::optional<std::string> warnings_json{};
    std::optional<std::string> destination_volumes_json{};
    std::optional<std::string> source_volume_json{};
    std::string log_path{};
    std::optional<std::string> kind{};
    std::optional<std::int64_t> files_verified{};
    std::optional<std::string> sidecar_codec{};
};

// One files row. Its project, camera and card defaults match RunSpec's, so a file can be tied to a
// default run by setting run_id alone.
struct FileSpec {
    std::string project_id = "/dest";
    std::string cam_id = "cam-a";
    std::string card_id = "card-a";
    std::string src_rel_path{};
    std::int64_t size = 0;
    std::int64_t mtime_unix = 0;
    std::string xxh64 = "0000000000000000";
    std::string dest_rel_path{};  // the source relative path when empty
    std::string run_id{};
    std::optional<std::string> clip_meta_json{};
    std::string media_type = "video";
};

// One destinations row. The type is always written as 'local_folder' and the settings as '{}';
// `enabled` is stored as 1 or 0.
struct BackupSpec {
    std::string id{};
    std::string project_id = "/dest";
    std::int64_t tier = 0;
    std::int64_t priority = 0;
    std::string display_name = "Destination";
    std::optional<std::string> root_path{};
    bool enabled = true;
    std::int64_t created_at = 100;
};

// One destination_file_states row. It points at a destination and a file by id, so the test gives
// the ids of rows it has made.
struct StateSpec {
    std::string project_id = "/dest";
    std::string destination_id{};
    std::int64_t file_id = 0;
    std::string dest_rel_path{};
    std::string status = "verified";
    std::int64_t size = 0;
    std::string xxh64 = "0000000000000000";
    std::optional<std::int64_t> verified_at{};
    std::optional<std::string> last_error{};
    // With a run, the state is also that run's record of the file there, as the run's writes leave it.
    std::optional<std::string> run_id{};
    // Used only for the run_file_states row, written when run_id is set or when record is called
    // directly.
    std::string action = "copied";
};

// Owns the fixture's connection. Each helper inserts exactly one row through it, apart from state
// with a run, which inserts two.
class CatalogRows {
public:
    // Creates the catalog at `path` through the catalog layer (current schema), then opens the fixture's own
    // connection to it.
    explicit CatalogRows(std::filesystem::path path) : path_(std::move(path)) {
        {
            // The catalog layer's connection lives only in this block, so it has built the schema
            // and gone before the fixture opens its own.
            auto ready = open_ready_catalog_connection(path_);
            EXPECT_TRUE(ready.has_value()) << (ready ? "" : ready.error().display());
        }
        // Opened read-write without the create flag, so it relies on the file the block above
        // made.
        auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE);
        EXPECT_TRUE(conn.has_value());
        if (conn) conn_ = std::move(*conn);
        (void)conn_.set_busy_timeout(5000);
    }

    const std::filesystem::path& path() const { return path_; }
    sqlite::Connection& connection() { return conn_; }

    // On failure ASSERT_TRUE returns only from this helper, not from the test. A caller that must
    // stop has to check the failure itself.
    void exec(const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
        auto r = conn_.execute(sql, params);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
    }
    // On failure it records the test failure and returns -1, a value no count(*) can give.
    std::int64_t query_int(const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
        auto r = conn_.query_int64(sql, params);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
        return r.value_or(-1);
    }

    // The id is bound twice, as id and name. With no project_path, project("/dest") stores "/dest"
    // in id, name and project_path alike.
    void project(const std::string& id, const std::string& project_path = {}) {
        exec("INSERT INTO projects(id, name, project_path, created_at, settings_json) VALUES(?1, ?1, ?2, 1, '{}')",
             {id, project_path.empty() ? id : project_path});
    }
    // created_at is fixed at 1.
    void cam(const std::string& project_id, const std::string& id, const std::string& name) {
        exec("INSERT INTO cams(id, project_id, name, created_at) VALUES(?1, ?2, ?3, 1)", {id, project_id, name});
    }
    // identity_method is always 'marker', volume_name 'CARD', and first_seen and last_seen 1. Only
    // the camera serial, model and lens vary.
    void card(const std::string& project_id, const std::string& id, const std::string& cam_id,
              const std::string& subfolder, const std::optional<std::string>& camera_serial = std::nullopt,
              const std::optional<std::string>& camera_model = std::nullopt,
              const std::optional<std::string>& camera_lens = std::nullopt) {
        exec(
            "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, camera_serial, "
            "camera_model, camera_lens, first_seen, last_seen) VALUES(?1, ?2, ?3, ?4, 'marker', 'CARD', ?5, ?6, "
            "?7, 1, 1)",
            {id, project_id, cam_id, subfolder, camera_serial, camera_model, camera_lens});
    }
    // The 23 parameters bind by position to the columns in the order listed. A new column means
    // changing the column list, the placeholders and this initializer together.
    void run(const RunSpec& r) {
        exec(
            "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, cam_display, card_display, started_at, "
            "finished_at, status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
            "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
            "files_verified, sidecar_codec) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
            "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)",
            {r.id,
             r.project_id,
             r.cam_id,
             r.card_id,
             r.cam_display,
             r.card_display,
             r.started_at,
             r.finished_at,
             r.status,
             r.files_copied,
             r.files_skipped,
             r.files_failed,
             r.files_filtered,
             r.warnings,
             r.bytes_copied,
             r.integrity_issues_json,
             r.warnings_json,
             r.destination_volumes_json,
             r.source_volume_json,
             r.log_path,
             r.kind,
             r.files_verified,
             r.sidecar_codec});
    }
    // Returns the new file id.
    std::int64_t file(const FileSpec& f) {
        // file_name is the last path component: "DCIM/C0001.MOV" gives "C0001.MOV".
        const std::string name = std::filesystem::path(f.src_rel_path).filename().string();
        // copied_at is fixed at 1, and dest_rel_path falls back to src_rel_path when the spec
        // leaves it empty.
        exec(
            "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
            "xxh64, dest_rel_path, copied_at, run_id, clip_meta_json) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, 1, ?11, ?12)",
            {f.project_id, f.cam_id, f.card_id, f.src_rel_path, name, f.media_type, f.size, f.mtime_unix, f.xxh64,
             f.dest_rel_path.empty() ? f.src_rel_path : f.dest_rel_path, f.run_id, f.clip_meta_json});
        // Read straight after the insert on the same connection, so it is the id of the row just
        // written.
        return sqlite3_last_insert_rowid(conn_.handle());
    }
    // Exactly one row per call, with nothing checked beforehand; a repeated id reaches the
    // database as is.
    void destination(const BackupSpec& d) {
        exec(
            "INSERT INTO destinations(id, project_id, type, tier, priority, display_name, root_path, enabled, "
            "created_at, settings_json) VALUES(?1, ?2, 'local_folder', ?3, ?4, ?5, ?6, ?7, ?8, '{}')",
            {d.id, d.project_id, d.tier, d.priority, d.display_name, d.root_path, d.enabled ? 1 : 0, d.created_at});
    }
    // attempts always starts at 0.
    void state(const StateSpec& s) {
        exec(
            "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
            "xxh64, verified_at, attempts, last_error) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)",
            {s.project_id, s.destination_id, s.file_id, s.dest_rel_path, s.status, s.size, s.xxh64, s.verified_at,
             s.last_error});
        // With a run, the same spec is also written as that run's record, using its action.
        if (s.run_id) record(*s.run_id, s);
    }
    // Only the run's record of a file on a destination (no destination_file_states row), as the run left it.
    void record(const std::string& run_id, const StateSpec& s) {
        // verified_at is kept only for status "verified". A spec with status "failed" and
        // verified_at 5 records no verification time.
        exec(
            "INSERT INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, "
            "status, size, xxh64, verified_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {run_id, s.project_id, s.file_id, s.action, s.destination_id, s.dest_rel_path, s.status, s.size, s.xxh64,
             s.status == "verified" ? s.verified_at : std::nullopt});
    }
    // A run's record of a file without any destination state.
    void listed(const std::string& run_id, std::int64_t file_id, const std::string& action = "copied",
                const std::string& project_id = "/dest") {
        // size and xxh64 are copied from the files row by the SELECT, and the destination columns
        // are left out. If file_id names no file, the SELECT yields no row and nothing is
        // inserted.
        exec(
            "INSERT INTO run_file_states(run_id, project_id, file_id, action, size, xxh64) "
            "SELECT ?1, ?2, id, ?3, size, xxh64 FROM files WHERE id = ?4",
            {run_id, project_id, action, file_id});
    }

private:
    // The catalog file the constructor created through the catalog layer.
    std::filesystem::path path_;
    // The fixture's own connection, separate from any the code under test opens on the same file.
    sqlite::Connection conn_;
};

}  // namespace quivane::test
