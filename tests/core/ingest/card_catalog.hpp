// A real catalog file holding projects, cameras and cards, built through the engine's own schema step.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane::test {

// Defaults give a fingerprint-identified card on cam "cam-a", last seen at 100. The optional
// fields feed the marker, volume and fingerprint columns in add_card.
struct CardRow {
    std::string id;
    std::string cam_id = "cam-a";
    std::string subfolder;
    std::string identity_method = "fingerprint";
    std::optional<std::string> marker_uuid;
    std::optional<std::string> volume_uuid;
    std::optional<std::string> volume_serial;
    std::optional<std::string> fingerprint;
    std::int64_t last_seen = 100;
};

// Only the id is set. Because subfolder stays empty, add_card stores the id as card_subfolder.
inline CardRow card_row(std::string id) {
    CardRow row;
    row.id = std::move(id);
    return row;
}

class CardCatalog {
public:
    // Opening a ready connection once gives the file its schema before any insert. A failure is
    // only an expectation, so the object is still built.
    explicit CardCatalog(std::filesystem::path path) : path_(std::move(path)) {
        auto conn = open_ready_catalog_connection(path_);
        EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().display());
    }

    const std::filesystem::path& path() const { return path_; }

    // ?1 fills the id, name and project_path columns alike.
    void add_project(const std::string& project_id) {
        exec("INSERT INTO projects(id, name, project_path, created_at, settings_json) VALUES(?1, ?1, ?1, 1, '{}')",
             {project_id});
    }
    // Binding order differs from argument order: cam_id is ?1, project_id ?2.
    void add_cam(const std::string& project_id, const std::string& cam_id, const std::string& name) {
        exec("INSERT INTO cams(id, project_id, name, created_at) VALUES(?1, ?2, ?3, 1)", {cam_id, project_id, name});
    }
    // volume_name is always 'CARD', filesystem NULL and first_seen 1. Only last_seen (?10) comes
    // from the row.
    void add_card(const std::string& project_id, const CardRow& row) {
        exec("INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, marker_uuid, volume_uuid, "
             "volume_serial, fingerprint, volume_name, filesystem, first_seen, last_seen) "
             "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'CARD', NULL, 1, ?10)",
             {row.id, project_id, row.cam_id, row.subfolder.empty() ? row.id : row.subfolder, row.identity_method,
              row.marker_uuid, row.volume_uuid, row.volume_serial, row.fingerprint, row.last_seen});
    }

    // One column of one card row as text ("<null>" for NULL).
    std::string card_column(const std::string& project_id, const std::string& card_id, const std::string& column) {
        // Each call opens its own connection. When opening fails it returns "", which is distinct
        // from "<no row>".
        auto conn = open_catalog_connection(path_);
        EXPECT_TRUE(conn.has_value());
        if (!conn) return {};
        // `column` comes from the test itself.
        auto stmt = conn->connection().prepare("SELECT coalesce(CAST(" + column +
                                               " AS TEXT), '<null>') FROM cards WHERE project_id = ?1 AND id = ?2");
        EXPECT_TRUE(stmt.has_value());
        // "<no row>" covers a failed prepare, a failed bind, a failed step, or no matching card.
        if (!stmt || !stmt->bind({project_id, card_id}) || !stmt->step().value_or(false)) return "<no row>";
        return stmt->column_text(0);
    }

    // ASSERT_* inside a helper returns only from exec. The calling test keeps running, so check
    // HasFatalFailure where later steps depend on the insert.
    void exec(const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
        auto conn = open_catalog_connection(path_);
        ASSERT_TRUE(conn.has_value());
        auto r = conn->connection().execute(sql, params);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
    }

private:
    std::filesystem::path path_;
};

}  // namespace quivane::test
