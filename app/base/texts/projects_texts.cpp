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
        {"The project no longer exists, so the published link was not stored in it.",
         "專案已不存在，因此發佈的連結未儲存於其中。"},
        {"The published link could not be stored in the project: %1$@", "無法將發佈的連結儲存於專案：%1$@"},
        {"The publish document could not be encoded: a clip's duration is not a finite number.",
         "無法編碼發佈文件：某個片段的長度不是有限數值。"},
        {"Manage Link…", "管理連結…"},
        {"Loading link settings…", "正在載入連結設定…"},
        {"Retry", "重試"},
        {"Passphrase", "密碼"},
        {"Passphrase set — type a new one to replace it", "已設定密碼 — 輸入新密碼以取代"},
        {"No passphrase — type one to set it", "沒有密碼 — 輸入密碼以設定"},
        {"Remove passphrase", "移除密碼"},
        {"Expires", "到期"},
        {"Expiry date", "到期日"},
        {"Allow comments", "允許留言"},
        {"Passphrase: set", "密碼：已設定"},
        {"Passphrase: none", "密碼：無"},
        {"Expires: never", "到期：永不"},
        {"Expires: %1$@", "到期：%1$@"},
    };
    return rows;
}

}  // namespace quivane::app
