// Capturing the current setup with a destination function the test writes, the bookmark fake and in-memory settings.
#include "app/projects/current_project_snapshot.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace quivane::app {
namespace {

using Role = ProjectDestinationRole;
namespace keys = settings::keys;

// Reason the bookmark fake gives for each path it is told to fail; expected messages prefix it
// with the path as the destination gave it, e.g. "/media/u/B/./: ", even though the fake matches
// the standardised "/media/u/B".
const QString noSuchFile = QStringLiteral("No such file or directory");

// Aggregate initialisation leaves the destination's drive unset, so, as the last ForSave test
// shows, no drive check is made for such a folder.
ProjectDestinationURL folder(Role role, const char* path) { return {role, QUrl::fromLocalFile(path)}; }
using Folders = std::vector<ProjectDestinationURL>;

// One provider over a bookmark fake that the tests inspect afterwards (created paths, creating
// threads) and in-memory settings; until setDestinations is called the provider's initial function
// yields no primary, which fails with noDestination.
class Snapshot : public ::testing::Test {
protected:
    // Installs a destination function that gives `destinations` and records the candidates it was handed.
    void setDestinations(Folders destinations) {
        // `destinations` is copied into the lambda so it outlives this call; the counters and
        // seenCandidates are written on whatever thread the provider calls it from, and the
        // ForSave tests read them only after waiting for the result.
        provider.setDestinationURLsProvider([this, destinations](const std::vector<VolumeCandidate>& candidates) {
            ++destinationCalls;
            seenCandidates = candidates;
            return destinations;
        });
    }

    // Shared with the provider, so the tests read what the fake recorded through this pointer.
    std::shared_ptr<test::FakeDestinationBookmarks> bookmarks = std::make_shared<test::FakeDestinationBookmarks>();
    test::FakeDefaultsStore defaults;
    // Declared after `bookmarks`, so member initialisation order hands the provider an already
    // built pointer.
    CurrentProjectSnapshotProvider provider{bookmarks};
    int destinationCalls = 0;
    std::vector<VolumeCandidate> seenCandidates;
};

TEST_F(Snapshot, DestinationsBecomeBookmarksPrimaryFirstAndOnlyABackupMayFail) {
    struct Case {
        const char* name;
        std::optional<Folders> destinations;  // nullopt: the provider as it was made
        QSet<QString> failing;
        QStringList expectedCreated;
        std::expected<QList<ProjectDestinationBookmark>, ProjectSelectionError> expectedBookmarks;
        QStringList expectedFailures;
    };
    // Expected bytes are "bookmark:" followed by the standardised path, e.g.
    // "/media/u/RAID/./Shoot/" gives "bookmark:/media/u/RAID/Shoot".
    const auto bookmarked = [](Role role, const char* path) {
        return ProjectDestinationBookmark{role, QByteArray("bookmark:") + path};
    };
    // expectedCreated lists every path the fake was asked for, in the order given, failing ones
    // included. Without a primary nothing is asked for and the result is noDestination; a failing
    // backup is dropped and its reason listed in the failures while the snapshot succeeds; a
    // failing primary fails the whole snapshot, even after a backup already failed, and the error
    // names only the primary.
    const Case cases[] = {
        {"initial function", std::nullopt, {}, {}, std::unexpected(ProjectSelectionError::noDestination()), {}},
        {"backup only",
         Folders{folder(Role::backup, "/media/u/B")},
         {},
         {},
         std::unexpected(ProjectSelectionError::noDestination()),
         {}},
        {"primary and backup",
         Folders{folder(Role::primary, "/media/u/A"), folder(Role::backup, "/media/u/B")},
         {},
         {"/media/u/A", "/media/u/B"},
         QList{bookmarked(Role::primary, "/media/u/A"), bookmarked(Role::backup, "/media/u/B")},
         {}},
        {"backup fails",
         Folders{folder(Role::primary, "/media/u/A"), folder(Role::backup, "/media/u/B/./")},
         {"/media/u/B"},
         {"/media/u/A", "/media/u/B"},
         QList{bookmarked(Role::primary, "/media/u/A")},
         {"/media/u/B/./: " + noSuchFile}},
        {"backup fails before the primary fails",
         Folders{folder(Role::backup, "/media/u/B"), folder(Role::primary, "/media/u/A")},
         {"/media/u/A", "/media/u/B"},
         {"/media/u/B", "/media/u/A"},
         std::unexpected(ProjectSelectionError::destinationBookmarksUnavailable("/media/u/A: " + noSuchFile)),
         {}},
        {"standardised path",
         Folders{folder(Role::primary, "/media/u/RAID/./Shoot/")},
         {},
         {"/media/u/RAID/Shoot"},
         QList{bookmarked(Role::primary, "/media/u/RAID/Shoot")},
         {}},
        {"standardised path fails",
         Folders{folder(Role::primary, "/media/u/RAID/./Shoot/")},
         {"/media/u/RAID/Shoot"},
         {"/media/u/RAID/Shoot"},
         std::unexpected(
             ProjectSelectionError::destinationBookmarksUnavailable("/media/u/RAID/./Shoot/: " + noSuchFile)),
         {}},
    };
    // Each case gets a fresh fake and provider, so created lists and failing sets do not carry
    // over; the shared settings stay unset here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<test::FakeDestinationBookmarks>();
        fake->failing = c.failing;
        CurrentProjectSnapshotProvider tested(fake);
        if (c.destinations) {
            tested.setDestinationURLsProvider([&](const std::vector<VolumeCandidate>&) { return *c.destinations; });
        }
        const auto snapshot = tested.snapshot({}, defaults);
        // Checked before the outcome, so a failed snapshot must still have asked for exactly the
        // expected paths.
        EXPECT_EQ(fake->created, c.expectedCreated);
        if (!c.expectedBookmarks) {
            ASSERT_FALSE(snapshot);
            EXPECT_EQ(snapshot.error(), c.expectedBookmarks.error());
            continue;
        }
        ASSERT_TRUE(snapshot) << snapshot.error().description().toStdString();
        EXPECT_EQ(snapshot->destinationBookmarks, *c.expectedBookmarks);
        EXPECT_EQ(snapshot->destinationBookmarkFailures, c.expectedFailures);
    }
}

// A bookmark error becomes a fixed heading with the reasons on the next line; a bridge failure
// becomes "code: message".
TEST_F(Snapshot, ErrorsDescribeThemselvesForTheUser) {
    EXPECT_EQ(ProjectSelectionError::noDestination().description(),
              QStringLiteral("Choose a destination before saving a Project."));
    EXPECT_EQ(
        snapshotErrorDescription(ProjectSelectionError::destinationBookmarksUnavailable("/media/u/A: " + noSuchFile)),
        "Could not create destination bookmarks:\n/media/u/A: " + noSuchFile);
    EXPECT_EQ(snapshotErrorDescription(BridgeClientError::bridgeFailure("engine_error", "no volumes")),
              QStringLiteral("engine_error: no volumes"));
}

// Unset settings still give every project info key, five of them, each mapped to an empty string;
// DIT mode is off and date folders are off with "YYYY-MM-DD" as both preset and custom format.
TEST_F(Snapshot, UnsetSettingsGiveEmptyInformationNoDitModeAndNoDateFolders) {
    setDestinations({folder(Role::primary, "/media/u/A")});
    VolumeCandidate drive;
    drive.mountPath = "/media/u/A";
    const auto snapshot = provider.snapshot({drive}, defaults);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(seenCandidates, std::vector<VolumeCandidate>{drive}) << "the function is handed the candidates";

    QMap<QString, QString> empty;
    for (const QLatin1String key : settings::projectInfoKeys)
        empty.insert(key, QString());
    EXPECT_EQ(snapshot->projectInfo, empty);
    EXPECT_EQ(snapshot->projectInfo.size(), 5);
    EXPECT_FALSE(snapshot->ascMhlDitModeEnabled);
    EXPECT_EQ(snapshot->folderStructure, (DateFolderOrganization{false, "YYYY-MM-DD", "YYYY-MM-DD"}));
}

TEST_F(Snapshot, StoredSettingsAreTakenAndAnInvalidDatePatternTurnsDateFoldersOff) {
    setDestinations({folder(Role::primary, "/media/u/A")});
    defaults.setValue(keys::ReportProjectInfoProduction, QStringLiteral("Night Train"));
    defaults.setValue(keys::ReportProjectInfoDIT, QStringLiteral("Ana"));
    defaults.setValue(keys::AscMhlDitModeEnabled, true);
    defaults.setValue(keys::DateFolderEnabled, true);
    // Stored with surrounding space and a newline, the preset is read back as "custom", so it is
    // trimmed.
    defaults.setValue(keys::DateFolderSelectedFormatPreset, QStringLiteral(" custom\n"));
    defaults.setValue(keys::DateFolderCustomFormat, QStringLiteral("DD.MM.YY"));

    auto snapshot = provider.snapshot({}, defaults);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projectInfo.value(keys::ReportProjectInfoProduction), QStringLiteral("Night Train"));
    EXPECT_EQ(snapshot->projectInfo.value(keys::ReportProjectInfoDIT), QStringLiteral("Ana"));
    EXPECT_EQ(snapshot->projectInfo.value(keys::ReportProjectInfoDirector), QString());
    EXPECT_EQ(snapshot->projectInfo.size(), 5);
    EXPECT_TRUE(snapshot->ascMhlDitModeEnabled);
    EXPECT_EQ(snapshot->folderStructure, (DateFolderOrganization{true, "custom", "DD.MM.YY"}));

    // A custom pattern the provider rejects turns off the whole folder structure and brings back
    // both default formats, not just the pattern.
    defaults.setValue(keys::DateFolderCustomFormat, QStringLiteral("DD.MM"));
    snapshot = provider.snapshot({}, defaults);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->folderStructure, (DateFolderOrganization{false, "YYYY-MM-DD", "YYYY-MM-DD"}));
}

// The listing blocks on the semaphore until the test releases it, so a result present right after
// the call would mean the listing ran on the calling thread; the completion must arrive on the
// main thread.
TEST_F(Snapshot, ForSaveListsOffTheMainThreadWithoutBlockingIt) {
    setDestinations({folder(Role::primary, "/media/u/A"), folder(Role::backup, "/media/u/B")});
    VolumeCandidate drive;
    drive.mountPath = "/media/u/B";
    drive.volumeUuid = "BBBB-2222";

    QSemaphore release;
    // Atomic because the listing writes it on a worker while the test reads it on the main thread.
    std::atomic<QThread*> listingThread = nullptr;
    std::optional<SnapshotForSaveResult> result;
    provider.snapshotForSave(
        defaults,
        [&]() -> BridgeResult<std::vector<VolumeCandidate>> {
            listingThread = QThread::currentThread();
            release.acquire();
            return std::vector{drive};
        },
        [&](SnapshotForSaveResult r) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            result = std::move(r);
        });
    // The call came back while the listing still waits.
    EXPECT_FALSE(result);
    release.release();
    // qWaitFor runs the event loop, which is what lets the completion posted to the main thread be
    // delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_NE(listingThread.load(), qApp->thread());
    EXPECT_EQ(seenCandidates, std::vector{drive});
    // The bookmarks, which read the disk and ask the engine, are made on a worker too.
    ASSERT_EQ(bookmarks->createdOn.size(), 2);
    EXPECT_FALSE(bookmarks->createdOn.contains(qApp->thread()));
    ASSERT_TRUE(*result);
    // The saved result must equal a direct snapshot of the same candidate and settings; the
    // createdOn size is checked first because this second snapshot creates bookmarks again.
    EXPECT_EQ(**result, *provider.snapshot({drive}, defaults));
}

// A folder that carries its drive is asked of the engine on a worker too, after the listing; one whose drive is not
// the one it was chosen on, or whose drive cannot be asked, is not saved, and the line says why.
TEST_F(Snapshot, ForSaveAsksEachFoldersDriveOffTheMainThreadAndSavesNoFolderItsDriveLeft) {
    ProjectDestinationURL primary = folder(Role::primary, "/mnt/RAID_B/Job");
    // Only the primary carries a drive query, naming its mount point and UUID; the backup carries
    // none.
    primary.drive = DestinationDriveQuery{"/mnt/RAID_B/Job", "UUID-A", "/mnt/RAID_B", {}};
    setDestinations({primary, folder(Role::backup, "/media/u/B")});

    QSemaphore release;
    std::atomic<QThread*> checkThread = nullptr;
    std::vector<DestinationDriveQuery> asked;
    // Changed between saves: the first answer fails the save with "not mounted" in the primary's
    // message, not the "gone" text it carries.
    BridgeResult<DestinationDrive> answer =
        DestinationDrive{false, "gone", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The check blocks on the semaphore too, so snapshotForSave can only return early if it runs
    // the check off the main thread.
    provider.setDestinationDriveCheck([&](const DestinationDriveQuery& query) {
        checkThread = QThread::currentThread();
        release.acquire();
        asked.push_back(query);
        return answer;
    });
    // value_or keeps the helper returning a value if the wait times out, the failed expectation
    // having already been recorded.
    const auto save = [&] {
        std::optional<SnapshotForSaveResult> result;
        provider.snapshotForSave(
            defaults, [] { return BridgeResult<std::vector<VolumeCandidate>>(); },
            [&](SnapshotForSaveResult r) { result = std::move(r); });
        EXPECT_FALSE(result);  // back at once, while the engine is still asked
        release.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
        return result.value_or(SnapshotForSaveResult{});
    };

    SnapshotForSaveResult result = save();
    EXPECT_NE(checkThread.load(), qApp->thread());
    EXPECT_EQ(asked, std::vector{*primary.drive});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SnapshotForSaveError(ProjectSelectionError::destinationBookmarksUnavailable(
                                  "/mnt/RAID_B/Job: the destination drive is not mounted")));
    // A failed drive check stops the save before any bookmark is made, the backup's included.
    EXPECT_TRUE(bookmarks->created.isEmpty());

    // A bridge error from the check is reported as the primary's path followed by the error's
    // description.
    answer = std::unexpected(BridgeClientError::bridgeFailure("engine_error", "no context"));
    result = save();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SnapshotForSaveError(ProjectSelectionError::destinationBookmarksUnavailable(
                                  "/mnt/RAID_B/Job: " + QString::fromStdString(answer.error().description()))));

    // Mounted, with the same mount point and UUID the query carried, the drive is accepted and
    // both bookmarks are made, primary first.
    answer = DestinationDrive{true, std::nullopt, "/mnt/RAID_B", "UUID-A", std::nullopt, std::nullopt};
    result = save();
    ASSERT_TRUE(result);
    EXPECT_EQ(bookmarks->created, (QStringList{"/mnt/RAID_B/Job", "/media/u/B"}));
    // Three saves, one question each, all about the primary.
    EXPECT_EQ(asked.size(), 3u);  // the backup, which carries no drive, is never asked
}

// A listing error is forwarded unchanged; the destination function is never called, so no bookmark
// is made.
TEST_F(Snapshot, ForSavePassesTheListingErrorOnAndMakesNoSnapshot) {
    setDestinations({folder(Role::primary, "/media/u/A")});
    const BridgeClientError failure = BridgeClientError::bridgeFailure("engine_error", "volumes folder is gone");
    std::optional<SnapshotForSaveResult> result;
    provider.snapshotForSave(
        defaults, [&] { return BridgeResult<std::vector<VolumeCandidate>>(std::unexpected(failure)); },
        [&](SnapshotForSaveResult r) { result = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), SnapshotForSaveError(failure));
    EXPECT_EQ(destinationCalls, 0);
    EXPECT_TRUE(bookmarks->created.isEmpty());

    // A snapshot error after a good listing arrives as the snapshot's own.
    setDestinations({});
    // Cleared so the wait below cannot pass on the first save's result.
    result.reset();
    provider.snapshotForSave(
        defaults, [] { return BridgeResult<std::vector<VolumeCandidate>>(); },
        [&](SnapshotForSaveResult r) { result = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    ASSERT_FALSE(*result);
    // An empty destination list after a good listing fails as a snapshot error, noDestination, not
    // as a listing error.
    EXPECT_EQ(result->error(), SnapshotForSaveError(ProjectSelectionError::noDestination()));
}

}  // namespace
}  // namespace quivane::app
