// The footer's texts and figures.
#include <gtest/gtest.h>

#include "app/card_session/status_bar_figures.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/interface_language.hpp"

namespace quivane::app {
namespace {

// Each case trims surrounding whitespace, including newlines and tabs, then takes the last piece
// of the path, skipping repeated and trailing slashes. A root with no piece left, such as "/" or
// only spaces, yields "--".
TEST(StatusBarFigures, DestinationFolderLabelIsTheLastPieceOfTheTrimmedRoot) {
    const struct {
        const char* root;
        const char* label;
    } cases[] = {
        {"  /Volumes/RAID/Shoot/  ", "Shoot"},
        {"/", "--"},
        {"   ", "--"},
        {"", "--"},
        {"//a//b//", "b"},
        {"Shoot", "Shoot"},
        {"\n/media/u/DRIVE\t", "DRIVE"},
    };
    // The root is streamed in quotes so that a failing case shows its exact whitespace.
    for (const auto& c : cases)
        EXPECT_EQ(destinationFolderLabel(c.root), c.label) << '"' << c.root << '"';
}

// Only a count of exactly 1 takes the singular wording, so zero reads as plural.
TEST(StatusBarFigures, SourceDetectionTextIsSingularOnlyForOne) {
    EXPECT_EQ(localizedSourceDetectionFooterStatus(0), "0 source cards detected");
    EXPECT_EQ(localizedSourceDetectionFooterStatus(1), "1 source card detected");
    EXPECT_EQ(localizedSourceDetectionFooterStatus(2), "2 source cards detected");
}

TEST(StatusBarFigures, AfterAnOffloadACardCountFooterReadsReadyInEitherLanguage) {
    using test::InterfaceLanguageScope;
    // Expected texts are built with the same language the scope is given, so each language is
    // checked against its own wording.
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        InterfaceLanguageScope scope(language);
        const struct {
            // countsCards marks a footer that is a card-count text. Only such footers are replaced
            // by "Ready" once an ingest has happened.
            bool countsCards;
            QString footer;
            QString shown;
        } cases[] = {
            {true, localizedCount("%1$lld source cards detected", 2, language), localizedText("Ready", language)},
            {true, localizedText("No inserted card found", language), localizedText("Ready", language)},
            // The same words set as an ordinary status are shown as they are.
            {false, localizedText("No inserted card found", language),
             localizedText("No inserted card found", language)},
            {false, localizedText("Ingest running", language), localizedText("Ingest running", language)},
        };
        for (const auto& c : cases) {
            // After an ingest with one card, a counting footer reads "Ready", while any other
            // footer shows as set.
            EXPECT_EQ(statusBarLeftStatus(true, c.footer, c.countsCards, 1), c.shown) << c.footer.toStdString();
            // Before an ingest with zero cards, every footer gives way to the no-card text,
            // whatever its kind.
            EXPECT_EQ(statusBarLeftStatus(false, c.footer, c.countsCards, 0),
                      localizedText("No inserted card found", language));
        }
    }
}

// Before the first ingest, the card count decides the text: 0 gives the no-card text and 1 the
// singular count. Afterwards an ordinary status shows as it is.
TEST(StatusBarFigures, LeftStatusCountsCardsUntilTheFirstIngest) {
    EXPECT_EQ(statusBarLeftStatus(false, "Bridge ready", false, 0), "No inserted card found");
    EXPECT_EQ(statusBarLeftStatus(false, "Bridge ready", false, 1), "1 source card detected");
    EXPECT_EQ(statusBarLeftStatus(true, "Ingest running", false, 3), "Ingest running");
    EXPECT_EQ(statusBarLeftStatus(true, "2 source cards detected", true, 2), "Ready");
}

// A figure is shown only when the current root exists, equals the root it was read for, and has a
// value. 1,500,000 bytes formats as "1.5 MB".
TEST(StatusBarFigures, FreeSpaceOnlyForTheRootItWasReadFor) {
    const std::optional<std::string> a = "/media/u/A";
    const std::optional<std::string> b = "/media/u/B";
    EXPECT_EQ(statusBarFreeSpaceLabel(a, a, 1'500'000), "1.5 MB free");
    EXPECT_EQ(statusBarFreeSpaceLabel(b, a, 1'500'000), "--");  // the figure is A's
    EXPECT_EQ(statusBarFreeSpaceLabel(std::nullopt, a, 1'500'000), "--");
    EXPECT_EQ(statusBarFreeSpaceLabel(a, a, std::nullopt), "--");
    EXPECT_EQ(statusBarFreeSpaceLabel(a, std::nullopt, std::nullopt), "--");
}

TEST(StatusBarFigures, CountsCopyingSafeAndFailedRows) {
    // Only state, the verify-only flag and the tone are set, and every other field keeps its
    // default.
    const auto row = [](CardRowState state, bool verify, std::optional<IssueTone> tone) {
        CardRow r;
        r.state = state;
        r.isVerifyOnly = verify;
        r.issueTone = tone;
        return r;
    };
    EXPECT_EQ(statusBarCounts({}), (RowStatusCounts{0, 0, 0}));
    const std::vector<CardRow> rows = {
        row(CardRowState::copying, false, std::nullopt),
        row(CardRowState::verifying, true, std::nullopt),  // a verification counts as copying
        row(CardRowState::done, true, std::nullopt),       // but never as safe
        row(CardRowState::done, false, IssueTone::warning),
        row(CardRowState::warning, false, IssueTone::failed),
        row(CardRowState::verifying, true, IssueTone::failed),  // failed in any state
        row(CardRowState::ready, false, IssueTone::cancelled),
    };
    // Traced: copying is 3 (the copying row and both verifying rows). Safe is 1 (only the
    // non-verify done row, whose warning tone does not block it). Failed is 2 (the failed-tone
    // rows, in any state). The cancelled row counts nowhere.
    EXPECT_EQ(statusBarCounts(rows), (RowStatusCounts{3, 1, 2}));
}

}  // namespace
}  // namespace quivane::app
