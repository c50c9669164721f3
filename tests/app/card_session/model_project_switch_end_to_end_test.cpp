// A project's destination chosen while a card copies, through the real bridge: two cards under a temporary volumes
// folder, two destination folders standing for two drives, the catalog under a temporary data folder.
#include <filesystem>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/projects/project_selection_model.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/rename_gate.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// The JPEG copies under `folder`.
int copiesBelow(const fs::path& folder) {
    int copies = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".JPG") ++copies;
    }
    return copies;
}

TEST(ModelProjectSwitchEndToEnd, AStartedRowKeepsTheDriveItsRunWritesToAndOnlyRowsNotStartedTakeTheNewOne) {
    quivane::test::TempDir temp("quivane-project-switch");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD_A" / "DCIM" / "100TEST", 40, 300);
    writeJpegs(volumes / "CARD_B" / "DCIM" / "100TEST", 3, 300);
    const fs::path raid = temp / "RAID";
    const fs::path small = temp / "SMALL";
    fs::create_directories(raid);
    fs::create_directories(small);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 2u);
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 2));
    const std::string cardA = rowAt(model, (volumes / "CARD_A").string()).id;
    const std::string cardB = rowAt(model, (volumes / "CARD_B").string()).id;
    model.applyProjectPrimaryDestination(raid.string());
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 2));
    ASSERT_EQ(model.row(cardA)->state, CardRowState::ready);
    ASSERT_EQ(model.row(cardB)->state, CardRowState::ready);

    // Card A starts copying to RAID; then the project of SMALL is chosen.
    model.startIngest(cardA, false);
    ASSERT_EQ(model.row(cardA)->state, CardRowState::copying);
    bool applied = false;
    model.applyProjectPrimaryDestination(small.string(), [&] { applied = true; });
    EXPECT_EQ(model.row(cardA)->destinationRoot, raid.string());
    EXPECT_EQ(model.row(cardB)->destinationRoot, small.string());
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), small.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied; }, 10000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return model.startingRowIds().empty(); }, 30000));
    const CardRow finished = *model.row(cardA);
    EXPECT_EQ(finished.state, CardRowState::done) << finished.issueSummary.value_or("");
    EXPECT_EQ(finished.verifiedFiles, 40);
    EXPECT_EQ(finished.destinationRoot, raid.string());
    EXPECT_EQ(copiesBelow(raid), 40);
    EXPECT_EQ(copiesBelow(small), 0);
    // The row not started was planned for SMALL.
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 2));
    EXPECT_EQ(model.row(cardB)->state, CardRowState::ready);
    EXPECT_EQ(model.row(cardB)->destinationRoot, small.string());

    // A finished row shows the drive it was copied to when yet another project is chosen.
    // Each choice restarts the device watch; the test waits for each watch's announcements (a watch stopped by the
    // next choice before its first scan announces nothing). The card, now marked, may come back under the id the
    // catalog knows it by, so its row is found by its folder.
    model.applyProjectPrimaryDestination(raid.string());
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 2));
    model.applyProjectPrimaryDestination(small.string());
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 2));
    const CardRow copied = rowAt(model, (volumes / "CARD_A").string());
    EXPECT_EQ(copied.destinationRoot, raid.string());
    EXPECT_EQ(copied.state, CardRowState::done);
}

// A run is the selected project's while it runs, not only once it ends: killed before its end (its "finished" event
// never comes), the project still lists it, and its report shows what it recorded. Its end records it once.
TEST(ModelProjectSwitchEndToEnd, ARunIsInItsProjectWhileItRunsAndOnceWhenItEnds) {
    quivane::test::TempDir temp("quivane-project-running");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD_A" / "DCIM" / "100TEST", 5, 300);
    const fs::path raid = temp / "RAID";
    fs::create_directories(raid);
    fs::create_directories(temp / "projects");

    app::test::FakeDefaultsStore projectDefaults;
    ProjectStore store(QString::fromStdString((temp / "projects").string()));
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = "Feature";
    store.setProjects({project});
    ASSERT_TRUE(store.save());
    ProjectSelectionModel selection(store, store.projects(), projectDefaults);
    ASSERT_TRUE(selection.selectProject(project.id));
    const auto runIds = [&] {
        ProjectStore reread(QString::fromStdString((temp / "projects").string()));
        const QList<QuivaneProject> saved = reread.load();
        return saved.isEmpty() ? QStringList{} : saved.front().runIds;
    };

    RealBridgeModel real(volumes, &selection);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    const std::string card = model.rows().at(0).id;
    model.applyProjectPrimaryDestination(raid.string());
    ASSERT_TRUE(awaitModelAtRest(*real.activity));

    // The run holds at its fourth copy until the project lists it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QStringList whileRunning;
    {
        app::test::RenameGate gate(raid, "IMG_0004.JPG",
                                   [released] { (void)released.wait_for(std::chrono::seconds(30)); });
        model.startIngest(card, false);
        (void)QTest::qWaitFor([&] { return !runIds().isEmpty(); }, 20000);
        whileRunning = runIds();
        release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.startingRowIds().empty(); }, 30000));
    }
    ASSERT_EQ(whileRunning.size(), 1) << whileRunning.join(", ").toStdString();
    EXPECT_EQ(model.row(card)->state, CardRowState::done);
    EXPECT_EQ(runIds(), whileRunning);
}

}  // namespace
}  // namespace quivane::app::testing
