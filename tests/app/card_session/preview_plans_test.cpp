// The preview request of a row, the stored date-folder settings as requests carry them, and the row state of a
// session state word.
#include <gtest/gtest.h>

#include "app/card_session/preview_plans.hpp"
#include "app/card_session/row_identity.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

namespace quivane::app {
namespace {

// Sets everything makePreviewRequest needs (mount path, destination root and card identity), so
// each test strips or changes only what it checks.
CardRow cardRow() {
    CardRow row;
    row.id = "card-1";
    row.camId = "cam-a";
    row.camName = "Cam A";
    row.camDisplayName = "Cam A";
    row.cardId = "card-1";
    row.cardSubfolder = "Card 1";
    row.cardDisplayName = "Card 1";
    row.mountPath = "/media/u/CARD";
    row.destinationRoot = "/srv/dest";
    row.cardIdentity = CardIdentity{"U-1", std::nullopt, "fp", "CARD", "exfat"};
    return row;
}

TEST(PreviewRequest, CarriesTheRowAndTheSettings) {
    test::FakeDefaultsStore defaults;
    // Stored as true so the request can be seen to carry the setting rather than a default.
    defaults.stored.insert("QuivaneNativeRememberCardsAutomatically", true);
    const CardRow row = cardRow();

    const std::optional<PreviewRequest> request = makePreviewRequest(row, defaults);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sourcePath, "/media/u/CARD");
    EXPECT_EQ(request->destinationRoot, "/srv/dest");
    EXPECT_EQ(request->projectId, "");  // the engine's project of the destination root, not one the window makes
    EXPECT_EQ(request->camId, "cam-a");
    EXPECT_EQ(request->camName, "Cam A");
    EXPECT_EQ(request->cardId, "card-1");
    EXPECT_EQ(request->cardSubfolder, "Card 1");
    EXPECT_TRUE(request->includeCamFolder);
    EXPECT_TRUE(request->includeCardFolder);
    EXPECT_EQ(request->camDisplay, "Cam A");
    EXPECT_EQ(request->cardDisplay, "Card 1");
    EXPECT_EQ(request->cardIdentity, *row.cardIdentity);
    EXPECT_TRUE(request->rememberCardsAutomatically);
    EXPECT_EQ(request->catalogPath, std::nullopt);
    // With nothing stored for filters or date folders, the request falls back to recognized-media,
    // no custom extensions, and date folders off with YYYY-MM-DD in both format fields.
    EXPECT_EQ(request->filterPreset, "recognized-media");
    EXPECT_TRUE(request->customExtensions.empty());
    EXPECT_EQ(request->dateFolderOrganization, (DateFolderOrganization{false, "YYYY-MM-DD", "YYYY-MM-DD"}));
}

TEST(PreviewRequest, RowVariations) {
    test::FakeDefaultsStore defaults;
    defaults.stored.insert("QuivaneNativeRememberCardsAutomatically", true);

    // Blank labels leave their folder out and travel as "-".
    CardRow blanks = cardRow();
    // Whitespace alone counts as blank, just as the empty card name does.
    blanks.camDisplayName = " \n\t";
    blanks.cardDisplayName = "";
    const std::optional<PreviewRequest> blank = makePreviewRequest(blanks, defaults);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->includeCamFolder);
    EXPECT_EQ(blank->camDisplay, "-");
    EXPECT_FALSE(blank->includeCardFolder);
    EXPECT_EQ(blank->cardDisplay, "-");

    // A folder source never asks the engine to remember it.
    CardRow folder = cardRow();
    folder.isFolderSource = true;
    EXPECT_FALSE(makePreviewRequest(folder, defaults)->rememberCardsAutomatically);

    // An empty destination still makes a request; a missing source, destination or identity does not.
    CardRow emptyRoot = cardRow();
    emptyRoot.destinationRoot = "";
    EXPECT_TRUE(makePreviewRequest(emptyRoot, defaults));
    // The unary + turns each captureless lambda into a plain function pointer, so the braced list
    // has one element type to iterate.
    for (auto strip : {+[](CardRow& r) { r.mountPath.reset(); }, +[](CardRow& r) { r.destinationRoot.reset(); },
                       +[](CardRow& r) { r.cardIdentity.reset(); }}) {
        CardRow row = cardRow();
        strip(row);
        EXPECT_FALSE(makePreviewRequest(row, defaults));
    }
}

TEST(PreviewRequest, StoredDateFolderSettings) {
    struct Case {
        QVariantMap stored;
        DateFolderOrganization expected;
    };
    // Enabling date folders alone keeps the YYYY-MM-DD preset but leaves the custom format empty,
    // unlike the off state, where both fields read YYYY-MM-DD. The rejected cases (custom MM-DD,
    // preset weekly) come back exactly as that off state.
    const Case cases[] = {
        {{}, {false, "YYYY-MM-DD", "YYYY-MM-DD"}},
        {{{"QuivaneNativeDateFolderEnabled", true}}, {true, "YYYY-MM-DD", ""}},
        {{{"QuivaneNativeDateFolderEnabled", true},
          {"QuivaneNativeDateFolderSelectedFormatPreset", "custom"},
          {"QuivaneNativeDateFolderCustomFormat", "YYYY/MM/DD"}},
         {true, "custom", "YYYY/MM/DD"}},
        // Stored settings the rules reject turn date folders off.
        {{{"QuivaneNativeDateFolderEnabled", true},
          {"QuivaneNativeDateFolderSelectedFormatPreset", "custom"},
          {"QuivaneNativeDateFolderCustomFormat", "MM-DD"}},
         {false, "YYYY-MM-DD", "YYYY-MM-DD"}},
        {{{"QuivaneNativeDateFolderEnabled", true}, {"QuivaneNativeDateFolderSelectedFormatPreset", "weekly"}},
         {false, "YYYY-MM-DD", "YYYY-MM-DD"}},
    };
    // A fresh store for each case keeps one case's settings out of the next; the stored reading
    // and the request built from it must agree.
    for (const Case& c : cases) {
        test::FakeDefaultsStore defaults;
        defaults.stored = c.stored;
        EXPECT_EQ(storedDateFolderOrganization(defaults), c.expected);
        EXPECT_EQ(makePreviewRequest(cardRow(), defaults)->dateFolderOrganization, c.expected);
    }
}

TEST(CardRowStateWords, SessionStateWords) {
    using S = CardRowState;
    // planning, paused and finalizing fold into scanning, copying and verifying. With warning
    // passed as the fallback, the table cannot tell a word mapped to warning from one that fell
    // through. Capitalised "Copying" landing on warning shows that matching is case-sensitive.
    const std::pair<const char*, S> cases[] = {
        {"scanning", S::scanning},   {"planning", S::scanning},
        {"copying", S::copying},     {"paused", S::copying},
        {"verifying", S::verifying}, {"finalizing", S::verifying},
        {"completed", S::done},      {"completed_with_warnings", S::warning},
        {"failed", S::warning},      {"idle", S::warning},
        {"cancelled", S::warning},   {"Copying", S::warning},
    };
    // Streaming the word names the failing entry, since the loop gives no other trace.
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(slotState(word, S::warning), expected) << word;
}

}  // namespace
}  // namespace quivane::app
