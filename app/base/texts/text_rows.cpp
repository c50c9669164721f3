/*
 * Collects the eight subsystems' row spans under their group names, in one fixed order, for the
 * text tables to be built from.
 */
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

std::span<const TextGroup> allTextGroups() {
    // Built once, on the first call.
    static const std::array groups{
        TextGroup{"shell", shellTextRows()},       TextGroup{"card session", cardSessionTextRows()},
        TextGroup{"card rows", cardRowTextRows()}, TextGroup{"history", historyTextRows()},
        TextGroup{"reports", reportsTextRows()},   TextGroup{"projects", projectsTextRows()},
        TextGroup{"settings", settingsTextRows()}, TextGroup{"reasons", reasonTextRows()},
    };
    return groups;
}

}  // namespace quivane::app
