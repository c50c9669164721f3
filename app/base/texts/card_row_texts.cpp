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
    // The way forward a row offers in place of Start (its tooltip is the history's button, "Set Aside and Start a
    // New History")
    TextRow{"New History", "新的紀錄"},
    // A run whose failed files all failed for one cause: the cause, then how many
    TextRow{"%1$lld files failed", "%1$lld 個檔案失敗", "%1$lld file failed"},
    TextRow{"Backup failed", "備份失敗"},
    TextRow{"Checking", "檢查中"},
    TextRow{"Backup incomplete", "備份未完成"},
    // Status details
    TextRow{"Insert a card to begin.", "插入記憶卡以開始。"},
    TextRow{"Card detected - choose a destination folder", "已偵測到記憶卡 - 請選擇目的地資料夾"},
    TextRow{"Card detected - ready to preview.", "已偵測到記憶卡 - 可以預覽。"},
    TextRow{"Scanning card and building the preview plan...", "正在掃描記憶卡並建立預覽計畫…"},
    TextRow{"Preview ready.", "預覽已就緒。"},
    TextRow{"Nothing new to copy - %1$lld already offloaded · %2$lld filtered",
            "沒有新檔案需要拷貝 - %1$lld 個已卸載 · %2$lld 個已篩除"},
    TextRow{"%1$lld hidden files skipped", "已略過 %1$lld 個隱藏檔案", "%1$lld hidden file skipped"},
    // A plan in parts joined by " · "
    TextRow{"%1$lld new · %2$@", "%1$lld 個新檔案 · %2$@"},
    TextRow{"%1$lld to check against earlier copies", "%1$lld 個待與先前的拷貝比對"},
    TextRow{"if another card, it goes to %1$@", "若為另一張卡則放入 %1$@"},
    TextRow{"%1$lld of %2$lld still to back up", "%2$lld 個中仍有 %1$lld 個待備份"},
    // A safety backup the run will leave out, said before Start
    TextRow{"No backup", "不備份"},
    TextRow{"No backup: it is on the destination's drive", "不備份：備份位於目的地所在的硬碟"},
    TextRow{"No backup: the backup drive is read-only", "不備份：備份硬碟為唯讀"},
    // How much a backup the offload left short holds, beside the drive's trouble
    TextRow{"%1$lld of %2$lld backed up", "%2$lld 個中已備份 %1$lld 個"},
    TextRow{"Known by its files: waits for Start", "僅憑檔案辨識：等待開始"},
    TextRow{"Waits for Start", "等待開始"},
    TextRow{"%1$lld files verified", "已驗證 %1$lld 個檔案", "%1$lld file verified"},
    // A typed camera or card name the row did not take
    TextRow{"“%1$@” not taken · a name is one folder, without “/”", "未採用「%1$@」 · 名稱是一個資料夾，不可含「/」"},
    TextRow{"“%1$@” not taken · it cannot be a folder name", "未採用「%1$@」 · 不能作為資料夾名稱"},
    TextRow{"“%1$@” not taken · it is longer than any drive takes a folder name",
            "未採用「%1$@」 · 比任何硬碟可接受的資料夾名稱都長"},
    TextRow{"%1$@ is taken", "「%1$@」已被使用"},
    TextRow{"%1$lld names the destination refuses", "%1$lld 個名稱目的地不接受", "%1$lld name the destination refuses"},
    TextRow{"%1$lld names the backup refuses", "%1$lld 個名稱備份不接受", "%1$lld name the backup refuses"},
    TextRow{"%1$lld already offloaded", "%1$lld 個已卸載"},
    TextRow{"%1$lld filtered", "%1$lld 個已篩除"},
    TextRow{"%1$lld names refused", "%1$lld 個名稱不接受", "%1$lld name refused"},
    TextRow{"%1$lld to check", "%1$lld 個待比對"},
    TextRow{"%1$lld to back up", "%1$lld 個待備份"},
    TextRow{"%1$@ · Copying %2$@", "%1$@ · 正在拷貝 %2$@"},
    TextRow{"%1$@ · Verifying %2$@", "%1$@ · 正在驗證 %2$@"},
    TextRow{"Checking earlier copies · %1$lld / %2$lld", "正在檢查先前的拷貝 · %1$lld / %2$lld"},
    TextRow{"media", "媒體"},
    TextRow{"Run needs attention.", "此次執行需要注意。"},
    TextRow{" · mirrored", " · 已鏡像備份"},
    TextRow{" · %1$lld of %2$lld backed up", " · 已備份 %2$lld 個中的 %1$lld 個"},
    TextRow{" · mirroring %1$lld/%2$lld", " · 鏡像備份中 %1$lld/%2$lld"},
    TextRow{" · mirror queued", " · 鏡像備份排隊中"},
    TextRow{" · mirror %1$@", " · 鏡像備份 %1$@"},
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
    TextRow{"%1$@ · a source", "%1$@ · 為來源"},
    TextRow{"%1$@ · not connected", "%1$@ · 未連接"},
    TextRow{"The safety backup drive %1$@ is not connected: nothing is backed up to it until it is",
            "安全備份硬碟 %1$@ 未連接：連接之前不會備份到它"},
    TextRow{"The safety backup drive %1$@ is read as a source: nothing is backed up to it",
            "安全備份硬碟 %1$@ 正作為來源讀取：不會備份到它"},
    // Buttons, names and the folder-source line
    TextRow{"Start", "開始"},
    TextRow{"Eject", "退出"},
    TextRow{"Remove", "移除"},
    TextRow{"Folder source", "資料夾來源"},
    TextRow{"Edit Cam name", "編輯攝影機名稱"},
    TextRow{"Edit Card name", "編輯記憶卡名稱"},
    TextRow{"·", "·"},
    TextRow{"Add folder source…", "加入資料夾來源…"},
    // The info popover: its labels and the engine's words it shows ("Folder source" is above)
    TextRow{"Volume", "磁碟區"},
    TextRow{"Filesystem", "檔案系統"},
    TextRow{"Source", "來源"},
    TextRow{"Role", "類型"},
    TextRow{"Identity", "辨識方式"},
    TextRow{"Reason", "判定依據"},
    TextRow{"Layout", "資料夾結構"},
    TextRow{"Scanned", "已掃描"},
    TextRow{"No source", "沒有來源"},
    TextRow{"No subfolders", "不建立子資料夾"},
    TextRow{"Card", "記憶卡"},
    TextRow{"Known by its marker", "依記憶卡標記辨識"},
    TextRow{"Known by its volume UUID", "依磁碟區 UUID 辨識"},
    TextRow{"Known by its volume serial number", "依磁碟區序號辨識"},
    TextRow{"Same files as %1$@ of %2$@", "與 %2$@ 的 %1$@ 檔案相同"},
    TextRow{"Same files as %1$@", "與 %1$@ 的檔案相同"},
    TextRow{"Not recognised as an earlier card", "未辨識為先前的記憶卡"},
    TextRow{"%1$lld files", "%1$lld 個檔案", "%1$lld file"},
    TextRow{"Camera card", "攝影機記憶卡"},
    TextRow{"Verification of a past run", "驗證過去的執行"},
    TextRow{"Card marker", "記憶卡標記"},
    TextRow{"Volume UUID", "磁碟區 UUID"},
    TextRow{"Volume serial number", "磁碟區序號"},
    TextRow{"Fingerprint of its oldest files", "最舊檔案的指紋"},
    TextRow{"Camera folders on the card", "記憶卡上有攝影機資料夾"},
    TextRow{"Removable drive without camera folders", "沒有攝影機資料夾的卸除式磁碟"},
    TextRow{"Folder in the volumes folder", "磁碟區資料夾中的資料夾"},
    TextRow{"Holds the destination", "存放目的地"},
    TextRow{"External disk", "外接磁碟"},
    TextRow{"Disk image", "磁碟映像檔"},
    TextRow{"Read-only volume", "唯讀磁碟區"},
};

}  // namespace

std::span<const TextRow> cardRowTextRows() { return kRows; }

}  // namespace quivane::app
