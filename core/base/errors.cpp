/*
 * Turns the engine's errors into text for the user. IoError::text uses either the operating-system
 * text for a code or the engine's own message. QuivaneError::display visits whichever variant is
 * held and builds one sentence for it. Paths go through path_display, and nested errors give their
 * own text().
 */
#include "core/base/errors.hpp"

#include <cstring>

#include "core/base/text.hpp"

namespace quivane {

// A nonzero os_code always wins and the message is ignored: os_code 13 renders as strerror(13)'s
// text followed by " (os error 13)". Only a code of 0 falls back to the message, which may be
// empty.
std::string IoError::text() const {
    if (os_code == 0) return message;
    return std::string(std::strerror(os_code)) + " (os error " + std::to_string(os_code) + ")";
}

std::string QuivaneError::display() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, error::SourceNotDirectory>) {
                return "source path is not a directory: " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, error::DestinationInsideSource>) {
                return "destination path is inside the source path: source=" + path_display(e.source) +
                       ", dest=" + path_display(e.destination);
            } else if constexpr (std::is_same_v<T, error::DestinationRootNotFound>) {
                return "destination root not found: " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, error::Io>) {
                return "failed to access " + path_display(e.path) + ": " + e.error.text();
            } else if constexpr (std::is_same_v<T, error::Catalog>) {
                return "catalog operation failed at " + path_display(e.path) + ": " + e.error.text();
            } else if constexpr (std::is_same_v<T, error::Refused>) {
                // A refusal shows its message alone; its path and reason code are not added here.
                return e.message;
            } else {
                // The final branch is reached only by the one variant not tested above,
                // CatalogDetailed. It prints every field in a fixed order, with the SQLite text
                // last.
                return "catalog operation failed at " + path_display(e.path) + ": operation=" + e.operation +
                       "; connection=" + e.connection + "; transaction=" + e.transaction +
                       "; statement=" + e.statement + "; context=" + e.context + "; source=" + e.error.text();
            }
        },
        value_);
}

}  // namespace quivane
