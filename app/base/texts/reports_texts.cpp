// Texts of report export and the PDF pages.
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

// Each row is one key: its English wording, its Traditional Chinese wording with the same
// positional placeholders (%1$lld a number, %1$@ a text, %% a literal percent sign), and, for a
// count key, an English wording for exactly 1, as "%1$lld file not copied" for "%1$lld files not
// copied"; Chinese needs no such form. Placeholders keep their numbers wherever they stand.
// Adjacent literals join into one key, so the Summary row reads "integrity issues" only because
// "integrity " ends with a space.
const std::array kRows{
    // Warning groups of a run (history panel and PDF report)
    TextRow{"Notes", "備註"},
    TextRow{"%1$lld files not copied", "%1$lld 個檔案未拷貝", "%1$lld file not copied"},
    TextRow{"Files not backed up to %1$@: the drive was not connected", "檔案未備份至 %1$@：硬碟當時未連接"},
    TextRow{"%1$@ needed, %2$@ free", "需要 %1$@，可用 %2$@"},
    TextRow{"%1$@ needed", "需要 %1$@"},
    TextRow{"%1$@ needed with the %2$lld %% kept free, %3$@ free", "需要 %1$@（另保留 %2$lld%% 空間），可用 %3$@"},
    TextRow{"Failed files", "失敗的檔案"},
    // What in a name the drive refused
    TextRow{"the character “%1$@” (%2$@)", "字元「%1$@」（%2$@）"},
    TextRow{"the character “%1$@”", "字元「%1$@」"},
    TextRow{"a control character (%1$@)", "控制字元（%1$@）"},
    TextRow{"double quote", "雙引號"},
    TextRow{"asterisk", "星號"},
    TextRow{"colon", "冒號"},
    TextRow{"less-than sign", "小於符號"},
    TextRow{"greater-than sign", "大於符號"},
    TextRow{"question mark", "問號"},
    TextRow{"backslash", "反斜線"},
    TextRow{"vertical bar", "直線符號"},
    TextRow{"+%1$lld more", "另有 %1$lld 項"},
    // Run report: why the Video Formats table is missing
    TextRow{"Video format details unavailable (destination not found)", "無法取得影片格式詳細資訊（找不到目的地）"},
    TextRow{"Video format details unavailable (ExifTool not found)", "無法取得影片格式詳細資訊（找不到 ExifTool）"},
    TextRow{"Video format details unavailable (ExifTool timed out)", "無法取得影片格式詳細資訊（ExifTool 逾時）"},
    TextRow{"Video format details unavailable (ExifTool output unreadable)",
            "無法取得影片格式詳細資訊（無法讀取 ExifTool 的輸出）"},
    TextRow{"Video format details unavailable (no video files)", "無法取得影片格式詳細資訊（沒有影片檔案）"},
    // Run report pages: headings, labels, column titles and cell words
    TextRow{"Quivane Offload Report", "Quivane 卸載報告"},
    TextRow{"Quivane Verification Report", "Quivane 驗證報告"},
    TextRow{"Cam / Card", "攝影機 / 記憶卡"},
    TextRow{"Camera", "攝影機"},
    TextRow{"Started", "開始"},
    TextRow{"Finished", "結束"},
    TextRow{"Clips Overview", "片段總覽"},
    TextRow{"Video Formats", "影片格式"},
    TextRow{"Audio Formats", "音訊格式"},
    TextRow{"Destinations", "目的地"},
    TextRow{"Files", "檔案"},
    TextRow{"No files recorded for this card.", "此記憶卡沒有已記錄的檔案。"},
    TextRow{"No destination records", "沒有目的地紀錄"},
    TextRow{"Category", "類別"},
    TextRow{"Codec", "編碼"},
    TextRow{"Filetype", "檔案類型"},
    TextRow{"Resolution", "解析度"},
    TextRow{"FPS", "FPS"},
    TextRow{"Duration", "長度"},
    TextRow{"Format", "格式"},
    TextRow{"Total Duration", "總長度"},
    TextRow{"%1$@ sec", "%1$@ 秒"},
    TextRow{"%1$@ min", "%1$@ 分鐘"},
    TextRow{"%1$@ h", "%1$@ 小時"},
    TextRow{"Bytes", "位元組"},
    TextRow{"Hash", "雜湊"},
    TextRow{"Last Verified", "上次驗證"},
    TextRow{"Rel Path", "相對路徑"},
    TextRow{"Start TC", "起始時間碼"},
    TextRow{"XXH64", "XXH64"},
    TextRow{"Volumes", "磁碟區"},
    TextRow{"State", "狀態"},
    TextRow{"Unknown", "未知"},
    TextRow{"Video Clips", "影片片段"},
    TextRow{"Photos", "照片"},
    TextRow{"Audio Files", "音訊檔案"},
    TextRow{"Other Files", "其他檔案"},
    TextRow{"Total", "合計"},
    TextRow{"Video", "影片"},
    TextRow{"Audio", "音訊"},
    TextRow{"Other", "其他"},
    TextRow{"primary", "主要"},
    TextRow{"backup", "備份"},
    TextRow{"suspect", "可疑"},
    TextRow{"recopied", "已重新拷貝"},
    TextRow{"mismatch", "不相符"},
    TextRow{"no_destination", "無目的地"},
    TextRow{"pending", "待處理"},
    TextRow{"copying", "拷貝中"},
    TextRow{"queued", "排隊中"},
    TextRow{"Summary: copied %1$lld, skipped %2$lld, failed %3$@, filtered %4$lld; %5$@; warnings %6$lld; integrity "
            "issues %7$lld",
            "摘要：已拷貝 %1$lld，已略過 %2$lld，失敗 %3$@，已篩除 %4$lld；%5$@；警告 %6$lld；完整性問題 %7$lld"},
    TextRow{"%1$lld, not copied %2$lld", "%1$lld，未拷貝 %2$lld"},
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
    TextRow{"Not copied", "未拷貝"},
    TextRow{"Could not create the PDF context.", "無法建立 PDF 內容。"},
    TextRow{"Could not write the PDF file.", "無法寫入 PDF 檔案。"},
    TextRow{"Totals", "總計"},
    TextRow{"Time", "時間"},
    TextRow{"Cam · Card", "攝影機 · 記憶卡"},
    TextRow{"Status", "狀態"},
    TextRow{"Verification · %1$@", "驗證 · %1$@"},
    TextRow{"Backup · %1$@", "備份 · %1$@"},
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

// kRows has static storage in this file's unnamed namespace, so the returned span views it for the
// whole run without a copy. Its length is the row count, fixed at compile time by the initializer,
// and code outside this file reaches the rows only through this span.
std::span<const TextRow> reportsTextRows() {
    // Add rows above: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
    return kRows;
}

}  // namespace quivane::app
