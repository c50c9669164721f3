// The camera facts a card's catalog row already holds, looked up for the attribution of a new ingest.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/camera.hpp"

namespace quivane {

// The stored facts of the card row with this project, card id and cache key; nothing when no row matches. Runs on
// the caller's connection (inside its open transaction). SQLite errors are `Catalog` naming `catalog_path`.
Result<std::optional<StoredCameraAttribution>> read_existing_camera_attribution(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id,
    std::string_view card_id, std::string_view cache_key);

}  // namespace quivane
