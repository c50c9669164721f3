// Drives that come and go under the real bridge: a destination drive unmounted after it was chosen, a card file of
// the longest legal name, and an eject the system refuses. Drives and cards are real tmpfs mounts under a
// temporary volumes folder where the test may mount (root); otherwise those tests are skipped.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QThread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/base/display_format.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/card_session/card_session_rows.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/card_session/ui/destination_column_view.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "app/history/history_format.hpp"
#include "app/history/run_display.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_row_view.hpp"
#include "app/reports/report_tables.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/platform/unmount_watcher.hpp"
#include "app/projects/current_project_snapshot.hpp"
#include "app/platform/volume_facts.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/bridge_runs.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/run_count_words.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// A tmpfs mounted at `point` for the test's lifetime (unmounted lazily at the end if it still is).
struct TmpfsMount {
    fs::path point;
    bool mounted = false;
    std::string failure;

    explicit TmpfsMount(fs::path where, const char* size = "size=8m") : point(std::move(where)) {
        fs::create_directories(point);
        mounted = ::mount("quivane-test", point.c_str(), "tmpfs", 0, size) == 0;
        if (!mounted) failure = std::strerror(errno);
    }
    ~TmpfsMount() {
        if (mounted) (void)::umount2(point.c_str(), MNT_DETACH);
    }
    // Takes the drive away as a pulled drive goes, lazily: the device watch's scan of the volumes, or a probe of the
    // destination, that has the drive open at that moment would make a plain unmount fail as busy.
    bool unmount() {
        if (mounted && ::umount2(point.c_str(), MNT_DETACH) == 0) mounted = false;
        return !mounted;
    }
};

// The model over the real bridge with the system's own volume facts and unmount watcher; `activity` follows what its
// bridge has under way. The application's mount table reads udev's UUID names from `diskByUuid`.
struct SystemModel {
    std::shared_ptr<BridgeActivity> activity = std::make_shared<BridgeActivity>();
    app::test::FakeDefaultsStore defaults;
    platform::LinuxMountTable mountTable;
    platform::LinuxVolumeFacts volumes{mountTable};
    platform::LinuxUnmountWatcher unmounts;
    app::test::FakeFolderChooser chooser;
    CardSessionModel model;

    explicit SystemModel(const fs::path& volumesRoot, const QString& diskByUuid = QStringLiteral("/dev/disk/by-uuid"))
        : defaults({{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumesRoot.string())}}),
          mountTable(QStringLiteral("/proc/self/mountinfo"), diskByUuid),
          model(services()) {}

    // The current setup as a save captures it: the model's folders, each asked of the engine.
    void provideSnapshots(CurrentProjectSnapshotProvider& provider) {
        provider.setDestinationURLsProvider([this](const std::vector<VolumeCandidate>& listed) {
            return model.currentProjectDestinationURLs([listed] { return listed; });
        });
        provider.setDestinationDriveCheck(engineDestinationDriveCheck(applicationBridgeFactory(defaults)));
    }

private:
    CardSessionServices services() {
        CardSessionServices s;
        s.bridgeFactory = observedBridgeFactory(applicationBridgeFactory(defaults), activity);
        s.defaults = &defaults;
        s.unmountWatcher = &unmounts;
        s.volumeFacts = &volumes;
        s.folderChooser = &chooser;
        return s;
    }
};

// Runs `check` on the backup line of the row `rowId` as the window's row list shows it, in each language.
template <class Check>
void forEachLanguagesBackupLine(CardSessionModel& model, const std::string& rowId, Check check) {
    CardSessionRows rows(model);
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        SCOPED_TRACE(static_cast<int>(language));
        app::test::InterfaceLanguageScope scope(language);
        CardRowListView list;
        list.setModel(&rows);
        list.resize(980, 200);
        check(*list.rowView(rowId)->destination()->backupLine());
    }
}

// Every entry below `folder`, as paths relative to it.
std::vector<std::string> entriesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.push_back(fs::relative(entry.path(), folder).string());
    }
    return found;
}

TEST(ModelDrivesEndToEnd, ADestinationDriveUnmountedAfterItWasChosenGetsNothingWritten) {
    quivane::test::TempDir temp("quivane-drives");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 200);
    TmpfsMount drive(volumes / "DRIVE");
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(system.unmounts.isWatching());
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    const fs::path shoot = drive.point / "Shoot";
    system.chooser.choose(QString::fromStdString(shoot.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");

    ASSERT_TRUE(drive.unmount()) << std::strerror(errno);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDestinationUnavailable(); }, 5000));
    const CardRow& row = model.rows()[0];
    EXPECT_FALSE(canStart(row));
    EXPECT_EQ(row.issueSummary, destinationUnavailableText().toStdString());
    EXPECT_EQ(model.statusBarFreeSpaceLabel(), "--");

    // Start refuses it, and nothing lands in the folder the drive left behind on the system disk.
    model.startIngest(rowId, false);
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    EXPECT_FALSE(model.hasIngestedThisSession());
    EXPECT_EQ(entriesBelow(drive.point), std::vector<std::string>{});
}

// Two drives alike, A and B, with different file system UUIDs, mounted one after the other at the same folder, where
// udev keeps no names for them: the destination chosen on A is not taken to be on B. The row stays unavailable once B
// is there, and Start copies nothing to B.
TEST(ModelDrivesEndToEnd, AnotherDriveAtTheChosenFolderIsNotTheChosenOneWithoutUdevsNames) {
    quivane::test::TempDir temp("quivane-other-drive");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 200);
    const fs::path shuttle = volumes / "SHUTTLE";
    std::optional<quivane::test::LoopDrive> a(std::in_place, temp / "a.img", shuttle);
    if (!a->mounted()) GTEST_SKIP() << a->why();
    fs::create_directories(temp / "no-udev-names");

    SystemModel system(volumes, QString::fromStdString((temp / "no-udev-names").string()));
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    const fs::path job = shuttle / "Job";
    system.chooser.choose(QString::fromStdString(job.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");
    ASSERT_TRUE(awaitModelAtRest(*system.activity));

    a.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDestinationUnavailable(); }, 5000));
    quivane::test::LoopDrive b(temp / "b.img", shuttle);
    ASSERT_TRUE(b.mounted()) << b.why();
    model.recheckVacatedDestinations();
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    EXPECT_TRUE(model.selectedDestinationUnavailable());
    EXPECT_NE(model.rows()[0].state, CardRowState::ready);
    EXPECT_EQ(model.rows()[0].issueSummary, destinationUnavailableText().toStdString());

    model.startIngest(rowId, false);
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    EXPECT_FALSE(model.hasIngestedThisSession());
    std::vector<std::string> onB = entriesBelow(shuttle);
    std::erase_if(onB, [](const std::string& entry) { return entry.starts_with("lost+found"); });
    EXPECT_EQ(onB, std::vector<std::string>{});
}

// Two drives labelled alike, mounted one after the other at the folder named after the label: once A has left and B
// is there, the row keeps A's folder unavailable (B is not A), but a folder the DIT chooses through the row's chooser
// on B, the same job folder or a new one, is on B, the drive mounted there now: the row plans for it and its copy
// lands on B.
TEST(ModelDrivesEndToEnd, AFolderChosenOnTheDriveNowAtAVacatedMountFolderIsPlannedFor) {
    quivane::test::TempDir temp("quivane-chosen-again");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 200);
    const fs::path shuttle = volumes / "SHUTTLE";
    std::optional<quivane::test::LoopDrive> a(std::in_place, temp / "a.img", shuttle);
    if (!a->mounted()) GTEST_SKIP() << a->why();

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    system.chooser.choose(QString::fromStdString((shuttle / "Job").string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");
    ASSERT_TRUE(awaitModelAtRest(*system.activity));

    a.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDestinationUnavailable(); }, 5000));
    quivane::test::LoopDrive b(temp / "b.img", shuttle);
    ASSERT_TRUE(b.mounted()) << b.why();
    model.recheckVacatedDestinations();
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    ASSERT_EQ(model.rows()[0].issueSummary, destinationUnavailableText().toStdString());

    for (const char* folder : {"Job", "NewJob"}) {
        SCOPED_TRACE(folder);
        system.chooser.choose(QString::fromStdString((shuttle / folder).string()));
        // The row's id follows what the engine knows of its card.
        model.chooseDestination(model.rows()[0].id);
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        ASSERT_EQ(model.rows()[0].destinationRoot, (shuttle / folder).string());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
            << model.rows()[0].issueSummary.value_or("");
        EXPECT_FALSE(model.selectedDestinationUnavailable());
        ASSERT_TRUE(model.rows()[0].plan.has_value());
        EXPECT_EQ(model.rows()[0].plan->filesNew, 3);
    }
    model.startIngest(model.rows()[0].id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::done; }, 30000))
        << model.rows()[0].issueSummary.value_or("");
    EXPECT_EQ(model.rows()[0].verifiedFiles, 3);
    EXPECT_TRUE(fs::is_directory(shuttle / "NewJob")) << "copied elsewhere than onto B";
}

// Two shuttle drives labelled alike, A and B, used in turn at one mount folder, and two card rows: the first given a
// folder on A, the second (its card inserted while B is there) given a folder on B, a new one or the very folder the
// first row has. Each row is ready only while its own drive is at the folder, whichever drive came last, and its
// Start copies onto that drive alone.
TEST(ModelDrivesEndToEnd, EachRowCopiesOnlyOntoTheDriveItWasGivenWhateverDriveIsAtItsFolder) {
    for (const char* secondFolder : {"Job2", "Job"}) {
        SCOPED_TRACE(secondFolder);
        quivane::test::TempDir temp("quivane-shuttles");
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        writeJpegs(volumes / "CARDA" / "DCIM" / "100TEST", 3, 200);
        const fs::path shuttle = volumes / "SHUTTLE";
        quivane::test::LoopDrive a(temp / "a.img", shuttle);
        if (!a.mounted()) GTEST_SKIP() << a.why();

        SystemModel system(volumes);
        CardSessionModel& model = system.model;
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_EQ(model.rows().size(), 1u);
        const auto rowOf = [&](const char* card) -> CardRow {
            for (const CardRow& row : model.rows()) {
                if (row.mountPath == (volumes / card).string()) return row;
            }
            return CardRow{};
        };
        const auto ready = [&](const char* card) { return rowOf(card).state == CardRowState::ready; };
        const auto notFound = [&](const char* card) {
            return rowOf(card).issueSummary == destinationUnavailableText().toStdString();
        };
        // The leaving drive's row says so before the other drive comes.
        const auto swap = [&](quivane::test::LoopDrive& leaving, const char* itsCard,
                              quivane::test::LoopDrive& coming) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return leaving.unmount(); }, 5000)) << leaving.why();
            ASSERT_TRUE(QTest::qWaitFor([&] { return notFound(itsCard); }, 5000));
            ASSERT_TRUE(awaitModelAtRest(*system.activity));
            ASSERT_TRUE(coming.remount_at(shuttle)) << coming.why();
            model.recheckVacatedDestinations();
            ASSERT_TRUE(awaitModelAtRest(*system.activity));
        };
        system.chooser.choose(QString::fromStdString((shuttle / "Job").string()));
        model.chooseDestination(rowOf("CARDA").id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready("CARDA"); }, 10000)) << rowOf("CARDA").issueSummary.value_or("");
        ASSERT_TRUE(awaitModelAtRest(*system.activity));

        // A leaves, B takes its folder, and the second card comes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.unmount(); }, 5000)) << a.why();
        ASSERT_TRUE(QTest::qWaitFor([&] { return notFound("CARDA"); }, 5000));
        quivane::test::LoopDrive b(temp / "b.img", shuttle);
        ASSERT_TRUE(b.mounted()) << b.why();
        model.recheckVacatedDestinations();
        writeJpegs(volumes / "CARDB" / "DCIM" / "100TEST", 2, 300);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 2; }, 10000));
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        system.chooser.choose(QString::fromStdString((shuttle / secondFolder).string()));
        model.chooseDestination(rowOf("CARDB").id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready("CARDB"); }, 10000)) << rowOf("CARDB").issueSummary.value_or("");
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        EXPECT_TRUE(notFound("CARDA")) << "the first row took the second row's drive";

        // B leaves and A is back: the first row is ready, the second waits for B and copies nothing onto A.
        swap(b, "CARDB", a);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready("CARDA"); }, 10000)) << rowOf("CARDA").issueSummary.value_or("");
        EXPECT_TRUE(notFound("CARDB"));
        model.startIngest(rowOf("CARDB").id, false);
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        EXPECT_FALSE(fs::exists(shuttle / secondFolder / "Cam B")) << "the second row copied onto A";
        model.startIngest(rowOf("CARDA").id, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf("CARDA").state == CardRowState::done; }, 30000))
            << rowOf("CARDA").issueSummary.value_or("");
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        EXPECT_TRUE(fs::is_directory(shuttle / "Job" / "Cam A"));

        // A leaves and B is back: the second row is ready and copies onto B; the first, done on A, stays A's.
        swap(a, "CARDA", b);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready("CARDB"); }, 10000)) << rowOf("CARDB").issueSummary.value_or("");
        model.startIngest(rowOf("CARDB").id, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf("CARDB").state == CardRowState::done; }, 30000))
            << rowOf("CARDB").issueSummary.value_or("");
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        EXPECT_TRUE(fs::is_directory(shuttle / secondFolder / "Cam B"));
        EXPECT_FALSE(fs::exists(shuttle / "Job" / "Cam A")) << "the first row's copies are on B";
        EXPECT_EQ(rowOf("CARDB").verifiedFiles, 2);
    }
}

// A folder chosen in the chooser whose name holds an escape's text ("P\xe9UT": a backslash, "x", "e", "9") is that
// folder, not the one named with the byte E9 beside it: the row names it in the engine's form and its copies land in
// it alone.
TEST(ModelDrivesEndToEnd, AFolderNamedWithAnEscapesTextIsTheFolderChosen) {
    quivane::test::TempDir temp("quivane-escape-text");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 200);
    const fs::path literal = temp / "P\\xe9UT";
    const fs::path latin = temp / "P\xE9UT";
    fs::create_directories(literal);
    fs::create_directories(latin);

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    system.chooser.choose(QString::fromStdString((literal / "Job").string()));
    model.chooseDestination(model.rows()[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");
    EXPECT_EQ(model.rows()[0].destinationRoot, temp.path().string() + "/P\\x5cxe9UT/Job");
    model.startIngest(model.rows()[0].id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::done; }, 30000))
        << model.rows()[0].issueSummary.value_or("");
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    EXPECT_EQ(model.rows()[0].verifiedFiles, 3);
    EXPECT_TRUE(fs::is_directory(literal / "Job"));
    EXPECT_EQ(entriesBelow(latin), std::vector<std::string>{}) << "copied into the folder named with the byte E9";
}

// The destination's drive unplugged and mounted again at a folder outside the volumes folder (as fstab mounts one
// under /mnt), where no listing of drives offers it: the engine finds it there, and the row follows it.
TEST(ModelDrivesEndToEnd, AVacatedDriveMountedAtAnotherFolderIsFoundThere) {
    quivane::test::TempDir temp("quivane-moved-drive");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 200);
    quivane::test::LoopDrive drive(temp / "a.img", volumes / "SHUTTLE");
    if (!drive.mounted()) GTEST_SKIP() << drive.why();

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    system.chooser.choose(QString::fromStdString((volumes / "SHUTTLE" / "Job").string()));
    model.chooseDestination(model.rows()[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");
    ASSERT_TRUE(awaitModelAtRest(*system.activity));

    ASSERT_TRUE(QTest::qWaitFor([&] { return drive.unmount(); }, 5000)) << drive.why();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDestinationUnavailable(); }, 5000));
    ASSERT_TRUE(drive.remount_at(temp / "mnt" / "shuttle")) << drive.why();
    model.recheckVacatedDestinations();
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    const std::string moved = (temp / "mnt" / "shuttle" / "Job").string();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].destinationRoot == moved; }, 10000))
        << model.rows()[0].destinationRoot.value_or("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");
    EXPECT_FALSE(model.selectedDestinationUnavailable());
}

// A card offloaded through its row's own destination (another than the session's) comes back in a later session and
// is sent there again: it is recognised against that destination, the card it was there, and plans nothing new.
TEST(ModelDrivesEndToEnd, ACardOffloadedThroughItsRowsOwnDestinationIsKnownThereWhenItComesBack) {
    quivane::test::TempDir temp("quivane-row-destination");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 200);
    const fs::path session = temp / "RAID" / "Job2";
    const fs::path own = temp / "P1" / "Job";
    fs::create_directories(session);
    fs::create_directories(own);

    // The session's destination first, then the row's own.
    const auto sendRow = [&](SystemModel& system) {
        CardSessionModel& model = system.model;
        system.chooser.choose(QString::fromStdString(session.string()));
        model.chooseDestination(model.rows()[0].id);
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        system.chooser.choose(QString::fromStdString(own.string()));
        model.chooseDestination(model.rows()[0].id);
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
            << model.rows()[0].issueSummary.value_or("");
        ASSERT_EQ(model.rows()[0].destinationRoot, own.string());
    };
    std::string cardFolder;
    {
        SystemModel system(volumes);
        ASSERT_TRUE(bootstrapped(system.model));
        ASSERT_EQ(system.model.rows().size(), 1u);
        sendRow(system);
        system.model.startIngest(system.model.rows()[0].id, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return system.model.rows()[0].state == CardRowState::done; }, 30000))
            << system.model.rows()[0].issueSummary.value_or("");
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        cardFolder = system.model.rows()[0].camName + "/" + system.model.rows()[0].cardSubfolder;
    }
    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    sendRow(system);
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.camName + "/" + row.cardSubfolder, cardFolder);
    ASSERT_TRUE(row.plan.has_value());
    EXPECT_EQ(row.plan->filesNew, 0);
    EXPECT_EQ(row.plan->filesAlreadyOffloaded, 3);
}

// The current setup saved as a project, or a project replaced with it, while the destination's drive is unplugged
// and a folder of the destination's name is left on the system disk where the drive was (an earlier tool wrote
// there): the engine says the drive is not mounted, so no bookmark is made of the leftover, and the alert names the
// folder. A project saved while the drive was there keeps reading it once it is back.
TEST(ModelDrivesEndToEnd, ASetupSavedWhileTheDestinationDriveIsUnpluggedKeepsNoLeftoverFolder) {
    quivane::test::TempDir temp("quivane-unplugged-primary");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    fs::create_directories(volumes);
    TmpfsMount drive(volumes / "RAID");
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;
    const fs::path shoot = drive.point / "Shoot";
    fs::create_directories(shoot);

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    system.chooser.choose(QString::fromStdString(shoot.string()));
    model.chooseSessionDefaultDestination();
    auto bookmarks = std::make_shared<EngineDestinationBookmarks>(
        engineDestinationDriveCheck(applicationBridgeFactory(system.defaults)));
    CurrentProjectSnapshotProvider provider(bookmarks);
    system.provideSnapshots(provider);
    const auto saved = provider.snapshot({}, system.defaults);
    ASSERT_TRUE(saved) << saved.error().description().toStdString();
    ASSERT_EQ(saved->destinationBookmarks.size(), 1);

    ASSERT_TRUE(drive.unmount()) << std::strerror(errno);
    fs::create_directories(shoot);  // the leftover, on the system disk
    const auto unplugged = provider.snapshot({}, system.defaults);
    ASSERT_FALSE(unplugged);
    const QString alert = unplugged.error().description();
    EXPECT_TRUE(alert.contains(QString::fromStdString(shoot.string()) + ": the destination drive is not mounted"))
        << alert.toStdString();

    // Back: the project saved before finds its folder on the drive, not on the system disk.
    fs::remove_all(drive.point / "Shoot");
    TmpfsMount again(volumes / "RAID");
    ASSERT_TRUE(again.mounted) << again.failure;
    fs::create_directories(shoot);
    const auto resolved = bookmarks->resolve(saved->destinationBookmarks[0].bookmarkData);
    ASSERT_TRUE(resolved) << resolved.error().toStdString();
    EXPECT_EQ(resolved->url, QString::fromStdString(shoot.string()));
}

// A drive mounted outside the volumes folder (as fstab or a DIT mounts a RAID), chosen as the destination and
// unmounted before any run was made to it: saving or replacing a project then keeps nothing of the folder it left on
// the system disk, and says so; a project saved while it was there never resolves to that folder.
TEST(ModelDrivesEndToEnd, ADriveOutsideTheVolumesFolderUnpluggedBeforeAnyRunIsNotSaved) {
    quivane::test::TempDir temp("quivane-unplugged-mnt");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    fs::create_directories(volumes);
    TmpfsMount drive(temp / "mnt" / "RAID_B");
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;
    const fs::path job = drive.point / "Job";
    fs::create_directories(job);

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    system.chooser.choose(QString::fromStdString(job.string()));
    model.chooseSessionDefaultDestination();
    ASSERT_TRUE(awaitModelAtRest(*system.activity, 0));
    auto bookmarks = std::make_shared<EngineDestinationBookmarks>(
        engineDestinationDriveCheck(applicationBridgeFactory(system.defaults)));
    CurrentProjectSnapshotProvider provider(bookmarks);
    system.provideSnapshots(provider);
    const auto saveNow = [&] {
        std::optional<SnapshotForSaveResult> result;
        provider.snapshotForSave(
            system.defaults, [] { return BridgeResult<std::vector<VolumeCandidate>>(); },
            [&](SnapshotForSaveResult r) { result = std::move(r); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        return result.value_or(std::unexpected(SnapshotForSaveError(ProjectSelectionError::noDestination())));
    };
    const auto saved = saveNow();
    ASSERT_TRUE(saved) << snapshotErrorDescription(saved.error()).toStdString();
    ASSERT_EQ(saved->destinationBookmarks.size(), 1);

    ASSERT_TRUE(drive.unmount()) << std::strerror(errno);
    fs::create_directories(job);  // what a run would have made there, on the system disk
    const auto unplugged = saveNow();
    ASSERT_FALSE(unplugged);
    const QString alert = snapshotErrorDescription(unplugged.error());
    EXPECT_TRUE(alert.contains(QString::fromStdString(job.string()) + ": the destination drive is not mounted"))
        << alert.toStdString();
    const auto resolved = bookmarks->resolve(saved->destinationBookmarks[0].bookmarkData);
    EXPECT_FALSE(resolved) << resolved->url.toStdString();
}

// Sources and destinations never overlap, told by what the folders are: the volumes folder, which holds the listed
// cards, is refused as a folder source; a card row's destination on its own card, on another listed card, or through
// a link to one, is refused before it is stored or remembered, so the next launch lists every card again.
TEST(ModelDrivesEndToEnd, NoSourceHoldsACardAndNoDestinationLiesOnASource) {
    quivane::test::TempDir temp("quivane-overlaps");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    // Two cards of their own: with the same files written within one clock tick they would be one identity, which
    // the listing shows as one row.
    writeJpegs(volumes / "T1" / "DCIM" / "100TEST", 2);
    writeJpegs(volumes / "T2" / "DCIM" / "100TEST", 3);
    fs::create_directory_symlink(volumes / "T2", temp / "t2-link");

    const QString kLastRoot = QStringLiteral("QuivaneNativeLastDestinationRoot");
    QVariantMap kept;  // the settings the next launch reads
    {
        SystemModel system(volumes);
        CardSessionModel& model = system.model;
        ASSERT_TRUE(bootstrapped(model));
        // Start-up ends before the device watch has listed both cards.
        ASSERT_TRUE(awaitModelAtRest(*system.activity, 2));
        ASSERT_EQ(model.rows().size(), 2u);

        system.chooser.choose(QString::fromStdString(volumes.string()));
        model.addFolderSource();
        EXPECT_EQ(model.rows().size(), 2u);
        EXPECT_EQ(model.footerStatus(), "This folder holds a listed card");

        const std::string t1 = model.rows()[0].id;
        for (const fs::path& chosen : {volumes / "T1" / "backup", volumes / "T2", temp / "t2-link" / "backup"}) {
            SCOPED_TRACE(chosen);
            system.chooser.choose(QString::fromStdString(chosen.string()));
            model.chooseDestination(t1);
            EXPECT_EQ(model.footerStatus(), "A destination cannot be on a source or hold one");
            EXPECT_EQ(model.sessionDefaultDestinationRoot(), std::nullopt);
            EXPECT_FALSE(system.defaults.stored.contains(kLastRoot));
            for (const CardRow& row : model.rows())
                EXPECT_EQ(row.destinationRoot, std::nullopt);
        }
        ASSERT_TRUE(awaitModelAtRest(*system.activity, 2));
        kept = system.defaults.stored;
    }
    SystemModel relaunched(volumes);
    relaunched.defaults.stored = kept;
    ASSERT_TRUE(bootstrapped(relaunched.model));
    ASSERT_TRUE(awaitModelAtRest(*relaunched.activity, 2));
    EXPECT_EQ(relaunched.model.rows().size(), 2u);
}

// A folder source never lies on a destination nor holds one, told by what the folders are: a folder inside the
// card's destination, the destination reached through a link, a folder holding it, and a folder inside it reached
// through a second mount of its drive are each refused in words, said in the alert; a folder beside it is taken.
TEST(ModelDrivesEndToEnd, AFolderSourceOnADestinationOrHoldingOneIsRefused) {
    quivane::test::TempDir temp("quivane-source-on-destination");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "T1" / "DCIM" / "100TEST", 2);
    const fs::path drives = temp / "drives";
    TmpfsMount raid(drives / "RAID");
    const fs::path dest = drives / "RAID" / "Job";
    writeJpegs(dest / "Cam A" / "Card 1", 2);  // an earlier day's copies
    writeJpegs(drives / "RAID" / "Stills", 1);
    fs::create_directory_symlink(dest, temp / "job-link");
    std::optional<quivane::test::TestMount> second;  // the same drive at a second folder
    if (raid.mounted) second.emplace(drives / "RAIDCOPY", drives / "RAID");

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    system.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(model.rows()[0].id);
    ASSERT_EQ(model.rows()[0].destinationRoot, dest.string());
    ASSERT_TRUE(awaitModelAtRest(*system.activity));

    std::vector<fs::path> refused{dest / "Cam A" / "Card 1", temp / "job-link", drives};
    if (second && second->mounted()) refused.push_back(drives / "RAIDCOPY" / "Job" / "Cam A");
    for (const fs::path& folder : refused) {
        SCOPED_TRACE(folder);
        system.chooser.choose(QString::fromStdString(folder.string()));
        model.addFolderSource();
        EXPECT_EQ(model.rows().size(), 1u);
        EXPECT_EQ(model.footerStatus(), "A folder source cannot be on a destination or hold one");
        ASSERT_TRUE(model.folderRefusal());
        EXPECT_EQ(model.folderRefusal()->why, "A folder source cannot be on a destination or hold one");
        model.clearFolderRefusal();
    }
    system.chooser.choose(QString::fromStdString((drives / "RAID" / "Stills").string()));
    model.addFolderSource();
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_TRUE(model.rows().back().isFolderSource);
    EXPECT_EQ(model.folderRefusal(), std::nullopt);
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
}

// The safety backup configured on a sound recorder's card that is now a folder source on screen: a camera card's
// Start does not write its backup onto the recorder's card (which is wiped once offloaded), it asks whether to go on
// without the backup. Every row's backup line says the drive is a source as soon as the folder is added, and the
// question names it as one, not as a drive that is not there.
TEST(ModelDrivesEndToEnd, ABackupDriveARowReadsFromTakesNoBackup) {
    quivane::test::TempDir temp("quivane-backup-on-source");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 2);
    TmpfsMount sound(volumes / "SOUND");
    if (!sound.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << sound.failure;
    quivane::test::write_file(sound.point / "RECORDER" / "T001.WAV", "wave bytes");
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);

    SystemModel system(volumes);
    system.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorEnabled"), true);
    system.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorRootPath"),
                                  QString::fromStdString(sound.point.string()));
    system.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("SOUND"));
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    system.chooser.choose(QString::fromStdString((sound.point / "RECORDER").string()));
    model.addFolderSource();
    ASSERT_TRUE(awaitModelAtRest(*system.activity, 0));
    const auto card = std::ranges::find_if(model.rows(), [](const CardRow& row) { return !row.isFolderSource; });
    ASSERT_NE(card, model.rows().end());
    const std::string rowId = card->id;
    // Before any start, the rows say it.
    EXPECT_TRUE(model.backupDriveIsASource());
    forEachLanguagesBackupLine(model, rowId, [](const BackupDestinationLine& line) {
        EXPECT_FALSE(line.isHidden());
        EXPECT_EQ(line.driveLabel()->text(), localizedFormat("%1$@ · a source", {QStringLiteral("SOUND")}));
        EXPECT_EQ(line.toolTip(),
                  localizedFormat("The safety backup drive %1$@ is read as a source: nothing is backed up to it",
                                  {QStringLiteral("SOUND")}));
        EXPECT_NE(line.toolTip(), localizedFormat("Mirrors to %1$@", {QStringLiteral("SOUND")}));
    });
    system.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto row = std::ranges::find(model.rows(), rowId, &CardRow::id);
            return row != model.rows().end() && row->state == CardRowState::ready;
        },
        10000));

    model.startIngest(rowId, false);
    // The drives are listed off the window's thread first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.backupUnavailablePrompt().has_value(); }, 10000));
    EXPECT_EQ(model.backupUnavailablePrompt()->displayName, "SOUND");
    EXPECT_TRUE(model.backupUnavailablePrompt()->driveIsSource);
    model.cancelBackupUnavailableStart();
    ASSERT_TRUE(awaitModelAtRest(*system.activity, 0));
    std::vector<std::string> onTheRecorder = entriesBelow(sound.point);
    std::ranges::sort(onTheRecorder);
    EXPECT_EQ(onTheRecorder, (std::vector<std::string>{"RECORDER", "RECORDER/T001.WAV"}));
}

// A safety-backup drive of which nothing can be read (a tmpfs: no UUID, no id) is set up by its folder. Once a run
// has backed up to it, another drive like it mounted at that folder is not the backup: every row's backup line says
// the drive is not connected, in both languages, and Start asks whether to go on without it, writing nothing there.
TEST(ModelDrivesEndToEnd, ABackupDriveOfWhichNothingCanBeReadIsKnownByTheMarkItsRunLeft) {
    quivane::test::TempDir temp("quivane-backup-mark");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 2);
    TmpfsMount dest(volumes / "DEST");
    if (!dest.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << dest.failure;
    std::optional<TmpfsMount> bak(std::in_place, volumes / "BAK");
    ASSERT_TRUE(bak->mounted) << bak->failure;

    SystemModel system(volumes);
    system.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorEnabled"), true);
    system.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorRootPath"),
                                  QString::fromStdString(bak->point.string()));
    system.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("BAK"));
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    system.chooser.choose(QString::fromStdString((dest.point / "Job").string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000));
    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].backupCompletionConfirmed; }, 30000))
        << model.footerStatus().toStdString() << " " << model.bridgeMessage().value_or("").toStdString();
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    EXPECT_FALSE(model.backupDriveIsGone());

    bak.reset();
    bak.emplace(volumes / "BAK");
    ASSERT_TRUE(bak->mounted) << bak->failure;
    fs::create_directories(bak->point / "Job");
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.backupDriveIsGone(); }, 10000));
    forEachLanguagesBackupLine(model, rowId, [](const BackupDestinationLine& line) {
        EXPECT_FALSE(line.folderShown());
        EXPECT_EQ(line.driveLabel()->text(), localizedFormat("%1$@ · not connected", {QStringLiteral("BAK")}));
    });

    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.backupUnavailablePrompt().has_value(); }, 10000));
    EXPECT_EQ(model.backupUnavailablePrompt()->displayName, "BAK");
    model.cancelBackupUnavailableStart();
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    EXPECT_EQ(entriesBelow(bak->point), std::vector<std::string>{"Job"});
}

// The same for an ordinary user with exFAT shuttle drives (exfat-fuse on loop devices, where udev keeps no names):
// that user reads nothing of their identity, so the backup drive is set up by its folder. Once a run of the user's
// backed up to A, B made alike at A's folder is not the backup the window finds: the drives a start and the backup
// line list leave it out, and nothing is written to it.
TEST(ModelDrivesEndToEnd, AnOrdinaryUsersExfatBackupDriveIsKnownByTheMarkItsRunLeft) {
    quivane::test::TempDir temp("quivane-exfat-backup-mark");
    const fs::path volumes = temp / "volumes";
    const fs::path card = temp / "card";
    writeJpegs(card / "DCIM" / "100TEST", 2);
    TmpfsMount dest(volumes / "DEST");
    if (!dest.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << dest.failure;
    using quivane::test::LoopDrive;
    const std::string forTheUser = "allow_other,uid=65534,gid=65534";
    std::optional<LoopDrive> shut(std::in_place, temp / "a.img", volumes / "SHUT", 32, LoopDrive::Format::Exfat,
                                  forTheUser);
    if (!shut->mounted()) GTEST_SKIP() << shut->why();
    const fs::path home = temp / "home";
    fs::create_directories(home);
    fs::permissions(temp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(home, fs::perms::all);
    // The user's own card, on which the run leaves its marker.
    for (const auto& entry : fs::recursive_directory_iterator(card))
        ASSERT_EQ(::chown(entry.path().c_str(), quivane::test::kOrdinaryUser, quivane::test::kOrdinaryUser), 0);
    ASSERT_EQ(::chown(card.c_str(), quivane::test::kOrdinaryUser, quivane::test::kOrdinaryUser), 0);
    const fs::path job = dest.point / "Job";
    const fs::path backupRoot = volumes / "SHUT" / "Job";
    app::test::FakeDefaultsStore settings({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
    const ConfiguredBackupDrive stored{QString(), QString::fromStdString((volumes / "SHUT").string()), "SHUT"};

    // Where the window finds the start's backup to be, as the user: the folder, or "none".
    const auto backupTheWindowFinds = [&] {
        return quivane::test::as_ordinary_user([&] {
            quivane::test::ScopedEnv userHome("HOME", home.string());
            // Listed as the user lists such a drive: of an exFAT drive nothing can be read.
            const BridgeClientFactory drives =
                drivesListedAs(applicationBridgeFactory(settings), {listedDrive(volumes / "SHUT", std::nullopt)});
            const BackupDriveListing listing = listBackupDrives(drives, {stored, job.string()}, {});
            if (!listing.drives) return std::string("not listed");
            const auto backup = backupDestinationOnDrive(*listing.drives, stored, job.string());
            return backup ? backup->rootPath : std::string("none");
        });
    };
    ASSERT_EQ(backupTheWindowFinds(), backupRoot.string());

    const auto ran = quivane::test::as_ordinary_user([&] {
        quivane::test::ScopedEnv userHome("HOME", home.string());
        auto client = applicationBridgeFactory(settings)();
        if (!client) return std::string("no client");
        StartIngestRequest start = folderStart("x1", card, job, "A", "card-1", "Card 1");
        start.backupDestination = BackupDestination{"SHUT", backupRoot.string(), std::nullopt, std::nullopt};
        const auto finished = runIngest(**client, start);
        if (!finished) return std::string("did not finish");
        for (int polls = 0; polls < 300; ++polls) {
            const auto status =
                (*client)->backupStatus({job.string(), job.string(), "card-1", backupRoot.string(), "SHUT"});
            // Read back through the FUSE driver's cache, the user's copies may carry that warning: the backup is
            // done all the same.
            if (status && status->state == BackupState::done) return std::string("backed up");
            QThread::msleep(100);
        }
        return std::string("the backup did not end");
    });
    ASSERT_EQ(ran, "backed up");

    shut.reset();
    LoopDrive other(temp / "b.img", volumes / "SHUT", 32, LoopDrive::Format::Exfat, forTheUser);
    ASSERT_TRUE(other.mounted()) << other.why();
    EXPECT_EQ(backupTheWindowFinds(), "none");
    EXPECT_EQ(entriesBelow(volumes / "SHUT"), std::vector<std::string>{});
}

// A destination drive without room for the card: the run fails before it copies anything, and its row says why,
// with the bytes the card needs and the bytes the drive has free.
TEST(ModelDrivesEndToEnd, AFullDriveSaysWhyOnTheRowWithTheBytesNeededAndFree) {
    quivane::test::TempDir temp("quivane-full-drive");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    (void)writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 4, 1'000'000);  // 10 MB
    TmpfsMount drive(volumes / "DRIVE");                                    // 8 MiB
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;

    SystemModel system(volumes);
    CardSessionModel& model = system.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    system.chooser.choose(QString::fromStdString((drive.point / "Shoot").string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 10000))
        << model.rows()[0].issueSummary.value_or("");

    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest needs attention"; }, 30000))
        << model.footerStatus().toStdString();
    ASSERT_TRUE(awaitModelAtRest(*system.activity));
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.state, CardRowState::warning);
    const QString why = detailTooltip(row);
    // In sizes a user reads: the room the card needs, with the share kept free, and what the drive has free.
    EXPECT_TRUE(why.contains(QStringLiteral(" needed with the 2 % kept free, "))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral(" free"))) << why.toStdString();
    EXPECT_FALSE(why.contains(QStringLiteral("planned="))) << why.toStdString();
    // Nothing of the card was copied: the only file is the note that names the drive.
    for (const auto& entry : fs::recursive_directory_iterator(drive.point)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path(), drive.point / "Shoot" / ".quivane" / "drive-id");
        }
    }
}

TEST(ModelDrivesEndToEnd, ACardFileOfTheLongestLegalNameIsCopiedAndVerified) {
    quivane::test::TempDir temp("quivane-long-name");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    const fs::path dcim = volumes / "CARD" / "DCIM" / "100TEST";
    writeJpegs(dcim, 1, 300);
    const std::string longName = std::string(251, 'L') + ".JPG";  // 255 bytes, the longest name a card may hold
    fs::rename(dcim / "IMG_0001.JPG", dcim / longName);
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    real.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    // Each start of the device watch (at start-up, and again for the destination) announces the card once more, and
    // the footer then counts the cards: both announcements are in before the copy starts, so none comes over the
    // run's footer.
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows()[0].state, CardRowState::ready) << model.rows()[0].issueSummary.value_or("");

    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString() << " " << model.rows()[0].issueSummary.value_or("");
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    EXPECT_EQ(model.rows()[0].state, CardRowState::done);
    EXPECT_EQ(model.rows()[0].verifiedFiles, 1);
    EXPECT_EQ(model.rows()[0].filesFailed, 0);

    std::vector<fs::path> copies;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.path().filename() == longName) copies.push_back(entry.path());
        EXPECT_NE(entry.path().extension(), ".qvpart") << entry.path();
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(quivane::test::read_file(copies[0]), quivane::test::read_file(dcim / longName));
}

// A real card pulled out in the middle of its copy, at two points: among its many small files (its folder left
// behind, as a mount in fstab leaves it), and while its one large file is read (its folder taken away, as a desktop's
// automounter does). The system unmounts it under the engine, which fails what it was reading: file by file where the
// folder stays, the file in hand and then no other where it goes. The row in the window's list says once that the
// card was removed and what the run left, in the numbers the catalog keeps for the run (its failed files and those it
// never attempted): the history row, the receipt and the report say the same numbers in the same words, in English
// and in Traditional Chinese.
TEST(ModelDrivesEndToEnd, ACardUnmountedMidCopySaysHowManyOfItsFilesWereNotCopied) {
    struct Case {
        const char* name;
        bool largeFirst;  // pulled while the large file is read, else among the small files
        bool folderGoes;  // the card's folder is removed once it is unmounted
        Language language;
    };
    for (const Case& c : {Case{"among small files", false, false, Language::English},
                          Case{"during a large file", true, true, Language::English},
                          Case{"during a large file, in Chinese", true, true, Language::TraditionalChinese}}) {
        SCOPED_TRACE(c.name);
        test::InterfaceLanguageScope language(c.language);
        quivane::test::TempDir temp("quivane-pulled-card");
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        const fs::path cardPoint = volumes / "CARD";
        TmpfsMount card(cardPoint, "size=160m");
        if (!card.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << card.failure;
        constexpr int kSmallFiles = 3000;
        writeJpegs(cardPoint / "DCIM" / "100TEST", kSmallFiles, 1);
        int cardFiles = kSmallFiles;
        if (c.largeFirst) {
            quivane::test::write_file(cardPoint / "DCIM" / "100TEST" / "A000_LARGE.JPG", std::string(96u << 20, 'L'));
            ++cardFiles;
        }
        const fs::path dest = temp / "dest";
        fs::create_directories(dest);

        SystemModel system(volumes);
        CardSessionModel& model = system.model;
        ASSERT_TRUE(system.unmounts.isWatching());
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_EQ(model.rows().size(), 1u);
        const std::string rowId = model.rows()[0].id;
        CardSessionRows rows(model);
        CardRowListView list;
        list.setModel(&rows);
        list.resize(980, 200);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        system.chooser.choose(QString::fromStdString(dest.string()));
        model.chooseDestination(rowId);
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        ASSERT_EQ(model.rows()[0].state, CardRowState::ready) << model.rows()[0].issueSummary.value_or("");

        model.startIngest(rowId, false);
        if (c.largeFirst) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].progress.bytesDone > 0; }, 30000));
            ASSERT_EQ(model.rows()[0].progress.filesDone, 0);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].progress.filesDone > 0; }, 30000));
            ASSERT_LT(model.rows()[0].progress.filesDone, cardFiles);
        }
        // Pulled: the kernel detaches the file system at once, whatever the engine holds open.
        ASSERT_EQ(::umount2(cardPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        card.mounted = false;
        if (c.folderGoes) {
            ASSERT_EQ(::rmdir(cardPoint.c_str()), 0) << std::strerror(errno);
        }
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model.footerStatus() == localizedText("Ingest needs attention"); }, 60000))
            << model.footerStatus().toStdString();
        ASSERT_TRUE(awaitModelAtRest(*system.activity));

        // What the catalog keeps of the run: its receipt.
        auto bridge = applicationBridgeFactory(system.defaults)();
        ASSERT_TRUE(bridge.has_value());
        auto runs = (*bridge)->listIngestRuns(std::nullopt);
        ASSERT_TRUE(runs.has_value());
        ASSERT_EQ(runs->size(), 1u);
        auto receipt = (*bridge)->runReceipt(runs->at(0).projectId.value_or(""), runs->at(0).id, true);
        ASSERT_TRUE(receipt.has_value()) << receipt.error().description();
        const RunFileCounts counts = RunFileCounts::of(*receipt);
        EXPECT_EQ(counts.copied + counts.skipped + counts.withoutCopy(), cardFiles);
        EXPECT_GT(counts.withoutCopy(), 1);

        const CardRow& row = model.rows()[0];
        EXPECT_EQ(row.state, CardRowState::warning);
        EXPECT_EQ(row.issueTone, IssueTone::failed);
        CardRowView* view = list.rowView(rowId);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->status()->titleLabel()->text(), localizedText("Needs attention"));
        const QString headline = runStopHeadline("source_disconnected", false, counts);
        EXPECT_EQ(view->status()->detailLabel()->text(), headline);
        EXPECT_TRUE(view->status()->detailLabel()->toolTip().contains(QString::fromStdString(cardPoint.string())))
            << view->status()->detailLabel()->toolTip().toStdString();
        EXPECT_EQ(model.statusBarCounts().failed, 1);

        // The history row, the receipt and the run's report: the same headline, the same numbers, the same words.
        HistoryRowView historyRow;
        historyRow.setRun(runs->at(0), false, false, false, std::nullopt);
        EXPECT_EQ(historyRow.failureText(), headline);
        HistoryReceiptState loaded;
        loaded.kind = HistoryReceiptState::Kind::loaded;
        loaded.receipt = *receipt;
        HistoryReceiptView receiptView(runs->at(0), std::nullopt, {}, nullptr);
        receiptView.resize(980, 400);
        receiptView.setState(loaded, {});
        const QStringList receiptTexts = receiptView.shownTexts();
        EXPECT_TRUE(receiptTexts.contains(headline)) << receiptTexts.join(" | ").toStdString();
        auto report = reportDataForRun(**bridge, runs->at(0).id);
        ASSERT_TRUE(report.has_value()) << report.error().description();
        const QString summary = ReportPDFRenderer::summaryLine(report->run);
        QStringList said{view->status()->detailLabel()->text(), *historyRow.failureText(), historyCounts(runs->at(0)),
                         summary};
        said << receiptTexts;
        test::expectCountsAsRecorded(said, counts);
        const QString notCopiedWords = localizedFormat("not copied %1$lld", {counts.notCopied});
        for (const QString& text : {headline, historyCounts(runs->at(0))})
            EXPECT_EQ(text.contains(notCopiedWords), counts.notCopied > 0) << text.toStdString();

        list.setModel(nullptr);
    }
}

// A card pulled after its plan was made, and Start pressed before the window has heard of it: its folder gone with
// it, or left behind empty on the disk beneath (a lazy unmount), which is no card with no files. The run does not
// start: nothing is written to the destination, no run is recorded, and the row says the run did not start and
// why, with no count of files it did not copy.
TEST(ModelDrivesEndToEnd, AStartWithTheCardGoneSaysTheRunDidNotStart) {
    for (const bool folderLeftBehind : {false, true}) {
        SCOPED_TRACE(folderLeftBehind ? "folder left behind" : "folder gone");
        quivane::test::TempDir temp("quivane-card-gone");
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        const fs::path cardPoint = volumes / "CARD";
        TmpfsMount card(cardPoint, "size=16m");
        if (!card.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << card.failure;
        writeJpegs(cardPoint / "DCIM" / "100TEST", 30, 10);
        const fs::path dest = temp / "dest";
        fs::create_directories(dest);

        SystemModel system(volumes);
        CardSessionModel& model = system.model;
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_EQ(model.rows().size(), 1u);
        const std::string rowId = model.rows()[0].id;
        system.chooser.choose(QString::fromStdString(dest.string()));
        model.chooseDestination(rowId);
        ASSERT_TRUE(awaitModelAtRest(*system.activity));
        ASSERT_EQ(model.rows()[0].state, CardRowState::ready) << model.rows()[0].issueSummary.value_or("");

        ASSERT_EQ(::umount2(cardPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        card.mounted = false;
        if (!folderLeftBehind) {
            ASSERT_EQ(::rmdir(cardPoint.c_str()), 0) << std::strerror(errno);
        }
        ASSERT_TRUE(fs::is_directory(cardPoint) == folderLeftBehind);
        model.startIngest(rowId, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest needs attention"; }, 30000))
            << model.footerStatus().toStdString();
        ASSERT_TRUE(awaitModelAtRest(*system.activity));

        ASSERT_EQ(model.rows().size(), 1u);
        const CardRow& row = model.rows()[0];
        EXPECT_EQ(row.state, CardRowState::warning);
        EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::English),
                  QStringLiteral("Not started - the card is not there"));
        EXPECT_EQ(entriesBelow(dest), std::vector<std::string>{});
        auto bridge = applicationBridgeFactory(system.defaults)();
        ASSERT_TRUE(bridge.has_value());
        auto runs = (*bridge)->listIngestRuns(std::nullopt);
        ASSERT_TRUE(runs.has_value()) << runs.error().description();
        EXPECT_TRUE(runs->empty());
    }
}

TEST(ModelDrivesEndToEnd, AnEjectTheSystemRefusesNamesTheCommandThatRanAndWhy) {
    quivane::test::TempDir temp("quivane-eject");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    TmpfsMount card(volumes / "CARD");
    if (!card.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << card.failure;
    writeJpegs(card.point / "DCIM" / "100TEST", 2, 200);
    // A file kept open on the card makes its unmount fail.
    const int held = ::open((card.point / "DCIM" / "100TEST" / "IMG_0001.JPG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string rowId = model.rows()[0].id;
    ASSERT_TRUE(model.canEject(rowId));
    // The watch first announces the card already listed (the footer then counts it again): that is over before the
    // eject, so it cannot come over the eject's footer.
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    model.eject(rowId);
    EXPECT_FALSE(model.ejectingRowIds().empty());
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    EXPECT_TRUE(model.ejectingRowIds().empty());
    ::close(held);

    ASSERT_EQ(model.rows().size(), 1u);
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(model.footerStatus(), "Eject failed");
    EXPECT_EQ(row.state, CardRowState::warning);
    EXPECT_EQ(row.issueTone, IssueTone::failed);
    // The row in its own words, without what the system said; the engine's message behind it.
    EXPECT_EQ(row.issueSummary, "Eject failed");
    const std::string help = row.issueSummaryHelp.value_or("");
    EXPECT_NE(help.find(card.point.string() + ": umount failed: "), std::string::npos) << help;
    EXPECT_NE(help.find("busy"), std::string::npos) << help;
    EXPECT_EQ(help.find("diskutil"), std::string::npos) << help;
}

}  // namespace
}  // namespace quivane::app::testing
