/*
 * Derives fixed paths: the catalog file inside the application-support folder and the
 * removable-volume mount folder for the user named by USER.
 */
#include "bridge/src/engine_pending.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace quivane::bridge::pending {

fs::path catalog_path_for_app_support_dir(const fs::path& app_support_dir) {
    return app_support_dir / "catalog.sqlite3";
}

std::expected<void, BridgeError> checkpoint_catalog_wals_for_shutdown() {
    return std::unexpected(BridgeError::not_available("catalog checkpoint"));
}

fs::path default_volumes_root() {
    std::string user;
    if (const char* u = std::getenv("USER"); u != nullptr) user = u;
    const fs::path media = fs::path("/media") / user;
    std::error_code ec;
    // /media/<user> is chosen only when USER is set and that folder is a directory; otherwise
    // /run/media/<user> is returned without checking it.
    if (!user.empty() && fs::is_directory(media, ec)) return media;
    return fs::path("/run/media") / user;
}

}  // namespace quivane::bridge::pending
