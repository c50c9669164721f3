// Texts of the history panel, its list, receipts and data export.
#include <array>

#include "app/shell/texts/text_rows.hpp"

namespace quivane::app {

namespace {

// Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
const std::array kRows{
    // The history data of the card session model
    TextRow{"Bridge is not ready", "橋接尚未就緒"},
    TextRow{"This history record has no project information.", "此歷史紀錄沒有專案資訊。"},
    TextRow{"Starting verification...", "正在開始驗證…"},
    TextRow{"Verification failed to start", "無法開始驗證"},
};

}  // namespace

std::span<const TextRow> historyTextRows() { return kRows; }

}  // namespace quivane::app
