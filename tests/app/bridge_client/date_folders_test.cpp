/*
 * Checks the date-folder settings against the sample date 2026-06-20. Each preset, or a custom
 * pattern chosen with the selector "custom", either renders that date into one or more folder
 * names or fails with one message. dateFolderRenderedSegments and dateFolderValidationMessage must
 * agree on that message. Further tests check the token list a pattern parses into, and how
 * validatedDateFolderOrganization normalises or rejects a whole setting.
 */
#include <gtest/gtest.h>

#include "app/bridge_client/date_folders.hpp"

using namespace quivane::app;

namespace {

// Each expected error is compared with the returned messageKey as exact text, so these strings
// must match the production wording character for character.
constexpr const char* kCharacters = "Only YYYY, YY, MM, DD and separators - _ . / are allowed.";
constexpr const char* kBetween = "Date format separators must appear between tokens.";
constexpr const char* kEnd = "Date format cannot start or end with a separator.";
constexpr const char* kCount = "Date format must contain exactly one year token, one MM token, and one DD token.";

// selector names a preset or "custom"; custom is the pattern read only when selector is "custom".
struct Case {
    std::string selector;
    std::string custom;
    // Either the folder names of the sample date or the message.
    std::vector<std::string> segments;
    // An empty message marks a case that must render; a non-empty one marks a case that must fail
    // with exactly that text.
    std::string message;
};

}  // namespace

// A '/' in a pattern starts a new folder, so "YYYY/MM/DD" gives three segments and "YYYY_MM/DD"
// gives two. Whitespace is trimmed from the selector (" YYYY-MM-DD \n" works) but not from the
// custom pattern (" YYYY-MM-DD" fails on characters). Selector matching is case-sensitive, so
// "Custom" is an unsupported preset.
TEST(DateFolders, PatternsRenderOrFailWithTheirMessage) {
    const std::vector<Case> cases = {
        {"YYYY-MM-DD", "", {"2026-06-20"}, ""},
        {"YYYYMMDD", "", {"20260620"}, ""},
        {"MM-DD-YYYY", "", {"06-20-2026"}, ""},
        {"DD-MM-YYYY", "", {"20-06-2026"}, ""},
        {"YYYY/MM/DD", "", {"2026", "06", "20"}, ""},
        {"YYYY_MM_DD", "", {"2026_06_20"}, ""},
        {" YYYY-MM-DD \n", "", {"2026-06-20"}, ""},
        {"custom", "DD.MM.YY", {"20.06.26"}, ""},
        {"custom", "YYYY_MM/DD", {"2026_06", "20"}, ""},
        {"custom", "", {}, "Date format cannot be empty."},
        {"custom", " YYYY-MM-DD", {}, kCharacters},
        {"custom", "-YYYY-MM-DD", {}, kBetween},
        {"custom", "YYYY--MM-DD", {}, kBetween},
        {"custom", "YYYY-MM-DD-", {}, kEnd},
        {"custom", "YYYY-MM-", {}, kEnd},
        {"custom", "YYYY-MM", {}, kCount},
        {"custom", "YYYYYY-MM-DD", {}, kCount},
        {"custom", "YY-YYYY-MM-DD", {}, kCount},
        {"custom", "YYYYY-MM-DD", {}, kCharacters},
        {"custom", "yyyy-mm-dd", {}, kCharacters},
        {"custom", "YYYY-MM-DD-DD", {}, kCount},
        {"YYYY.MM.DD", "", {}, "Unsupported date folder preset."},
        {"Custom", "YYYY-MM-DD", {}, "Unsupported date folder preset."},
    };
    for (const auto& c : cases) {
        const std::string label = "'" + c.selector + "' / '" + c.custom + "'";
        const auto segments = dateFolderRenderedSegments(c.selector, c.custom);
        const auto message = dateFolderValidationMessage(c.selector, c.custom);
        if (c.message.empty()) {
            // The streamed error() is evaluated only when the assertion fails, that is, only when
            // segments holds an error.
            ASSERT_TRUE(segments) << label << ": " << segments.error().messageKey;
            EXPECT_EQ(*segments, c.segments) << label;
            EXPECT_EQ(message, std::nullopt) << label;
        } else {
            ASSERT_FALSE(segments) << label;
            EXPECT_EQ(segments.error().messageKey, c.message) << label;
            EXPECT_EQ(message, c.message) << label;
        }
    }
}

TEST(DateFolders, ParsedParts) {
    using namespace date_part;
    // "YY" parses as Year2, and each separator keeps its own character, including the
    // folder-splitting '/'.
    const auto parts = parseDateFolderPattern("YY.MM/DD");
    ASSERT_TRUE(parts);
    EXPECT_EQ(*parts, (std::vector<DateFolderPatternPart>{Year2{}, Separator{'.'}, Month{}, Separator{'/'}, Day{}}));
}

TEST(DateFolders, ValidatedOrganization) {
    const DateFolderOrganization disabled{false, "YYYY-MM-DD", "YYYY-MM-DD"};
    // Disabled organisation ignores both inputs and always comes back as the fixed default, even
    // for an invalid selector.
    EXPECT_EQ(validatedDateFolderOrganization(false, "nonsense", "xx"), disabled);
    // A preset selector is trimmed, and its custom pattern is cleared because it is not "custom".
    EXPECT_EQ(validatedDateFolderOrganization(true, " YYYYMMDD ", "DD.MM.YY"),
              (DateFolderOrganization{true, "YYYYMMDD", ""}));
    EXPECT_EQ(validatedDateFolderOrganization(true, "custom", "DD.MM.YY"),
              (DateFolderOrganization{true, "custom", "DD.MM.YY"}));
    // An invalid custom pattern or an unknown preset rejects the whole setting with nullopt rather
    // than falling back.
    EXPECT_EQ(validatedDateFolderOrganization(true, "custom", "DD.MM"), std::nullopt);
    EXPECT_EQ(validatedDateFolderOrganization(true, "nonsense", "YYYY-MM-DD"), std::nullopt);
}
