// Texts of the application shell: menus, the window's capsule, About, the update check, the display helpers shared
// by every view (issue reasons, the safe-to-remove line, byte counts) and the history scope labels.
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

// Two kinds of count rows live here. The safe-to-remove rows carry the English form for 1 as their
// third field, while the status-bar rows give plural and singular as two separate keys ("%1$lld
// cards failed", "%1$lld card failed") with the same Chinese, so each needs a whole row. "Quivane"
// and "BETA" read the same in both languages but still have rows. The system-answer rows are keyed
// by the English message texts themselves, and "System error %1$lld" has a number as its only
// placeholder.
const std::array kRows{
    // Menus and window
    TextRow{"Quivane", "Quivane"},
    TextRow{"About Quivane", "關於 Quivane"},
    TextRow{"Check for Updates…", "檢查更新…"},
    TextRow{"Settings…", "設定…"},
    TextRow{"Quit Quivane", "結束 Quivane"},
    TextRow{"Window", "視窗"},
    TextRow{"BETA", "BETA"},
    TextRow{"OK", "好"},
    // About and the update check
    TextRow{"Version %1$@", "版本 %1$@"},
    TextRow{"Offloads camera and sound cards onto backup drives and proves every copy by checksum.",
            "將攝影機與錄音卡的素材卸載到備份硬碟，並以校驗碼驗證每一份拷貝。"},
    TextRow{"Quivane %1$@ is available.", "Quivane %1$@ 已推出。"},
    TextRow{"You are running the latest version of Quivane.", "你使用的已是最新版本的 Quivane。"},
    TextRow{"Could not check for updates: %1$@", "無法檢查更新：%1$@"},
    TextRow{"Could not write %1$@: %2$@", "無法寫入 %1$@：%2$@"},
    TextRow{"Could not set the permissions of the temporary file for %1$@: %2$@", "無法設定 %1$@ 的暫存檔權限：%2$@"},
    TextRow{"Could not create a temporary file for %1$@: %2$@", "無法為 %1$@ 建立暫存檔：%2$@"},
    TextRow{"Could not sync %1$@: %2$@", "無法同步 %1$@：%2$@"},
    TextRow{"Could not close %1$@: %2$@", "無法關閉 %1$@：%2$@"},
    TextRow{"Could not replace %1$@: %2$@", "無法取代 %1$@：%2$@"},
    // The system's answers a save meets on a drive
    TextRow{"Read-only file system", "唯讀檔案系統"},
    TextRow{"Operation not permitted", "不允許此操作"},
    TextRow{"No space left on device", "裝置上沒有剩餘空間"},
    TextRow{"Disk quota exceeded", "已超出磁碟配額"},
    TextRow{"Input/output error", "輸入/輸出錯誤"},
    TextRow{"No such file or directory", "找不到檔案或資料夾"},
    TextRow{"File exists", "檔案已存在"},
    TextRow{"Device or resource busy", "裝置或資源忙碌中"},
    TextRow{"Is a directory", "這是資料夾"},
    TextRow{"Not a directory", "不是資料夾"},
    TextRow{"Invalid cross-device link", "無法跨裝置連結"},
    TextRow{"File name too long", "檔案名稱太長"},
    TextRow{"Too many levels of symbolic links", "符號連結層數過多"},
    TextRow{"System error %1$lld", "系統錯誤 %1$lld"},
    TextRow{"Open Download Page", "開啟下載頁面"},
    // Display helpers
    TextRow{"Safe to remove - %1$lld files verified", "可安全移除 - 已驗證 %1$lld 個檔案",
            "Safe to remove - %1$lld file verified"},
    TextRow{"Safe to remove - %1$lld files already verified", "可安全移除 - %1$lld 個檔案先前已驗證",
            "Safe to remove - %1$lld file already verified"},
    TextRow{"Destination not found — reconnect the drive and try again", "找不到目的地 — 請重新連接硬碟後再試"},
    // Issue reasons and run statuses
    TextRow{"Source Read Error", "來源讀取錯誤"},
    TextRow{"Dest Write Error", "目的地寫入錯誤"},
    TextRow{"Dest Disconnected", "目的地已中斷連線"},
    TextRow{"File Missing", "檔案遺失"},
    TextRow{"Dest Full", "目的地已滿"},
    TextRow{"Checksum Mismatch", "校驗碼不符"},
    TextRow{"Permission Denied", "權限遭拒"},
    TextRow{"Path Too Long", "路徑過長"},
    TextRow{"Name Collision Resolved", "已解決名稱衝突"},
    TextRow{"Marker Write Skipped", "已略過寫入卡片標記"},
    TextRow{"Mhl Write Skipped", "已略過寫入 MHL"},
    TextRow{"Zero-byte files omitted from MHL", "MHL 已略去零位元組檔案"},
    TextRow{"Integrity check failed", "完整性檢查失敗"},
    TextRow{"Skipped Filtered", "已略過（篩除）"},
    TextRow{"Skipped Already Copied", "已略過（先前已拷貝）"},
    TextRow{"Cancelled By User", "使用者已取消"},
    TextRow{"Failed", "失敗"},
    TextRow{"Completed With Warnings", "已完成（有警告）"},
    TextRow{"Cancelled", "已取消"},
    // Status bar and project menu
    TextRow{"%1$lld cards copying or verifying", "%1$lld 張記憶卡正在拷貝或驗證"},
    TextRow{"%1$lld card copying or verifying", "%1$lld 張記憶卡正在拷貝或驗證"},
    TextRow{"%1$lld cards safe to remove", "%1$lld 張記憶卡可安全移除"},
    TextRow{"%1$lld card safe to remove", "%1$lld 張記憶卡可安全移除"},
    TextRow{"%1$lld cards failed", "%1$lld 張記憶卡失敗"},
    TextRow{"%1$lld card failed", "%1$lld 張記憶卡失敗"},
    TextRow{"History", "歷史紀錄"},
    TextRow{"Settings", "設定"},
    TextRow{"No Project", "無專案"},
    TextRow{"Project", "專案"},
    TextRow{"Project: %1$@", "專案：%1$@"},
    TextRow{"Save Current Setup as Project…", "將目前設定儲存為專案…"},
    TextRow{"Project destination unavailable", "無法使用專案目的地"},
    TextRow{"Destination unavailable", "無法使用目的地"},
    // Main window alerts
    TextRow{"Backup drive not connected", "備份硬碟未連接"},
    TextRow{"The safety backup drive \"%1$@\" isn't mounted. Continue without a safety backup, or connect the drive "
            "and rescan.",
            "安全備份硬碟「%1$@」尚未掛載。請在沒有安全備份的情況下繼續，或連接硬碟後重新掃描。"},
    TextRow{"Backup drive is a source", "備份硬碟是來源"},
    TextRow{"The safety backup drive \"%1$@\" is connected, but it is read as a source, and a drive being read takes "
            "no backup. Continue without a safety backup, or eject or remove that source and start again.",
            "安全備份硬碟「%1$@」已連接，但正作為來源讀取，而正被讀取的硬碟不接受備份。請在沒有安全備份的情況下繼續，"
            "或退出或移除該來源後重新開始。"},
    TextRow{"Turn Off Safety Backup", "關閉安全備份"},
    TextRow{"Cancel", "取消"},
    TextRow{"Possible wrong card", "可能插錯記憶卡"},
    TextRow{"This card previously had footage from a different camera. Check that you inserted the intended card "
            "before reusing it.",
            "這張記憶卡先前存有另一台攝影機的素材。重複使用前，請確認插入的是正確的記憶卡。"},
    TextRow{"Choose a destination outside the source folder.", "請選擇來源資料夾以外的目的地。"},
    TextRow{"Catalog started anew", "已重新建立目錄"},
    TextRow{"The catalog was made by an older version of Quivane and could not be brought up to date, so a new, empty "
            "one was started. The old catalog was kept as \"%1$@\".",
            "目錄由舊版 Quivane 建立，無法更新，因此已建立新的空白目錄。舊目錄已保留為「%1$@」。"},
    TextRow{"Save Current Setup as Project", "將目前設定儲存為專案"},
    TextRow{"Project name", "專案名稱"},
    TextRow{"Save", "儲存"},
    TextRow{"Project could not be saved", "無法儲存專案"},
    TextRow{"Project saved without unavailable destinations", "專案已儲存，但未包含無法使用的目的地"},
    // History scope
    TextRow{"Current Destination", "目前目的地"},
    TextRow{"All Destinations", "所有目的地"},
};

}  // namespace

// A view of this file's static rows, valid for the whole run. Keys split over lines are adjacent
// literals joined into one string, so the space ending each piece, as in "takes " before "no
// backup", is part of the key and must stay.
std::span<const TextRow> shellTextRows() { return kRows; }

}  // namespace quivane::app
