// Applying saved projects, writing their safety backup and saving the current setup, against bookmarks of real
// temporary folders (drives standing as folders in a mount table the test controls, the engine's answers told from
// it), a real projects.json and settings in memory.
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/base/app_notifications.hpp"
#include "app/shell/project_application.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_engine_drives.hpp"
#include "tests/app/support/fake_mount_table.hpp"
#include "tests/app/support/fake_project_target.hpp"
#include "tests/app/support/fake_volume_facts.hpp"
#include "app/settings/application_bridge.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <semaphore>

namespace quivane::app {
namespace {

const QString kEnabled = "QuivaneNativeMirrorEnabled";
const QString kRoot = "QuivaneNativeMirrorRootPath";
const QString kName = "QuivaneNativeMirrorDisplayName";
const QString kUuid = "QuivaneNativeMirrorVolumeUuid";

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The UUID an ext4 image's superblock holds (16 bytes at 0x468), as blkid prints it.
std::string ext4SuperblockUuid(const std::filesystem::path& image) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(1024 + 0x68);
    unsigned char bytes[16] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Log lines of one category, caught while the object lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("com.quivane.app.Projects")) {
                lines().append(text);
            }
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

// Two drives as folders: DRIVE (AAAA-1111) with Shoot/Day 1, BACKUP (BBBB-2222) with Copies.
class ApplyingProjects : public ::testing::Test {
protected:
    ApplyingProjects() {
        std::filesystem::create_directories(dir / "media" / "DRIVE" / "Shoot" / "Day 1");
        std::filesystem::create_directories(dir / "media" / "BACKUP" / "Copies");
        std::filesystem::create_directories(dir / "app");
        mounts.mount("/", "ROOT-UUID");
        mounts.mount(drive(), "AAAA-1111");
        mounts.mount(backup(), "BBBB-2222");
        volumes.addVolume(backup(), "BBBB-2222", "Backup Drive");
    }
    // A drive question a test left unanswered still reads the fixture's volumes on its worker.
    ~ApplyingProjects() override { QThreadPool::globalInstance()->waitForDone(); }
    QString drive() const { return q(dir / "media" / "DRIVE"); }
    QString backup() const { return q(dir / "media" / "BACKUP"); }
    QString primaryFolder() const { return drive() + "/Shoot/Day 1"; }
    QString backupFolder() const { return backup() + "/Copies"; }

    QuivaneProject project(const QString& name, QList<ProjectDestinationBookmark> bookmarks) {
        QuivaneProject p;
        p.id = QUuid::createUuid();
        p.name = name;
        p.destinationBookmarks = std::move(bookmarks);
        return p;
    }
    ProjectDestinationBookmark bookmark(ProjectDestinationRole role, const QString& folder) {
        const auto data = bookmarks->create(folder);
        EXPECT_TRUE(data) << folder.toStdString();
        return {role, data.value_or(QByteArray("not a bookmark"))};
    }
    // The saved projects and the object under test; `write` replaces how projects.json is written.
    void start(const QList<QuivaneProject>& saved, ProjectStore::WriteProjectData write = {}) {
        ProjectStore store(q(dir / "app"), std::move(write));
        store.setProjects(saved);
        selection = std::make_unique<ProjectSelectionModel>(std::move(store), saved, defaults);
        application = std::make_unique<ProjectApplication>(target, *selection, defaults, bookmarks, volumes,
                                                           [this](auto done) { done(snapshot); });
        // The engine's answer about a folder's drive, told from the same volumes.
        application->setDestinationDriveCheck([this](const DestinationDriveQuery& query) {
            return BridgeResult<DestinationDrive>(volumes.driveAnswer(query));
        });
    }
    QList<QuivaneProject> savedProjects() { return ProjectStore(q(dir / "app")).load(); }
    // Applies `applied` and waits until its bookmarks are resolved and applied: the rows are given its primary, or
    // it has finished without one.
    void applyAndSettle(const QuivaneProject& applied) {
        const std::size_t before = target.calls.size();
        const auto finished = std::make_shared<bool>(false);
        application->applyProject(applied, [finished] { *finished = true; });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return *finished || (target.calls.size() > before && target.calls.back().starts_with("primary ")); },
            5000));
    }

    quivane::test::TempDir dir{"quivane-project-application"};
    test::FakeMountTable mounts;
    // The engine's answer for a folder's bookmark; for `heldFolder`, held back until the test releases it.
    std::optional<std::string> heldFolder;
    std::binary_semaphore heldAnswer{0};
    std::shared_ptr<EngineDestinationBookmarks> bookmarks =
        std::make_shared<EngineDestinationBookmarks>([this](const DestinationDriveQuery& query) {
            if (heldFolder && query.rootPath == *heldFolder) {
                (void)heldAnswer.try_acquire_for(std::chrono::seconds(10));
            }
            return BridgeResult<DestinationDrive>(test::engineDriveAnswer(mounts, query));
        });
    test::FakeVolumeFacts volumes;
    test::FakeDefaultsStore defaults;
    test::FakeProjectTarget target;
    std::expected<ProjectSnapshot, QString> snapshot = std::unexpected(QString("no snapshot scripted"));
    std::unique_ptr<ProjectSelectionModel> selection;
    std::unique_ptr<ProjectApplication> application;
};

TEST_F(ApplyingProjects, SettingsThenRenewedBookmarkSavedThenBackupThenPrimaryThenReload) {
    QuivaneProject feature = project("Feature", {});
    feature.destinationBookmarks = {bookmark(ProjectDestinationRole::primary, primaryFolder()),
                                    bookmark(ProjectDestinationRole::backup, backupFolder())};
    // The drive comes back at another mount point: the primary resolves stale.
    mounts.unmount(drive());
    std::filesystem::rename(dir / "media" / "DRIVE", dir / "media" / "DRIVE1");
    mounts.mount(q(dir / "media" / "DRIVE1"), "AAAA-1111");
    const QString moved = q(dir / "media" / "DRIVE1" / "Shoot" / "Day 1");
    start({feature});

    QSignalSpy reloads(&AppNotifications::instance(), &AppNotifications::historyRowsShouldReload);
    bool finished = false;
    application->applyProject(feature, [&] { finished = true; });

    // The backup's drive is asked of the engine first, off the main thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.calls.size() == 2; }, 5000));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"settings Feature", "primary " + moved.toStdString()}));
    // Before the rows take the primary: the renewed bookmark is in projects.json and the backup is set.
    const QList<QuivaneProject> saved = savedProjects();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(bookmarks->recordedPath(saved[0].destinationBookmarks[0].bookmarkData), moved);
    EXPECT_EQ(saved[0].destinationBookmarks[1], feature.destinationBookmarks[1]);
    EXPECT_EQ(selection->projects()[0].destinationBookmarks, saved[0].destinationBookmarks);
    EXPECT_EQ(defaults.value(kEnabled), QVariant(true));
    EXPECT_EQ(defaults.value(kRoot).toString(), backupFolder());
    EXPECT_EQ(defaults.value(kName).toString(), "Backup Drive");
    EXPECT_EQ(defaults.value(kUuid).toString(), "BBBB-2222");
    EXPECT_EQ(reloads.count(), 0) << "the reload waits for the primary";

    target.finishPrimary();
    EXPECT_TRUE(finished);
    ASSERT_EQ(reloads.count(), 1);
    EXPECT_EQ(reloads[0][0].value<QObject*>(), nullptr);
    EXPECT_FALSE(application->unavailableDestinationProject());
    EXPECT_FALSE(application->projectOperationError());
}

TEST_F(ApplyingProjects, APrimaryThatDoesNotResolveIsLoggedAndNoticedWhileTheBackupIsStillApplied) {
    QuivaneProject feature = project("Feature \"A\"", {});
    feature.destinationBookmarks = {bookmark(ProjectDestinationRole::primary, primaryFolder()),
                                    bookmark(ProjectDestinationRole::backup, backupFolder())};
    std::filesystem::remove_all(dir / "media" / "DRIVE" / "Shoot");
    target.destination = "/old/destination";
    start({feature});

    LogCapture log;
    QSignalSpy reloads(&AppNotifications::instance(), &AppNotifications::historyRowsShouldReload);
    QSignalSpy notices(application.get(), &ProjectApplication::unavailableDestinationProjectChanged);
    application->applyProject(feature);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloads.count() == 1; }, 5000));

    EXPECT_EQ(LogCapture::lines(),
              QStringList{"Failed to resolve destination bookmark for project Feature \"A\" with role primary"});
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"settings Feature \"A\"", "footer Project destination unavailable"}));
    EXPECT_EQ(target.destination, "/old/destination") << "the rows keep their destination";
    EXPECT_EQ(application->unavailableDestinationProject(), "Feature \"A\"");
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(defaults.value(kRoot).toString(), backupFolder());
    EXPECT_EQ(reloads.count(), 1);

    // The notice lasts until a destination is chosen, "No Project" is chosen, or another project is applied.
    application->destinationMayHaveChanged();
    EXPECT_TRUE(application->unavailableDestinationProject()) << "same destination as before";
    target.destination = "/chosen";
    application->destinationMayHaveChanged();
    EXPECT_FALSE(application->unavailableDestinationProject());

    applyAndSettle(feature);
    ASSERT_TRUE(application->unavailableDestinationProject());
    application->clearUnavailableDestinationNotice();
    EXPECT_FALSE(application->unavailableDestinationProject());

    application->applyProject(feature);
    QuivaneProject other = project("Other", {bookmark(ProjectDestinationRole::primary, backupFolder())});
    applyAndSettle(other);
    EXPECT_FALSE(application->unavailableDestinationProject());
}

TEST_F(ApplyingProjects, TheNoticeGoesWhenAnotherProjectBecomesTheSelectionByAnyPath) {
    QuivaneProject feature = project("Feature", {});
    feature.destinationBookmarks = {bookmark(ProjectDestinationRole::primary, primaryFolder())};
    std::filesystem::remove_all(dir / "media" / "DRIVE" / "Shoot");
    start({feature});
    selection->selectProject(feature.id);
    applyAndSettle(feature);
    ASSERT_EQ(application->unavailableDestinationProject(), "Feature");
    // Selecting the same project again keeps the notice of that project.
    selection->selectProject(feature.id);
    EXPECT_EQ(application->unavailableDestinationProject(), "Feature");

    // "Save Current Setup as Project…" selects the project it saves: the notice about Feature goes.
    ProjectSnapshot taken;
    taken.destinationBookmarks = {bookmark(ProjectDestinationRole::primary, backupFolder())};
    snapshot = taken;
    application->beginSaveCurrentSetup();
    application->setProjectNameDraft("Second Unit");
    application->saveCurrentSetupAsProject();
    ASSERT_NE(selection->selectedProjectID(), feature.id);
    EXPECT_FALSE(application->unavailableDestinationProject());

    // So does "No Project" chosen through the selection alone.
    selection->selectProject(feature.id);
    applyAndSettle(feature);
    ASSERT_TRUE(application->unavailableDestinationProject());
    selection->selectProject(QUuid());
    EXPECT_FALSE(application->unavailableDestinationProject());
}

TEST_F(ApplyingProjects, AProjectThatSetsNoBackupFolderKeepsTheSafetyBackupInForce) {
    // One project saved without a safety backup, one whose backup folder is on a drive not mounted now.
    std::filesystem::create_directories(dir / "media" / "GONE" / "Copies");
    mounts.mount(q(dir / "media" / "GONE"), "CCCC-3333");
    const QuivaneProject withoutBackup =
        project("Feature", {bookmark(ProjectDestinationRole::primary, primaryFolder())});
    const QuivaneProject unmountedBackup =
        project("Second Unit", {bookmark(ProjectDestinationRole::primary, primaryFolder()),
                                bookmark(ProjectDestinationRole::backup, q(dir / "media" / "GONE" / "Copies"))});
    mounts.unmount(q(dir / "media" / "GONE"));
    for (const QuivaneProject& applied : {withoutBackup, unmountedBackup}) {
        defaults.setValue(kEnabled, true);
        defaults.setValue(kRoot, backup());
        defaults.setValue(kName, "Backup Drive");
        defaults.setValue(kUuid, "BBBB-2222");
        const QVariantMap before = defaults.stored;
        start({applied});
        applyAndSettle(applied);
        for (const QString& key : {kEnabled, kRoot, kName, kUuid})
            EXPECT_EQ(defaults.stored.value(key), before.value(key))
                << applied.name.toStdString() << " " << key.toStdString();
    }
}

TEST_F(ApplyingProjects, TheBackupsVolumeUuidIsTheEnginesElseTheStoredOneAtTheSamePathElseNone) {
    start({});
    // A drive without a UUID or a name, at the stored root: the stored UUID stays and the folder names it.
    volumes.addVolume(drive());
    const auto onDrive = [](std::optional<std::string> uuid) {
        DestinationDrive drive;
        drive.volumeUuid = std::move(uuid);
        return BridgeResult<DestinationDrive>(drive);
    };
    DestinationDrive gone;
    gone.driveMounted = false;
    struct Case {
        const char* what;
        QString storedRoot;
        QString folder;
        BridgeResult<DestinationDrive> drive;
        QString uuid;
        QString name;
    };
    const QList<Case> cases{
        // The engine's UUID wins over what the application's own mount table says (none here).
        {"the engine's UUID", "/elsewhere", primaryFolder(), onDrive(" CCCC-3333 "), "CCCC-3333", "Day 1"},
        {"no UUID at the stored path", primaryFolder(), primaryFolder(), onDrive(std::nullopt), "STORED-UUID", "Day 1"},
        {"no UUID at another path", drive() + "/Shoot", primaryFolder(), onDrive(std::nullopt), "", "Day 1"},
        {"no answer at another path", drive() + "/Shoot", backupFolder(),
         BridgeResult<DestinationDrive>(std::unexpect, BridgeClientError::bridgeFailure("engine_error", "gone")), "",
         "Backup Drive"},
    };
    for (const Case& c : cases) {
        defaults.setValue(kRoot, c.storedRoot);
        defaults.setValue(kUuid, "STORED-UUID");
        application->applyProjectBackupDestination(c.folder, c.drive);
        EXPECT_EQ(defaults.value(kUuid).toString(), c.uuid) << c.what;
        EXPECT_EQ(defaults.value(kName).toString(), c.name) << c.what;
        EXPECT_EQ(defaults.value(kRoot).toString(), c.folder) << c.what;
        EXPECT_EQ(defaults.value(kEnabled), QVariant(true)) << c.what;
    }
    // A folder the engine finds on no mounted drive (one an unplugged drive left behind) writes nothing.
    const QVariantMap before = defaults.stored;
    application->applyProjectBackupDestination(backupFolder(), gone);
    EXPECT_EQ(defaults.stored, before);
}

// The project's backup drive is an ext4 drive whose UUID the application's own mount table cannot name (udev keeps
// no names here); the engine reads it from the superblock. The settings take the engine's UUID, the one the engine's
// listings of backup drives carry and a start matches the stored drive by.
TEST(ProjectBackupDrive, ItsUuidIsTheOneTheEngineReadsWhereUdevKeepsNoNames) {
    quivane::test::TempDir temp("quivane-project-backup-uuid");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const std::filesystem::path image = temp / "backup.img";
    quivane::test::LoopDrive drive(image, volumes / "BACKUP");
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    std::filesystem::create_directories(volumes / "BACKUP" / "Copies");
    std::filesystem::create_directories(temp / "no-udev-names");
    std::filesystem::create_directories(temp / "app");

    platform::LinuxMountTable table(QStringLiteral("/proc/self/mountinfo"), q(temp / "no-udev-names"));
    platform::LinuxVolumeFacts facts(table);
    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", q(volumes)}});
    auto bookmarks =
        std::make_shared<EngineDestinationBookmarks>(engineDestinationDriveCheck(applicationBridgeFactory(defaults)));
    QuivaneProject feature;
    feature.id = QUuid::createUuid();
    feature.name = "Feature";
    const auto backupBookmark = bookmarks->create(q(volumes / "BACKUP" / "Copies"));
    ASSERT_TRUE(backupBookmark) << backupBookmark.error().toStdString();
    feature.destinationBookmarks = {{ProjectDestinationRole::backup, *backupBookmark}};
    ProjectStore store(q(temp / "app"));
    store.setProjects({feature});
    ProjectSelectionModel selection(std::move(store), {feature}, defaults);
    test::FakeProjectTarget target;
    ProjectApplication application(target, selection, defaults, bookmarks, facts,
                                   [](auto done) { done(std::unexpected(QString("no snapshot"))); });
    application.setDestinationDriveCheck(engineDestinationDriveCheck(applicationBridgeFactory(defaults)));

    bool finished = false;
    application.applyProject(feature, [&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));

    EXPECT_EQ(defaults.value(kRoot).toString(), q(volumes / "BACKUP" / "Copies"));
    EXPECT_EQ(defaults.value(kUuid).toString().toStdString(), ext4SuperblockUuid(image));
}

// The engine may take its time to answer which drive holds the backup folder: the window goes on meanwhile, and the
// backup and then the primary are applied once the answer is in.
TEST_F(ApplyingProjects, TheBackupsDriveIsAskedOffTheWindowsThread) {
    const QuivaneProject feature = project("Feature", {bookmark(ProjectDestinationRole::primary, primaryFolder()),
                                                       bookmark(ProjectDestinationRole::backup, backupFolder())});
    start({feature});
    std::binary_semaphore answer(0);
    application->setDestinationDriveCheck([&](const DestinationDriveQuery& query) {
        answer.acquire();
        return BridgeResult<DestinationDrive>(volumes.driveAnswer(query));
    });
    bool finished = false;
    application->applyProject(feature, [&] { finished = true; });
    EXPECT_EQ(target.calls, std::vector<std::string>{"settings Feature"});
    EXPECT_FALSE(defaults.stored.contains(kRoot));

    answer.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.calls.size() == 2; }, 5000));
    EXPECT_EQ(defaults.value(kRoot).toString(), backupFolder());
    EXPECT_EQ(defaults.value(kUuid).toString(), "BBBB-2222");
    target.finishPrimary();
    EXPECT_TRUE(finished);
}

// Resolving a project's bookmarks waits for the engine: applying returns at once and the window goes on meanwhile.
// Of two projects applied one after the other, only the later one's folders are applied, also when the earlier
// one's answer comes last.
TEST_F(ApplyingProjects, BookmarksAreResolvedOffTheWindowsThreadAndTheLaterProjectWins) {
    const QuivaneProject feature = project("Feature", {bookmark(ProjectDestinationRole::primary, primaryFolder())});
    const QuivaneProject other = project("Other", {bookmark(ProjectDestinationRole::primary, backupFolder())});
    start({feature, other});
    heldFolder = primaryFolder().toStdString();

    QElapsedTimer timer;
    timer.start();
    application->applyProject(feature);
    EXPECT_LT(timer.elapsed(), 5000) << "the window waited for the engine";
    EXPECT_EQ(target.calls, std::vector<std::string>{"settings Feature"});
    EXPECT_FALSE(application->unavailableDestinationProject());

    bool finished = false;
    application->applyProject(other, [&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.calls.size() == 3; }, 5000));
    EXPECT_EQ(target.calls.back(), "primary " + backupFolder().toStdString());
    target.finishPrimary();
    EXPECT_TRUE(finished);

    // Feature's answer comes in last and is dropped.
    heldAnswer.release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"settings Feature", "settings Other",
                                                      "primary " + backupFolder().toStdString()}));
    EXPECT_EQ(target.destination, backupFolder().toStdString());
}

TEST_F(ApplyingProjects, ARenewedBookmarkThatCannotBeSavedShowsTheErrorAndTheProjectIsStillApplied) {
    QuivaneProject feature = project("Feature", {bookmark(ProjectDestinationRole::primary, primaryFolder())});
    mounts.unmount(drive());
    std::filesystem::rename(dir / "media" / "DRIVE", dir / "media" / "DRIVE1");
    mounts.mount(q(dir / "media" / "DRIVE1"), "AAAA-1111");
    start({feature}, [](const QByteArray&, int) {
        return std::expected<void, ProjectStoreError>(std::unexpected(ProjectStoreError{"The disk is full.", 28}));
    });
    applyAndSettle(feature);
    EXPECT_EQ(application->projectOperationError(), "The disk is full.");
    EXPECT_EQ(target.calls.back(), "primary " + q(dir / "media" / "DRIVE1" / "Shoot" / "Day 1").toStdString());
    EXPECT_EQ(selection->projects()[0].destinationBookmarks, feature.destinationBookmarks) << "unsaved, unchanged";
    application->clearProjectOperationError();
    EXPECT_FALSE(application->projectOperationError());
}

TEST_F(ApplyingProjects, SavingTheCurrentSetup) {
    start({});
    for (const auto& [draft, enabled] :
         std::vector<std::pair<QString, bool>>{{"", false}, {"  ", false}, {" \n\t", false}, {" Feature ", true}}) {
        application->setProjectNameDraft(draft);
        EXPECT_EQ(application->canSaveProjectName(), enabled) << draft.toStdString();
    }

    // The prompt opens empty; without a destination the snapshot's error shows and nothing is saved.
    application->beginSaveCurrentSetup();
    EXPECT_TRUE(application->projectNamePromptPresented());
    EXPECT_EQ(application->projectNameDraft(), "");
    application->setProjectNameDraft("Feature");
    snapshot = std::unexpected(QString("Choose a destination before saving a Project."));
    application->saveCurrentSetupAsProject();
    EXPECT_FALSE(application->projectNamePromptPresented());
    EXPECT_EQ(application->projectOperationError(), "Choose a destination before saving a Project.");
    EXPECT_TRUE(selection->projects().isEmpty());
    application->clearProjectOperationError();

    // A backup that could not be bookmarked: saved without it, then the warning lists it.
    ProjectSnapshot taken;
    taken.destinationBookmarks = {bookmark(ProjectDestinationRole::primary, primaryFolder())};
    taken.destinationBookmarkFailures = {"/media/GONE/Copies: No such file or directory"};
    snapshot = taken;
    application->beginSaveCurrentSetup();
    application->setProjectNameDraft("  Feature  ");
    application->saveCurrentSetupAsProject();
    EXPECT_FALSE(application->projectOperationError());
    const QList<QuivaneProject> saved = savedProjects();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].name, "Feature");
    EXPECT_EQ(saved[0].destinationBookmarks, taken.destinationBookmarks);
    EXPECT_EQ(selection->selectedProjectID(), saved[0].id);
    EXPECT_TRUE(application->projectBookmarkWarningPresented());
    EXPECT_EQ(application->projectBookmarkWarningMessage(),
              "Could not create destination bookmarks:\n/media/GONE/Copies: No such file or directory");
    EXPECT_TRUE(target.calls.empty()) << "the new project is not applied again";
    application->dismissProjectBookmarkWarning();
    EXPECT_FALSE(application->projectBookmarkWarningPresented());
}

}  // namespace
}  // namespace quivane::app
