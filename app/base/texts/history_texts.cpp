// Texts of the history panel, its list, receipts and data export.
#include <array>

#include "app/base/texts/text_rows.hpp"

namespace quivane::app {

namespace {

// Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
const std::array kRows{
    // The dated notes of what a later verification or run found of a run's copies
    TextRow{"%1$@ on %2$@: copy found damaged by a verification on %3$@; replaced by the run of %4$@",
            "%1$@（%2$@）：%3$@ 的驗證發現拷貝已損壞；已由 %4$@ 的執行取代"},
    TextRow{"%1$@ on %2$@: copy found missing by a verification on %3$@; replaced by the run of %4$@",
            "%1$@（%2$@）：%3$@ 的驗證發現拷貝遺失；已由 %4$@ 的執行取代"},
    TextRow{"%1$@ on %2$@: copy found damaged by a verification on %3$@", "%1$@（%2$@）：%3$@ 的驗證發現拷貝已損壞"},
    TextRow{"%1$@ on %2$@: copy found damaged and replaced by the run of %3$@",
            "%1$@（%2$@）：%3$@ 的執行發現拷貝已損壞並已取代"},
    TextRow{"%1$@ on %2$@: copy found missing by a verification on %3$@", "%1$@（%2$@）：%3$@ 的驗證發現拷貝遺失"},
    // The history data of the card session model
    TextRow{"Bridge is not ready", "橋接尚未就緒"},
    TextRow{"This history record has no project information.", "此歷史紀錄沒有專案資訊。"},
    TextRow{"Starting verification...", "正在開始驗證…"},
    TextRow{"Verification failed to start", "無法開始驗證"},

    // The history list, its rows and receipts
    TextRow{"History scope", "歷史紀錄範圍"},
    TextRow{"Search history", "搜尋歷史紀錄"},
    TextRow{"Clear log", "清除紀錄"},
    TextRow{"The run history file cannot be read; it was left as it is at %1$@.",
            "無法讀取執行紀錄檔；它已原封不動留在 %1$@。"},
    TextRow{"Set Aside and Start a New History", "移到一旁並開始新的紀錄"},
    TextRow{"The unreadable run history file was kept as %1$@; a new history was begun.",
            "無法讀取的執行紀錄檔已保留為 %1$@；已開始新的紀錄。"},
    TextRow{"Switch to Current destination to clear its History.", "切換至「目前目的地」以清除其歷史紀錄。"},
    TextRow{"Clear History log?", "要清除歷史紀錄嗎？"},
    TextRow{"Clearing hides History entries for the current project only. It does not delete copied media, cards, "
            "destinations, catalog file records, or reports.",
            "清除只會隱藏目前專案的歷史紀錄項目，不會刪除已拷貝的媒體、記憶卡、目的地、目錄檔案紀錄或報告。"},
    TextRow{"No offload records for this destination folder", "此目的地資料夾沒有卸載紀錄"},
    TextRow{"No matching records", "沒有符合的紀錄"},
    TextRow{"History is stored per destination folder. Records for other folders appear when you select those "
            "folders.",
            "歷史紀錄依目的地資料夾儲存。選取其他資料夾時會顯示其紀錄。"},
    TextRow{"running", "執行中"},
    TextRow{"completed", "已完成"},
    TextRow{"completed with warnings", "已完成（有警告）"},
    TextRow{"failed", "失敗"},
    TextRow{"cancelled", "已取消"},
    TextRow{"application ended", "應用程式已結束"},
    TextRow{"copied %1$lld · skipped %2$lld · filtered %3$lld · failed %4$lld · warnings %5$lld",
            "已拷貝 %1$lld · 已略過 %2$lld · 已篩除 %3$lld · 失敗 %4$lld · 警告 %5$lld"},
    TextRow{"%@ · %@", "%@ · %@"},
    TextRow{"%1$lld of %2$lld failed", "%2$lld 個中有 %1$lld 個失敗"},
    TextRow{"copied %1$lld · skipped %2$lld · filtered %3$lld · failed %4$lld · not copied %5$lld · warnings %6$lld",
            "已拷貝 %1$lld · 已略過 %2$lld · 已篩除 %3$lld · 失敗 %4$lld · 未拷貝 %5$lld · 警告 %6$lld"},
    TextRow{"%1$lld of %2$lld not copied", "%2$lld 個中有 %1$lld 個未拷貝"},
    TextRow{"copied %1$lld", "已拷貝 %1$lld"},
    TextRow{"skipped %1$lld", "已略過 %1$lld"},
    TextRow{"filtered %1$lld", "已篩除 %1$lld"},
    TextRow{"failed %1$lld", "失敗 %1$lld"},
    TextRow{"not copied %1$lld", "未拷貝 %1$lld"},
    TextRow{"warnings %1$lld", "警告 %1$lld"},
    TextRow{"Not copied: %1$lld", "未拷貝：%1$lld"},
    TextRow{"backed up %1$lld", "已備份 %1$lld"},
    TextRow{"Backed up: %1$lld", "已備份：%1$lld"},
    TextRow{"Destination no longer exists", "目的地已不存在"},
    TextRow{"%1$llds", "%1$lld秒"},
    TextRow{"%1$lldm %2$llds", "%1$lld分%2$lld秒"},
    TextRow{"%1$lldh %2$lldm", "%1$lld小時%2$lld分"},
    TextRow{"Verify", "驗證"},
    TextRow{"Export Data…", "匯出資料…"},
    TextRow{"CSV…", "CSV…"},
    TextRow{"JSON…", "JSON…"},
    TextRow{"Verify destination…", "驗證目的地…"},
    TextRow{"Data export failed", "資料匯出失敗"},
    TextRow{"Could not export the data: %1$@", "無法匯出資料：%1$@"},
    TextRow{"Export Quivane Data", "匯出 Quivane 資料"},
    TextRow{"Choose where to save the exported data.", "選擇要儲存匯出資料的位置。"},
    TextRow{"File name:", "檔案名稱："},
    TextRow{"Export", "匯出"},
    TextRow{"Comma-separated values", "逗號分隔值"},
    TextRow{"JSON document", "JSON 文件"},
    TextRow{"Backup", "備份"},
    TextRow{"Backup incomplete · %1$lld of %2$lld", "備份未完成 · %2$lld 個中的 %1$lld 個"},
    TextRow{"%lld/%lld", "%lld/%lld"},
    TextRow{"verified", "已驗證"},
    TextRow{"not used", "未使用"},
    TextRow{"backup not started", "備份未開始"},
    TextRow{"%1$lld short", "缺少 %1$lld"},
    TextRow{"Run in progress — see the progress bar above.", "執行中 — 請見上方的進度列。"},
    TextRow{"Loading receipt for %1$@ · %2$@", "正在載入 %1$@ · %2$@ 的收據"},
    TextRow{"The receipt for %1$@ · %2$@ could not be loaded", "無法載入 %1$@ · %2$@ 的收據"},
    TextRow{"New: %1$lld · Total: %2$lld", "新增：%1$lld · 總計：%2$lld"},
    TextRow{"Filtered: %1$lld · Failed: %2$lld · Warnings: %3$lld", "已篩除：%1$lld · 失敗：%2$lld · 警告：%3$lld"},
    TextRow{"%1$@ · total %2$lld/%2$lld", "%1$@ · 總計 %2$lld/%2$lld"},
    TextRow{"⚠ %1$lld file(s) failed — not verified. See Failed: %1$lld above.",
            "⚠ %1$lld 個檔案失敗 — 未驗證。請見上方的失敗：%1$lld。"},
    TextRow{"Warnings", "警告"},
    TextRow{"%@ · %lld", "%@ · %lld"},
    TextRow{"• %@", "• %@"},
    TextRow{"No destination records for this run", "此執行沒有目的地紀錄"},
    TextRow{"Export Report…", "匯出報告…"},
    TextRow{"More actions", "更多動作"},
    TextRow{"Report export failed", "報告匯出失敗"},
    TextRow{"Could not export the report: %1$@", "無法匯出報告：%1$@"},
};

}  // namespace

// Returns a view of kRows that stays valid for the whole program, since the array is static. In
// the rows, the numbered placeholders let the Chinese text put values in its own order: "%1$lld of
// %2$lld failed" becomes "%2$lld 個中有 %1$lld 個失敗", giving the total first. "%1$@ · total
// %2$lld/%2$lld" uses its second value twice. "%@ · %@" and "%lld/%lld" have unnumbered
// placeholders, which are filled in the order the values come, so their translations keep that
// order.
std::span<const TextRow> historyTextRows() { return kRows; }

}  // namespace quivane::app
