// Texts of the card rows, the status bar figures and the card session's footer.
#include <array>

#include "app/base/texts/text_rows.hpp"

namespace quivane::app {

namespace {

// Each row pairs an English key with its Traditional Chinese text. Where a count fills %1$lld, a
// row also carries the English form for a count of 1, so "%1$lld warnings logged" has "%1$lld
// warning logged". %1$lld stands for a number and %1$@ for text. The numbers name positions, so a
// translation may reorder its values. Where a key is already in its one-card form, as in "%1$lld
// source card detected", the plural is a separate row instead. std::array deduces its size and
// element type from the initializers, so each row must be written as TextRow{...}; a row in plain
// braces does not compile.
const std::array kRows{
    // Start-up
    TextRow{"Starting bridge...", "正在啟動橋接…"},
    TextRow{"Bridge failed to start", "橋接無法啟動"},
    TextRow{"Device list failed", "無法讀取裝置清單"},
    TextRow{"Watching for cards", "正在等待記憶卡"},
    TextRow{"Device watch failed", "裝置監看失敗"},
    TextRow{"the safety backup drive is not mounted", "安全備份硬碟未掛載"},
    TextRow{"the destination drive is not mounted", "目的地硬碟未掛載"},
    TextRow{"Bridge ready", "橋接已就緒"},
    TextRow{"Event stream failed", "事件串流失敗"},
    // Cards arriving and leaving
    TextRow{"No inserted card found", "未偵測到已插入的記憶卡"},
    TextRow{"%1$lld source card detected", "偵測到 %1$lld 張來源記憶卡"},
    TextRow{"%1$lld source cards detected", "偵測到 %1$lld 張來源記憶卡"},
    TextRow{"Source card was unmounted during ingest: %1$@", "匯入期間來源記憶卡已卸載：%1$@"},
    TextRow{"Source volume was unmounted during ingest: %1$@", "匯入期間來源磁碟區已卸載：%1$@"},
    TextRow{"Source removed during ingest", "匯入期間來源已被移除"},
    TextRow{"Card removed during copy", "拷貝期間記憶卡已被移除"},
    // What went wrong on a drive, naming the drive's role
    TextRow{"Destination drive full", "目的地硬碟已滿"},
    TextRow{"Backup drive full", "備份硬碟已滿"},
    TextRow{"Destination drive disconnected", "目的地硬碟已中斷連線"},
    // The run history set aside from a card row
    TextRow{"Setting the run history aside...", "正在將執行紀錄移到一旁…"},
    TextRow{"Run history file could not be set aside", "無法將執行紀錄檔移到一旁"},
    TextRow{"Damaged run history kept as %1$@; a new one was begun", "損壞的執行紀錄已保留為 %1$@；已開始新的紀錄"},
    TextRow{"Backup drive disconnected", "備份硬碟已中斷連線"},
    TextRow{"Destination drive write error", "目的地硬碟寫入錯誤"},
    TextRow{"Backup drive write error", "備份硬碟寫入錯誤"},
    TextRow{"Name the destination drive does not allow", "目的地硬碟不允許的名稱"},
    TextRow{"Name the backup drive does not allow", "備份硬碟不允許的名稱"},
    TextRow{"Destination drive read-only", "目的地硬碟為唯讀"},
    TextRow{"Backup drive read-only", "備份硬碟為唯讀"},
    TextRow{"Path too long for the destination drive", "對目的地硬碟而言路徑太長"},
    TextRow{"Path too long for the backup drive", "對備份硬碟而言路徑太長"},
    TextRow{"%1$@: %2$@ needed, %3$@ free", "%1$@：需要 %2$@，可用 %3$@"},
    TextRow{"Source folder gone during copy", "拷貝期間來源資料夾已無法存取"},
    // A stopped run's reason with what it left: "Card removed during copy - failed 1 · not copied 2967"
    TextRow{"%1$@ - %2$@", "%1$@ - %2$@"},
    TextRow{"Not started - the card is not there", "未開始 - 記憶卡不在"},
    TextRow{"Not started - the folder is not there", "未開始 - 資料夾不在"},
    TextRow{"Safe to remove", "可安全移除"},
    TextRow{"A copy failed verification - press Start to copy it again", "有一份拷貝驗證失敗 - 請按「開始」重新拷貝"},
    // Destinations, folder sources and previews
    TextRow{"Choose Quivane Destination", "選擇 Quivane 目的地"},
    TextRow{"Use Folder", "使用資料夾"},
    TextRow{"Folders named in another encoding", "以其他編碼命名的資料夾"},
    TextRow{"Add Folder Source", "加入資料夾來源"},
    TextRow{"This card is already listed", "這張記憶卡已在清單中"},
    TextRow{"This folder holds a listed card", "此資料夾包含清單中的記憶卡"},
    TextRow{"A folder source cannot be on a destination or hold one", "資料夾來源不能位於目的地內，也不能包含目的地"},
    TextRow{"A destination cannot be on a source or hold one", "目的地不能位於來源內，也不能包含來源"},
    TextRow{"The folder could not be checked", "無法檢查此資料夾"},
    TextRow{"Use Source", "使用來源"},
    TextRow{"Destination selected", "已選擇目的地"},
    TextRow{"Destination selected for %1$@", "已為 %1$@ 選擇目的地"},
    TextRow{"Previewing %1$@...", "正在預覽 %1$@…"},
    TextRow{"Choose a destination to preview", "請選擇目的地以預覽"},
    TextRow{"Preview failed", "預覽失敗"},
    // Starting and following sessions
    TextRow{"Mirror unavailable", "備份磁碟無法使用"},
    TextRow{"Start cancelled", "已取消開始"},
    TextRow{"Starting ingest...", "正在開始匯入…"},
    TextRow{"Ingest running", "匯入進行中"},
    TextRow{"Start failed", "無法開始"},
    TextRow{"Assignment updated", "已更新指派"},
    TextRow{"%1$@: %2$@", "%1$@：%2$@"},
    TextRow{"Ingest failed", "匯入失敗"},
    TextRow{"Verification failed", "驗證失敗"},
    TextRow{"Verification running", "驗證進行中"},
    TextRow{"Ingest complete", "匯入完成"},
    TextRow{"Ingest needs attention", "匯入需要注意"},
    TextRow{"Verification complete", "驗證完成"},
    TextRow{"Verification needs attention", "驗證需要注意"},
    TextRow{"%1$lld file(s) failed integrity check", "%1$lld 個檔案未通過完整性檢查"},
    TextRow{"%1$lld warnings logged", "已記錄 %1$lld 則警告", "%1$lld warning logged"},
    TextRow{"%1$lld damaged copies replaced", "已替換 %1$lld 份損壞的拷貝", "%1$lld damaged copy replaced"},
    TextRow{"2 cameras detected on this card", "此記憶卡偵測到 2 台攝影機"},
    TextRow{"%1$@: %2$lld failed / %3$lld warnings", "%1$@：%2$lld 個失敗 / %3$lld 則警告"},
    TextRow{"verified %1$lld · failed %2$lld", "已驗證 %1$lld · 失敗 %2$lld"},
    // Status bar
    TextRow{"Ready", "就緒"},
    TextRow{"%1$@ free", "可用 %1$@"},
    // Ejecting and removing sources
    TextRow{"Ejecting %1$@...", "正在退出 %1$@…"},
    TextRow{"Ejected %1$@", "已退出 %1$@"},
    TextRow{"Eject failed", "無法退出"},
    TextRow{"Source was ejected during ingest: %1$@", "匯入期間來源已被退出：%1$@"},
    TextRow{"Source removed during ingest: %1$@", "匯入期間來源已被移除：%1$@"},
    // Completion notifications
    TextRow{"Offload needs attention", "備份需要注意"},
    TextRow{"Offload completed with warnings", "備份已完成，但有警告"},
    TextRow{"Offload complete — %1$lld files verified", "備份完成 — 已驗證 %1$lld 個檔案",
            "Offload complete — %1$lld file verified"},
    TextRow{"Verification complete — %1$lld files verified", "驗證完成 — 已驗證 %1$lld 個檔案",
            "Verification complete — %1$lld file verified"},
    TextRow{"Verification needs attention — %1$lld failed", "驗證需要注意 — %1$lld 個失敗"},
};

}  // namespace

// The span views kRows, which has static storage duration, so a caller may keep the view for the
// life of the program. Its length follows the array's row count, with no separate count to update
// when rows are added.
std::span<const TextRow> cardSessionTextRows() { return kRows; }

}  // namespace quivane::app
