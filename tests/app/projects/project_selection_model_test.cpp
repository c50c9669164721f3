// The selection model over a real store in a temporary folder and the in-memory settings store.
#include "app/projects/project_json.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/support/temp_dir.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// The settings key that holds the selected project's id as UUID text.
const QString lastKey = settings::keys::LastSelectedProjectId;

// Fills every field with a non-default value, so tests can tell each one was copied.
// destinationBookmarkFailures is set but is never expected on a project.
ProjectSnapshot snapshotWith(QList<ProjectDestinationBookmark> bookmarks) {
    ProjectSnapshot snapshot;
    snapshot.destinationBookmarks = std::move(bookmarks);
    snapshot.folderStructure = {true, "YYYYMMDD", ""};
    snapshot.ascMhlDitModeEnabled = true;
    snapshot.projectInfo = {{"QuivaneNativeReportProjectInfoProduction", "Film"}};
    snapshot.destinationBookmarkFailures = {"/media/u/B: gone"};
    return snapshot;
}
// Valid for creation because it has a primary. Both refusal tests show that a backup alone does
// not count.
const ProjectSnapshot primaryAndBackup =
    snapshotWith({{ProjectDestinationRole::primary, "p"}, {ProjectDestinationRole::backup, "m"}});

class Selection : public ::testing::Test {
protected:
    // A store whose writer fails while `failWrites` is set.
    ProjectStore makeStore() {
        // The writer gets the encoded bytes and an open descriptor. It reports a short write as an
        // error, so only a full write counts as saved.
        return ProjectStore(QString::fromStdString(dir.path().string()), [this](const QByteArray& data, int fd) {
            if (failWrites)
                return std::expected<void, ProjectStoreError>(std::unexpect, ProjectStoreError{"no space", 28});
            return data.size() == ::write(fd, data.constData(), static_cast<size_t>(data.size()))
                       ? std::expected<void, ProjectStoreError>()
                       : std::expected<void, ProjectStoreError>(std::unexpect, ProjectStoreError{"short", 0});
        });
    }
    std::unique_ptr<ProjectSelectionModel> makeModel() {
        ProjectStore store = makeStore();
        QList<QuivaneProject> loaded = store.load();
        return std::make_unique<ProjectSelectionModel>(std::move(store), loaded, defaults);
    }
    // A second store over the same folder reads the file on its own. Comparing its load with
    // model->projects() proves the model saved what it holds.
    QList<QuivaneProject> onDisk() {
        ProjectStore store = makeStore();
        return store.load();
    }

    quivane::test::TempDir dir{"quivane-selection"};
    test::FakeDefaultsStore defaults;
    // Read by the writer on every save, so a test can switch failure on and off between calls.
    bool failWrites = false;
};

// Creation trims surrounding spaces, tabs and newlines. It copies the snapshot fields, starts with
// no runs, sets schema version 1 and no cloud keys, appends the project last, and selects it.
TEST_F(Selection, CreateTrimsAppendsSavesAndSelects) {
    auto model = makeModel();
    QSignalSpy listSpy(model.get(), &ProjectSelectionModel::projectsChanged);
    QSignalSpy selectionSpy(model.get(), &ProjectSelectionModel::selectedProjectIDChanged);
    ASSERT_TRUE(model->createProject(QStringLiteral("First"), primaryAndBackup));
    const auto created = model->createProject(QStringLiteral(" Second\t \n"), primaryAndBackup);
    ASSERT_TRUE(created);

    EXPECT_EQ(created->name, QStringLiteral("Second"));
    EXPECT_EQ(created->destinationBookmarks, primaryAndBackup.destinationBookmarks);
    EXPECT_EQ(created->folderStructure, primaryAndBackup.folderStructure);
    EXPECT_TRUE(created->ascMhlDitModeEnabled);
    EXPECT_EQ(created->projectInfo, primaryAndBackup.projectInfo);
    EXPECT_TRUE(created->runIds.isEmpty());
    EXPECT_EQ(created->schemaVersion, 1);
    EXPECT_FALSE(created->cloudProjectId || created->publishedURL);
    EXPECT_EQ(model->projects().size(), 2);
    EXPECT_EQ(model->projects().last(), *created);
    EXPECT_EQ(model->selectedProjectID(), created->id);
    // The selection is stored as upper-case UUID text, as the next line checks.
    EXPECT_EQ(defaults.stored.value(lastKey), uuidText(created->id));
    EXPECT_EQ(uuidText(created->id), uuidText(created->id).toUpper());
    EXPECT_EQ(onDisk(), model->projects());
    // Each creation emits one projectsChanged and one selectedProjectIDChanged, so two creations
    // give two of each.
    EXPECT_EQ(listSpy.count(), 2);
    EXPECT_EQ(selectionSpy.count(), 2);
}

TEST_F(Selection, RefusalsChangeNothingAndDescribeThemselves) {
    auto model = makeModel();
    const auto backupOnly = snapshotWith({{ProjectDestinationRole::backup, "m"}});
    // The second case has both an empty name and no primary, and it reports the name. The empty
    // name is therefore checked before the destination.
    const std::tuple<QString, ProjectSnapshot, QString> cases[] = {
        {QStringLiteral("   "), primaryAndBackup, QStringLiteral("Project name cannot be empty.")},
        {QStringLiteral(" \n"), backupOnly, QStringLiteral("Project name cannot be empty.")},
        {QStringLiteral("Name"), backupOnly, QStringLiteral("Choose a destination before saving a Project.")},
        {QStringLiteral("Name"), snapshotWith({}), QStringLiteral("Choose a destination before saving a Project.")},
    };
    for (const auto& [name, snapshot, description] : cases) {
        const auto result = model->createProject(name, snapshot);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description(), description);
    }
    EXPECT_TRUE(model->projects().isEmpty());
    EXPECT_FALSE(model->selectedProjectID());
    // No refusal wrote a file or selected anything.
    EXPECT_FALSE(std::filesystem::exists(dir / "projects.json"));

    ASSERT_TRUE(model->createProject(QStringLiteral("Kept"), primaryAndBackup));
    const QUuid id = model->projects()[0].id;
    // rename and replaceSnapshot apply the same rules as creation to an existing project, and the
    // name stays as it was.
    EXPECT_EQ(model->rename(id, QStringLiteral("   ")).error().kind, ProjectSelectionError::Kind::emptyName);
    EXPECT_EQ(model->replaceSnapshot(id, backupOnly).error().kind, ProjectSelectionError::Kind::noDestination);
    EXPECT_EQ(model->projects()[0].name, QStringLiteral("Kept"));

    // The failure text is placed below a heading line, line breaks kept.
    EXPECT_EQ(ProjectSelectionError::destinationBookmarksUnavailable("/a: gone\n/b: busy").description(),
              QStringLiteral("Could not create destination bookmarks:\n/a: gone\n/b: busy"));
}

TEST_F(Selection, RenameReplaceAndUnknownIds) {
    auto model = makeModel();
    const QuivaneProject created = *model->createProject(QStringLiteral("Old"), primaryAndBackup);
    // appendRunId changes only the store's list in memory. saveMutation then saves it; the failure
    // test shows its argument is the list to return to if the save fails.
    ASSERT_TRUE(model->store().appendRunId(created.id, QStringLiteral("run-1")));
    ASSERT_TRUE(model->saveMutation({created}));

    ASSERT_TRUE(model->rename(created.id, QStringLiteral(" New \n")));
    const auto replacement = snapshotWith({{ProjectDestinationRole::primary, "p2"}});
    ASSERT_TRUE(model->replaceSnapshot(created.id, replacement));
    const QuivaneProject& now = model->projects()[0];
    EXPECT_EQ(now.name, QStringLiteral("New"));
    // The run survives both rename and replacement, while replacement swaps the destinations.
    EXPECT_EQ(now.runIds, QStringList{"run-1"});
    EXPECT_EQ(now.destinationBookmarks, replacement.destinationBookmarks);
    EXPECT_EQ(onDisk(), model->projects());

    // For an id not in the list, all four mutators report success, yet nothing changes: not the
    // list, and not the selection.
    const QUuid unknown = QUuid::createUuid();
    const QList<QuivaneProject> before = model->projects();
    EXPECT_TRUE(model->rename(unknown, QStringLiteral("x")));
    EXPECT_TRUE(model->replaceSnapshot(unknown, replacement));
    EXPECT_TRUE(model->remove(unknown));
    EXPECT_TRUE(model->persistRefreshedBookmarks(unknown, {}));
    EXPECT_EQ(model->projects(), before);
    EXPECT_EQ(model->selectedProjectID(), created.id);
}

TEST_F(Selection, DeletingTheSelectedProjectClearsTheSelectionAndAnotherLeavesIt) {
    auto model = makeModel();
    const QUuid a = model->createProject(QStringLiteral("A"), primaryAndBackup)->id;
    const QUuid b = model->createProject(QStringLiteral("B"), primaryAndBackup)->id;
    ASSERT_EQ(model->selectedProjectID(), b);

    // Removing a project that is not selected leaves the selection and the setting. Removing the
    // selected one clears both and deletes the key.
    ASSERT_TRUE(model->remove(a));
    EXPECT_EQ(model->selectedProjectID(), b);
    EXPECT_EQ(defaults.stored.value(lastKey), uuidText(b));
    ASSERT_TRUE(model->remove(b));
    EXPECT_FALSE(model->selectedProjectID());
    EXPECT_FALSE(defaults.stored.contains(lastKey));
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(Selection, SelectingAndRestoringAtStart) {
    QUuid a;
    {
        auto model = makeModel();
        a = model->createProject(QStringLiteral("A"), primaryAndBackup)->id;
        const QUuid b = model->createProject(QStringLiteral("B"), primaryAndBackup)->id;
        // selectProject returns the chosen project. An unknown id returns nullopt, clears the
        // selection and deletes the key rather than keeping the old choice. clearSelection deletes
        // the key too.
        EXPECT_EQ(model->selectProject(a)->id, a);
        EXPECT_EQ(defaults.stored.value(lastKey), uuidText(a));
        EXPECT_EQ(model->selectProject(QUuid::createUuid()), std::nullopt);
        EXPECT_FALSE(model->selectedProjectID());
        EXPECT_FALSE(defaults.stored.contains(lastKey));
        model->selectProject(b);
        model->clearSelection();
        EXPECT_FALSE(defaults.stored.contains(lastKey));
    }
    // The stored key restores the selection, in either case of the UUID text; the initial project is given once.
    defaults.stored.insert(lastKey, uuidText(a).toLower());
    // The key is inserted before the model is built, in lower case. The model restores the
    // selection and leaves the stored text as it was, not rewritten in upper case.
    auto model = makeModel();
    EXPECT_EQ(model->selectedProjectID(), a);
    EXPECT_EQ(defaults.stored.value(lastKey), uuidText(a).toLower());
    // consumeInitialProject gives the restored project once. After that it gives nullopt, even
    // when the same project is selected again.
    EXPECT_EQ(model->consumeInitialProject()->id, a);
    model->selectProject(a);
    EXPECT_EQ(model->consumeInitialProject(), std::nullopt);

    // Stored texts that name no project: an unknown UUID, text that is no UUID, and braces around
    // a real one. At start each is deleted from settings, and there is no initial project.
    for (const QString& stored : {uuidText(QUuid::createUuid()), QStringLiteral("not a uuid"),
                                  QStringLiteral("{") + uuidText(a) + QStringLiteral("}")}) {
        defaults.stored.insert(lastKey, stored);
        auto restarted = makeModel();
        EXPECT_FALSE(restarted->selectedProjectID()) << stored.toStdString();
        EXPECT_FALSE(defaults.stored.contains(lastKey));
        EXPECT_EQ(restarted->consumeInitialProject(), std::nullopt);
    }
}

// With writes failing, every mutator returns saveFailed wrapping the writer's error, and the
// description is the writer's text. The model's list, the store's list, the selection, the setting
// and the file stay unchanged, and no signal is emitted.
TEST_F(Selection, AFailedSaveLeavesListSelectionAndSettingAsTheyWere) {
    auto model = makeModel();
    const QuivaneProject a = *model->createProject(QStringLiteral("A"), primaryAndBackup);
    const QList<QuivaneProject> before = model->projects();
    const std::string fileBefore = quivane::test::read_file(dir / "projects.json");
    QSignalSpy listSpy(model.get(), &ProjectSelectionModel::projectsChanged);
    QSignalSpy selectionSpy(model.get(), &ProjectSelectionModel::selectedProjectIDChanged);
    failWrites = true;

    const auto expectUnchanged = [&](const auto& result, const char* what) {
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error(), ProjectSelectionError::saveFailed({"no space", 28})) << what;
        EXPECT_EQ(result.error().description(), QStringLiteral("no space"));
        EXPECT_EQ(model->projects(), before) << what;
        EXPECT_EQ(model->store().projects(), before) << what;
        EXPECT_EQ(model->selectedProjectID(), a.id) << what;
        EXPECT_EQ(defaults.stored.value(lastKey), uuidText(a.id)) << what;
    };
    expectUnchanged(model->createProject(QStringLiteral("B"), primaryAndBackup), "create");
    expectUnchanged(model->rename(a.id, QStringLiteral("Renamed")), "rename");
    expectUnchanged(model->replaceSnapshot(a.id, snapshotWith({{ProjectDestinationRole::primary, "x"}})), "replace");
    expectUnchanged(model->remove(a.id), "delete");
    expectUnchanged(model->persistRefreshedBookmarks(a.id, {{ProjectDestinationRole::primary, "fresh"}}), "refresh");
    // appendRunId succeeds in memory only. The failing saveMutation(before) then rolls the store
    // back to before, which the check on model->store() confirms.
    ASSERT_TRUE(model->store().appendRunId(a.id, QStringLiteral("run-9")));
    expectUnchanged(model->saveMutation(before), "append run");
    EXPECT_EQ(listSpy.count(), 0);
    EXPECT_EQ(selectionSpy.count(), 0);
    EXPECT_EQ(quivane::test::read_file(dir / "projects.json"), fileBefore);

    failWrites = false;
    // Once writes work again, the same refresh succeeds, so the failed attempts left nothing that
    // blocks a later save.
    ASSERT_TRUE(model->persistRefreshedBookmarks(a.id, {{ProjectDestinationRole::primary, "fresh"}}));
    EXPECT_EQ(onDisk()[0].destinationBookmarks,
              (QList<ProjectDestinationBookmark>{{ProjectDestinationRole::primary, "fresh"}}));
}

}  // namespace
}  // namespace quivane::app
