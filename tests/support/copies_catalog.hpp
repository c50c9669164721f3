// A real catalog of verified copies on real destination folders, as the hash-list steps of an ingest read it: one
// project (a destination root), its cameras and cards, runs, file rows, destinations and per-destination states,
// with each copy written to disk under its destination root.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/destinations.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/result.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

class CopiesCatalog {
public:
    // `root` is the project's destination root (created); the catalog file lives in `catalog_dir`.
    CopiesCatalog(const std::filesystem::path& catalog_dir, const std::filesystem::path& root)
        : catalog_path_(catalog_dir / "catalog.sqlite3") {
        std::filesystem::create_directories(catalog_dir);
        std::filesystem::create_directories(root);
        root_ = std::filesystem::canonical(root);
        project_id_ = root_.native();
        tier0_id_ = tier0_destination_id_for_project(project_id_);
        {
            auto ready = open_ready_catalog_connection(catalog_path_);
            EXPECT_TRUE(ready.has_value()) << (ready ? "" : ready.error().display());
        }
        exec("INSERT INTO projects(id, name, project_path, created_at, settings_json) VALUES(?1, ?1, ?1, 1, '{}')",
             {project_id_});
        add_destination(tier0_id_, root_, 0);
    }

    const std::filesystem::path& catalog_path() const { return catalog_path_; }
    const std::filesystem::path& root() const { return root_; }
    const std::string& project_id() const { return project_id_; }
    const std::string& tier0_id() const { return tier0_id_; }

    void add_destination(const std::string& id, const std::filesystem::path& root, int tier, bool enabled = true) {
        std::filesystem::create_directories(root);
        exec("INSERT INTO destinations(id, project_id, type, tier, priority, display_name, root_path, enabled, "
             "created_at, settings_json) VALUES(?1, ?2, 'local_folder', ?3, ?3, ?1, ?4, ?5, 1, '{}')",
             {id, project_id_, tier, std::filesystem::canonical(root).native(), enabled ? 1 : 0});
    }
    void set_destination_enabled(const std::string& id, bool enabled) {
        exec("UPDATE destinations SET enabled = ?2 WHERE id = ?1", {id, enabled ? 1 : 0});
    }

    // The camera, the card and a run of it (ids derived from the names).
    void add_card(const std::string& cam, const std::string& card) {
        exec("INSERT OR IGNORE INTO cams(id, project_id, name, created_at) VALUES(?1, ?2, ?1, 1)", {cam, project_id_});
        exec("INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, first_seen, "
             "last_seen) VALUES(?1, ?2, ?3, ?1, 'fingerprint', 'CARD', 1, 1)",
             {card, project_id_, cam});
        exec("INSERT INTO ingest_runs(id, project_id, cam_id, card_id, started_at, status, files_copied, "
             "files_skipped, files_failed, files_filtered, warnings, bytes_copied, log_path) "
             "VALUES(?1, ?2, ?3, ?4, 1, 'completed', 0, 0, 0, 0, 0, 0, '')",
             {"run-" + card, project_id_, cam, card});
    }

    // A file row of `card` copied to `dest_rel_path`; returns its id. The copy is written under the tier-0 root.
    std::int64_t add_file(const std::string& cam, const std::string& card, const std::string& dest_rel_path,
                          const std::string& content, std::optional<std::string> checksum = std::nullopt) {
        if (!dest_rel_path.empty() && dest_rel_path.front() != '/') write_file(root_ / dest_rel_path, content);
        const std::string xxh64 = checksum.value_or(hex(content));
        exec("INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
             "xxh64, dest_rel_path, copied_at, run_id) VALUES(?1, ?2, ?3, ?4, ?4, 'video', ?5, 0, ?6, ?4, ?7, ?8)",
             {project_id_, cam, card, dest_rel_path, static_cast<std::int64_t>(content.size()), xxh64,
              next_time_++, "run-" + card});
        auto conn = open_catalog_connection(catalog_path_);
        EXPECT_TRUE(conn.has_value());
        return conn ? conn->connection().query_int64("SELECT max(id) FROM files").value_or(-1) : -1;
    }

    // The state of file `file_id` on destination `destination_id`; a verified copy on a mirror root is written
    // there too (`mirror_root`).
    void add_state(std::int64_t file_id, const std::string& destination_id, const std::string& dest_rel_path,
                   std::int64_t size, const std::string& xxh64, const std::string& status = "verified",
                   const std::optional<std::filesystem::path>& mirror_root = std::nullopt,
                   const std::string& content = {}) {
        if (mirror_root) write_file(*mirror_root / dest_rel_path, content);
        exec("INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
             "xxh64, verified_at, attempts) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
             {project_id_, destination_id, file_id, dest_rel_path, status, size, xxh64, next_time_++});
    }

    // A verified copy of `card` on the tier-0 root: the file row, its state and the bytes on disk.
    std::int64_t add_copy(const std::string& cam, const std::string& card, const std::string& dest_rel_path,
                          const std::string& content) {
        const std::int64_t id = add_file(cam, card, dest_rel_path, content);
        add_state(id, tier0_id_, dest_rel_path, static_cast<std::int64_t>(content.size()), hex(content));
        return id;
    }

    void exec(const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
        auto conn = open_catalog_connection(catalog_path_);
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
        auto r = conn->connection().execute(sql, params);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
    }

    static std::string hex(std::string_view bytes, bool reversed = false) {
        std::uint64_t h = XXH64(bytes.data(), bytes.size(), 0);
        if (reversed) h = __builtin_bswap64(h);
        char text[17];
        std::snprintf(text, sizeof text, "%016" PRIx64, h);
        return text;
    }

private:
    std::filesystem::path catalog_path_;
    std::filesystem::path root_;
    std::string project_id_;
    std::string tier0_id_;
    std::int64_t next_time_ = 1000;
};

// A finished run that is safe to remove and copied `copied` files into `date_folder`.
inline IngestResult finished_run(std::uint64_t copied, const std::string& date_folder) {
    IngestResult result;
    result.source_safe_to_remove = true;
    result.files_copied = copied;
    result.date_folder = date_folder;
    return result;
}

// One mirror outcome of a run.
inline DestinationFileResult mirror_result(const std::string& id, const std::filesystem::path& root,
                                           DestinationFileStatus status) {
    DestinationFileResult r;
    r.destination_id = id;
    r.root = root;
    r.relative_path = "x";
    r.tier = 1;
    r.status = status;
    return r;
}

}  // namespace quivane::test
