/*
 * Writes destination rows and the state of each file on each destination into the catalog through
 * upsert statements. The destination writer turns the root into canonical catalog text and then
 * runs a single-row upsert. Every file-state writer ends in the batched writer, which splits its
 * span into parts sized by the shared multi-row insert, binds eleven parameters per row and runs
 * each part in turn. When a statement fails, foreign-key probes for the rows' project, destination
 * and files are run and folded into the catalog error. Only the last writer takes the write guard
 * itself.
 */
#include "core/catalog/destinations.hpp"

#include <xxhash.h>

#include <limits>
#include <span>
#include <vector>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/pool.hpp"

namespace quivane {

namespace {

// The update list leaves out created_at, stable_volume_uuid, provider and provider_account_label,
// so a conflicting row keeps them. It sets enabled back to 1 and settings_json back to '{}' on
// every refresh, so a disabled destination is re-enabled. The parameters ?1 to ?9 follow the order
// of the initializer list in the destination writer.
constexpr std::string_view kDestinationUpsertSql =
    "INSERT INTO destinations(\n"
    "  id, project_id, type, tier, priority, display_name, root_path,\n"
    "  stable_volume_uuid, provider, provider_account_label, enabled,\n"
    "  created_at, last_seen_at, settings_json\n"
    ")\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, NULL, 1, ?8, ?9, '{}')\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "  project_id = excluded.project_id,\n"
    "  type = excluded.type,\n"
    "  tier = excluded.tier,\n"
    "  priority = excluded.priority,\n"
    "  display_name = excluded.display_name,\n"
    "  root_path = excluded.root_path,\n"
    "  enabled = excluded.enabled,\n"
    "  last_seen_at = excluded.last_seen_at,\n"
    "  settings_json = excluded.settings_json";

// The upsert of destination_file_states, for several rows at once.
const sqlite::MultiRowInsert& destination_file_state_upsert() {
    // The function-local static is built once, on first use. The 11 is the column count per row,
    // and it must match the eleven parameters each state appends in the batched writer, in the
    // same order.
    static const sqlite::MultiRowInsert kUpsert(
        "INSERT INTO destination_file_states(\n"
        "  project_id, destination_id, file_id, dest_rel_path, status, size, xxh64,\n"
        "  verified_at, attempts, next_retry_at, last_error\n"
        ")\n"
        "VALUES",
        11,
        "ON CONFLICT(project_id, destination_id, file_id) DO UPDATE SET\n"
        "  dest_rel_path = excluded.dest_rel_path,\n"
        "  status = excluded.status,\n"
        "  size = excluded.size,\n"
        "  xxh64 = excluded.xxh64,\n"
        "  verified_at = excluded.verified_at,\n"
        "  attempts = excluded.attempts,\n"
        "  next_retry_at = excluded.next_retry_at,\n"
        "  last_error = excluded.last_error");
    return kUpsert;
}

}  // namespace

std::string primary_destination_id_for_project(std::string_view project_id) {
    // The id is deterministic, so the same project id always maps to the same primary destination
    // row.
    return "tier0-local-folder-" + xxh64_hex(XXH64(project_id.data(), project_id.size(), 0));
}

Status insert_or_update_destination_locked_with_context(sqlite::Connection& connection,
                                                        const std::filesystem::path& catalog_path,
                                                        const DestinationRecord& destination,
                                                        const CatalogWriteContext& context) {
    // Both path conversions run before the statement, so a path that cannot be canonicalized or
    // rendered as catalog text fails without writing anything.
    auto canonical_root = canonicalize_with_missing(destination.root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    auto root_text = path_to_catalog_text_result(*canonical_root);
    if (!root_text) return std::unexpected(root_text.error());

    auto written =
        connection.execute(kDestinationUpsertSql, {destination.id, destination.project_id,
                                                   destination.is_volume ? "local_volume" : "local_folder",
                                                   destination.tier, destination.priority, destination.display_name,
                                                   *root_text, destination.created_at, destination.last_seen_at});
    if (!written) {
        // Only the project key is probed, because the project is the only row this statement
        // references.
        std::string probes = catalog_fk_probes_context(connection, {{kProjectFkProbe, {destination.project_id}}});
        return std::unexpected(
            catalog_write_error_with_context(catalog_path, context, std::move(probes), written.error()));
    }
    return {};
}

Status upsert_destination_file_state_locked_with_context(sqlite::Connection& connection,
                                                         const std::filesystem::path& catalog_path,
                                                         const DestinationFileStateRecord& state,
                                                         const CatalogWriteContext& context) {
    // Wraps the caller's record in a one-element span without copying it, so a single state goes
    // through the same batching and probing as many.
    return upsert_destination_file_states_locked_with_context(
        connection, catalog_path, std::span<const DestinationFileStateRecord>(&state, 1), context);
}

Status upsert_destination_file_states_locked_with_context(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::span<const DestinationFileStateRecord> states,
                                                          const CatalogWriteContext& context) {
    // Both vectors live outside the loop and are cleared for each part, so their capacity is
    // reused across parts.
    std::vector<std::string> dest_texts;
    std::vector<sqlite::Param> params;
    for (std::size_t done = 0; done < states.size();) {
        const auto part = destination_file_state_upsert().next(states.size() - done);
        const auto rows = states.subspan(done, part.rows);
        dest_texts.clear();
        // The parameters hold views into these strings. Reserving the full row count ensures that
        // no later push_back reallocates the vector and leaves earlier views dangling.
        dest_texts.reserve(rows.size());  // the parameters view these texts
        params.clear();
        for (const DestinationFileStateRecord& state : rows) {
            // A size of 2^63 exceeds INT64_MAX (2^63 - 1), so it is rejected before the signed
            // cast. Parts already executed stay written until the caller rolls back.
            if (state.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(QuivaneError::io_message(
                    state.dest_path, "file size does not fit the catalog's signed 64-bit range"));
            }
            dest_texts.push_back(relative_path_catalog_text(state.dest_path));
            // The order must match the column list of the upsert: project, destination, file,
            // path, status, size, xxh64, verified_at, attempts, next_retry_at, last_error.
            params.insert(params.end(),
                          {state.project_id, state.destination_id, state.file_id, dest_texts.back(),
                           destination_file_status_name(state.status), static_cast<std::int64_t>(state.size),
                           state.xxh64, state.verified_at, state.attempts, state.next_retry_at, state.last_error});
        }
        if (auto written = connection.execute(part.sql, params); !written) {
            // The project and destination probes use only the first row of the failed part. A file
            // probe is added for every row of that part.
            std::vector<CatalogFkProbeCall> probes{
                {kProjectFkProbe, {rows.front().project_id}},
                {kDestinationFkProbe, {rows.front().project_id, rows.front().destination_id}}};
            for (const DestinationFileStateRecord& state : rows)
                probes.push_back({kFileFkProbe, {state.file_id}});
            return std::unexpected(catalog_write_error_with_context(
                catalog_path, context, catalog_fk_probes_context(connection, probes), written.error()));
        }
        // The loop ends when done reaches states.size(). An empty span runs no statement and
        // succeeds.
        done += part.rows;
    }
    return {};
}

Status upsert_destination_file_state_with_context(sqlite::Connection& connection,
                                                  const std::filesystem::path& catalog_path,
                                                  const DestinationFileStateRecord& state,
                                                  const CatalogWriteContext& context) {
    // The guard stays held until this function returns, which covers the whole upsert.
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    return upsert_destination_file_state_locked_with_context(connection, catalog_path, state, context);
}

}  // namespace quivane
