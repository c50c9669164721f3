// Texts of the settings window. Language labels, sound names and the drive picker's status words are shown as they
// are and have no row.
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

// Same layout as the other text files: English key, Chinese with the key's placeholders, and a
// third English form only where a count fills the key, as "%1$lld backup drive found" for one
// drive. The date-folder rows are keyed by those messages' English text word for word, with
// capitals, full stops and the listed separators, and the last one keeps its lower-case start and
// no full stop. A reworded message is a different key and needs a row of its own.
const std::array kRows{
    // Window
    TextRow{"Quivane Settings", "Quivane 設定"},
    // Sidebar
    TextRow{"General", "一般"},
    TextRow{"Copy Destinations", "拷貝目的地"},
    TextRow{"Folder Structure", "資料夾結構"},
    TextRow{"Projects", "專案"},
    // General
    TextRow{"Language", "語言"},
    TextRow{"Relaunch required to change language", "需要重新啟動才能變更語言"},
    TextRow{"Quivane will relaunch to apply the new language.", "Quivane 將重新啟動以套用新語言。"},
    TextRow{"Later", "稍後"},
    TextRow{"Relaunch Now", "立即重新啟動"},
    TextRow{"Relaunch failed. Quit and reopen Quivane to apply the language change.",
            "重新啟動失敗。請結束並重新開啟 Quivane 以套用語言變更。"},
    TextRow{"Notify when a run finishes", "執行完成時通知"},
    TextRow{"Copy status sounds", "拷貝狀態音效"},
    TextRow{"Success sound", "成功音效"},
    TextRow{"Failure alert sound", "失敗警示音效"},
    TextRow{"Preview", "試聽"},
    TextRow{"Remember copied cards", "記住已拷貝的記憶卡"},
    TextRow{"Auto-start known cards", "自動開始已知記憶卡"},
    TextRow{"Marker-recognized cards start copying automatically after scan.",
            "以標記辨識的記憶卡在掃描後自動開始拷貝。"},
    // Report branding
    TextRow{"Report Branding", "報告品牌"},
    TextRow{"Company / production name", "公司 / 製作名稱"},
    TextRow{"Report logo", "報告標誌"},
    TextRow{"Logo", "標誌"},
    TextRow{"PNG or JPEG.", "PNG 或 JPEG。"},
    TextRow{"Choose logo…", "選擇標誌…"},
    TextRow{"Replace logo…", "更換標誌…"},
    TextRow{"Remove logo", "移除標誌"},
    TextRow{"Choose Report Logo", "選擇報告標誌"},
    TextRow{"Choose logo", "選擇標誌"},
    TextRow{"Choose a PNG or JPEG image for PDF reports.", "為 PDF 報告選擇 PNG 或 JPEG 影像。"},
    TextRow{"The selected file is not a valid PNG or JPEG image.", "所選檔案不是有效的 PNG 或 JPEG 影像。"},
    TextRow{"Quivane couldn't save the report logo.", "Quivane 無法儲存報告標誌。"},
    TextRow{"Quivane couldn't remove the report logo.", "Quivane 無法移除報告標誌。"},
    // Copy Destinations
    TextRow{"Safety backup destination", "安全備份目的地"},
    TextRow{"Off - no safety backup will be created", "關閉 - 不會建立安全備份"},
    TextRow{"Safety backup", "安全備份"},
    TextRow{"Backup drive", "備份硬碟"},
    TextRow{"Choose mounted volume", "選擇已掛載的磁碟區"},
    TextRow{"Choose a backup drive", "選擇備份硬碟"},
    TextRow{"%1$@ - %2$@ (no volume UUID: matched by its folder)", "%1$@ - %2$@（沒有磁碟區 UUID：依資料夾比對）"},
    TextRow{"Rescan drives", "重新掃描硬碟"},
    TextRow{"%1$lld backup drives found", "找到 %1$lld 個備份硬碟", "%1$lld backup drive found"},
    TextRow{"Volume list failed", "無法列出磁碟區"},
    // Folder Structure
    TextRow{"DIT mode", "DIT 模式"},
    TextRow{"Generate ASC MHL & full folder copy", "產生 ASC MHL 並完整拷貝資料夾"},
    TextRow{"Copy XML files", "拷貝 XML 檔案"},
    TextRow{"Create shoot-date folders", "建立拍攝日期資料夾"},
    TextRow{"Date folder format", "日期資料夾格式"},
    TextRow{"Custom", "自訂"},
    TextRow{"Custom format", "自訂格式"},
    TextRow{"Output path preview", "輸出路徑預覽"},
    TextRow{"Primary copy", "主要拷貝"},
    TextRow{"no mirror destination configured", "未設定鏡像備份目的地"},
    TextRow{"preview unavailable", "無法預覽"},
    // Date-folder pattern messages (app/bridge_client/date_folders.cpp)
    TextRow{"Date format cannot be empty.", "日期格式不可為空。"},
    TextRow{"Only YYYY, YY, MM, DD and separators - _ . / are allowed.",
            "只允許 YYYY、YY、MM、DD 及分隔符號 - _ . /。"},
    TextRow{"Date format separators must appear between tokens.", "日期格式的分隔符號必須位於代碼之間。"},
    TextRow{"Date format cannot start or end with a separator.", "日期格式不可以分隔符號開頭或結尾。"},
    TextRow{"Date format must contain exactly one year token, one MM token, and one DD token.",
            "日期格式必須恰好包含一個年份代碼、一個 MM 代碼和一個 DD 代碼。"},
    TextRow{"Unsupported date folder preset.", "不支援的日期資料夾預設格式。"},
    TextRow{"date folder format produced an empty path segment", "日期資料夾格式產生了空白的路徑區段"},
};

}  // namespace

// A view of this file's static rows, valid for the program's whole life, with one element per row
// above.
std::span<const TextRow> settingsTextRows() { return kRows; }

}  // namespace quivane::app
