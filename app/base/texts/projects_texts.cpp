// Texts of saved projects and publishing.
#include "app/base/texts/text_rows.hpp"

namespace quivane::app {

std::span<const TextRow> projectsTextRows() {
    // Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
    static constexpr TextRow rows[] = {
        {"Could not create destination bookmarks:\n%1$@", "無法建立目的地書籤：\n%1$@"},
        {"Project name cannot be empty.", "專案名稱不能為空白。"},
        {"Choose a destination before saving a Project.", "儲存專案前，請先選擇目的地。"},
        {"Publish failed (%1$@)", "發佈失敗（%1$@）"},
        {"Publish failed (%1$d: %2$@)", "發佈失敗（%1$d：%2$@）"},
        {"Publish failed (%1$d: %2$@ — %3$@)", "發佈失敗（%1$d：%2$@ — %3$@）"},
        {"Cloud publishing is unavailable", "雲端發佈無法使用"},
        {"The publishing service refused the request: not authorized", "發佈服務拒絕了要求：未獲授權"},
        {"Report too large to publish", "報告太大，無法發佈"},
        {"Too many publishes — try again in a minute", "發佈次數過多，請一分鐘後再試"},
        {"Link not found on the server", "伺服器上找不到此連結"},
    };
    return rows;
}

}  // namespace quivane::app
