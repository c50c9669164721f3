// Which card, the second time, through the real bridge: a card with another card's names, sizes and times but other
// bytes (a twin recorder, a camera's second card) is never planned as offloaded on that guess, never takes the other
// card's name, and is filed under the name its row shows.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/card_session/row_presentation.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// A twin whose every take differs is planned as a new card (one of its takes shows it), under a name of its own; one
// whose smallest take is the first card's own is planned with its takes to be checked against the earlier copies.
// Neither is ever planned as "Nothing new to copy", and each is copied into the folder its row names once it runs.
TEST(ModelTwinCardsEndToEnd, ATwinCardIsNeverPlannedAsOffloadedAndIsFiledUnderTheNameItsRowShows) {
    struct Case {
        const char* what;
        char first_fill;
        const char* english;
        const char* chinese;
        std::map<std::string, int> copies;  // the twin's folder and the takes copied into it
    };
    const Case cases[] = {
        {"every take differs",
         'z',
         "3 new · 3 KB · 0 already offloaded · 0 filtered",
         "3 個新檔案 · 3 KB · 0 個已卸載 · 0 個已篩除",
         {{"Cam A/Card 2", 3}}},
        // Its first take proves nothing: the run reads them all, finds it another card and copies its takes into
        // a folder of its own, which its plan names beforehand and the row takes from the run.
        {"its smallest take the first card's",
         'a',
         "3 to check against earlier copies · if another card, it goes to Cam A/Card 1 (2) · 0 filtered",
         "3 個待與先前的拷貝比對 · 若為另一張卡則放入 Cam A/Card 1 (2) · 0 個已篩除",
         {{"Cam A/Card 1 (2)", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quivane::test::TempDir temp("quivane-twin-cards");
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        const fs::path dest = temp / "dest";
        fs::create_directories(dest);
        writeTakes(volumes / "CARD", 'a', 'a');

        RealBridgeModel real(volumes);
        CardSessionModel& model = real.model;
        ASSERT_TRUE(offloadFirstRowInto(real, dest));
        ASSERT_EQ(jpegCopiesByFolder(dest), (std::map<std::string, int>{{"Cam A/Card 1", 3}}));

        // The first card goes; its twin comes: the same names, sizes and two-second times, other pictures.
        fs::remove_all(volumes / "CARD");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty(); }, 10000));
        writeTakes(volumes / "TWIN", 'z', c.first_fill, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 10000));
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 10000));
        const CardRow twin = model.rows().at(0);
        ASSERT_TRUE(twin.plan);
        EXPECT_EQ(centerDetail(twin, twin.destinationRoot, Language::English), QString::fromUtf8(c.english));
        EXPECT_EQ(centerDetail(twin, twin.destinationRoot, Language::TraditionalChinese), QString::fromUtf8(c.chinese));

        model.startIngest(twin.id, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
            << model.footerStatus().toStdString();
        // Its takes are on the drive once each, in the folder its row names.
        const CardRow done = model.rows().at(0);
        const std::string folder = done.camName + "/" + done.cardSubfolder;
        EXPECT_EQ(done.camDisplayName + "/" + done.cardDisplayName, folder);
        std::map<std::string, int> expected = c.copies;
        expected["Cam A/Card 1"] = 3;
        EXPECT_EQ(jpegCopiesByFolder(dest), expected);
        EXPECT_EQ(c.copies.begin()->first, folder);
    }
}

}  // namespace
}  // namespace quivane::app::testing
