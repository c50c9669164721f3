// Catalog errors: the plain one of a failed catalog query, and the detailed error of a failed catalog write with
// the foreign-key probes that explain it.
//
// A writer whose statement fails, while its transaction is still open and before any rollback:
//   1. keeps the statement's SqliteError (read it before running anything else on the connection);
//   2. probes the parents of the statement's foreign keys on the same connection, in the statement's key order
//      (`catalog_fk_probes_context`), or uses a fixed note when the statement has no foreign key;
//   3. returns `catalog_write_error_with_context(path, context, text, error)`.
// The probes run under the write guard the writer holds, so they see the parent rows as they were at the failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// The plain catalog error: "catalog operation failed at <path>: <SQL error>".
QuivaneError catalog_error(const std::filesystem::path& path, SqliteError error);

// What a write names in its error. `operation` and `statement` are fixed texts such as
// "record_copied.insert_file" and "INSERT INTO files(...) ON CONFLICT".
struct CatalogWriteContext {
    std::optional<std::uint64_t> connection_number;   // the PooledCatalogConnection's number
    std::optional<std::uint64_t> transaction_number;  // drawn from the process-wide transaction counter
    std::string_view operation;
    std::string_view statement;
};

// One foreign key of the schema: its declaration as written in the table and a one-row query for the parent.
struct CatalogFkProbe {
    std::string_view label;
    std::string_view statement;
};

// The six parents rows of the catalog refer to. Parameters, in order: project id; project id, camera id;
// project id, card id; run id; project id, destination id; file id.
inline constexpr CatalogFkProbe kProjectFkProbe{"FOREIGN KEY(project_id) REFERENCES projects(id)",
                                                "SELECT 1 FROM projects WHERE id = ?1 LIMIT 1"};
inline constexpr CatalogFkProbe kCameraFkProbe{"FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id)",
                                               "SELECT 1 FROM cams WHERE project_id = ?1 AND id = ?2 LIMIT 1"};
inline constexpr CatalogFkProbe kCardFkProbe{"FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id)",
                                             "SELECT 1 FROM cards WHERE project_id = ?1 AND id = ?2 LIMIT 1"};
inline constexpr CatalogFkProbe kRunFkProbe{"FOREIGN KEY(run_id) REFERENCES ingest_runs(id)",
                                            "SELECT 1 FROM ingest_runs WHERE id = ?1 LIMIT 1"};
inline constexpr CatalogFkProbe kDestinationFkProbe{
    "FOREIGN KEY(project_id, destination_id) REFERENCES destinations(project_id, id)",
    "SELECT 1 FROM destinations WHERE project_id = ?1 AND id = ?2 LIMIT 1"};
inline constexpr CatalogFkProbe kFileFkProbe{"FOREIGN KEY(file_id) REFERENCES files(id)",
                                             "SELECT 1 FROM files WHERE id = ?1 LIMIT 1"};

// The detailed catalog error: connection "pooled-<n>" or "unknown", transaction "tx-<n>" or "none".
QuivaneError catalog_write_error_with_context(const std::filesystem::path& path, const CatalogWriteContext& context,
                                              std::string context_text, SqliteError error);

// Probes one parent row with `params` bound to the probe's placeholders. Never fails: the text is the label
// followed by " (parent present at failure)", " (missing parent at failure)", or
// " (parent probe failed at failure: <SQL error>)".
std::string catalog_fk_probe(sqlite::Connection& connection, std::string_view label, std::string_view statement,
                             std::span<const sqlite::Param> params);

// Combines probe texts: the "(missing parent at failure)" ones joined with "; " when there are any, otherwise all
// of them joined with "; ". An empty list gives the empty text.
std::string catalog_fk_context(const std::vector<std::string>& probe_texts);

// One probe with the values the failed statement used for its key columns.
struct CatalogFkProbeCall {
    CatalogFkProbe probe;
    std::vector<sqlite::Param> params;
};

// Runs the probes in order and combines their texts (a single probe gives its own text).
std::string catalog_fk_probes_context(sqlite::Connection& connection, std::span<const CatalogFkProbeCall> calls);
std::string catalog_fk_probes_context(sqlite::Connection& connection, std::initializer_list<CatalogFkProbeCall> calls);

}  // namespace quivane
