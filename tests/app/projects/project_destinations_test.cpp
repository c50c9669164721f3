// A project's destinations through the whole road: captured as real bookmarks of temporary folders standing for
// drives (with a mount table the test controls), saved in projects.json, loaded again and resolved.
#include "app/projects/current_project_snapshot.hpp"
#include "app/projects/project_destinations.hpp"
#include "app/projects/project_selection_model.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/app/support/fake_engine_drives.hpp"
#include "tests/app/support/fake_mount_table.hpp"
#include "tests/support/temp_dir.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;
using Role = ProjectDestinationRole;

QString pathText(const fs::path& p) { return QString::fromStdString(p.string()); }

class Destinations : public ::testing::Test {
protected:
    // The root is registered as a volume of its own before the two drive folders are created and
    // mounted inside the temporary tree under their own identities.
    Destinations() {
        mounts.mount(QStringLiteral("/"), QStringLiteral("ROOT-UUID"));
        fs::create_directories(dir / "media" / "RAID" / "Shoot");
        fs::create_directories(dir / "media" / "BACKUP" / "Shoot copy");
        mounts.mount(pathText(dir / "media" / "RAID"), QStringLiteral("AAAA-1111"));
        mounts.mount(pathText(dir / "media" / "BACKUP"), QStringLiteral("BBBB-2222"));
    }
    // primary() and backup() lie on the two drives. data() holds projects.json and lies on neither
    // drive, so remounting a drive never moves the saved file.
    QString primary() const { return pathText(dir / "media" / "RAID" / "Shoot"); }
    QString backup() const { return pathText(dir / "media" / "BACKUP" / "Shoot copy"); }
    QString data() const { return pathText(dir / "data"); }

    // Starts the way the app does: a new store over data() loads the file, and the list plus the
    // store go into a new model. Each call therefore sees only what was last saved, never an
    // earlier model's memory. The list is taken before the store is moved away.
    std::unique_ptr<ProjectSelectionModel> loadModel() {
        ProjectStore store(data());
        QList<QuivaneProject> loaded = store.load();
        return std::make_unique<ProjectSelectionModel>(std::move(store), loaded, defaults);
    }
    // The backup drive comes back at another mount point; an empty folder of its old name stays behind.
    void remountBackup() {
        // Unmounting first means the old mount point no longer answers for BBBB-2222. The rename
        // carries the real contents away. The empty decoy at the old path means a resolver that
        // went by path alone would find a folder there, yet the test expects movedBackup().
        mounts.unmount(pathText(dir / "media" / "BACKUP"));
        fs::rename(dir / "media" / "BACKUP", dir / "media" / "BACKUP1");
        fs::create_directories(dir / "media" / "BACKUP" / "Shoot copy");
        // The same identity at a new mount point is what lets a bookmark follow the drive.
        mounts.mount(pathText(dir / "media" / "BACKUP1"), QStringLiteral("BBBB-2222"));
    }
    QString movedBackup() const { return pathText(dir / "media" / "BACKUP1" / "Shoot copy"); }
    // Reads the saved bytes straight from disk, so assertions see what the store wrote rather than
    // what the model holds.
    QJsonArray projectsOnDisk() const {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(quivane::test::read_file(dir / "data" / "projects.json")))
            .array();
    }
    // Reduces a resolution to its (role, url) pairs in order and drops staleness. One comparison
    // then checks which destinations survived and where they sit.
    static QList<std::pair<Role, QString>> folders(const ProjectDestinationResolution& resolution) {
        QList<std::pair<Role, QString>> found;
        for (const auto& d : resolution.destinations)
            found.append({d.role, d.bookmark.url});
        return found;
    }

    // Declared first, so it is built before the members that use its folders and removed after
    // them.
    quivane::test::TempDir dir{"quivane-project-destinations"};
    test::FakeMountTable mounts;
    // The lambda asks the live mount table on every query, so mount and unmount calls made during
    // a test reach later resolutions without rebuilding anything.
    std::shared_ptr<EngineDestinationBookmarks> bookmarks =
        std::make_shared<EngineDestinationBookmarks>([this](const DestinationDriveQuery& query) {
            return BridgeResult<DestinationDrive>(test::engineDriveAnswer(mounts, query));
        });
    test::FakeDefaultsStore defaults;
};

TEST_F(Destinations, ACreatedProjectResolvesToItsFoldersAfterALoadAndFollowsAMovedDrive) {
    CurrentProjectSnapshotProvider provider(bookmarks);
    // The provider ignores the volume candidates and returns fixed folders. The primary has a
    // trailing slash, but the expected result does not, so the slash must not survive capture and
    // resolution.
    provider.setDestinationURLsProvider([&](const std::vector<VolumeCandidate>&) {
        return std::vector<ProjectDestinationURL>{{Role::primary, QUrl::fromLocalFile(primary() + "/")},
                                                  {Role::backup, QUrl::fromLocalFile(backup())}};
    });
    const auto snapshot = provider.snapshot({}, defaults);
    ASSERT_TRUE(snapshot) << snapshot.error().description().toStdString();
    // The model that creates the project is thrown away at once. The next loadModel() reads the
    // project back from projects.json only.
    const auto created = loadModel()->createProject(QStringLiteral("Night Train"), *snapshot);
    ASSERT_TRUE(created);

    auto model = loadModel();
    ASSERT_EQ(model->projects().size(), 1);
    const QuivaneProject project = model->projects().front();
    auto resolution = resolveProjectDestinations(project.destinationBookmarks, *bookmarks);
    EXPECT_EQ(folders(resolution),
              (QList<std::pair<Role, QString>>{{Role::primary, primary()}, {Role::backup, backup()}}));
    // Freshly captured bookmarks resolve without being stale. With no stale entry,
    // refreshedBookmarks stays nullopt, so there is nothing to write back.
    EXPECT_FALSE(resolution.destinations[0].bookmark.wasStale);
    EXPECT_EQ(resolution.refreshedBookmarks, std::nullopt);

    remountBackup();
    resolution = resolveProjectDestinations(project.destinationBookmarks, *bookmarks);
    // After the remount, the backup resolves to BACKUP1, not to the empty decoy left under the old
    // name.
    EXPECT_EQ(folders(resolution),
              (QList<std::pair<Role, QString>>{{Role::primary, primary()}, {Role::backup, movedBackup()}}));
    // The refreshed list has one entry per stored bookmark, in the stored order. The primary is
    // copied as stored, and only the stale backup gets new data, recorded for the moved path.
    ASSERT_TRUE(resolution.refreshedBookmarks);
    EXPECT_EQ(resolution.refreshedBookmarks->at(0), project.destinationBookmarks[0]) << "a fresh one is kept as it was";
    EXPECT_EQ(bookmarks->recordedPath(resolution.refreshedBookmarks->at(1).bookmarkData), movedBackup());

    // Once the backup drive is gone too, only the primary is found; nothing is offered for storing.
    mounts.unmount(pathText(dir / "media" / "BACKUP1"));
    resolution = resolveProjectDestinations(project.destinationBookmarks, *bookmarks);
    // The backup that cannot be found is left out of destinations entirely, so only one pair
    // remains.
    EXPECT_EQ(folders(resolution), (QList<std::pair<Role, QString>>{{Role::primary, primary()}}));
    EXPECT_EQ(resolution.refreshedBookmarks, std::nullopt);
}

// projects.json is written by hand in two earlier element forms: bare Base64 strings ("Strings"),
// and objects with no role or a null role ("Objects"). Both take their roles by position, first
// primary and then backup.
TEST_F(Destinations, EarlierElementFormsResolveByPositionAndAreWrittenBackInTheCurrentFormAfterARefresh) {
    // Real data from the engine path, so the hand-written file holds bookmarks that resolve
    // against the mount table. Dereferencing assumes create succeeded.
    const QByteArray primaryData = *bookmarks->create(primary());
    const QByteArray backupData = *bookmarks->create(backup());
    const QString p64 = QString::fromLatin1(primaryData.toBase64());
    const QString m64 = QString::fromLatin1(backupData.toBase64());
    // The remaining required keys and the closing brace of a project, reused for both entries.
    const QString rest = QStringLiteral(
        R"("folderStructure":{"enabled":false,"selectedFormatPreset":"YYYY-MM-DD","customFormat":"YYYY-MM-DD"},)"
        R"("ascMhlDitModeEnabled":false,"projectInfo":{},"runIds":[],"schemaVersion":1})");
    const QString file =
        QStringLiteral(R"([{"id":"00000000-0000-4000-8000-000000000001","name":"Strings","destinationBookmarks":)") +
        QStringLiteral(R"(["%1","%2"],)").arg(p64, m64) + rest +
        QStringLiteral(R"(,{"id":"00000000-0000-4000-8000-000000000002","name":"Objects","destinationBookmarks":)") +
        QStringLiteral(R"([{"bookmarkData":"%1"},{"bookmarkData":"%2","role":null}],)").arg(p64, m64) + rest + "]";
    // Writing the file directly sends the next load through the reader's handling of earlier
    // forms.
    quivane::test::write_file(dir / "data" / "projects.json", file.toStdString());

    auto model = loadModel();
    ASSERT_EQ(model->projects().size(), 2);
    for (const QuivaneProject& project : model->projects()) {
        EXPECT_EQ(folders(resolveProjectDestinations(project.destinationBookmarks, *bookmarks)),
                  (QList<std::pair<Role, QString>>{{Role::primary, primary()}, {Role::backup, backup()}}))
            << project.name.toStdString();
    }

    remountBackup();
    // Only "Objects" is refreshed and persisted. "Strings" stays as it was read.
    const QuivaneProject objects = model->projects()[1];
    const auto resolution = resolveProjectDestinations(objects.destinationBookmarks, *bookmarks);
    ASSERT_TRUE(resolution.refreshedBookmarks);
    ASSERT_TRUE(model->persistRefreshedBookmarks(objects.id, *resolution.refreshedBookmarks));

    // Persisting one project rewrites the whole file. The untouched "Strings" project also comes
    // out as role/bookmarkData objects with its data unchanged, and the backup role is spelled
    // "mirror" on disk.
    const QJsonArray onDisk = projectsOnDisk();
    ASSERT_EQ(onDisk.size(), 2);
    const QString newM64 = QString::fromLatin1(resolution.refreshedBookmarks->at(1).bookmarkData.toBase64());
    const auto element = [](const char* role, const QString& data) {
        return QJsonObject{{"role", role}, {"bookmarkData", data}};
    };
    EXPECT_EQ(onDisk[0].toObject()["destinationBookmarks"].toArray(),
              (QJsonArray{element("primary", p64), element("mirror", m64)}));
    EXPECT_EQ(onDisk[1].toObject()["destinationBookmarks"].toArray(),
              (QJsonArray{element("primary", p64), element("mirror", newM64)}));

    // Loaded again, the refreshed project finds its backup where the drive is now, no longer stale.
    const auto again = resolveProjectDestinations(loadModel()->projects()[1].destinationBookmarks, *bookmarks);
    EXPECT_EQ(folders(again),
              (QList<std::pair<Role, QString>>{{Role::primary, primary()}, {Role::backup, movedBackup()}}));
    EXPECT_EQ(again.refreshedBookmarks, std::nullopt);
}

// The path-based fake fails every path in missing and resolves every path in movedTo to its new
// path as stale.
TEST_F(Destinations, AStaleBookmarkIsReplacedInPlaceAndOneThatFailsIsSkipped) {
    test::FakeDestinationBookmarks fake;
    fake.missing = {"/media/u/A"};
    fake.movedTo = {{"/media/u/C", "/media/u/C1"}};
    // A fails, B resolves as stored, and C has moved. Because A is skipped, destinations shift: B
    // is at index 0 and C at index 1, with the last field true marking it stale.
    const QList<ProjectDestinationBookmark> stored{{Role::primary, "bookmark:/media/u/A"},
                                                   {Role::backup, "bookmark:/media/u/B"},
                                                   {Role::backup, "bookmark:/media/u/C"}};
    const auto resolution = resolveProjectDestinations(stored, fake);
    ASSERT_EQ(resolution.destinations.size(), 2);
    EXPECT_EQ(resolution.destinations[0],
              (ResolvedProjectDestination{Role::backup, {"/media/u/B", "bookmark:/media/u/B", false}}));
    EXPECT_EQ(resolution.destinations[1],
              (ResolvedProjectDestination{Role::backup, {"/media/u/C1", "bookmark:/media/u/C1", true}}));
    // A failing bookmark is kept in the refreshed list exactly as stored, so writing the list back
    // loses nothing. Only C is replaced, in its own position.
    EXPECT_EQ(resolution.refreshedBookmarks,
              (QList<ProjectDestinationBookmark>{stored[0], stored[1], {Role::backup, "bookmark:/media/u/C1"}}));
}

}  // namespace
}  // namespace quivane::app
