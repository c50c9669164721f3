// The safety backup on its second pass, followed by the card model over the real bridge: a backup drive pulled while
// the card is copied (so the backup fails), plugged back with what it held, and the card started again. The backup
// drive is a tmpfs bound into place, so pulling it (unmounting the bind) keeps its contents for its return.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <optional>
#include <string>

#include "app/card_session/row_presentation.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// A tmpfs, or a bind of another folder so that the backup drive keeps what it held when it is pulled.
using Mount = quivane::test::TestMount;

std::string backupWord(const CardRow& row) {
    return row.backupState ? std::string(backupStateWord(*row.backupState)) : std::string("-");
}

// DIT mode. The backup drive is pulled while the card is copied to its destination, so the backup fails as it
// begins. Plugged back with what it held, and the card started again: the second run finds nothing new and makes the
// backup, and the row follows that pass (not the failures of the first) to a done backup, with the card's count; the
// backup's card folder holds the ASC MHL history of every file.
TEST(ModelBackupSecondPass, ABackupPulledThenCompletedByASecondStartEndsBackedUp) {
    quivane::test::TempDir temp("quivane-card-backup-again");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    constexpr int kFiles = 400;
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", kFiles, 40);
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);
    Mount medium(temp / "backup-medium", "size=256m");
    if (!medium.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << medium.why();
    const fs::path drive = temp / "backup";
    fs::create_directories(drive);
    Mount backup(drive, temp / "backup-medium");
    ASSERT_TRUE(backup.mounted()) << backup.why();

    app::test::FakeDefaultsStore defaults(
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}});
    defaults.stored = {{QStringLiteral("QuivaneNativeMirrorEnabled"), true},
                       {QStringLiteral("QuivaneNativeMirrorRootPath"), QString::fromStdString(drive.string())},
                       {QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("Backup")},
                       {QStringLiteral("QuivaneNativeAscMhlDitModeEnabled"), true}};
    // The long-lived client is the real one; the short-lived ones that list destination drives offer the backup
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

    chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000));

    // Pulled once the card is being copied: the backup, made afterwards, finds its drive gone.
    const std::int64_t before = model.historyRefreshSequence();
    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].progress.filesDone > 0; }, 30000));
    ASSERT_TRUE(backup.unmount()) << std::strerror(errno);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.historyRefreshSequence() > before && safetyBackupFailed(model.rows()[0]); }, 60000))
        << backupWord(model.rows()[0]) << " " << model.rows()[0].issueSummary.value_or("");

    // Plugged back with what it held; the card started again. The row follows this run's backup to its end.
    ASSERT_TRUE(backup.mount_again()) << backup.why();
    const std::int64_t first = model.historyRefreshSequence();
    // Every line the row shows on its way, as the user would see it.
    std::vector<QString> shown;
    std::vector<std::int64_t> backedUp;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        if (model.rows().empty()) return;
        const CardRow& now = model.rows()[0];
        const QString line = centerTitle(now, Language::English) + QStringLiteral(" | ") +
                             centerDetail(now, now.destinationRoot, Language::English);
        if (shown.empty() || shown.back() != line) shown.push_back(line);
        if (now.backupState == BackupState::backingUp) backedUp.push_back(now.backupVerifiedFiles);
    });
    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const CardRow& row = model.rows()[0];
            return model.historyRefreshSequence() > first && (row.backupCompletionConfirmed || safetyBackupFailed(row));
        },
        60000))
        << backupWord(model.rows()[0]) << " " << model.rows()[0].issueSummary.value_or("");
    // The card has nothing new: the row proves its copies and makes the backup, and never shows a verification of
    // nothing in between; the backup's count only moves forward.
    for (const QString& line : shown) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("Verifying"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("0 / 0 files"))) << line.toStdString();
    }
    EXPECT_TRUE(std::is_sorted(backedUp.begin(), backedUp.end()));
    const CardRow& row = model.rows()[0];
    EXPECT_FALSE(safetyBackupFailed(row));
    EXPECT_TRUE(row.backupCompletionConfirmed);
    EXPECT_EQ(row.backupState, BackupState::done);
    EXPECT_EQ(row.backupVerifiedFiles, kFiles);
    EXPECT_EQ(row.backupTotalFiles, kFiles);
    EXPECT_EQ(centerTitle(row, Language::English), QStringLiteral("Done"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::English),
              QStringLiteral("Safe to remove - %1 files already verified · mirrored").arg(kFiles));

    // The backup's card folder: a chain and a generation that names every file of the card.
    fs::path lists;
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        if (entry.is_directory() && entry.path().filename() == "ascmhl") lists = entry.path();
    }
    ASSERT_FALSE(lists.empty()) << "no ASC MHL history on the backup";
    EXPECT_TRUE(fs::exists(lists / "ascmhl_chain.xml"));
    std::string newest;
    for (const auto& entry : fs::directory_iterator(lists)) {
        if (entry.path().extension() == ".mhl" && entry.path().filename().string() > newest) {
            newest = entry.path().filename().string();
        }
    }
    ASSERT_FALSE(newest.empty());
    const std::string generation = quivane::test::read_file(lists / newest);
    for (int i = 1; i <= kFiles; ++i) {
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG</path>";
        EXPECT_NE(generation.find(name), std::string::npos) << name;
    }
}

// A card offloaded with its safety backup and started again: the run checks the earlier copies and has nothing to
// copy. From Start to the end the row shows only counts the engine gave for this run: never the first plan's files
// as files to copy, nor a verification of nothing.
TEST(ModelBackupSecondPass, ACardStartedAgainShowsOnlyItsRunsOwnCounts) {
    quivane::test::TempDir temp("quivane-card-again");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    constexpr int kFiles = 300;
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", kFiles, 40);
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);
    const fs::path drive = temp / "backup";
    Mount backup(drive, "size=64m");
    if (!backup.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup.why();

    app::test::FakeDefaultsStore defaults(
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}});
    defaults.stored = {{QStringLiteral("QuivaneNativeMirrorEnabled"), true},
                       {QStringLiteral("QuivaneNativeMirrorRootPath"), QString::fromStdString(drive.string())},
                       {QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("Backup")}};
    app::test::FakeFolderChooser chooser;
    CardSessionServices services;
    services.bridgeFactory = realBridgeOfferingBackupDrive(defaults, drive);
    services.defaults = &defaults;
    services.folderChooser = &chooser;
    CardSessionModel model(std::move(services));
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000));
    const auto ranToItsBackup = [&](std::int64_t before) {
        return QTest::qWaitFor(
            [&] {
                const CardRow& row = model.rows()[0];
                return model.historyRefreshSequence() > before &&
                       (row.backupCompletionConfirmed || safetyBackupFailed(row));
            },
            60000);
    };
    std::int64_t before = model.historyRefreshSequence();
    model.startIngest(rowId, false);
    ASSERT_TRUE(ranToItsBackup(before));
    ASSERT_TRUE(model.rows()[0].backupCompletionConfirmed);

    // The same card started again, its first plan still on the row.
    std::vector<QString> shown;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        if (model.rows().empty()) return;
        const CardRow& now = model.rows()[0];
        const QString line = centerTitle(now, Language::English) + QStringLiteral(" | ") +
                             centerDetail(now, now.destinationRoot, Language::English);
        if (shown.empty() || shown.back() != line) shown.push_back(line);
    });
    before = model.historyRefreshSequence();
    model.startIngest(rowId, false);
    ASSERT_TRUE(ranToItsBackup(before));
    ASSERT_FALSE(shown.empty());
    // Nothing is to copy: before it is done the row starts, scans and checks, and counts no files to copy.
    for (const QString& line : shown) {
        if (line.startsWith(QStringLiteral("Done"))) continue;
        EXPECT_FALSE(line.contains(QStringLiteral(" files"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("Verifying"))) << line.toStdString();
    }
    EXPECT_EQ(shown.back(), QStringLiteral("Done | Safe to remove - %1 files already verified · mirrored").arg(kFiles));
}

// A card of thousands of files offloaded with its safety backup, then started again. Every line the row shows is
// kept with its time (and printed when a check fails). While the backup is made its count only moves up, to the
// card's count; the card started again shows no verification of nothing and no zero count of files already verified
// before its end, and ends with the card's count.
TEST(ModelBackupSecondPass, AReturningCardOfThousandsOfFilesShowsNoCountItCorrects) {
    quivane::test::TempDir temp("quivane-card-thousands");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    constexpr int kFiles = 3000;
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", kFiles, 1);
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);
    const fs::path drive = temp / "backup";
    Mount backup(drive, "size=256m");
    if (!backup.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup.why();

    app::test::FakeDefaultsStore defaults(
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}});
    defaults.stored = {{QStringLiteral("QuivaneNativeMirrorEnabled"), true},
                       {QStringLiteral("QuivaneNativeMirrorRootPath"), QString::fromStdString(drive.string())},
                       {QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("Backup")}};
    app::test::FakeFolderChooser chooser;
    CardSessionServices services;
    services.bridgeFactory = realBridgeOfferingBackupDrive(defaults, drive);
    services.defaults = &defaults;
    services.folderChooser = &chooser;
    CardSessionModel model(std::move(services));
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 60000));

    // Every line the row shows, with the milliseconds since its Start, and the backup's count while it is made.
    struct Shown {
        qint64 at;
        QString line;
    };
    std::vector<Shown> shown;
    std::vector<std::int64_t> backedUp;
    QElapsedTimer clock;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        if (model.rows().empty()) return;
        const CardRow& now = model.rows()[0];
        const QString line = centerTitle(now, Language::English) + QStringLiteral(" | ") +
                             centerDetail(now, now.destinationRoot, Language::English);
        if (shown.empty() || shown.back().line != line) shown.push_back({clock.elapsed(), line});
        if (now.backupState == BackupState::backingUp) backedUp.push_back(now.backupVerifiedFiles);
    });
    const auto timeline = [&] {
        std::string text;
        for (const Shown& s : shown)
            text += std::to_string(s.at) + " ms  " + s.line.toStdString() + "\n";
        return text;
    };
    const auto ranToItsBackup = [&](std::int64_t before) {
        return QTest::qWaitFor(
            [&] {
                const CardRow& row = model.rows()[0];
                return model.historyRefreshSequence() > before &&
                       (row.backupCompletionConfirmed || safetyBackupFailed(row));
            },
            240000);
    };

    clock.start();
    std::int64_t before = model.historyRefreshSequence();
    model.startIngest(rowId, false);
    ASSERT_TRUE(ranToItsBackup(before)) << timeline();
    ASSERT_TRUE(model.rows()[0].backupCompletionConfirmed) << timeline();
    EXPECT_TRUE(std::is_sorted(backedUp.begin(), backedUp.end())) << timeline();
    EXPECT_EQ(shown.back().line, QStringLiteral("Done | Safe to remove - %1 files verified · mirrored").arg(kFiles))
        << timeline();

    shown.clear();
    backedUp.clear();
    clock.restart();
    before = model.historyRefreshSequence();
    model.startIngest(rowId, false);
    ASSERT_TRUE(ranToItsBackup(before)) << timeline();
    for (const Shown& s : shown) {
        EXPECT_FALSE(s.line.startsWith(QStringLiteral("Verifying"))) << timeline();
        EXPECT_FALSE(s.line.contains(QStringLiteral("0/0"))) << timeline();
        EXPECT_FALSE(s.line.contains(QStringLiteral(" 0 files already verified"))) << timeline();
    }
    EXPECT_EQ(shown.back().line,
              QStringLiteral("Done | Safe to remove - %1 files already verified · mirrored").arg(kFiles))
        << timeline();
}

}  // namespace
}  // namespace quivane::app::testing
