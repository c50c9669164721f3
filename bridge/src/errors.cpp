/*
 * Maps an engine error to a bridge code by testing kinds in a fixed order, first match winning;
 * the message is always the engine's display text.
 */
#include "bridge/src/errors.hpp"

#include "core/base/errors.hpp"
#include "core/catalog/pool.hpp"

namespace quivane::bridge {

BridgeError BridgeError::engine(const QuivaneError& error) {
    if (const auto* refused = error.as<error::Refused>()) return {refused->reason, error.display()};
    if (is_unreadable_catalog_error(error)) return {"catalog_unreadable", error.display()};
    if (is_catalog_drive_full_error(error)) return {"catalog_full", error.display()};
    if (error.as<error::DestinationRootNotFound>() != nullptr) return {"destination_not_found", error.display()};
    return {"engine_error", error.display()};
}

}  // namespace quivane::bridge
