// One card, one folder, one name, through the real bridge: a new card is never given the names another card holds
// in the destination's catalog or on another row, so the name its row shows is the folder its files go to.
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

// The folders under `root` holding JPEG copies, relative to it.
std::set<std::string> foldersOfCopies(const std::filesystem::path& root) {
    std::set<std::string> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".JPG") {
            folders.insert(std::filesystem::relative(entry.path().parent_path(), root).string());
        }
    }
    return folders;
}

TEST(ModelCardNamesEndToEnd, ANewCardTakesAFreeNameAndCopiesUnderIt) {
    quivane::test::TempDir temp("quivane-card-names");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const std::filesystem::path dest = temp / "dest";
    std::filesystem::create_directories(dest);
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 2, 300);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    real.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(model.rows().at(0).id);
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows().at(0).cardSubfolder, "Card 1");
    const std::string firstId = model.rows().at(0).id;
    model.startIngest(firstId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString();
    EXPECT_EQ(foldersOfCopies(dest), (std::set<std::string>{"Cam A/Card 1"}));

    // That card goes; another one comes, with other pictures. Its row first shows the generated names, then, once
    // its plan has read the destination's catalog, the next free card name of its camera.
    std::filesystem::remove_all(volumes / "CARD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty(); }, 10000));
    writeJpegs(volumes / "OTHER" / "DCIM" / "100TEST", 3, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 10000));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 10000));
    const CardRow fresh = model.rows().at(0);
    EXPECT_EQ(fresh.camName, "Cam A");
    EXPECT_EQ(fresh.cardSubfolder, "Card 2");
    EXPECT_EQ(fresh.cardDisplayName, "Card 2");
    ASSERT_TRUE(fresh.plan);
    EXPECT_EQ(fresh.plan->filesNew, 3);

    model.startIngest(fresh.id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString();
    EXPECT_EQ(model.rows().at(0).cardDisplayName, "Card 2");
    EXPECT_EQ(foldersOfCopies(dest), (std::set<std::string>{"Cam A/Card 1", "Cam A/Card 2"}));
    std::size_t inSecond = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dest / "Cam A" / "Card 2")) {
        inSecond += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(inSecond, 3u);
}

}  // namespace
}  // namespace quivane::app::testing
