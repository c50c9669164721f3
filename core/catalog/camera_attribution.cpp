/*
 * Looks up the camera serial, model and lens a card row already stores, but only when that row's
 * attribution cache key equals the one given, so a row stored under a different key reads the same
 * as no row at all.
 */
#include "core/catalog/camera_attribution.hpp"

#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// Project id and card id select the card, and the cache key comparison decides whether its stored
// camera facts may be reused.
constexpr std::string_view kReadExistingSql =
    "SELECT camera_serial, camera_model, camera_lens\n"
    "         FROM cards\n"
    "         WHERE project_id = ?1\n"
    "           AND id = ?2\n"
    "           AND camera_attribution_cache_key = ?3\n"
    "         LIMIT 1";

}  // namespace

Result<std::optional<StoredCameraAttribution>> read_existing_camera_attribution(sqlite::Connection& connection,
                                                                                const fs::path& catalog_path,
                                                                                std::string_view project_id,
                                                                                std::string_view card_id,
                                                                                std::string_view cache_key) {
    auto stmt = connection.prepare(kReadExistingSql);
    if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
    if (auto bound = stmt->bind({project_id, card_id, cache_key}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    // No matching row is not an error and comes back as an empty optional; each returned column
    // may be NULL, so each fact stays optional on its own.
    if (!*row) return std::optional<StoredCameraAttribution>{};
    return StoredCameraAttribution{stmt->column_optional_text(0), stmt->column_optional_text(1),
                                   stmt->column_optional_text(2)};
}

}  // namespace quivane
