// How past runs and their issue reasons are named and toned.
#include "app/history/run_display.hpp"
#include "app/bridge_client/report_warnings.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quivane::app {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(HistoryRunTone, ExactStatusWords) {
    EXPECT_EQ(historyRunTone("completed"), HistoryRunTone::completed);
    EXPECT_EQ(historyRunTone("completed_with_warnings"), HistoryRunTone::completedWithWarnings);
    EXPECT_EQ(historyRunTone("failed"), HistoryRunTone::failed);
    for (const char* other : {"Completed", "cancelled", "running", "", "FAILED"}) {
        EXPECT_EQ(historyRunTone(other), HistoryRunTone::neutral) << other;
    }
}

TEST(RunFileCounts, TotalAndWithoutCopyNegativesAsZeroSaturating) {
    struct Case {
        RunFileCounts counts;
        std::int64_t total, withoutCopy;
    };
    const Case cases[] = {
        {{10, 2, 0, 3, 0, 0}, 15, 3},
        {{-1, -1, -1, -1, -1, 0}, 0, 0},
        {{kMax, 1, 0, 0, 0, 0}, kMax, 0},
        {{kMax - 1, -9, 0, kMax, 0, 0}, kMax, kMax},
        // Files the run never attempted count in the total and among those left without a copy.
        {{0, 0, 0, 0, 20000, 0}, 20000, 20000},
        {{5, 0, 9, 1, 7, 0}, 13, 8},
        {{0, 0, 0, kMax, 1, 0}, kMax, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.counts.total(), c.total) << c.counts.copied << " " << c.counts.notCopied;
        EXPECT_EQ(c.counts.withoutCopy(), c.withoutCopy) << c.counts.failed << " " << c.counts.notCopied;
    }
}

// What stopped a run and what it left, in the words and numbers of its count line, in both languages.
TEST(RunStopHeadline, TheStopByTheDrivesRoleThenTheCountLinesOwnWords) {
    struct Case {
        const char* reason;
        bool folder;
        RunFileCounts counts;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"source_disconnected",
         false,
         {1032, 0, 0, 1, 2967, 1},
         "Card removed during copy - failed 1 · not copied 2967",
         "拷貝期間記憶卡已被移除 - 失敗 1 · 未拷貝 2967"},
        {"source_disconnected",
         true,
         {0, 0, 0, 3, 0, 0},
         "Source folder gone during copy - failed 3",
         "拷貝期間來源資料夾已無法存取 - 失敗 3"},
        {"dest_disconnected",
         false,
         {6705, 0, 0, 1, 13294, 1},
         "Destination drive disconnected - failed 1 · not copied 13294",
         "目的地硬碟已中斷連線 - 失敗 1 · 未拷貝 13294"},
        {"dest_full", false, {0, 0, 0, 0, 4, 0}, "Destination drive full - not copied 4", "目的地硬碟已滿 - 未拷貝 4"},
        {"cancelled_by_user", false, {0, 0, 0, 0, 0, 0}, "Cancelled", "已取消"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runStopHeadline(c.reason, c.folder, c.counts, Language::English), QString::fromUtf8(c.english));
        EXPECT_EQ(runStopHeadline(c.reason, c.folder, c.counts, Language::TraditionalChinese),
                  QString::fromUtf8(c.chinese));
    }
}

TEST(TitleizeCode, UpperCasesEachPieceKeepingTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"dest_full", "Dest Full"}, {"DEST_fULL", "DEST FULL"}, {"", ""}, {"___", ""},
        {"_a__b_", "A B"},          {"x9_1st", "X9 1st"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(titleizeCode(code), expected) << code;
}

TEST(IssueReason, TableLabelElseTitleizedCodeLocalised) {
    EXPECT_EQ(issueReasonLocalizationKeys().size(), 3u);
    // A reason reads as its warning title wherever it is shown: one word for it in the row, receipt and report.
    EXPECT_EQ(localizedIssueReason("missing_destination_file", Language::English), "Copy missing at destination");
    EXPECT_EQ(localizedIssueReason("dest_full", Language::TraditionalChinese), "目的地空間已滿");
    EXPECT_EQ(localizedIssueReason("completed_with_warnings", Language::English), "Completed With Warnings");
    EXPECT_EQ(localizedIssueReason("brand_new_reason", Language::TraditionalChinese), "Brand New Reason");
    // A code outside the table whose title-cased form is a known label is localised too.
    EXPECT_EQ(localizedIssueReason("checksum_mismatch_", Language::TraditionalChinese), "校驗碼不符");
}

// Every reason the engine writes reads as a title of its own in both languages, in a row's or a receipt's issue line
// and in a warning group: never its code, nor its code title-cased (a copy made again is not "Dest Missing
// Recopied").
TEST(IssueReason, EveryEngineReasonHasATitleOfItsOwnInBothLanguages) {
    const char* const reasons[] = {
        "source_read_error",
        "source_disconnected",
        "dest_write_error",
        "dest_disconnected",
        "missing_destination_file",
        "dest_full",
        "checksum_mismatch",
        "permission_denied",
        "path_too_long",
        "name_collision_resolved",
        "dest_missing_recopied",
        "integrity_suspect",
        "marker_write_skipped",
        "mhl_write_skipped",
        "mhl_zero_byte_omitted",
        "skipped_filtered",
        "skipped_already_copied",
        "cancelled_by_user",
        "name_escaped",
        "skipped_hidden",
        "run_interrupted",
        "engine_error",
        "read_back_through_cache",
        "name_not_allowed",
        "read_back_retried",
        "skipped_card_history",
    };
    for (const char* reason : reasons) {
        SCOPED_TRACE(reason);
        const QString code = QString::fromLatin1(reason);
        const QString warningEnglish = localizedWarningReason(reason, Language::English);
        const QString warningChinese = localizedWarningReason(reason, Language::TraditionalChinese);
        EXPECT_NE(warningEnglish, code);
        EXPECT_NE(warningChinese, warningEnglish);
        const QString issueEnglish = localizedIssueReason(code, Language::English);
        EXPECT_NE(issueEnglish, code);
        EXPECT_NE(localizedIssueReason(code, Language::TraditionalChinese), issueEnglish);
    }
    EXPECT_NE(localizedIssueReason("dest_missing_recopied", Language::English), "Dest Missing Recopied");
    EXPECT_EQ(localizedIssueReason("dest_missing_recopied", Language::English),
              localizedWarningReason("dest_missing_recopied", Language::English));
}

// A failed or flagged file is said in words in either language: its reason's title, and for a name the drive does not
// allow, the refused character shown and named; never the engine's message with what the system said.
TEST(IssueReason, AFileIssueIsSaidInWordsNamingTheRefusedCharacter) {
    const struct {
        FileIntegrityIssue issue;
        const char* english;
        const char* chinese;
    } cases[] = {
        {{"DCIM/SAY\"HI\".MP4", "name_not_allowed",
          R"(name not allowed on this drive (the character '"' is not allowed): /m/SHUTTLE/SAY"HI".MP4)", "\""},
         "Name the drive does not allow: the character “\"” (double quote)",
         "硬碟不允許的名稱：字元「\"」（雙引號）"},
        {{"DCIM/TAKE:2.MP4", "name_not_allowed", "x", ":"},
         "Name the drive does not allow: the character “:” (colon)",
         "硬碟不允許的名稱：字元「:」（冒號）"},
        {{"A|B.WAV", "name_not_allowed", "x", "|"},
         "Name the drive does not allow: the character “|” (vertical bar)",
         "硬碟不允許的名稱：字元「|」（直線符號）"},
        {{"BELL\\u0007.WAV", "name_not_allowed", "x", "\a"},
         "Name the drive does not allow: a control character (\\u0007)",
         "硬碟不允許的名稱：控制字元（\\u0007）"},
        // Refused for its encoding, or by an engine that did not say which character: the title alone.
        {{"BAD\\xFF.WAV", "name_not_allowed", "name not allowed on this drive (it is not valid UTF-8): x"},
         "Name the drive does not allow",
         "硬碟不允許的名稱"},
        {{"CLIP/C0001.MP4", "source_read_error", "read failed: No such file or directory (os error 2)"},
         "Card read error",
         "記憶卡讀取錯誤"},
        {{"CLIP/C0002.MP4", "dest_write_error", "write failed: Input/output error (os error 5)"},
         "Destination write error",
         "目的地寫入錯誤"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issue.path);
        EXPECT_EQ(fileIssueWords(c.issue, Language::English), QString::fromUtf8(c.english));
        EXPECT_EQ(fileIssueWords(c.issue, Language::TraditionalChinese), QString::fromUtf8(c.chinese));
    }
}

}  // namespace
}  // namespace quivane::app
