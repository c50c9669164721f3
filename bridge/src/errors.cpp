#include "bridge/src/errors.hpp"

#include "core/base/errors.hpp"

namespace quivane::bridge {

BridgeError BridgeError::engine(const QuivaneError& error) { return {"engine_error", error.display()}; }

}  // namespace quivane::bridge
