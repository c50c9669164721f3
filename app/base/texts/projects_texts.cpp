// Texts of saved projects and publishing.
#include "app/base/texts/text_rows.hpp"

namespace quivane::app {

// Rows here are plain braced initializers, because the array names its element type instead of
// deducing it as std::array does in the other text files. Being static constexpr, the array is
// constant-initialized: it exists before any call, needs no first-call setup, and outlives every
// caller. Adjacent string literals join into one string, so a key or Chinese text split over lines
// is still one row's field. Each piece must keep the space at its end, as in "only by " before
// "you". "Publish failed (%1$d: %2$@)" takes its number as %1$d, not %1$lld.
std::span<const TextRow> projectsTextRows() {
    // Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
    static constexpr TextRow rows[] = {
        {"Could not create destination bookmarks:\n%1$@", "無法建立目的地書籤：\n%1$@"},
        {"Project name cannot be empty.", "專案名稱不能為空白。"},
        {"Could not create the folder “%1$@”: %2$@", "無法建立資料夾「%1$@」：%2$@"},
        {"Choose a destination before saving a Project.", "儲存專案前，請先選擇目的地。"},
        {"Publish failed (%1$@)", "發佈失敗（%1$@）"},
        {"Publish failed (%1$d: %2$@)", "發佈失敗（%1$d：%2$@）"},
        {"Publish failed (%1$d: %2$@ — %3$@)", "發佈失敗（%1$d：%2$@ — %3$@）"},
        {"Cloud publishing is unavailable", "雲端發佈無法使用"},
        // The publishing key file, refused
        {"The publishing key file %1$@ was not found. Put your key on its first line and make it readable only by "
         "you (chmod 600).",
         "找不到發佈金鑰檔案 %1$@。請將金鑰放在檔案第一行，並設為只有你可讀取（chmod 600）。"},
        {"The publishing key file %1$@ is a symbolic link. Replace it with the file itself, readable only by you "
         "(chmod 600).",
         "發佈金鑰檔案 %1$@ 是符號連結。請以檔案本身取代，並設為只有你可讀取（chmod 600）。"},
        {"The publishing key file %1$@ is not a file. Replace it with a file holding your key, readable only by you "
         "(chmod 600).",
         "發佈金鑰檔案 %1$@ 不是檔案。請以存放金鑰的檔案取代，並設為只有你可讀取（chmod 600）。"},
        {"The publishing key file %1$@ belongs to another user. Make it your own file (chown), readable only by you "
         "(chmod 600).",
         "發佈金鑰檔案 %1$@ 屬於其他使用者。請將它改為你自己的檔案（chown），並設為只有你可讀取（chmod 600）。"},
        {"The publishing key file %1$@ must be readable only by you (chmod 600).",
         "發佈金鑰檔案 %1$@ 必須設為只有你可讀取（chmod 600）。"},
        {"The publishing key file %1$@ is empty. Put your key on its first line.",
         "發佈金鑰檔案 %1$@ 是空的。請將金鑰放在檔案第一行。"},
        {"The publishing key file %1$@ does not hold a key. Put your key alone on its first line.",
         "發佈金鑰檔案 %1$@ 沒有存放金鑰。請只將金鑰放在檔案第一行。"},
        {"The publishing key file %1$@ cannot be read (%2$@). Check the file and its folder.",
         "無法讀取發佈金鑰檔案 %1$@（%2$@）。請檢查該檔案及其資料夾。"},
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
        // The Projects section of the settings window
        {"No projects yet. Use the Project menu in the main window to save your current setup.",
         "尚無專案。請使用主視窗的「專案」選單儲存目前的設定。"},
        {"%1$lld destinations", "%1$lld 個目的地", "%1$lld destination"},
        {"DIT on", "DIT 開啟"},
        {"DIT off", "DIT 關閉"},
        {"Published", "已發佈"},
        {"Rename…", "重新命名…"},
        {"Replace with Current Setup…", "以目前設定取代…"},
        {"Delete…", "刪除…"},
        {"Replace", "取代"},
        {"Delete", "刪除"},
        {"Export Project Report…", "匯出專案報告…"},
        {"Publish to Web…", "發佈到網路…"},
        {"Publishing…", "正在發佈…"},
        {"Copy Link", "拷貝連結"},
        {"Unpublish…", "取消發佈…"},
        {"Rename Project", "重新命名專案"},
        {"Replace Project", "取代專案"},
        {"Replace \"%1$@\" with the current destinations and settings?", "要以目前的目的地和設定取代「%1$@」嗎？"},
        {"Delete Project", "刪除專案"},
        {"Delete \"%1$@\"? This cannot be undone.", "要刪除「%1$@」嗎？此操作無法復原。"},
        {"Project report export failed", "專案報告匯出失敗"},
        {"Could not export the project report: %1$@", "無法匯出專案報告：%1$@"},
        {"Publish to Web?", "要發佈到網路嗎？"},
        {"This uploads the project's report data (run summaries, file names, sizes, hashes, timecodes) to %1$@ and "
         "creates a read-only link that anyone with the link can open. Continue?",
         "這會將專案的報告資料（執行摘要、檔名、大小、雜湊值、時間碼）上傳到 "
         "%1$@，並建立任何擁有連結者皆可開啟的唯讀連結。"
         "要繼續嗎？"},
        {"Publish", "發佈"},
        {"Open", "開啟"},
        {"Published without clip details (report too large).", "已發佈，但未包含片段詳細資料（報告太大）。"},
        {"Publish failed", "發佈失敗"},
        {"Unpublish failed", "取消發佈失敗"},
        {"Unpublish", "取消發佈"},
        {"Delete from cloud", "從雲端刪除"},
        {"Unpublish disables this link and keeps notes for a later republish. Delete from cloud permanently deletes "
         "everything from the cloud, including notes.",
         "取消發佈會停用此連結，並保留留言以便日後重新發佈。從雲端刪除會永久刪除雲端上的所有內容，包括留言。"},
        {"Revoke Link", "撤銷連結"},
        // The saved projects file at launch
        {"Saved projects could not be read", "無法讀取已儲存的專案"},
        {"The saved projects file could not be read, so no projects are listed. It was kept unchanged as “%1$@”.",
         "無法讀取已儲存專案的檔案，因此專案清單是空的。該檔案已原封不動地保留為「%1$@」。"},
        {"The saved projects file “%1$@” could not be read and could not be kept aside (%2$@). It was left in place, "
         "and projects are not saved over it.",
         "無法讀取已儲存專案的檔案「%1$@」，也無法將其另外保留（%2$@）。檔案仍在原處，專案不會儲存覆蓋它。"},
    };
    // The local array converts to a span covering all its rows. Since the array is static, the
    // view stays valid after this function returns, with the same lifetime kRows has in the other
    // text files. Keys with a count carry the English form for one, as "%1$lld destinations"
    // carries "%1$lld destination".
    return rows;
}

}  // namespace quivane::app
