// Engine services the bridge needs that the engine does not offer yet. Each goes away when the engine's own
// function lands; until then the bridge's callers see "engine_error" where the service does real work.
#pragma once

#include <expected>
#include <filesystem>

#include "bridge/src/errors.hpp"

namespace quivane::bridge::pending {

// The catalog file inside the application-support folder.
std::filesystem::path catalog_path_for_app_support_dir(const std::filesystem::path& app_support_dir);

// Checkpoints the write-ahead logs of every catalog the process opened.
std::expected<void, BridgeError> checkpoint_catalog_wals_for_shutdown();

// Where the desktop mounts removable volumes for the current user.
std::filesystem::path default_volumes_root();

}  // namespace quivane::bridge::pending
