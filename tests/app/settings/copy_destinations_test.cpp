// The Copy Destinations section: the safety backup's summary, the drive picker matched by volume UUID and the
// candidate listing on a worker, with fake bridges and once with the real one.
#include <gtest/gtest.h>
#include <set>
#include <sys/statfs.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>

#include "app/settings/application_bridge.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/ui/destinations_settings_page.hpp"
#include "app/shell/settings_services.hpp"
#include "tests/app/settings/settings_support.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/test_mount.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane::app;
using namespace quivane::app::settings;
using quivane::app::test::SettingsHarness;
namespace fs = std::filesystem;
namespace keys = quivane::app::settings::keys;

namespace {

VolumeCandidate candidate(std::string name, std::optional<std::string> uuid,
                          std::string role = "destination_candidate") {
    return {"/media/alex/" + name, name, "ext4", std::move(uuid), volumeRoleFromWord(role), ""};
}

// Starts a listing and waits for its answer.
void listNow(SettingsModel& model) {
    model.refreshDestinationCandidates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isLoadingDestinationCandidates(); }, 10'000));
}

// Each listing opens one fake client answering `answer`, counting clients opened and released.
struct CountingBridges {
    std::atomic<int> opened{0};
    std::atomic<int> released{0};
    std::mutex mutex;
    BridgeResult<std::vector<VolumeCandidate>> answer = std::vector<VolumeCandidate>{};
    // The listed folders the engine names no drive's mount folder (one an unmounted drive left behind); every other
    // listed folder is the mount folder of its drive.
    std::set<std::string> noDrive;

    DestinationCandidateListing listing() {
        return destinationCandidateListing([this]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
            ++opened;
            auto* fake = new quivane::test::FakeBridge;
            {
                std::lock_guard lock(mutex);
                fake->on.listDestinationCandidates.thenOnce(answer);
                fake->on.destinationDrive.answers([noDrive = noDrive](const DestinationDriveQuery& query) {
                    DestinationDrive drive;
                    if (!noDrive.contains(query.rootPath)) drive.mountPoint = query.rootPath;
                    return BridgeResult<DestinationDrive>(drive);
                });
            }
            return std::shared_ptr<BridgeOperations>(fake, [this](BridgeOperations* client) {
                ++released;
                delete client;
            });
        });
    }
};

QStringList pickerTexts(QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i)
        texts << picker->itemText(i);
    return texts;
}

}  // namespace

TEST(CopyDestinations, SummaryDescribesTheSafetyBackup) {
    struct Case {
        QVariantMap stored;
        QString summary;
    };
    const std::vector<Case> cases{
        {{{keys::BackupEnabled, false}, {keys::BackupVolumeUuid, "U1"}}, "Off - no safety backup will be created"},
        {{{keys::BackupEnabled, true}, {keys::BackupRootPath, " "}, {keys::BackupVolumeUuid, " "}},
         "Choose a backup drive"},
        {{{keys::BackupEnabled, true}, {keys::BackupRootPath, "/media/alex/RAID"}, {keys::BackupVolumeUuid, " "}},
         "RAID - /media/alex/RAID (no volume UUID: matched by its folder)"},
        {{{keys::BackupEnabled, true},
          {keys::BackupRootPath, "/media/alex/RAID"},
          {keys::BackupDisplayName, "   "},
          {keys::BackupVolumeUuid, "U1"}},
         "RAID - /media/alex/RAID"},
        {{{keys::BackupEnabled, true},
          {keys::BackupRootPath, "/media/alex/B"},
          {keys::BackupDisplayName, "Backup"},
          {keys::BackupVolumeUuid, "U1"}},
         "Backup - /media/alex/B"},
    };
    for (const Case& c : cases) {
        SettingsHarness h(c.stored);
        EXPECT_EQ(h.model->backupSummary(), c.summary);
    }
}

TEST(CopyDestinations, PickerFindsTheDriveByVolumeUuidAndWritesOnlyARealChoice) {
    SettingsHarness h({{keys::BackupEnabled, true},
                       {keys::BackupRootPath, "/media/alex/Old"},
                       {keys::BackupDisplayName, "Backup"},
                       {keys::BackupVolumeUuid, "U1"}});
    std::vector<VolumeCandidate> listed{candidate("First", "U1"), candidate("Second", "U1")};
    CountingBridges bridges;
    bridges.answer = listed;
    SettingsServices services = h.services(h.defaults, {});
    services.listDestinationCandidates = bridges.listing();
    SettingsModel model(std::move(services));
    DestinationsSettingsPage page(model);
    auto* picker = page.findChild<QComboBox*>("backupDrivePicker");
    listNow(model);
    EXPECT_EQ(pickerTexts(picker), (QStringList{"Choose mounted volume", "First", "Second"}));
    EXPECT_EQ(model.destinationCandidateStatus(), "2 backup drives found");
    // The first of two with the stored UUID.
    EXPECT_EQ(picker->currentText(), "First");
    EXPECT_EQ(model.selectedBackupCandidateRoot(), "/media/alex/First");

    // The placeholder writes nothing, and the picker shows again the drive that stays stored and in use.
    const int writes = h.defaults.writes;
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    EXPECT_EQ(h.defaults.writes, writes);
    EXPECT_EQ(picker->currentText(), "First");

    // The drive not mounted: placeholder, summary unchanged.
    h.defaults.setValue(keys::BackupVolumeUuid, "U9");
    EXPECT_EQ(picker->currentText(), "Choose mounted volume");
    EXPECT_EQ(model.backupSummary(), "Backup - /media/alex/Old");

    model.chooseBackupCandidateRoot("/media/alex/Second");
    EXPECT_EQ(h.defaults.stored.value(keys::BackupVolumeUuid), "U1");
    EXPECT_EQ(picker->currentText(), "First");

    // The switch writes only itself; on again, the drive is back.
    const QVariantMap before = h.defaults.stored;
    page.findChild<QCheckBox*>("backupEnabled")->click();
    QVariantMap expected = before;
    expected.insert(keys::BackupEnabled, false);
    EXPECT_EQ(h.defaults.stored, expected);
    EXPECT_TRUE(page.findChild<QWidget*>("backupDriveRow")->isHidden());
    EXPECT_TRUE(page.findChild<QWidget*>("rescanRow")->isHidden());
    page.findChild<QCheckBox*>("backupEnabled")->click();
    EXPECT_EQ(model.backupSummary(), "Second - /media/alex/Second");
    EXPECT_FALSE(page.findChild<QWidget*>("backupDriveRow")->isHidden());
}

// A drive without a volume UUID (a tmpfs, a network share) can be the safety backup: it is chosen and shown, known by
// its folder while that folder is a mount point, and the summary says so. The drive of the primary destination is
// never offered as its own backup.
TEST(CopyDestinations, ADriveWithoutAVolumeUuidIsKnownByItsMountedFolder) {
    quivane::test::TempDir temp("quivane-uuidless-backup");
    test::ScopedTmpfs share(temp / "volumes" / "Share");
    if (!share.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << share.failure;
    const std::string sharePath = share.point.string();
    SettingsHarness h({{keys::BackupEnabled, true}, {keys::CurrentSessionDestination, "/media/alex/Primary/Day 1"}});
    CountingBridges bridges;
    bridges.answer = std::vector<VolumeCandidate>{
        {sharePath, "Share", "tmpfs", std::nullopt, VolumeRole::destinationCandidate, ""},
        candidate("Primary", "U-P", "assigned_destination"),
        candidate("Other", "U-O"),
    };
    SettingsServices services = h.services(h.defaults, {});
    services.listDestinationCandidates = bridges.listing();
    SettingsModel model(std::move(services));
    DestinationsSettingsPage page(model);
    auto* picker = page.findChild<QComboBox*>("backupDrivePicker");
    listNow(model);
    EXPECT_EQ(pickerTexts(picker), (QStringList{"Choose mounted volume", "Share", "Other"}));
    EXPECT_EQ(model.backupSummary(), "Choose a backup drive");

    // The primary's drive cannot be chosen, even by its path.
    const int writes = h.defaults.writes;
    model.chooseBackupCandidateRoot("/media/alex/Primary");
    EXPECT_EQ(h.defaults.writes, writes);

    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_EQ(h.defaults.stored.value(keys::BackupRootPath).toString().toStdString(), sharePath);
    EXPECT_EQ(h.defaults.stored.value(keys::BackupVolumeUuid), "");
    EXPECT_TRUE(model.backupIsConfigured());
    EXPECT_EQ(model.backupSummary().toStdString(), "Share - " + sharePath + " (no volume UUID: matched by its folder)");
    EXPECT_EQ(picker->currentText(), "Share");
    EXPECT_EQ(model.selectedBackupCandidateRoot().toStdString(), sharePath);
    EXPECT_NE(model.backupDateFolderPreview(), "no mirror destination configured");

    // Unmounted, the folder left behind is no drive, as the engine says: the picker no longer offers it, the choice
    // stays stored.
    ASSERT_TRUE(share.unmount());
    {
        std::lock_guard lock(bridges.mutex);
        bridges.noDrive.insert(sharePath);
    }
    listNow(model);
    EXPECT_EQ(pickerTexts(picker), (QStringList{"Choose mounted volume", "Other"}));
    EXPECT_EQ(model.destinationCandidateStatus(), "1 backup drive found");
    EXPECT_EQ(picker->currentText(), "Choose mounted volume");
    EXPECT_EQ(model.selectedBackupCandidateRoot(), "");
    EXPECT_EQ(h.defaults.stored.value(keys::BackupRootPath).toString().toStdString(), sharePath);
}

TEST(CopyDestinations, ListingCountsOnlyDestinationDrivesAndKeepsTheLastListOnFailure) {
    CountingBridges bridges;
    SettingsHarness h;
    SettingsServices services = h.services(h.defaults, {});
    services.listDestinationCandidates = bridges.listing();
    SettingsModel model(std::move(services));
    h.defaults.setValue(keys::BackupEnabled, true);
    DestinationsSettingsPage page(model);
    auto* picker = page.findChild<QComboBox*>("backupDrivePicker");
    auto* status = page.findChild<QLabel*>("candidateStatus");

    bridges.answer = std::vector{candidate("DRIVE", "U1"), candidate("CARD", "U2", "source_card"),
                                 candidate("SYSTEM", "U3", "ignored")};
    listNow(model);
    EXPECT_EQ(status->text(), "1 backup drive found");
    EXPECT_EQ(pickerTexts(picker), (QStringList{"Choose mounted volume", "DRIVE"}));
    EXPECT_TRUE(picker->isEnabled());

    bridges.answer = std::unexpected(BridgeClientError::bridgeFailure("io", "no volumes"));
    listNow(model);
    EXPECT_EQ(status->text(), "Volume list failed");
    EXPECT_EQ(pickerTexts(picker), (QStringList{"Choose mounted volume", "DRIVE"}));
    {
        test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
        EXPECT_EQ(model.destinationCandidateStatus(), QStringLiteral("無法列出磁碟區"));
    }

    bridges.answer = std::vector{candidate("CARD", "U2", "source_card")};
    listNow(model);
    EXPECT_EQ(status->text(), "0 backup drives found");
    EXPECT_FALSE(picker->isEnabled());

    bridges.answer = std::vector{candidate("A", "U1"), candidate("B", "U2")};
    listNow(model);
    EXPECT_EQ(status->text(), "2 backup drives found");
    // The drive of the primary destination, listed as the assigned destination, is no backup of itself: not offered,
    // and not counted either.
    bridges.answer = std::vector{candidate("A", "U1", "assigned_destination"), candidate("B", "U2")};
    listNow(model);
    EXPECT_EQ(pickerTexts(picker), (QStringList{"Choose mounted volume", "B"}));
    EXPECT_EQ(status->text(), "1 backup drive found");
    EXPECT_EQ(bridges.opened, 5);
    EXPECT_EQ(bridges.released, 5);
}

TEST(CopyDestinations, AnOlderListingEndingLastChangesNothing) {
    std::promise<void> releaseFirst;
    std::shared_future<void> firstMayAnswer = releaseFirst.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> firstReturned{false};
    SettingsHarness h({{keys::BackupEnabled, true}});
    SettingsServices services = h.services(h.defaults, {});
    // Each listing's task holds a copy of the listing, and with it the token, until it has handed its answer back.
    const auto token = std::make_shared<int>(0);
    services.listDestinationCandidates =
        [&, token](const std::vector<std::string>&, const std::optional<std::string>&,
                   const std::optional<BackupDriveQuestion>&) -> BridgeResult<std::vector<VolumeCandidate>> {
        if (++calls == 1) {
            firstMayAnswer.wait();
            firstReturned = true;
            return std::vector{candidate("OLD", "U0")};
        }
        return std::vector{candidate("NEW", "U1")};
    };
    auto model = std::make_unique<SettingsModel>(std::move(services));
    const long holdersAtRest = token.use_count();
    // Lets the first listing end whatever happens, before the model waits for it.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    } release{releaseFirst};
    DestinationsSettingsPage page(*model);
    auto* rescan = page.findChild<QPushButton*>("rescanDrives");

    model->refreshDestinationCandidates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() == 1; }, 10'000));
    EXPECT_TRUE(model->isLoadingDestinationCandidates());
    EXPECT_FALSE(rescan->isEnabled());
    listNow(*model);
    EXPECT_TRUE(rescan->isEnabled());
    ASSERT_EQ(model->destinationCandidates().size(), 1u);
    EXPECT_EQ(model->destinationCandidates()[0].volumeName, "NEW");

    release.now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstReturned.load(); }, 10'000));
    // The first listing's task has ended, so its answer is posted; it is delivered here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return token.use_count() == holdersAtRest; }, 10'000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(model->destinationCandidates()[0].volumeName, "NEW");
    EXPECT_EQ(model->destinationCandidateStatus(), "1 backup drive found");
    EXPECT_FALSE(model->isLoadingDestinationCandidates());
}

TEST(CopyDestinations, TheRealBridgeOffersTheMountedDriveButNotTheCardNorALooseFolder) {
    quivane::test::TempDir tmp{"quivane-settings-candidates"};
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    fs::create_directories(tmp / "volumes/CARD/DCIM");
    // A folder of the volumes folder with no drive mounted on it (as an unmounted drive leaves behind).
    fs::create_directories(tmp / "volumes/LOOSE");
    test::ScopedTmpfs drive(tmp / "volumes" / "DRIVE");
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;
    // Drives at folders whose names the engine lists escaped: the byte E9, an invisible soft hyphen.
    test::ScopedTmpfs latin(tmp / "volumes" / "BK\xE9");
    test::ScopedTmpfs soft(tmp / "volumes" / "SOFT\xC2\xADHY");
    ASSERT_TRUE(latin.mounted && soft.mounted) << latin.failure << soft.failure;
    SettingsHarness h({{keys::VolumesRoot, QString::fromStdString((tmp / "volumes").string())}});
    SettingsServices services = h.services(h.defaults, {});
    services.listDestinationCandidates = destinationCandidateListing(applicationBridgeFactory(h.defaults));
    SettingsModel model(std::move(services));
    listNow(model);
    std::vector<std::string> offered;
    std::vector<std::string> names;
    for (const VolumeCandidate& candidate : model.destinationLikeCandidates()) {
        offered.push_back(candidate.mountPath);
        names.push_back(candidate.volumeName);
    }
    const std::string volumes = (tmp / "volumes").string();
    EXPECT_EQ(offered,
              (std::vector<std::string>{volumes + "/BK\\xe9", volumes + "/DRIVE", volumes + "/SOFT\\xc2\\xadHY"}));
    // A folder's name that is not UTF-8 names its drive in the form its path is listed in, escaped once.
    EXPECT_EQ(names, (std::vector<std::string>{"BK\\xe9", "DRIVE", "SOFT\xC2\xADHY"}));
    EXPECT_EQ(model.destinationCandidateStatus(), "3 backup drives found");

    // Chosen, the drive at the folder named with E9 is the one the picker shows again.
    model.chooseBackupCandidateRoot(QString::fromStdString(volumes + "/BK\\xe9"));
    EXPECT_EQ(h.defaults.stringValue(keys::BackupRootPath), QString::fromStdString(volumes + "/BK\\xe9"));
    EXPECT_EQ(model.selectedBackupCandidateRoot(), QString::fromStdString(volumes + "/BK\\xe9"));
}

// A drive stored by its UUID (as the engine's drive question names it), listed by the id the kernel folds that UUID
// to (as where udev keeps no names): the engine calls them one drive, and the picker shows it as the chosen one.
TEST(CopyDestinations, TheStoredDriveIsChosenWhicheverFormOfItsIdentityWasStored) {
    quivane::test::TempDir tmp{"quivane-settings-identity"};
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    const fs::path mount = tmp / "volumes" / "BAK";
    quivane::test::LoopDrive drive(tmp / "bak.img", mount);
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    struct statfs fs {};
    ASSERT_EQ(::statfs(mount.c_str(), &fs), 0);
    const std::uint64_t id = static_cast<std::uint32_t>(fs.f_fsid.__val[0]) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_fsid.__val[1])) << 32;
    SettingsHarness h({{keys::VolumesRoot, QString::fromStdString((tmp / "volumes").string())}});
    const BridgeClientFactory engine = applicationBridgeFactory(h.defaults);
    std::string uuid;
    {
        auto client = engine();
        ASSERT_TRUE(client);
        const auto asked = (*client)->destinationDrive({mount.string(), {}, {}, {}});
        ASSERT_TRUE(asked) << asked.error().description();
        uuid = asked->volumeUuid.value_or("");
    }
    if (uuid.empty() || uuid.starts_with("fsid:")) GTEST_SKIP() << "root reads no UUID of the drive here";
    h.defaults.setValue(keys::BackupEnabled, true);
    h.defaults.setValue(keys::BackupRootPath, QString::fromStdString(mount.string()));
    h.defaults.setValue(keys::BackupVolumeUuid, QString::fromStdString(uuid));
    VolumeCandidate listed{mount.string(),
                           "BAK",
                           "ext4",
                           QStringLiteral("fsid:%1").arg(id, 16, 16, QLatin1Char('0')).toStdString(),
                           VolumeRole::destinationCandidate,
                           "removable_without_camera_structure"};
    SettingsServices services = h.services(h.defaults, {});
    services.listDestinationCandidates =
        destinationCandidateListing(quivane::app::testing::drivesListedAs(engine, {listed}));
    SettingsModel model(std::move(services));
    listNow(model);
    EXPECT_EQ(model.selectedBackupCandidateRoot().toStdString(), mount.string());
}

// The primary destination's drive reached through a second mount folder (a bind mount) is the primary's drive: the
// engine, asked with the primary on the listing's worker, lists both of its folders as the assigned destination, and
// neither is offered as the safety backup's drive. Another primary chosen meanwhile is listed again at once.
TEST(CopyDestinations, TheDestinationsDriveIsNotOfferedThroughASecondMountFolder) {
    quivane::test::TempDir tmp{"quivane-settings-bind"};
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    test::ScopedTmpfs raid(tmp / "volumes" / "RAID");
    test::ScopedTmpfs spare(tmp / "volumes" / "SPARE");
    if (!raid.mounted || !spare.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << raid.failure;
    quivane::test::TestMount raidCopy(tmp / "volumes" / "RAIDCOPY", tmp / "volumes" / "RAID");
    ASSERT_TRUE(raidCopy.mounted()) << raidCopy.why();
    SettingsHarness h({{keys::VolumesRoot, QString::fromStdString((tmp / "volumes").string())},
                       {keys::CurrentSessionDestination, QString::fromStdString((tmp / "volumes/RAID/J5").string())}});
    SettingsServices services = h.services(h.defaults, {});
    std::atomic<int> onTheWindowsThread{0};
    services.listDestinationCandidates = [&, real = destinationCandidateListing(applicationBridgeFactory(h.defaults))](
                                             const std::vector<std::string>& sources,
                                             const std::optional<std::string>& primary,
                                             const std::optional<BackupDriveQuestion>& backup) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onTheWindowsThread;
        return real(sources, primary, backup);
    };
    SettingsModel model(std::move(services));
    const auto offered = [&model] {
        std::vector<std::string> names;
        for (const VolumeCandidate& candidate : model.destinationLikeCandidates())
            names.push_back(candidate.volumeName);
        return names;
    };
    listNow(model);
    EXPECT_EQ(offered(), std::vector<std::string>{"SPARE"});

    h.defaults.setValue(keys::CurrentSessionDestination, QString::fromStdString((tmp / "volumes/SPARE/J5").string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isLoadingDestinationCandidates(); }, 10'000));
    EXPECT_EQ(offered(), (std::vector<std::string>{"RAID", "RAIDCOPY"}));
    EXPECT_EQ(onTheWindowsThread, 0);
}

// A sound recorder's card added as a folder source is a drive like any to the listing (no camera folders on it), but
// while its row reads from it the engine leaves it out: a source is never offered as the safety backup's drive.
TEST(CopyDestinations, ADriveTheRowsReadFromIsNeverOfferedAsTheBackupDrive) {
    quivane::test::TempDir tmp{"quivane-settings-sources"};
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    test::ScopedTmpfs sound(tmp / "volumes" / "SOUND");
    test::ScopedTmpfs drive(tmp / "volumes" / "DRIVE");
    if (!sound.mounted || !drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << sound.failure;
    fs::create_directories(tmp / "volumes/SOUND/RECORDER");
    SettingsHarness h({{keys::VolumesRoot, QString::fromStdString((tmp / "volumes").string())}});
    SettingsServices services = h.services(h.defaults, {});
    services.listDestinationCandidates = destinationCandidateListing(applicationBridgeFactory(h.defaults));
    SettingsModel model(std::move(services));
    std::vector<std::string> sources{(tmp / "volumes/SOUND/RECORDER").string()};
    model.setSourcePathsProvider([&sources] { return sources; });
    listNow(model);
    std::vector<std::string> offered;
    for (const VolumeCandidate& candidate : model.destinationLikeCandidates())
        offered.push_back(candidate.volumeName);
    EXPECT_EQ(offered, std::vector<std::string>{"DRIVE"});

    // The row gone, the drive is a drive like any again.
    sources.clear();
    listNow(model);
    offered.clear();
    for (const VolumeCandidate& candidate : model.destinationLikeCandidates())
        offered.push_back(candidate.volumeName);
    std::ranges::sort(offered);
    EXPECT_EQ(offered, (std::vector<std::string>{"DRIVE", "SOUND"}));
}
