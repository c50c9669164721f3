// Texts of the card rows: status titles and details, progress, the destination column, the buttons and the name
// editors.
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

const std::array kRows{
    // Status titles ("Ready" is the status bar's)
    TextRow{"No card", "沒有記憶卡"},
    TextRow{"Idle", "閒置"},
    TextRow{"Scanning", "掃描中"},
    TextRow{"Copying", "拷貝中"},
    TextRow{"Verifying", "驗證中"},
    TextRow{"Done", "完成"},
    TextRow{"Needs attention", "需要注意"},
    TextRow{"Backup failed", "備份失敗"},
    // Status details
    TextRow{"Insert a card to begin.", "插入記憶卡以開始。"},
    TextRow{"Card detected - choose a destination folder", "已偵測到記憶卡 - 請選擇目的地資料夾"},
    TextRow{"Card detected - ready to preview.", "已偵測到記憶卡 - 可以預覽。"},
    TextRow{"Scanning card and building the preview plan...", "正在掃描記憶卡並建立預覽計畫…"},
    TextRow{"Preview ready.", "預覽已就緒。"},
    TextRow{"%1$lld new · %2$@ · %3$lld already offloaded · %4$lld filtered",
            "%1$lld 個新檔案 · %2$@ · %3$lld 個已卸載 · %4$lld 個已過濾"},
    TextRow{"Nothing new to copy - %1$lld already offloaded · %2$lld filtered",
            "沒有新檔案需要拷貝 - %1$lld 個已卸載 · %2$lld 個已過濾"},
    TextRow{"%1$@ · Copying %2$@", "%1$@ · 正在拷貝 %2$@"},
    TextRow{"%1$@ · Verifying %2$@", "%1$@ · 正在驗證 %2$@"},
    TextRow{"media", "媒體"},
    TextRow{"Run needs attention.", "此次執行需要注意。"},
    TextRow{" · mirrored", " · 已鏡像備份"},
    TextRow{" · mirror failed", " · 鏡像備份失敗"},
    TextRow{" · mirroring %1$lld/%2$lld", " · 鏡像備份中 %1$lld/%2$lld"},
    TextRow{" · mirror queued", " · 鏡像備份排隊中"},
    // Progress
    TextRow{"Less than a minute remaining", "剩餘不到一分鐘"},
    TextRow{"About %1$lld minutes remaining", "大約剩餘 %1$lld 分鐘", "About %1$lld minute remaining"},
    TextRow{"About %1$lld hours remaining", "大約剩餘 %1$lld 小時", "About %1$lld hour remaining"},
    TextRow{"%1$lld / %2$lld files · %3$@", "%1$lld / %2$lld 個檔案 · %3$@"},
    TextRow{"%1$lld MB/s", "%1$lld MB/s"},
    // Destination column
    TextRow{"Choose destination", "選擇目的地"},
    TextRow{"Mirrors to %1$@", "鏡像備份至 %1$@"},
    TextRow{"Mirrors to %1$@ on %2$@", "鏡像備份至 %2$@ 上的 %1$@"},
    // Buttons, names and the folder-source line
    TextRow{"Start", "開始"},
    TextRow{"Eject", "退出"},
    TextRow{"Remove", "移除"},
    TextRow{"Folder source", "資料夾來源"},
    TextRow{"Edit Cam name", "編輯攝影機名稱"},
    TextRow{"Edit Card name", "編輯記憶卡名稱"},
    TextRow{"·", "·"},
    TextRow{"Add folder source…", "加入資料夾來源…"},
};

}  // namespace

std::span<const TextRow> cardRowTextRows() { return kRows; }

}  // namespace quivane::app
