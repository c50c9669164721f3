// Grouping a run's warnings by reason, and the titles and more-line shown with the groups.
#include "app/bridge_client/report_warnings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/base/texts/text_rows.hpp"

using namespace quivane::app;

// Groups keep the order in which each reason first appears, and each group keeps its details in
// input order. For example, {a1, b1, a2} gives "dest_disconnected" first with a1 and a2 and a
// count of 2, then "name_collision_resolved" with b1 and a count of 1, even though b1 came before
// a2.
TEST(ReportWarnings, GroupsByReasonInFirstSeenOrderKeepingInputOrder) {
    const ReportWarningDetail a1{"a1", "dest_disconnected", "1"};
    const ReportWarningDetail b1{"b1", "name_collision_resolved", "2"};
    const ReportWarningDetail a2{"a2", "dest_disconnected", "3"};
    const ReportWarningDetail empty{"e", "", "4"};
    const ReportWarningDetail upper{"u", "DEST_DISCONNECTED", "5"};

    // Empty input gives no groups, not one empty group.
    EXPECT_TRUE(groupedReportWarnings({}).empty());
    EXPECT_EQ(
        groupedReportWarnings({a1, b1, a2}),
        (std::vector<ReportWarningGroup>{{"dest_disconnected", {a1, a2}, 2}, {"name_collision_resolved", {b1}, 1}}));
    // Reasons compare exactly: an empty reason and a differently cased one are groups of their own.
    EXPECT_EQ(groupedReportWarnings({empty, a1, upper, empty}),
              (std::vector<ReportWarningGroup>{
                  {"", {empty, empty}, 2}, {"dest_disconnected", {a1}, 1}, {"DEST_DISCONNECTED", {upper}, 1}}));
}

// Each known reason code maps to its English title. Codes the table lacks, including a differently
// cased known code and the empty code, come back unchanged.
TEST(ReportWarnings, TitlesOfReasonCodes) {
    const struct {
        const char* code;
        QString title;
    } cases[] = {
        {"dest_disconnected", "Destination drive disconnected"},
        {"dest_full", "Destination full"},  // what stopped a run is its warning
        {"cancelled_by_user", "Cancelled"},
        {"name_collision_resolved", "Name collision resolved"},
        {"dest_missing_recopied", QString::fromUtf8("Copy missing or damaged \xE2\x80\x94 copied again")},
        {"integrity_suspect", "File integrity suspect"},
        {"marker_write_skipped", "Card marker write skipped"},
        {"mhl_write_skipped", "Hash list missing - the card's next start writes it"},
        {"mhl_zero_byte_omitted", "Zero-byte files omitted from classic MHL"},
        {"source_read_error", "Card read error"},
        {"name_escaped", "Name written in escaped form"},
        {"skipped_hidden", "Hidden files not copied"},
        {"run_interrupted", "Application ended during the run"},
        {"engine_error", "Run stopped by an error"},
        // codes this application does not know: shown as they are
        {"Dest_Disconnected", "Dest_Disconnected"},
        {"", ""},
    };
    // The code is streamed into the failure message, so a failing row names its own case.
    for (const auto& c : cases)
        EXPECT_EQ(localizedWarningReason(c.code, Language::English), c.title) << c.code;
}

TEST(ReportWarnings, TitlesAndMoreLineGoThroughTheTextTables) {
    // Every English text in every text table row is collected, so each title below can be checked
    // as a real table key, not a literal built only here.
    std::set<std::string> keys;
    for (const TextGroup& group : allTextGroups()) {
        for (const TextRow& row : group.rows)
            keys.insert(row.english);
    }
    // Each reason's title must be in the tables and must read differently in Traditional Chinese,
    // so no reason silently falls back to English there.
    for (const WarningReasonTitle& entry : warningReasonLocalizationKeys()) {
        EXPECT_TRUE(keys.contains(std::string(entry.title))) << entry.title;
        EXPECT_NE(localizedWarningReason(entry.reason, Language::TraditionalChinese),
                  localizedWarningReason(entry.reason, Language::English))
            << entry.reason;
    }
    EXPECT_TRUE(keys.contains("+%1$lld more"));
    // A code unknown to the tables stays as its code in Chinese too, just as it does in English.
    EXPECT_EQ(localizedWarningReason("a_newer_engines_reason", Language::TraditionalChinese), "a_newer_engines_reason");
    // A negative count is formatted through the same "+%1$lld more" key as a count of 0, so -1
    // gives the same line as 0.
    EXPECT_EQ(localizedWarningMoreCount(-1, Language::TraditionalChinese),
              localizedFormat("+%1$lld more", {TextArg(0)}, Language::TraditionalChinese));
}

TEST(ReportWarnings, MoreLineCountsNeverBelowZero) {
    EXPECT_EQ(localizedWarningMoreCount(3, Language::English), "+3 more");
    EXPECT_EQ(localizedWarningMoreCount(0, Language::English), "+0 more");
    EXPECT_EQ(localizedWarningMoreCount(-2, Language::English), "+0 more");
    // The largest int64 prints in full, which shows the count reaches the format as a 64-bit
    // value.
    EXPECT_EQ(localizedWarningMoreCount(INT64_MAX, Language::English), "+9223372036854775807 more");
}
