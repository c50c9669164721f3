// Destinations of the card session model: the session default and per-row choices, folder sources, saved projects'
// destinations and settings, and the safety backup of a start, against a scripted bridge and chooser.
#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/projects/current_project_snapshot.hpp"
#include "app/card_session/destination_candidates.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

#include <sys/statfs.h>

namespace quivane::app::testing {
namespace {

const QString kLastRoot = QStringLiteral("QuivaneNativeLastDestinationRoot");

// Waits until no row is scanning any more and `previews` previews were asked for.
bool previewsSettle(ModelHarness& h, std::size_t previews) {
    return QTest::qWaitFor(
        [&] {
            if (h.bridge->calls("previewSource").size() < previews) return false;
            return std::ranges::none_of(h.model->rows(),
                                        [](const CardRow& row) { return row.state == CardRowState::scanning; });
        },
        5000);
}

// A model started over the fake with cards at the given mount paths.
CardSessionModel& startedWithCards(ModelHarness& h, const std::vector<std::string>& mounts) {
    std::vector<VolumeDevice> cards;
    for (const std::string& mount : mounts)
        cards.push_back(sourceCard(mount, "U-" + mount, "fp-" + mount));
    h.bridge->on.listDevices.returns(cards);
    CardSessionModel& model = h.make();
    EXPECT_TRUE(h.bootstrap());
    return model;
}

TEST(ModelDestinations, FirstCardChoiceIsTheSessionDefaultAndLaterChoicesOverrideOneRow) {
    ModelHarness h;
    h.defaults.stored[QStringLiteral("QuivaneVolumesRoot")] = QStringLiteral("/media/u");
    CardSessionModel& model = startedWithCards(h, {"/media/u/A", "/media/u/B"});
    h.chooser.choose("/srv/folder");
    model.addFolderSource();
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));  // its preview pass finds nothing to do
    const std::string a = rowAt(model, "/media/u/A").id;
    const std::string b = rowAt(model, "/media/u/B").id;

    h.chooser.choose("/srv/one");
    model.chooseDestination(b);
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), "/srv/one");
    EXPECT_EQ(h.defaults.stored.value(kLastRoot).toString(), "/srv/one");
    EXPECT_EQ(rowAt(model, "/media/u/A").destinationRoot, "/srv/one");
    EXPECT_EQ(rowAt(model, "/media/u/B").destinationRoot, "/srv/one");
    EXPECT_FALSE(rowAt(model, "/media/u/A").hasDestinationOverride);
    EXPECT_FALSE(rowAt(model, "/media/u/B").hasDestinationOverride);
    EXPECT_EQ(rowAt(model, "/srv/folder").destinationRoot, std::nullopt);
    EXPECT_EQ(model.footerStatus(), "Destination selected for B");
    // The chosen row is previewed first; the folder source has no destination and waits.
    ASSERT_TRUE(previewsSettle(h, 2));
    EXPECT_EQ(previewedSources(*h.bridge), (std::vector<std::string>{"/media/u/B", "/media/u/A"}));

    h.chooser.choose("/srv/two");
    model.chooseDestination(a);
    EXPECT_EQ(rowAt(model, "/media/u/A").destinationRoot, "/srv/two");
    EXPECT_TRUE(rowAt(model, "/media/u/A").hasDestinationOverride);
    EXPECT_EQ(rowAt(model, "/media/u/B").destinationRoot, "/srv/one");
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), "/srv/one");
    EXPECT_EQ(h.defaults.stored.value(kLastRoot).toString(), "/srv/two");
    ASSERT_TRUE(previewsSettle(h, 3));

    // Choosing the default again makes the row follow it once more.
    h.chooser.choose("/srv/one");
    model.chooseDestination(a);
    EXPECT_EQ(rowAt(model, "/media/u/A").destinationRoot, "/srv/one");
    EXPECT_FALSE(rowAt(model, "/media/u/A").hasDestinationOverride);
    ASSERT_TRUE(previewsSettle(h, 4));

    // The chooser: made for destinations, opening in the row's own root; with none known yet, in the volumes folder
    // where drives are mounted (never the application's working folder).
    ASSERT_EQ(h.chooser.asked.size(), 4u);
    EXPECT_EQ(h.chooser.asked[1].title, "Choose Quivane Destination");
    EXPECT_EQ(h.chooser.asked[1].buttonText, "Use Folder");
    EXPECT_TRUE(h.chooser.asked[1].canCreateFolders);
    EXPECT_EQ(h.chooser.asked[1].startFolder, "/media/u");
    EXPECT_EQ(h.chooser.asked[2].startFolder, "/srv/one");
    EXPECT_EQ(h.chooser.asked[3].startFolder, "/srv/two");

    // A folder source without a destination opens in the last destination, not the session default; a cancel
    // changes nothing.
    const std::vector<CardRow> before = model.rows();
    const QString footer = model.footerStatus();
    model.chooseDestination(rowAt(model, "/srv/folder").id);
    EXPECT_EQ(h.chooser.asked.back().startFolder, "/srv/one");
    h.defaults.stored[kLastRoot] = "/srv/last";
    model.chooseDestination(rowAt(model, "/srv/folder").id);
    EXPECT_EQ(h.chooser.asked.back().startFolder, "/srv/last");
    EXPECT_EQ(model.rows(), before);
    EXPECT_EQ(model.footerStatus(), footer);
    EXPECT_EQ(h.defaults.stored.value(kLastRoot).toString(), "/srv/last");
}

TEST(ModelDestinations, TheChoiceLandsOnItsRowByIdWhateverHappenedWhileTheChooserWasOpen) {
    ModelHarness h;
    CardSessionModel& model = startedWithCards(h, {"/media/u/A", "/media/u/B", "/media/u/C"});
    h.chooser.choose("/srv/one");
    model.chooseDestination(rowAt(model, "/media/u/A").id);
    ASSERT_TRUE(previewsSettle(h, 3));
    const std::string c = rowAt(model, "/media/u/C").id;

    // While the chooser is open the list is replaced several times: a row before C leaves and a card arrives, so
    // C's position and the list's storage both change.
    h.chooser.whileOpen = [&] {
        model.removeUnmountedVolume("/media/u/A");
        model.upsertMountedDevice(sourceCard("/media/u/D", "U-D", "fp-D"));
        model.updateRow(rowAt(model, "/media/u/B").id, [](CardRow& row) { row.currentFile = "x"; });
    };
    h.chooser.choose("/srv/two");
    model.chooseDestination(c);
    EXPECT_EQ(rowAt(model, "/media/u/C").destinationRoot, "/srv/two");
    EXPECT_TRUE(rowAt(model, "/media/u/C").hasDestinationOverride);
    EXPECT_EQ(rowAt(model, "/media/u/B").destinationRoot, "/srv/one");
    EXPECT_EQ(rowAt(model, "/media/u/B").currentFile, "x");  // the change made meanwhile is kept
    EXPECT_EQ(model.rows().size(), 3u);
    EXPECT_EQ(model.footerStatus(), "Destination selected for C");

    // The row itself goes away while the chooser is open: nothing is written and nothing else changes.
    h.chooser.whileOpen = [&] { model.removeUnmountedVolume("/media/u/C"); };
    h.chooser.choose("/srv/three");
    model.chooseDestination(rowAt(model, "/media/u/C").id);
    h.chooser.whileOpen = nullptr;
    EXPECT_EQ(model.rows().size(), 2u);
    for (const CardRow& row : model.rows())
        EXPECT_NE(row.destinationRoot, "/srv/three");
    EXPECT_NE(model.footerStatus(), "Destination selected for C");
}

// A card whose destination lies on an external drive mounted at /media/u/SSD, previewed and ready.
struct DriveDestination {
    ModelHarness h;
    CardSessionModel* model = nullptr;
    std::string card;

    DriveDestination() {
        h.volumes.addVolume("/", "", "System");
        h.volumes.addVolume("/media/u/SSD", "UUID-SSD", "SSD");
        h.volumes.addVolume("/media/u/CARD", "UUID-CARD", "CARD");
        h.bridge->on.destinationStatus.returns(
            DestinationStatus{true, true, true, 5000000, std::nullopt, "/media/u/SSD/Shoot"});
        model = &startedWithCards(h, {"/media/u/CARD"});
        card = rowAt(*model, "/media/u/CARD").id;
        h.chooser.choose("/media/u/SSD/Shoot");
        model->chooseDestination(card);
        EXPECT_TRUE(previewsSettle(h, 1));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->destinationFreeBytes().has_value(); }, 5000));
    }
    const CardRow& row() const { return rowAt(*model, "/media/u/CARD"); }
    bool startWithoutACall() {
        const std::size_t before = h.bridge->calls("startIngest").size();
        model->startIngest(card, false);
        EXPECT_TRUE(awaitModelAtRest(*h.activity, 0));
        return h.bridge->calls("startIngest").size() == before;
    }
};

TEST(ModelDestinations, AnUnmountedDestinationDriveMakesItsRowsAndTheDefaultUnavailableUntilItReturns) {
    DriveDestination d;
    CardSessionModel& model = *d.model;
    ASSERT_EQ(d.row().state, CardRowState::ready);
    ASSERT_TRUE(canStart(d.row()));
    EXPECT_FALSE(model.selectedDestinationUnavailable());
    QSignalSpy availability(&model, &CardSessionModel::destinationAvailabilityChanged);

    // The drive is unmounted; its empty mount folder is left on the system disk.
    d.h.volumes.removeVolume("/media/u/SSD");
    d.h.unmounts.announce("/media/u/SSD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !availability.isEmpty(); }, 5000));
    EXPECT_EQ(d.row().plan, std::nullopt);
    EXPECT_FALSE(canStart(d.row()));
    EXPECT_EQ(d.row().state, CardRowState::warning);
    EXPECT_EQ(d.row().issueSummary, destinationUnavailableText().toStdString());
    EXPECT_EQ(d.row().issueTone, IssueTone::warning);
    EXPECT_EQ(d.row().destinationRoot, "/media/u/SSD/Shoot");
    EXPECT_TRUE(model.selectedDestinationUnavailable());
    EXPECT_TRUE(model.destinationIsUnavailable(model.sessionDefaultDestinationRoot()));
    // The free space is read again and, for a folder on the system disk now, not shown.
    EXPECT_EQ(model.destinationFreeBytes(), std::nullopt);
    EXPECT_EQ(model.statusBarFreeSpaceLabel(), "--");
    EXPECT_TRUE(d.startWithoutACall());

    // Nothing previews it meanwhile, and a card that arrives takes the default but is not ready either.
    const std::size_t previews = d.h.bridge->calls("previewSource").size();
    d.h.volumes.addVolume("/media/u/CARD2", "UUID-CARD2", "CARD2");
    model.upsertMountedDevice(sourceCard("/media/u/CARD2", "UUID-CARD2", "fp-2"));
    ASSERT_TRUE(awaitModelAtRest(*d.h.activity, 0));
    EXPECT_EQ(d.h.bridge->calls("previewSource").size(), previews);
    EXPECT_EQ(rowAt(model, "/media/u/CARD2").destinationRoot, "/media/u/SSD/Shoot");
    EXPECT_EQ(rowAt(model, "/media/u/CARD2").issueSummary, destinationUnavailableText().toStdString());

    // The same volume comes back at another mount point, where the engine lists it: the rows follow it there and are
    // previewed again.
    d.h.volumes.addVolume("/media/u/SSD1", "UUID-SSD", "SSD");
    d.h.bridge->on.listDestinationCandidates.returns(std::vector<VolumeCandidate>{
        {"/media/u/SSD1", "SSD", "ext4", "UUID-SSD", VolumeRole::destinationCandidate, ""}});
    d.h.unmounts.announceMounted("/media/u/SSD1");
    ASSERT_TRUE(previewsSettle(d.h, previews + 2));
    EXPECT_EQ(d.row().destinationRoot, "/media/u/SSD1/Shoot");
    EXPECT_EQ(rowAt(model, "/media/u/CARD2").destinationRoot, "/media/u/SSD1/Shoot");
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), "/media/u/SSD1/Shoot");
    EXPECT_EQ(d.row().state, CardRowState::ready);
    EXPECT_EQ(d.row().issueSummary, std::nullopt);
    EXPECT_FALSE(model.selectedDestinationUnavailable());
    EXPECT_TRUE(canStart(d.row()));
}

TEST(ModelDestinations, AnotherVolumeMountedAtTheVacatedPlaceDoesNotBringTheDestinationBack) {
    DriveDestination d;
    d.h.volumes.removeVolume("/media/u/SSD");
    d.h.unmounts.announce("/media/u/SSD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.model->selectedDestinationUnavailable(); }, 5000));
    d.h.volumes.addVolume("/media/u/SSD", "UUID-OTHER", "OTHER");
    d.h.unmounts.announceMounted("/media/u/SSD");
    ASSERT_TRUE(awaitModelAtRest(*d.h.activity, 0));
    EXPECT_TRUE(d.model->selectedDestinationUnavailable());
    d.h.volumes.removeVolume("/media/u/SSD");
    d.h.volumes.addVolume("/media/u/SSD", "UUID-SSD", "SSD");
    d.h.unmounts.announceMounted("/media/u/SSD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.row().state == CardRowState::ready; }, 5000));
    EXPECT_EQ(d.row().destinationRoot, "/media/u/SSD/Shoot");
}

TEST(ModelDestinations, StartAsksTheVolumeAgainAndRefusesADestinationWhoseDriveIsGone) {
    DriveDestination d;
    // Gone without the unmount being heard.
    d.h.volumes.removeVolume("/media/u/SSD");
    EXPECT_TRUE(d.startWithoutACall());
    EXPECT_EQ(d.row().issueSummary, destinationUnavailableText().toStdString());
    EXPECT_FALSE(canStart(d.row()));
    EXPECT_TRUE(d.model->selectedDestinationUnavailable());
    EXPECT_FALSE(d.model->hasIngestedThisSession());
}

TEST(ModelDestinations, WithoutRowsTheSessionDefaultIsChosen) {
    ModelHarness h;
    h.defaults.stored[kLastRoot] = "/srv/last";
    CardSessionModel& model = startedWithCards(h, {});
    const std::size_t watchesBefore = h.bridge->calls("startDeviceWatch").size();

    model.chooseDestination("no-such-row");  // cancelled
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), std::nullopt);
    h.chooser.choose("/srv/session");
    model.chooseDestination("no-such-row");
    ASSERT_EQ(h.chooser.asked.size(), 2u);
    EXPECT_EQ(h.chooser.asked[1].startFolder, "/srv/last");
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), "/srv/session");
    EXPECT_EQ(h.defaults.stored.value(kLastRoot).toString(), "/srv/session");
    EXPECT_EQ(model.footerStatus(), "Destination selected");
    // The watch follows the new default (the engine is asked which drive holds it as well, meanwhile).
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("startDeviceWatch").size() > watchesBefore; }, 5000));
    EXPECT_EQ(h.bridge->calls("startDeviceWatch").back().arguments["request"]["destinationRoot"], "/srv/session");

    // The next session choice opens in the default; a card that arrives takes it.
    model.chooseSessionDefaultDestination();
    EXPECT_EQ(h.chooser.asked.back().startFolder, "/srv/session");
    model.upsertMountedDevice(sourceCard("/media/u/C", "U-C"));
    EXPECT_EQ(rowAt(model, "/media/u/C").destinationRoot, "/srv/session");
}

TEST(ModelDestinations, NewRootClearsWhatWasWorkedOutForTheOldOne) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    CardRow worked;
    worked.id = "r";
    worked.mountPath = "/media/u/A";
    worked.destinationRoot = "/srv/old";
    worked.plan = PlanPreview{3, 2, 1, 0, 100, 50, {}, {}};
    worked.progress.percent = 40;
    worked.progress.filesTotal = 2;
    worked.progress.etaSeconds = 12;
    worked.issueSummary = "dest_full: full";
    worked.issueTone = IssueTone::failed;
    worked.filesFailed = 2;
    worked.backupState = BackupState::backingUp;
    worked.backupVerifiedFiles = worked.backupTotalFiles = worked.backupFailedFiles = worked.backupInProgressFiles = 1;
    worked.backupCompletionConfirmed = true;

    struct Case {
        CardRowState state;
        bool mounted;
        CardRowState after;
    };
    using S = CardRowState;
    for (const Case& c :
         {Case{S::ready, true, S::scanning}, Case{S::done, true, S::scanning}, Case{S::warning, true, S::scanning},
          Case{S::copying, true, S::copying}, Case{S::verifying, true, S::verifying}, Case{S::empty, true, S::empty},
          Case{S::done, false, S::done}}) {
        CardRow row = worked;
        row.state = c.state;
        if (!c.mounted) row.mountPath.reset();
        model.setDestinationRoot("/srv/new", row, true);
        EXPECT_EQ(row.state, c.after);
        EXPECT_EQ(row.destinationRoot, "/srv/new");
        EXPECT_TRUE(row.hasDestinationOverride);
        EXPECT_EQ(row.plan, std::nullopt);
        EXPECT_EQ(row.progress, RowProgress{});
        EXPECT_EQ(row.issueSummary, std::nullopt);
        EXPECT_EQ(row.issueTone, std::nullopt);
        EXPECT_EQ(row.filesFailed, 0);
        EXPECT_EQ(row.backupState, std::nullopt);
        EXPECT_EQ(row.backupVerifiedFiles + row.backupTotalFiles + row.backupFailedFiles + row.backupInProgressFiles,
                  0);
        EXPECT_FALSE(row.backupCompletionConfirmed);
    }

    // The same root only changes the override.
    CardRow same = worked;
    model.setDestinationRoot("/srv/old", same, true);
    EXPECT_TRUE(same.hasDestinationOverride);
    same.hasDestinationOverride = false;
    EXPECT_EQ(same, worked);
}

TEST(ModelFolderSources, OneRowPerFolderWithAnIdOfItsPath) {
    ModelHarness h;
    h.volumes.addVolume("/srv", "U-SRV", "Storage");
    h.defaults.stored[QStringLiteral("QuivaneVolumesRoot")] = QStringLiteral("/media/u");
    CardSessionModel& model = startedWithCards(h, {});
    h.chooser.choose("/srv/footage");
    model.addFolderSource();
    h.chooser.choose("/srv/footage");
    model.addFolderSource();
    model.addFolderSource();  // cancelled

    ASSERT_EQ(model.rows().size(), 1u);
    const CardRow& row = model.rows()[0];
    const std::string id = stableIdentifier("card", "folder:/srv/footage");
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.cardId, id);
    EXPECT_EQ(row.state, CardRowState::detected);
    EXPECT_EQ(row.camName, "Cam A");
    EXPECT_EQ(row.camDisplayName, "Cam A");
    EXPECT_EQ(row.camId, stableIdentifier("cam", "Cam A"));
    EXPECT_EQ(row.cardSubfolder, "Card 1");
    EXPECT_EQ(row.cardDisplayName, "Card 1");
    EXPECT_EQ(row.mountPath, "/srv/footage");
    EXPECT_EQ(row.destinationRoot, std::nullopt);
    EXPECT_TRUE(row.isFolderSource);
    EXPECT_FALSE(row.isVerifyOnly);
    EXPECT_EQ(row.role, RowRole::folderSource);
    EXPECT_EQ(row.volumeName, "Storage");
    // Known by its files, which the engine fingerprints, never by its path.
    EXPECT_EQ(row.cardIdentity, (CardIdentity{std::nullopt, std::nullopt, std::nullopt, "Storage", std::nullopt}));
    EXPECT_EQ(model.footerStatus(), "No inserted card found");

    // Read-only chooser, opened in the volumes folder where cards and drives are mounted.
    ASSERT_EQ(h.chooser.asked.size(), 3u);
    EXPECT_EQ(h.chooser.asked[0], (platform::FolderChoice{"Add Folder Source", "Use Source", false, "/media/u"}));

    // The same path gives the same id in another model; a volume without a name gives none.
    ModelHarness other;
    EXPECT_EQ(other.make().freshFolderSourceRow("/srv/footage", 3).id, id);
    EXPECT_EQ(other.model->freshFolderSourceRow("/srv/footage", 3).camName, "Cam D");
    EXPECT_EQ(other.model->freshFolderSourceRow("/srv/footage", 3).volumeName, std::nullopt);
    // No preview is asked for a row without a destination.
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));
    EXPECT_TRUE(h.bridge->calls("previewSource").empty());
}

// Like a card, a folder source copies to the session's destination, a saved project's when one was applied: added
// after the project or before it, it takes that destination, and with no card row the status bar names its drive
// and free space. A destination inside the folder itself is never given to it.
TEST(ModelFolderSources, AFolderSourceTakesTheProjectsDestinationAndTheStatusBarShowsIt) {
    ModelHarness h;
    quivane::test::TempDir folder("quivane-folder-project");
    QuivaneProject feature;
    feature.id = QUuid::createUuid();
    feature.name = "Feature";
    ProjectStore store(QString::fromStdString(folder.path().string()));
    store.setProjects({feature});
    ProjectSelectionModel selection(store, store.projects(), h.defaults);
    h.projectSelection = &selection;
    h.bridge->on.destinationStatus.returns(
        DestinationStatus{true, true, true, 5'000'000'000, std::nullopt, std::nullopt});
    CardSessionModel& model = startedWithCards(h, {});
    h.chooser.choose("/srv/before");
    model.addFolderSource();
    h.chooser.choose("/srv");  // the project's destination lies inside this one
    model.addFolderSource();
    ASSERT_TRUE(selection.selectProject(feature.id));
    bool applied = false;
    model.applyProjectPrimaryDestination("/srv/project", [&] { applied = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied; }, 5000));
    EXPECT_EQ(rowAt(model, "/srv/before").destinationRoot, "/srv/project");
    EXPECT_FALSE(rowAt(model, "/srv/before").hasDestinationOverride);
    EXPECT_EQ(rowAt(model, "/srv").destinationRoot, std::nullopt);

    h.chooser.choose("/srv/after");
    model.addFolderSource();
    EXPECT_EQ(rowAt(model, "/srv/after").destinationRoot, "/srv/project");
    EXPECT_FALSE(rowAt(model, "/srv/after").hasDestinationOverride);
    ASSERT_TRUE(previewsSettle(h, 2));
    EXPECT_EQ(previewedSources(*h.bridge), (std::vector<std::string>{"/srv/before", "/srv/after"}));

    // No card row: the first folder source's destination is the session's, with its free space.
    EXPECT_EQ(model.selectedDestinationRoot(), "/srv/project");
    EXPECT_EQ(model.statusBarDestinationLabel(), "project");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.statusBarFreeSpaceLabel() != "--"; }, 5000));
    EXPECT_EQ(model.statusBarFreeSpaceLabel(), "5 GB free");
    EXPECT_EQ(h.defaults.stored.value(QStringLiteral("QuivaneNativeCurrentSessionDestination")).toString(),
              "/srv/project");

    // Without a project, a folder added waits for a destination of its own.
    selection.clearSelection();
    h.chooser.choose("/srv/unassigned");
    model.addFolderSource();
    EXPECT_EQ(rowAt(model, "/srv/unassigned").destinationRoot, std::nullopt);
}

TEST(ModelFolderSources, DestinationInsideTheSourceFolderIsRefused) {
    quivane::test::TempDir temp("quivane-folder-source");
    const std::filesystem::path source = temp / "footage";
    std::filesystem::create_directories(source / "sub");
    std::filesystem::create_directories(temp / "footage-copies");
    std::filesystem::create_directory_symlink(source, temp / "link");

    ModelHarness h;
    CardSessionModel& model = startedWithCards(h, {});
    h.chooser.choose(QString::fromStdString(source.string()));
    model.addFolderSource();
    const std::string rowId = model.rows()[0].id;
    QSignalSpy alerts(&model, &CardSessionModel::folderSourceDestinationAlertPresentedChanged);
    // The engine tells how the folders lie (its own tests show it by device and inode); the model acts on its word.
    const std::string beside = (temp / "footage-copies").string();
    h.bridge->on.destinationDrive.answers([&](const DestinationDriveQuery& query) {
        DestinationDrive drive;
        // The question of which drive holds the destination (asked by the free-space read and the preview) names no
        // folders to keep apart from.
        if (query.apartFrom.empty()) return BridgeResult<DestinationDrive>(drive);
        EXPECT_EQ(query.apartFrom, std::vector{source.string()});
        if (query.rootPath != beside) {
            drive.overlaps = source.string();
            drive.overlapsAs = query.rootPath == source.string() ? FolderOverlap::same : FolderOverlap::inside;
        }
        return BridgeResult<DestinationDrive>(drive);
    });

    for (const std::filesystem::path& inside : {source, source / "sub", source / "new-folder", temp / "link" / "out"}) {
        model.setFolderSourceDestinationAlertPresented(false);
        h.chooser.choose(QString::fromStdString(inside.string()));
        model.chooseDestination(rowId);
        EXPECT_TRUE(model.folderSourceDestinationAlertPresented()) << inside;
        EXPECT_EQ(model.rows()[0].destinationRoot, std::nullopt) << inside;
    }
    EXPECT_EQ(alerts.count(), 7);

    // A folder beside it, whose name merely starts the same, is fine; the session default and the last
    // destination stay as they were.
    model.setFolderSourceDestinationAlertPresented(false);
    const std::size_t callsBefore = h.bridge->calls().size();
    h.chooser.choose(QString::fromStdString(beside));
    model.chooseDestination(rowId);
    EXPECT_FALSE(model.folderSourceDestinationAlertPresented());
    EXPECT_EQ(model.rows()[0].destinationRoot, beside);
    EXPECT_TRUE(model.rows()[0].hasDestinationOverride);
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), std::nullopt);
    EXPECT_FALSE(h.defaults.stored.contains(kLastRoot));
    // Only the preview follows; the watch is left alone. The free-space reads of the folder's earlier and of this
    // change run beside each other on background threads, so where they fall among the calls is not fixed.
    ASSERT_TRUE(previewsSettle(h, 1));
    std::vector<std::string> after = operations(*h.bridge);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(callsBefore));
    EXPECT_EQ(std::ranges::count(after, "previewSource"), 1);
    EXPECT_EQ(std::ranges::count(after, "startDeviceWatch"), 0);
    EXPECT_EQ(model.rows()[0].state, CardRowState::ready);
}

// When the engine cannot say whether a chosen folder overlaps a source or a destination, the folder is not taken,
// as a source or as a destination: the refusal is in the interface language, the engine's sentence only behind it.
TEST(ModelFolderSources, AFolderTheEngineCannotCheckIsNotTakenAndSaidInWords) {
    app::test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
    ModelHarness h;
    CardSessionModel& model = startedWithCards(h, {"/media/u/A"});
    const std::string card = model.rows()[0].id;
    h.bridge->on.destinationDrive.fails(BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
    const FolderRefusal expected{QStringLiteral("無法檢查此資料夾"), QStringLiteral("engine_error: catalog is locked")};

    h.chooser.choose("/srv/footage");
    model.addFolderSource();
    ASSERT_TRUE(model.folderRefusal());
    EXPECT_EQ(model.folderRefusal()->why, expected.why);
    EXPECT_EQ(model.folderRefusal()->detail, expected.detail);
    EXPECT_EQ(model.footerStatus(), expected.why);
    EXPECT_EQ(model.rows().size(), 1u);
    model.clearFolderRefusal();

    h.chooser.choose("/srv/copies");
    model.chooseDestination(card);
    EXPECT_EQ(model.folderRefusal(), expected);
    EXPECT_EQ(model.rows()[0].destinationRoot, std::nullopt);
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), std::nullopt);
    EXPECT_FALSE(h.defaults.stored.contains(kLastRoot));
}

TEST(ModelProjects, SettingsAreWrittenWithEmptyTextsForMissingInformation) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    app::test::FakeDefaultsStore target;
    QuivaneProject project;
    project.folderStructure = DateFolderOrganization{true, "custom", "YYYY/MM/DD"};
    project.ascMhlDitModeEnabled = true;
    project.projectInfo.insert("QuivaneNativeReportProjectInfoDirector", "R. Altman");
    project.projectInfo.insert("QuivaneNativeReportProjectInfoDIT", "K. Lee");

    model.applyProjectSettings(project, target);
    const QVariantMap expected{{"QuivaneNativeDateFolderEnabled", true},
                               {"QuivaneNativeDateFolderSelectedFormatPreset", "custom"},
                               {"QuivaneNativeDateFolderCustomFormat", "YYYY/MM/DD"},
                               {"QuivaneNativeAscMhlDitModeEnabled", true},
                               {"QuivaneNativeReportProjectInfoProduction", ""},
                               {"QuivaneNativeReportProjectInfoDirector", "R. Altman"},
                               {"QuivaneNativeReportProjectInfoCinematographer", ""},
                               {"QuivaneNativeReportProjectInfoDIT", "K. Lee"},
                               {"QuivaneNativeReportProjectInfoDataManager", ""}};
    EXPECT_EQ(target.stored, expected);
    EXPECT_TRUE(settings::readBoolSetting(h.defaults, settings::keys::AscMhlDitModeEnabled));

    // A project with a preset (saved with an empty pattern) keeps the stored custom pattern for a later "custom".
    target.stored.insert("QuivaneNativeDateFolderCustomFormat", "YYYY.MM.DD");
    project.folderStructure = DateFolderOrganization{true, "YYYY_MM_DD", ""};
    model.applyProjectSettings(project, target);
    EXPECT_EQ(target.stored.value("QuivaneNativeDateFolderSelectedFormatPreset"), "YYYY_MM_DD");
    EXPECT_EQ(target.stored.value("QuivaneNativeDateFolderCustomFormat"), "YYYY.MM.DD");
}

TEST(ModelProjects, PrimaryDestinationReachesEveryCardRowThenRefreshesInOrder) {
    ModelHarness h;
    // The engine files each root's runs under a project of its own naming.
    h.bridge->on.destinationStatus.answers([](const std::string& root) {
        DestinationStatus status;
        status.projectId = "project of " + root;
        return BridgeResult<DestinationStatus>(status);
    });
    CardSessionModel& model = startedWithCards(h, {"/media/u/A", "/media/u/B"});
    h.chooser.choose("/srv/folder");
    model.addFolderSource();
    h.chooser.choose("/srv/one");
    model.chooseDestination(rowAt(model, "/media/u/A").id);
    ASSERT_TRUE(previewsSettle(h, 2));
    h.chooser.choose("/srv/own");
    model.chooseDestination(rowAt(model, "/media/u/B").id);
    ASSERT_TRUE(previewsSettle(h, 3));
    h.chooser.choose("/srv/folder-dest");
    model.chooseDestination(rowAt(model, "/srv/folder").id);
    ASSERT_TRUE(previewsSettle(h, 4));
    QSignalSpy history(&model, &CardSessionModel::historyRefreshSequenceChanged);
    const std::int64_t sequence = model.historyRefreshSequence();

    // An empty root does nothing at all.
    const std::size_t callsBefore = h.bridge->calls().size();
    bool finished = false;
    model.applyProjectPrimaryDestination("", [&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), "/srv/one");
    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(h.defaults.stored.value(kLastRoot).toString(), "/srv/own");

    finished = false;
    model.applyProjectPrimaryDestination("/srv/project", [&] { finished = true; });
    EXPECT_EQ(model.sessionDefaultDestinationRoot(), "/srv/project");
    EXPECT_EQ(h.defaults.stored.value(kLastRoot).toString(), "/srv/project");
    EXPECT_EQ(model.footerStatus(), "Destination selected");
    for (const char* mount : {"/media/u/A", "/media/u/B"}) {
        EXPECT_EQ(rowAt(model, mount).destinationRoot, "/srv/project");
        EXPECT_FALSE(rowAt(model, mount).hasDestinationOverride);
    }
    EXPECT_EQ(rowAt(model, "/srv/folder").destinationRoot, "/srv/folder-dest");
    EXPECT_EQ(model.historyRefreshSequence(), sequence + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_EQ(history.count(), 1);
    std::vector<std::string> after = operations(*h.bridge);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(callsBefore));
    // Which drive holds the new root is asked on workers of its own (when it is applied, with the free space and
    // before each preview), in no set order with the rest.
    EXPECT_EQ(std::ranges::count(after, "destinationDrive"), 4);
    std::erase(after, "destinationDrive");
    // The first preview at the new root reads its catalogued card names too, under the project the engine names.
    EXPECT_EQ(after, (std::vector<std::string>{"destinationStatus", "startDeviceWatch", "destinationStatus",
                                               "listIngestRuns", "previewSource", "previewSource"}));
    EXPECT_EQ(h.bridge->calls("listIngestRuns").back().arguments["projectId"], "project of /srv/project");
    EXPECT_EQ(h.bridge->calls("destinationStatus").back().arguments["destinationRoot"], "/srv/project");
    EXPECT_EQ(h.bridge->calls("startDeviceWatch").back().arguments["request"]["destinationRoot"], "/srv/project");
}

TEST(ModelSafetyBackup, TheConfiguredDriveAmongTheCandidates) {
    const VolumeCandidate backup{"/media/u/BACKUP", "BACKUP", "ext4", "UUID-B", VolumeRole::destinationCandidate,
                                 "mounted"};
    const VolumeCandidate other{"/media/u/OTHER", "OTHER", "ext4", std::nullopt, VolumeRole::destinationCandidate,
                                "mounted"};
    struct Case {
        const char* name;
        QVariantMap settings;
        std::vector<VolumeCandidate> candidates;
        std::optional<BackupDestination> expected;
    };
    const QVariantMap configured{{"QuivaneNativeMirrorEnabled", true},
                                 {"QuivaneNativeMirrorVolumeUuid", " UUID-B\n"},
                                 {"QuivaneNativeMirrorRootPath", "/media/u/OLD"}};
    QVariantMap named = configured;
    named.insert("QuivaneNativeMirrorDisplayName", "  Backup Drive ");
    QVariantMap blankUuid = configured;
    blankUuid.insert("QuivaneNativeMirrorVolumeUuid", " \t");
    QVariantMap disabled = configured;
    disabled.insert("QuivaneNativeMirrorEnabled", false);
    const Case cases[] = {
        {"found, named after the drive",
         configured,
         {other, backup},
         BackupDestination{"BACKUP", "/media/u/BACKUP/Shoot", "UUID-B", std::nullopt}},
        {"found, stored name",
         named,
         {backup},
         BackupDestination{"Backup Drive", "/media/u/BACKUP/Shoot", "UUID-B", std::nullopt}},
        {"not mounted", configured, {other}, std::nullopt},
        {"no candidates", configured, {}, std::nullopt},
        {"blank uuid", blankUuid, {backup}, std::nullopt},
        {"disabled", disabled, {backup}, std::nullopt},
    };
    for (const Case& c : cases) {
        ModelHarness h;
        h.defaults.stored = c.settings;
        CardSessionModel& model = h.make();
        EXPECT_EQ(model.mountedBackupDestination("/media/u/RAID/Shoot/", c.candidates), c.expected) << c.name;
    }

    // An unreadable candidate list gives none.
    ModelHarness failing;
    failing.defaults.stored = configured;
    EXPECT_EQ(failing.make().mountedBackupDestination("/media/u/RAID/Shoot", std::nullopt), std::nullopt);
}

// The backup's drive is a row's when a mounted row lies on that very drive: its volume UUID the drive's, or, for a
// drive known without one, mounted at the drive's folder. A verification row reads no source; a row whose card went
// is no longer read.
TEST(ModelSafetyBackup, TheBackupDriveIsARowsWhenARowIsOnIt) {
    const auto card = [](std::optional<std::string> uuid, std::optional<std::string> mount) {
        CardRow row;
        row.volumeUuid = std::move(uuid);
        row.mountPath = std::move(mount);
        return row;
    };
    CardRow verification = card("UUID-B", "/media/u/SOUND");
    verification.isVerifyOnly = true;
    const ConfiguredBackupDrive byUuid{" UUID-B ", "/media/u/OLD", "SOUND"};
    const ConfiguredBackupDrive byFolder{"", "/media/u/SOUND", "SOUND"};
    struct Case {
        const char* name;
        ConfiguredBackupDrive drive;
        CardRow row;
        bool isRow;
    };
    const Case cases[] = {
        {"its UUID", byUuid, card("UUID-B", "/media/u/SOUND"), true},
        {"another UUID", byUuid, card("UUID-C", "/media/u/OLD"), false},
        {"no UUID on the row", byUuid, card(std::nullopt, "/media/u/OLD"), false},
        {"unmounted", byUuid, card("UUID-B", std::nullopt), false},
        {"a verification", byUuid, verification, false},
        {"at its folder", byFolder, card(std::nullopt, "/media/u/SOUND"), true},
        {"below its folder", byFolder, card(std::nullopt, "/media/u/SOUND/RECORDER"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backupDriveIsARow({card("UUID-X", "/media/u/CARD"), c.row}, c.drive), c.isRow) << c.name;
}

// A drive without a volume UUID is the safety backup by its folder, and only while the engine names that folder as a
// drive's mount folder, as the drives a start lists say. The volumes folder lies on a tmpfs (as /run/media does): a
// tmpfs mounted in it is a drive, and so is a folder of that same tmpfs bind-mounted there, although it lies on the
// same device as the folder above it; the empty folder either leaves behind when unmounted is none, never copied to.
TEST(ModelSafetyBackup, ADriveWithoutAVolumeUuidIsUsedOnlyWhileTheEngineNamesItsFolderADrive) {
    quivane::test::TempDir temp("quivane-uuidless-backup");
    app::test::ScopedTmpfs run(temp / "run");
    if (!run.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << run.failure;
    const std::filesystem::path volumes = run.point / "volumes";
    app::test::ScopedTmpfs share(volumes / "Share");
    ASSERT_TRUE(share.mounted) << share.failure;
    std::filesystem::create_directories(run.point / "store");
    quivane::test::TestMount bound(volumes / "Bound", run.point / "store");
    ASSERT_TRUE(bound.mounted()) << bound.why();
    app::test::FakeDefaultsStore listingSettings({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
    const auto drivesAStartLists = [&]() -> BackupDrives {
        auto listed = listDestinationCandidatesOnce(applicationBridgeFactory(listingSettings));
        EXPECT_TRUE(listed) << listed.error().description();
        return listed ? BackupDrives(std::move(*listed)) : std::nullopt;
    };
    const auto backupOn = [&](const std::filesystem::path& drive) {
        ModelHarness h;
        h.defaults.stored = {{"QuivaneNativeMirrorEnabled", true},
                             {"QuivaneNativeMirrorVolumeUuid", ""},
                             {"QuivaneNativeMirrorRootPath", QString::fromStdString(drive.string())}};
        return h.make().mountedBackupDestination("/media/u/RAID/Shoot", drivesAStartLists());
    };
    for (const std::filesystem::path& drive : {volumes / "Share", volumes / "Bound"}) {
        EXPECT_EQ(backupOn(drive), (BackupDestination{drive.filename().string(), (drive / "Shoot").string(),
                                                      std::nullopt, std::nullopt}))
            << drive;
    }
    ASSERT_TRUE(share.unmount());
    ASSERT_TRUE(bound.unmount());
    for (const std::filesystem::path& drive : {volumes / "Share", volumes / "Bound"})
        EXPECT_EQ(backupOn(drive), std::nullopt) << drive;
}

// The id any user can read of the drive a folder lies on, in the form a drive is listed by where its UUID cannot be
// read: "fsid:" and 16 hexadecimal digits.
std::string fileSystemIdOf(const std::filesystem::path& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return {};
    const std::uint64_t id = static_cast<std::uint32_t>(fs.f_fsid.__val[0]) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_fsid.__val[1])) << 32;
    return QStringLiteral("fsid:%1").arg(id, 16, 16, QLatin1Char('0')).toStdString();
}

// A safety-backup drive stored by one form of its identity is found by another. The engine's drive question names an
// ext4 drive by its UUID where it can read it; the listing of drives where udev keeps no names, and an ordinary user,
// by the id the kernel folds that UUID to. Stored in any of these forms, the drive is the one a start backs up to, as
// root and as the ordinary user; another drive's identity finds that drive, and one no mounted drive has finds none.
TEST(ModelSafetyBackup, TheStoredDriveIsFoundByEveryFormOfItsIdentityAsEitherUser) {
    quivane::test::TempDir temp("quivane-backup-identity");
    const std::filesystem::path volumes = temp / "volumes";
    quivane::test::LoopDrive bak(temp / "bak.img", volumes / "BAK");
    if (!bak.mounted()) GTEST_SKIP() << bak.why();
    quivane::test::LoopDrive other(temp / "other.img", volumes / "OTHER");
    ASSERT_TRUE(other.mounted()) << other.why();
    app::test::FakeDefaultsStore settings({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
    const auto uuidOf = [&](const std::filesystem::path& mount) -> std::string {
        auto client = applicationBridgeFactory(settings)();
        if (!client) return {};
        const auto asked = (*client)->destinationDrive({mount.string(), {}, {}, {}});
        return asked ? asked->volumeUuid.value_or("") : std::string();
    };
    const std::string uuid = uuidOf(volumes / "BAK");
    const std::string otherUuid = uuidOf(volumes / "OTHER");
    if (uuid.empty() || uuid.starts_with("fsid:")) GTEST_SKIP() << "root reads no UUID of the drive here";
    const BridgeClientFactory factory = drivesListedAs(
        applicationBridgeFactory(settings), {listedDrive(volumes / "OTHER", fileSystemIdOf(volumes / "OTHER")),
                                             listedDrive(volumes / "BAK", fileSystemIdOf(volumes / "BAK"))});

    // Where the start's backup of a destination named Shoot goes, with the drive stored by `identity`.
    const auto backupRoot = [&](const std::string& identity) {
        const ConfiguredBackupDrive stored{QString::fromStdString(identity), "/media/u/OLD", "BAK"};
        const BackupDriveListing listing = listBackupDrives(factory, {stored, "/media/u/RAID/Shoot"}, {});
        if (!listing.drives) return std::string("not listed");
        const auto backup = backupDestinationOnDrive(*listing.drives, stored, "/media/u/RAID/Shoot");
        return backup ? backup->rootPath : std::string("none");
    };
    const std::string onBak = (volumes / "BAK" / "Shoot").string();
    const std::string onOther = (volumes / "OTHER" / "Shoot").string();
    struct Case {
        const char* name;
        std::string stored;
        std::string backup;
    };
    const Case cases[] = {
        {"its UUID", uuid, onBak},
        {"its UUID in capitals", QString::fromStdString(uuid).toUpper().toStdString(), onBak},
        {"the id it is listed by", fileSystemIdOf(volumes / "BAK"), onBak},
        {"the other drive's UUID", otherUuid, onOther},
        {"no mounted drive's", "fsid:0123456789abcdef", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backupRoot(c.stored), c.backup) << c.name;

    // The ordinary user, who reads the drives only by their ids, finds each stored by the UUID root saved.
    const std::filesystem::path home = temp / "user-home";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(temp.path(), std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                                  ~std::filesystem::perms::others_write);
    std::filesystem::permissions(home, std::filesystem::perms::all);
    const auto asUser = quivane::test::as_ordinary_user([&] {
        quivane::test::ScopedEnv userHome("HOME", home.string());
        return backupRoot(uuid) + " " + backupRoot(otherUuid);
    });
    ASSERT_TRUE(asUser.has_value());
    EXPECT_EQ(*asUser, onBak + " " + onOther);
}

TEST(ModelSafetyBackup, DestinationVolumesAndTheCurrentSetupsFolders) {
    ModelHarness h;
    h.volumes.addVolume("/media/u/RAID", "U-RAID", "RAID");
    h.defaults.stored = {{"QuivaneNativeMirrorEnabled", true},
                         {"QuivaneNativeMirrorVolumeUuid", "UUID-B"},
                         {"QuivaneNativeMirrorRootPath", "/media/u/OLD-BACKUP"}};
    CardSessionModel& model = startedWithCards(h, {});

    const BackupDestination backup{"Backup", "/media/u/BACKUP/Shoot", "UUID-B", std::nullopt};
    EXPECT_EQ(model.startDestinationVolumes("/media/u/RAID/Shoot", std::nullopt),
              (std::vector<DestinationVolume>{{"primary", "RAID", "/media/u/RAID/Shoot"}}));
    EXPECT_EQ(model.startDestinationVolumes("/media/u/RAID/Shoot", backup),
              (std::vector<DestinationVolume>{{"primary", "RAID", "/media/u/RAID/Shoot"},
                                              {"backup", "Backup", "/media/u/BACKUP/Shoot"}}));
    // A drive known by its folder (no volume UUID) is listed as well.
    BackupDestination noVolume = backup;
    noVolume.volumeUuid = std::nullopt;
    EXPECT_EQ(
        model.startDestinationVolumes("/elsewhere", noVolume),
        (std::vector<DestinationVolume>{{"primary", "", "/elsewhere"}, {"backup", "Backup", "/media/u/BACKUP/Shoot"}}));

    const auto noCandidates = [] { return std::vector<VolumeCandidate>{}; };
    const auto withBackup = [] {
        return std::vector<VolumeCandidate>{
            {"/media/u/BACKUP", "BACKUP", "ext4", "UUID-B", VolumeRole::destinationCandidate, "mounted"}};
    };
    EXPECT_TRUE(model.currentProjectDestinationURLs(withBackup).empty());
    h.chooser.choose("/media/u/RAID/Shoot");
    model.chooseSessionDefaultDestination();
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));
    // The primary carries the drive it was chosen on (as the engine named it), for the engine to check when the
    // setup is saved.
    EXPECT_EQ(model.currentProjectDestinationURLs(withBackup),
              (std::vector<ProjectDestinationURL>{
                  {ProjectDestinationRole::primary,
                   QUrl::fromLocalFile("/media/u/RAID/Shoot"),
                   {},
                   DestinationDriveQuery{"/media/u/RAID/Shoot", "U-RAID", "/media/u/RAID", {}}},
                  {ProjectDestinationRole::backup, QUrl::fromLocalFile("/media/u/BACKUP")}}));
    // The backup drive not mounted: its stored folder is named, as one that cannot be saved now.
    const ProjectDestinationURL unplugged = model.currentProjectDestinationURLs(noCandidates).back();
    EXPECT_EQ(unplugged.url, QUrl::fromLocalFile("/media/u/OLD-BACKUP"));
    EXPECT_EQ(unplugged.unavailable, "the safety backup drive is not mounted");
    // A card row's destination comes before the session default.
    model.upsertMountedDevice(sourceCard("/media/u/A", "U-A"));
    h.chooser.choose("/media/u/RAID/Other");
    model.chooseDestination(rowAt(model, "/media/u/A").id);
    EXPECT_EQ(model.currentProjectDestinationURLs(noCandidates).front().url,
              QUrl::fromLocalFile("/media/u/RAID/Other"));
}

// The current setup saved (or a project replaced with it) while the safety backup's drive, one without a volume UUID,
// is unplugged: the folder its mount point left behind on the system disk is not saved as the backup. The project is
// saved with its primary destination only, and the failure line that raises the warning names the backup.
TEST(ModelDestinations, ASetupSavedWithTheBackupUnpluggedKeepsNoLeftoverFolder) {
    quivane::test::TempDir temp("quivane-unplugged-backup");
    const std::filesystem::path primary = temp / "RAID" / "Shoot";
    const std::filesystem::path backup = temp / "BACKUP";
    std::filesystem::create_directories(primary);
    std::filesystem::create_directories(backup);  // the empty folder an unmounted drive leaves behind
    ModelHarness h;
    h.defaults.stored = {{"QuivaneNativeMirrorEnabled", true},
                         {"QuivaneNativeMirrorRootPath", QString::fromStdString(backup.string())}};
    CardSessionModel& model = startedWithCards(h, {});
    h.chooser.choose(QString::fromStdString(primary.string()));
    model.chooseSessionDefaultDestination();
    // The drives a save lists: the engine lists the folder, as it lists any folder under the volumes folder, but
    // names it no drive.
    app::test::FakeDefaultsStore listingSettings(
        {{"QuivaneVolumesRoot", QString::fromStdString(temp.path().string())}});
    const BridgeResult<std::vector<VolumeCandidate>> listed =
        listDestinationCandidatesOnce(applicationBridgeFactory(listingSettings));
    ASSERT_TRUE(listed) << listed.error().description();
    const std::vector<VolumeCandidate> candidates = *listed;

    app::test::FakeDefaultsStore bookmarkSettings;
    auto bookmarks = std::make_shared<EngineDestinationBookmarks>(
        engineDestinationDriveCheck(applicationBridgeFactory(bookmarkSettings)));
    CurrentProjectSnapshotProvider provider(bookmarks);
    provider.setDestinationURLsProvider([&model](const std::vector<VolumeCandidate>& listed) {
        return model.currentProjectDestinationURLs([listed] { return listed; });
    });
    const auto snapshot = provider.snapshot(candidates, h.defaults);
    ASSERT_TRUE(snapshot) << snapshot.error().description().toStdString();
    ASSERT_EQ(snapshot->destinationBookmarks.size(), 1);
    EXPECT_EQ(snapshot->destinationBookmarks[0].role, ProjectDestinationRole::primary);
    EXPECT_EQ(bookmarks->recordedPath(snapshot->destinationBookmarks[0].bookmarkData),
              QString::fromStdString(primary.string()));
    EXPECT_EQ(snapshot->destinationBookmarkFailures,
              QStringList{QString::fromStdString(backup.string()) + ": the safety backup drive is not mounted"});
}

}  // namespace
}  // namespace quivane::app::testing
