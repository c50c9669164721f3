/*
 * Tests the text layer: filling placeholders, looking up keys with an English singular form,
 * keeping the two language tables in step, choosing the interface language, writing byte counts
 * and picking the locale for dates. Each test runs a table of cases through one function and puts
 * the input into the failure message. The table test builds one map from every key to its group,
 * so duplicates across groups and keys used by other views are checked against a single set.
 */
#include "app/base/display_format.hpp"
#include "app/history/run_display.hpp"
#include "app/base/localization.hpp"
#include "app/base/texts/text_rows.hpp"

#include <QDate>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

namespace quivane::app {
namespace {

// Arguments are substituted in one pass, so a placeholder arriving inside an argument stays as
// text. Positional forms like %2$@ pick their argument, and plain %@ take arguments in order. A
// placeholder without an argument, an unknown conversion such as %x, or a lone % is left as
// written, and %% becomes %.
TEST(TextFormat, FillsPlaceholdersInOnePass) {
    struct Case {
        const char* format;
        QList<TextArg> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%2$@ before %1$@", {"first", "second"}, "second before first"},
        {"%1$lld and again %1$lld", {qint64{7}}, "7 and again 7"},
        {"%@ · %@", {"CAM A", "CARD 1"}, "CAM A · CARD 1"},
        {"%lld files", {qint64{1234567}}, "1234567 files"},  // never grouped
        {"%1$lld of %2$lld failed",
         {qint64{-3}, std::uint64_t{18446744073709551615u}},
         "-3 of 18446744073709551615 failed"},
        // An argument that looks like a placeholder is text, not a second format.
        {"%1$@ / %2$@", {"%2$@", "x"}, "%2$@ / x"},
        {"%@ %@", {"%@", "y"}, "%@ y"},
        {"100%% of %1$d", {5}, "100% of 5"},
        {"missing %3$@ and %@ %@", {"a"}, "missing %3$@ and a %@"},
        {"not a placeholder: %x %", {}, "not a placeholder: %x %"},
        {"Publish failed (%1$d: %2$@)", {500, "bad_request"}, "Publish failed (500: bad_request)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
    }
}

// A key absent from the tables comes back as itself, formatted. The English count-1 row is used
// only for a count of exactly 1; other counts, and Chinese, use the ordinary row.
TEST(TextLookup, FormatsInBothLanguagesAndShowsAMissingKeyAsItself) {
    EXPECT_EQ(localizedFormat("Version %1$@", {"1.2"}, Language::English), "Version 1.2");
    EXPECT_EQ(localizedFormat("Version %1$@", {"1.2"}, Language::TraditionalChinese), "版本 1.2");
    EXPECT_EQ(localizedText("Quit Quivane", Language::TraditionalChinese), "結束 Quivane");
    for (Language language : {Language::English, Language::TraditionalChinese}) {
        EXPECT_EQ(localizedFormat("No such key %1$lld", {qint64{3}}, language), "No such key 3");
    }
    // The English count-1 form applies to exactly 1, and only in English.
    EXPECT_EQ(localizedCount("Safe to remove - %1$lld files verified", 1, Language::English),
              "Safe to remove - 1 file verified");
    EXPECT_EQ(localizedCount("Safe to remove - %1$lld files verified", 2, Language::English),
              "Safe to remove - 2 files verified");
    EXPECT_EQ(localizedCount("Safe to remove - %1$lld files verified", 1, Language::TraditionalChinese),
              "可安全移除 - 已驗證 1 個檔案");
}

// Sorting makes the list independent of order, so a translation may move its arguments: "%2$@
// %1$@" and "%1$@ %2$@" compare equal. The pattern takes an optional position, then @, or d, i or
// u after up to two l's.
QStringList placeholdersOf(const char* text) {
    static const QRegularExpression placeholder(QStringLiteral("%(?:\\d+\\$)?(?:@|l{0,2}[diu])"));
    QStringList found;
    for (const auto& match : placeholder.globalMatch(QString::fromUtf8(text)))
        found << match.captured();
    found.sort();
    return found;
}

// emplace fails for a key already held, and the map's value then names the earlier group. The
// Chinese text must exist and not be empty. It, and any count-1 English form, must carry the key's
// placeholders. The later checks read the finished map.
TEST(TextTables, BothLanguagesHoldEveryKeyWithTheSamePlaceholders) {
    std::map<std::string, std::string> groupOfKey;
    for (const TextGroup& group : allTextGroups()) {
        for (const TextRow& row : group.rows) {
            const auto [it, inserted] = groupOfKey.emplace(row.english, group.name);
            EXPECT_TRUE(inserted) << "key \"" << row.english << "\" in " << group.name << " is already in "
                                  << it->second;
            ASSERT_NE(row.traditionalChinese, nullptr) << row.english;
            EXPECT_STRNE(row.traditionalChinese, "") << row.english;
            EXPECT_EQ(placeholdersOf(row.traditionalChinese), placeholdersOf(row.english)) << row.english;
            if (row.englishOne != nullptr) {
                EXPECT_EQ(placeholdersOf(row.englishOne), placeholdersOf(row.english)) << row.english;
            }
        }
    }
    // Every label the views look up through a table of their own is a key.
    for (const IssueReasonLabel& entry : issueReasonLocalizationKeys()) {
        EXPECT_TRUE(groupOfKey.contains(entry.label)) << entry.label;
    }
    for (const char* key : {"Current Destination", "All Destinations", "BETA", "Check for Updates…"}) {
        EXPECT_TRUE(groupOfKey.contains(key)) << key;
    }
}

// The first stored entry decides if it is exactly "en" or "zh-Hant". Otherwise the system locale
// decides: Traditional Chinese for zh_TW, zh_HK or a Hant script, and English for zh_CN, zh_SG and
// others. The preference may be a string, a string list or a variant list.
TEST(InterfaceLanguage, FirstStoredLanguageElseTheSystemLocale) {
    struct Case {
        QVariant stored;
        const char* systemLocale;
        Language expected;
    };
    const Case cases[] = {
        {QStringList{"zh-Hant", "en"}, "en_US", Language::TraditionalChinese},
        {QStringList{"en"}, "zh_TW", Language::English},
        {QString("zh-Hant"), "en_GB", Language::TraditionalChinese},
        {QVariantList{QString("en")}, "zh_HK", Language::English},
        {QStringList{"fr"}, "zh_HK", Language::TraditionalChinese},  // not one of ours: the system decides
        {QStringList{"zh-hant"}, "en_US", Language::English},        // exact text only
        {QStringList{"zh-Hans"}, "zh_TW", Language::TraditionalChinese},
        {QStringList{}, "zh_Hant_SG", Language::TraditionalChinese},
        {QVariant(), "zh_TW", Language::TraditionalChinese},
        {QVariant(), "zh_CN", Language::English},
        {QVariant(), "zh_SG", Language::English},
        {QVariant(), "de_DE", Language::English},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(languageForPreferences(c.stored, QLocale(QString::fromLatin1(c.systemLocale))), c.expected)
            << c.stored.toStringList().join(',').toStdString() << " / " << c.systemLocale;
    }
}

// KB shows whole numbers, MB one decimal, and GB and TB two, without trailing zeros. The unit is
// chosen after rounding: 999,500 bytes is 999.5 KB, which rounds to 1000 and reads "1 MB". Any
// non-zero count shows at least 1 KB, and TB is the largest unit.
TEST(ByteCount, DecimalUnitsWithTheirEdges) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {999, "1 KB"},
        {1'499, "1 KB"},
        {1'500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {2'250'000'000, "2.25 GB"},
        {999'995'000'000, "1 TB"},
        {3'000'000'000'000, "3 TB"},
        {1'234'567'000'000'000, "1234.57 TB"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744.07 TB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(formatByteCount(bytes, Language::English), QString::fromUtf8(expected)) << bytes;
    }
    // Zero reads as the reports write it, in every language.
    EXPECT_EQ(formatByteCount(0, Language::TraditionalChinese), "0 KB");
    EXPECT_EQ(formatByteCount(1'500'000, Language::TraditionalChinese), "1.5 MB");
}

// The default locale is set to Traditional Chinese, so an English result shows that
// interfaceLocale ignores it. The default is restored before any expectation runs, so later tests
// see the original.
TEST(InterfaceLocale, DatesFollowTheInterfaceLanguageNotTheSystem) {
    const QLocale system;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    const QDate day(2026, 3, 12);
    const QString english = interfaceLocale(Language::English).toString(day, QStringLiteral("MMM d, yyyy"));
    const QString chinese = interfaceLocale(Language::TraditionalChinese).toString(day, QLocale::LongFormat);
    QLocale::setDefault(system);
    EXPECT_EQ(english, QStringLiteral("Mar 12, 2026"));
    EXPECT_EQ(chinese, QStringLiteral("2026年3月12日 星期四"));
    EXPECT_EQ(interfaceLocale(Language::TraditionalChinese).script(), QLocale::TraditionalChineseScript);
}

}  // namespace
}  // namespace quivane::app
