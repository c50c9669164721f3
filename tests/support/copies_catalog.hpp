// A real catalog of verified copies on real destination folders, as the hash-list steps of an ingest read it: one
// project (a destination root), its cameras and cards, runs, file rows, destinations and per-destination states,
// with each copy written to disk under its destination root.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/text.hpp"
#include "core/catalog/destinations.hpp"
#include "core/ingest/result.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

class CopiesCatalog {
public:
    // `root` is the project's destination root (created); the catalog file lives in `catalog_dir`.
    CopiesCatalog(const std::filesystem::path& catalog_dir, const std::filesystem::path& root)
        : rows_((std::filesystem::create_directories(catalog_dir), catalog_dir / "catalog.sqlite3")) {
        std::filesystem::create_directories(root);
        root_ = std::filesystem::canonical(root);
        project_id_ = root_.native();
        primary_id_ = primary_destination_id_for_project(project_id_);
        rows_.project(project_id_);
        add_destination(primary_id_, root_, 0);
    }

    const std::filesystem::path& catalog_path() const { return rows_.path(); }
    const std::filesystem::path& root() const { return root_; }
    const std::string& project_id() const { return project_id_; }
    const std::string& primary_id() const { return primary_id_; }

    void add_destination(const std::string& id, const std::filesystem::path& root, int tier, bool enabled = true) {
        std::filesystem::create_directories(root);
        rows_.destination({.id = id,
                           .project_id = project_id_,
                           .tier = tier,
                           .priority = tier,
                           .display_name = id,
                           .root_path = std::filesystem::canonical(root).native(),
                           .enabled = enabled});
    }
    void set_destination_enabled(const std::string& id, bool enabled) {
        rows_.exec("UPDATE destinations SET enabled = ?2 WHERE id = ?1", {id, enabled ? 1 : 0});
    }
    // A destination recorded without a root folder (the column allows NULL).
    void clear_destination_root(const std::string& id) {
        rows_.exec("UPDATE destinations SET root_path = NULL WHERE id = ?1", {id});
    }

    // The camera (once), the card and a run of it; the ids are the names.
    void add_card(const std::string& cam, const std::string& card) {
        if (rows_.query_int("SELECT count(*) FROM cams WHERE project_id = ?1 AND id = ?2", {project_id_, cam}) == 0) {
            rows_.cam(project_id_, cam, cam);
        }
        rows_.card(project_id_, card, cam, card);
        rows_.run({.id = "run-" + card, .project_id = project_id_, .cam_id = cam, .card_id = card});
    }

    // A file row of `card` copied to `dest_rel_path`, its bytes written under the tier-0 root; returns its id.
    std::int64_t add_file(const std::string& cam, const std::string& card, const std::string& dest_rel_path,
                          const std::string& content) {
        write_file(root_ / dest_rel_path, content);
        return rows_.file({.project_id = project_id_,
                           .cam_id = cam,
                           .card_id = card,
                           .src_rel_path = dest_rel_path,
                           .size = static_cast<std::int64_t>(content.size()),
                           .xxh64 = hex(content),
                           .run_id = "run-" + card});
    }

    // The state of file `file_id` on a destination; with `backup_root` the copy's bytes are written there too.
    void add_state(std::int64_t file_id, const std::string& destination_id, const std::string& dest_rel_path,
                   std::int64_t size, const std::string& xxh64, const std::string& status = "verified",
                   const std::optional<std::filesystem::path>& backup_root = std::nullopt,
                   const std::string& content = {}) {
        if (backup_root) write_file(*backup_root / dest_rel_path, content);
        rows_.state({.project_id = project_id_,
                     .destination_id = destination_id,
                     .file_id = file_id,
                     .dest_rel_path = dest_rel_path,
                     .status = status,
                     .size = size,
                     .xxh64 = xxh64,
                     .verified_at = next_time_++});
    }

    // A verified copy of `card` on the tier-0 root: the file row, its state and the bytes on disk.
    std::int64_t add_copy(const std::string& cam, const std::string& card, const std::string& dest_rel_path,
                          const std::string& content) {
        const std::int64_t id = add_file(cam, card, dest_rel_path, content);
        add_state(id, primary_id_, dest_rel_path, static_cast<std::int64_t>(content.size()), hex(content));
        return id;
    }

    static std::string hex(std::string_view bytes, bool reversed = false) {
        const std::uint64_t h = XXH64(bytes.data(), bytes.size(), 0);
        return xxh64_hex(reversed ? __builtin_bswap64(h) : h);
    }

private:
    CatalogRows rows_;
    std::filesystem::path root_;
    std::string project_id_;
    std::string primary_id_;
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

// One backup outcome of a run.
inline DestinationFileResult backup_result(const std::string& id, const std::filesystem::path& root,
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
