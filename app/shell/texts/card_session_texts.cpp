// Texts of the card rows, the status bar figures and the card session's footer.
#include "app/shell/texts/text_rows.hpp"

namespace quivane::app {

std::span<const TextRow> cardSessionTextRows() {
  // Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
  return {};
}

}  // namespace quivane::app
