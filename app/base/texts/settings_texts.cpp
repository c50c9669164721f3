// Texts of the settings window.
#include "app/base/texts/text_rows.hpp"

namespace quivane::app {

std::span<const TextRow> settingsTextRows() {
    // Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
    return {};
}

}  // namespace quivane::app
