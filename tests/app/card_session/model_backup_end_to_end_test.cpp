// Ejecting and following the safety backup over the real bridge, with folders under a temporary volumes folder
// standing for cards and drives.
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

// The card is a plain directory rather than a mount, so the real bridge's eject must fail, and the
// row must survive as a warning instead of being removed.
TEST(ModelBackupEndToEnd, EjectingAFolderThatIsNoMountPointFailsAndKeepsTheRow) {
    quivane::test::TempDir temp("quivane-card-eject");
    // Points the model's data home inside the temporary folder, so anything it stores is confined
    // there.
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    std::filesystem::create_directories(volumes / "CARD" / "DCIM" / "100CANON");
    quivane::test::write_file(volumes / "CARD" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");

    // The volumes-root default makes the watch list only the CARD folder, which is why exactly one
    // row is expected.
    app::test::FakeDefaultsStore defaults(
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}});
    CardSessionServices services;
    const auto activity = std::make_shared<BridgeActivity>();
    // The same activity object is wrapped around every bridge the factory makes, so
    // awaitModelAtRest can wait until all outstanding calls and replies have finished.
    services.bridgeFactory = observedBridgeFactory(applicationBridgeFactory(defaults), activity);
    services.defaults = &defaults;
    CardSessionModel model(std::move(services));
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    // The watch first announces the card already listed (the footer then counts it again): that is over before the
    // eject, so it cannot come over the eject's footer.
    ASSERT_TRUE(awaitModelAtRest(*activity));
    const std::string id = model.rows()[0].id;
    ASSERT_TRUE(model.canEject(id));

    model.eject(id);
    // The row is already marked as ejecting right after the call returns, so the eject runs
    // asynchronously.
    EXPECT_FALSE(model.ejectingRowIds().empty());
    ASSERT_TRUE(awaitModelAtRest(*activity));
    // Once the bridge is at rest, the failed eject must have cleared the ejecting mark.
    EXPECT_TRUE(model.ejectingRowIds().empty());
    ASSERT_EQ(model.rows().size(), 1u);
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(model.footerStatus(), "Eject failed");
    EXPECT_EQ(row.state, CardRowState::warning);
    // The kept row still points at the card folder it had before the eject.
    EXPECT_EQ(row.mountPath, (volumes / "CARD").string());
    EXPECT_EQ(row.issueSummary, "Eject failed");
    ASSERT_TRUE(row.issueSummaryHelp);
    ASSERT_TRUE(model.bridgeMessage());
    // The bridge's message and the row's help text carry the same explanation.
    EXPECT_EQ(model.bridgeMessage()->toStdString(), *row.issueSummaryHelp);
    // The engine's own reason reaches the user, and the whole help text is printed if it does not.
    EXPECT_NE(row.issueSummaryHelp->find("not a mount point"), std::string::npos) << *row.issueSummaryHelp;
}

TEST(ModelBackupEndToEnd, ACardOffloadedWithASafetyBackupIsSafeFirstAndItsBackupIsConfirmed) {
    quivane::test::TempDir temp("quivane-card-backup");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const std::filesystem::path dcim = volumes / "CARD" / "DCIM" / "100TEST";
    // Three JPEG files are written; the backup counts and the copy count below must all equal
    // three.
    writeJpegs(dcim, 3, 700);
    const std::filesystem::path dest = temp / "dest";
    const std::filesystem::path drive = temp / "backup";
    std::filesystem::create_directories(dest);
    // The backup's own drive: a folder on the destination's drive would hold no second copy.
    quivane::test::TestMount backupDrive(drive);
    // When the mount is impossible the test is skipped rather than failed, and why() gives the
    // reason.
    if (!backupDrive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backupDrive.why();

    app::test::FakeDefaultsStore defaults(
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}});
    // The stored defaults switch the safety backup on, root it at the mounted drive and name it
    // "Backup".
    defaults.stored = {{QStringLiteral("QuivaneNativeMirrorEnabled"), true},
                       {QStringLiteral("QuivaneNativeMirrorRootPath"), QString::fromStdString(drive.string())},
                       {QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("Backup")}};
    // The long-lived client is the real one; the short-lived one that lists destination drives offers the backup
    // folder as the drive at the configured folder.
    app::test::FakeFolderChooser chooser;
    CardSessionServices services;
    services.bridgeFactory = realBridgeOfferingBackupDrive(defaults, drive);
    services.defaults = &defaults;
    services.folderChooser = &chooser;
    CardSessionModel model(std::move(services));
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    std::vector<QString> footers;
    // Every footer is recorded as it is emitted, so a passing "Safe to remove" can still be found
    // after the footer has moved on.
    QObject::connect(&model, &CardSessionModel::footerStatusChanged, [&] { footers.push_back(model.footerStatus()); });

    // The chooser is primed before chooseDestination, which takes its folder from the chooser.
    chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    // The row must reach ready within 10 s before an ingest can start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000));
    model.startIngest(rowId, false);
    // Waits up to 30 s for the backup to be confirmed. On a timeout, the footer, the backup state
    // word (or "-"), the issue and the bridge message are printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].backupCompletionConfirmed; }, 30000))
        << model.footerStatus().toStdString() << " "
        << (model.rows()[0].backupState ? backupStateWord(*model.rows()[0].backupState) : "-") << " "
        << model.rows()[0].issueSummary.value_or("") << " " << model.bridgeMessage().value_or("").toStdString();
    // This only checks that "Safe to remove" appeared at some point; its order against the
    // backup's confirmation is not asserted.
    EXPECT_NE(std::ranges::find(footers, QStringLiteral("Safe to remove")), footers.end());
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.state, CardRowState::done);
    EXPECT_EQ(row.backupState, BackupState::done);
    EXPECT_EQ(row.backupTotalFiles, 3);
    EXPECT_EQ(row.backupVerifiedFiles, 3);

    int copies = 0;
    // The copies sit under a "dest" folder on the backup drive, named after the destination
    // folder, and each must match its source byte for byte.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive / "dest")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with("IMG_000") && name.ends_with(".JPG")) {
            ++copies;
            EXPECT_EQ(quivane::test::read_file(entry.path()), quivane::test::read_file(dcim / name));
        }
    }
    // Exactly three copies: none is missing and none is extra.
    EXPECT_EQ(copies, 3);
}

}  // namespace
}  // namespace quivane::app::testing
