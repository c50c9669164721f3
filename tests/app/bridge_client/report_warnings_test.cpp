// Grouping a run's warnings by reason, and the titles and more-line shown with the groups.
#include "app/bridge_client/report_warnings.hpp"

#include <gtest/gtest.h>

using namespace quivane::app;

TEST(ReportWarnings, GroupsByReasonInFirstSeenOrderKeepingInputOrder) {
    const ReportWarningDetail a1{"a1", "dest_disconnected", "1"};
    const ReportWarningDetail b1{"b1", "name_collision_resolved", "2"};
    const ReportWarningDetail a2{"a2", "dest_disconnected", "3"};
    const ReportWarningDetail empty{"e", "", "4"};
    const ReportWarningDetail upper{"u", "DEST_DISCONNECTED", "5"};

    EXPECT_TRUE(groupedReportWarnings({}).empty());
    EXPECT_EQ(groupedReportWarnings({a1, b1, a2}),
              (std::vector<ReportWarningGroup>{{"dest_disconnected", {a1, a2}}, {"name_collision_resolved", {b1}}}));
    // Reasons compare exactly: an empty reason and a differently cased one are groups of their own.
    EXPECT_EQ(groupedReportWarnings({empty, a1, upper, empty}),
              (std::vector<ReportWarningGroup>{{"", {empty, empty}}, {"dest_disconnected", {a1}}, {"DEST_DISCONNECTED", {upper}}}));
}

TEST(ReportWarnings, TitlesOfReasonCodes) {
    const struct {
        const char* code;
        QString title;
    } cases[] = {
        {"dest_disconnected", "Destination disconnected"},
        {"name_collision_resolved", "Name collision resolved"},
        {"dest_missing_recopied", QString::fromUtf8("Missing at destination \xE2\x80\x94 recopied")},
        {"integrity_suspect", "File integrity suspect"},
        {"marker_write_skipped", "Card marker write skipped"},
        {"mhl_write_skipped", "ASC MHL write skipped"},
        {"mhl_zero_byte_omitted", "Zero-byte files omitted from classic MHL"},
        // no title of their own: shown as they are
        {"source_read_error", "source_read_error"},
        {"Dest_Disconnected", "Dest_Disconnected"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(localizedWarningReason(c.code), c.title) << c.code;
    EXPECT_EQ(localizedWarningReason("dest_missing_recopied").at(23), QChar(0x2014));
}

TEST(ReportWarnings, MoreLineCountsNeverBelowZero) {
    EXPECT_EQ(localizedWarningMoreCount(3), "+3 more");
    EXPECT_EQ(localizedWarningMoreCount(0), "+0 more");
    EXPECT_EQ(localizedWarningMoreCount(-2), "+0 more");
    EXPECT_EQ(localizedWarningMoreCount(INT64_MAX), "+9223372036854775807 more");
}
