// Texts of the settings window. Language labels, sound names and the drive picker's status words are shown as they
// are and have no row.
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

const std::array kRows{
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
};

}  // namespace

std::span<const TextRow> settingsTextRows() { return kRows; }

}  // namespace quivane::app
