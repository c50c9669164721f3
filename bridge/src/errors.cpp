#include "bridge/src/errors.hpp"

#include "core/base/errors.hpp"
#include "core/catalog/pool.hpp"

namespace quivane::bridge {

BridgeError BridgeError::engine(const QuivaneError& error) {
    if (is_unreadable_catalog_error(error)) return {"catalog_unreadable", error.display()};
    return {"engine_error", error.display()};
}

}  // namespace quivane::bridge
