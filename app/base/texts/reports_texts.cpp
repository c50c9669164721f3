// Texts of report export and the PDF pages.
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

const std::array kRows{
    // Warning groups of a run (history panel and PDF report)
    TextRow{"Notes", "備註"},
    TextRow{"%1$lld files not copied", "%1$lld 個檔案未拷貝", "%1$lld file not copied"},
    TextRow{"Failed files", "失敗的檔案"},
    TextRow{"Card read error", "記憶卡讀取錯誤"},
    TextRow{"Destination write error", "目的地寫入錯誤"},
    TextRow{"Destination disconnected", "目的地已中斷連線"},
    TextRow{"Copy missing at destination", "目的地的拷貝遺失"},
    TextRow{"Destination full", "目的地空間已滿"},
    TextRow{"Checksum mismatch", "校驗碼不相符"},
    TextRow{"Permission denied", "存取權限遭拒"},
    TextRow{"Path too long", "路徑太長"},
    TextRow{"Name collision resolved", "已解決名稱衝突"},
    TextRow{"Copy missing or damaged — copied again", "拷貝遺失或損壞 — 已重新拷貝"},
    TextRow{"Left out by the filter", "已被篩選條件排除"},
    TextRow{"Already copied", "先前已拷貝"},
    TextRow{"Application ended during the run", "執行期間應用程式已結束"},
    TextRow{"Run stopped by an error", "執行因錯誤而停止"},
    TextRow{"File integrity suspect", "檔案完整性可疑"},
    TextRow{"Card marker write skipped", "已略過寫入卡片標記"},
    TextRow{"ASC MHL write skipped", "已略過寫入 ASC MHL"},
    TextRow{"Zero-byte files omitted from classic MHL", "傳統 MHL 已略去零位元組檔案"},
    TextRow{"Name written in escaped form", "名稱以跳脫形式寫入"},
    TextRow{"Hidden files not copied", "隱藏檔案未拷貝"},
    TextRow{"Copies read back through the drive's cache", "拷貝經由硬碟的快取回讀"},
    TextRow{"Name the drive does not allow", "硬碟不允許的名稱"},
    TextRow{"Read back differed, written again", "讀回內容不符，已重新寫入"},
    TextRow{"+%1$lld more", "另有 %1$lld 項"},
    // Run report: why the Video Formats table is missing
    TextRow{"Video format details unavailable (destination not found)", "無法取得影片格式詳細資訊（找不到目的地）"},
    TextRow{"Video format details unavailable (ExifTool not found)", "無法取得影片格式詳細資訊（找不到 ExifTool）"},
    TextRow{"Video format details unavailable (ExifTool timed out)", "無法取得影片格式詳細資訊（ExifTool 逾時）"},
    TextRow{"Video format details unavailable (ExifTool output unreadable)",
            "無法取得影片格式詳細資訊（無法讀取 ExifTool 的輸出）"},
    TextRow{"Video format details unavailable (no video files)", "無法取得影片格式詳細資訊（沒有影片檔案）"},
    // Project report pages
    TextRow{"Generated: %1$@", "產生時間：%1$@"},
    TextRow{"%1$lld runs unavailable (catalog cleared)", "%1$lld 次執行無法取得（目錄已清除）",
            "%1$lld run unavailable (catalog cleared)"},
    TextRow{"Production", "製作"},
    TextRow{"Director", "導演"},
    TextRow{"Cinematographer", "攝影指導"},
    TextRow{"DIT", "DIT"},
    TextRow{"Data Manager", "資料管理"},
    TextRow{"Executive Summary", "執行摘要"},
    TextRow{"Date", "日期"},
    TextRow{"Cards", "記憶卡"},
    TextRow{"Clips", "片段"},
    TextRow{"Size", "大小"},
    TextRow{"Verified", "已驗證"},
    TextRow{"Totals", "總計"},
    TextRow{"Time", "時間"},
    TextRow{"Cam · Card", "攝影機 · 記憶卡"},
    TextRow{"Status", "狀態"},
    TextRow{"Verification · %1$@", "驗證 · %1$@"},
    TextRow{"Verified per destination", "各目的地的驗證情況"},
    TextRow{"Destination", "目的地"},

    // Report export: the save chooser and the sheet
    TextRow{"Export Quivane Report", "匯出 Quivane 報告"},
    TextRow{"Export Quivane Project Report", "匯出 Quivane 專案報告"},
    TextRow{"Choose where to save the report PDF.", "選擇要儲存報告 PDF 的位置。"},
    TextRow{"Report name:", "報告名稱："},
    TextRow{"Export Report", "匯出報告"},
    TextRow{"Project name (optional)", "專案名稱（選填）"},
    TextRow{"e.g. Sunset Wedding", "例如：Sunset Wedding"},
    TextRow{"Shoot day (optional)", "拍攝日（選填）"},
    TextRow{"e.g. Day 3", "例如：Day 3"},
    TextRow{"Project info", "專案資訊"},
    TextRow{"Exporting...", "正在匯出..."},
};

}  // namespace

std::span<const TextRow> reportsTextRows() {
    // Add rows above: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
    return kRows;
}

}  // namespace quivane::app
