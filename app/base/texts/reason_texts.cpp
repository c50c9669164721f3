// Texts of the reasons the engine ends a run, a plan, a verification or a refusal with: each reason's title and,
// for one the user can mend, what to do (app/bridge_client/reason_words.cpp maps the codes to these keys).
#include "app/base/texts/text_rows.hpp"

#include <array>

namespace quivane::app {

namespace {

// Most keys here take no value. "Free space on %1$@, then try again" takes one text, and none
// takes a count, so no row has a form for a count of 1. Codes are mapped to these rows by their
// English wording, so changing a key's wording means changing it where the codes are mapped as
// well. As in the other deduced arrays, each row must be written as TextRow{...} for std::array to
// deduce its element type.
const std::array kRows{
    // A run's file issues and warnings
    TextRow{"Card read error", "記憶卡讀取錯誤"},
    TextRow{"Destination write error", "目的地寫入錯誤"},
    TextRow{"Copy missing at destination", "目的地的拷貝遺失"},
    TextRow{"Destination full", "目的地空間已滿"},
    TextRow{"Checksum mismatch", "校驗碼不相符"},
    TextRow{"Copy on the drive damaged — insert the card to copy it again",
            "硬碟上的拷貝已損壞 — 請插入記憶卡重新拷貝"},
    TextRow{"Permission denied", "存取權限遭拒"},
    TextRow{"Path too long", "路徑太長"},
    TextRow{"Name collision resolved", "已解決名稱衝突"},
    TextRow{"Copy missing or damaged — copied again", "拷貝遺失或損壞 — 已重新拷貝"},
    TextRow{"Left out by the filter", "已被篩選條件排除"},
    TextRow{"Already copied", "先前已拷貝"},
    TextRow{"Application ended during the run", "執行期間應用程式已結束"},
    TextRow{"Run stopped by an error", "執行因錯誤而停止"},
    TextRow{"Run history file cannot be read", "無法讀取執行紀錄檔"},
    TextRow{"File integrity suspect", "檔案完整性可疑"},
    TextRow{"Card marker write skipped", "已略過寫入卡片標記"},
    TextRow{"Hash list missing - the card's next start writes it", "雜湊清單缺漏 - 記憶卡下次開始時寫入"},
    TextRow{"Zero-byte files omitted from classic MHL", "傳統 MHL 已略去零位元組檔案"},
    TextRow{"Name written in escaped form", "名稱以跳脫形式寫入"},
    TextRow{"Hidden files not copied", "隱藏檔案未拷貝"},
    TextRow{"The card's own ASC MHL history not copied", "記憶卡自帶的 ASC MHL 記錄未拷貝"},
    TextRow{"Copies read back through the drive's cache", "拷貝經由硬碟的快取回讀"},
    TextRow{"Name the drive does not allow", "硬碟不允許的名稱"},
    TextRow{"Backup on the destination's drive", "備份位於目的地所在的硬碟"},
    TextRow{"Drive read-only", "硬碟為唯讀"},
    TextRow{"Read back differed, written again", "讀回內容不符，已重新寫入"},
    TextRow{"Destination read error", "目的地讀取錯誤"},
    TextRow{"Folder in use by another run", "資料夾正由另一個工作寫入"},
    TextRow{"Start this card again once that run has ended", "請在該工作結束後再次開始此記憶卡"},
    TextRow{"Card already being offloaded to this destination", "此記憶卡正在拷貝到這個目的地"},
    TextRow{"Unreadable file in the ASC MHL history set aside", "ASC MHL 歷程中無法讀取的檔案已移至一旁"},
    TextRow{"Camera not identified", "未能辨識攝影機"},
    TextRow{"Files left out of the hash lists", "未列入雜湊清單的檔案"},
    // What a refusal or a failure of the engine ends with, and what to do
    TextRow{"Connect the drive and try again", "請連接硬碟後再試一次"},
    TextRow{"Try again", "請再試一次"},
    TextRow{"Set it aside to begin a new history; it is kept", "將它移到一旁以開始新的紀錄；原檔會保留"},
    TextRow{"Run history drive full", "執行紀錄所在的硬碟已滿"},
    TextRow{"Free space on %1$@, then try again", "請釋出 %1$@ 的空間後再試一次"},
    TextRow{"Choose the destination again", "請重新選擇目的地"},
    TextRow{"Another drive is at the run's folder", "這次執行的資料夾位置上是另一顆硬碟"},
    TextRow{"Connect the drive this run was copied to", "請連接這次執行拷貝到的硬碟"},
    TextRow{"Run not in the history", "執行紀錄中沒有這次執行"},
    TextRow{"Open the history again and choose the run", "請重新開啟紀錄並選擇這次執行"},
    TextRow{"Already running", "已在執行中"},
    TextRow{"Filter cannot be used", "無法使用篩選條件"},
    TextRow{"Check the filter in Settings", "請在設定中檢查篩選條件"},
    TextRow{"Date folder format cannot be used", "無法使用日期資料夾格式"},
    TextRow{"Check the date folders in Settings", "請在設定中檢查日期資料夾"},
    TextRow{"Source cannot be used", "無法使用這個來源"},
    TextRow{"Insert the card again", "請重新插入記憶卡"},
    TextRow{"Destination drives cannot be used", "無法使用目的地硬碟"},
    TextRow{"No home folder for the run history", "找不到存放執行紀錄的主資料夾"},
    TextRow{"Restart Quivane", "請重新啟動 Quivane"},
    TextRow{"Engine not started", "引擎未啟動"},
    TextRow{"Request not understood by the engine", "引擎無法理解這項要求"},
    TextRow{"Engine answer could not be written", "引擎無法寫出回覆"},
    TextRow{"Engine stopped working", "引擎已停止運作"},
    TextRow{"Engine could not begin the work", "引擎無法開始這項工作"},
};

}  // namespace

// Returns a view of kRows that is valid for the life of the program; its length follows the row
// count.
std::span<const TextRow> reasonTextRows() { return kRows; }

}  // namespace quivane::app
