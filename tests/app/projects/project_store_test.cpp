// projects.json: exact bytes, the reader's earlier forms, atomic saves and unreadable files kept aside.
#include "app/projects/project_json.hpp"
#include "app/projects/project_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/waiting_pipe.hpp"

#include <QDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;
using quivane::test::read_file;
using quivane::test::write_file;

// Turns a path into the QString form the store takes and reports.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Written by hand from the file's rules: compact, record order, projectInfo keys sorted, "/" as it is, padded
// Base64, upper-case UUIDs, no final line break; the second project has neither optional key.
constexpr char goldenTwoProjects[] =
    R"([{"id":"0F8E3C1A-5B2D-4E6F-8A9B-1C2D3E4F5A6B","name":"Feature / Day 1","destinationBookmarks":)"
    R"([{"role":"primary","bookmarkData":"AQID"},{"role":"mirror","bookmarkData":"YWI="}],)"
    R"("folderStructure":{"enabled":true,"selectedFormatPreset":"custom","customFormat":"YYYY/MM/DD"},)"
    R"("ascMhlDitModeEnabled":true,"projectInfo":{"QuivaneNativeReportProjectInfoDIT":"Ana",)"
    R"("QuivaneNativeReportProjectInfoProduction":"Film"},"runIds":["run-1","run-2"],"cloudProjectId":"c-7",)"
    R"("publishedURL":"https://example.com/p/abc","schemaVersion":1},)"
    R"({"id":"00000000-0000-4000-8000-00000000000A","name":"Ünïcode \"quoted\"","destinationBookmarks":[],)"
    R"("folderStructure":{"enabled":false,"selectedFormatPreset":"YYYY-MM-DD","customFormat":"YYYY-MM-DD"},)"
    R"("ascMhlDitModeEnabled":false,"projectInfo":{},"runIds":[],"schemaVersion":1}])";

// Builds the projects the golden bytes encode. The ids are given in lower case and written
// upper-case, projectInfo is given unsorted and written sorted, and the backup role is written
// "mirror". b keeps its defaults: no bookmarks, no runs, no optional keys.
QList<QuivaneProject> twoProjects() {
    QuivaneProject a;
    a.id = QUuid::fromString(QStringLiteral("0f8e3c1a-5b2d-4e6f-8a9b-1c2d3e4f5a6b"));
    a.name = QStringLiteral("Feature / Day 1");
    a.destinationBookmarks = {{ProjectDestinationRole::primary, QByteArray("\x01\x02\x03")},
                              {ProjectDestinationRole::backup, QByteArray("ab")}};
    a.folderStructure = {true, "custom", "YYYY/MM/DD"};
    a.ascMhlDitModeEnabled = true;
    a.projectInfo = {{"QuivaneNativeReportProjectInfoProduction", "Film"},
                     {"QuivaneNativeReportProjectInfoDIT", "Ana"}};
    a.runIds = {"run-1", "run-2"};
    a.cloudProjectId = QStringLiteral("c-7");
    a.publishedURL = QStringLiteral("https://example.com/p/abc");
    QuivaneProject b;
    b.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000000a"));
    b.name = QStringLiteral("Ünïcode \"quoted\"");
    b.folderStructure = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
    return {a, b};
}

class Store : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-projects"};
    // Two levels under the temporary folder and not created by the fixture, so tests can check
    // that the store makes it.
    fs::path folder() const { return dir / "data" / "Quivane"; }
    fs::path file() const { return folder() / "projects.json"; }
    // With an empty writer and clock the store still saves and names files itself, as the default
    // saves in these tests show. Tests pass their own to force failures or to fix timestamps.
    ProjectStore store(ProjectStore::WriteProjectData writer = {}, ProjectStore::Clock clock = {}) const {
        return ProjectStore(q(folder()), std::move(writer), std::move(clock));
    }
    // Sorted names of everything in the folder, used to prove no temporary file is left behind.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Store, SavesTheGoldenBytesOwnerOnlyAndLoadsThemBack) {
    fs::create_directories(folder());
    ProjectStore saving = store();
    saving.setProjects(twoProjects());
    // A umask that takes the owner's write bit away: the file must still come out exactly 0600.
    const mode_t oldMask = ::umask(0277);
    const auto saved = saving.save();
    ::umask(oldMask);
    ASSERT_TRUE(saved) << saved.error().description.toStdString();
    EXPECT_EQ(read_file(file()), goldenTwoProjects);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"projects.json"});

    ProjectStore loading = store();
    EXPECT_EQ(loading.load(), twoProjects());

    // An empty list saves as "[]" and loads back as empty.
    loading.setProjects({});
    ASSERT_TRUE(loading.save());
    EXPECT_EQ(read_file(file()), "[]");
    EXPECT_TRUE(store().load().isEmpty());
    // A readable file is never set aside, so there is no aside path.
    EXPECT_FALSE(store().setAsidePath());
}

// Bare Base64 strings and role-less or null-role objects take their role by position: first
// primary, second backup. "mirror" reads as backup, and empty bookmarkData is allowed.
TEST(ProjectsReader, AcceptsEarlierBookmarkFormsAndRefusesEverythingElse) {
    // A one-project file, with the given JSON as destinationBookmarks and the extra keys added
    // before the closing brace.
    const auto project = [](const std::string& bookmarks, const std::string& extra = {}) {
        return QByteArray::fromStdString(
            R"([{"id":"0f8e3c1a-5b2d-4e6f-8a9b-1c2d3e4f5a6b","name":"P","destinationBookmarks":)" + bookmarks +
            R"(,"folderStructure":{"enabled":false,"selectedFormatPreset":"YYYY-MM-DD","customFormat":""},)"
            R"("ascMhlDitModeEnabled":false,"projectInfo":{},"runIds":[],"schemaVersion":1)" +
            extra + "}]");
    };
    using R = ProjectDestinationRole;
    struct Good {
        std::string bookmarks;
        QList<ProjectDestinationBookmark> expected;
    };
    const Good good[] = {
        {R"(["AQID","YWI="])", {{R::primary, "\x01\x02\x03"}, {R::backup, "ab"}}},
        {R"([{"role":"primary","bookmarkData":"AQID"},{"bookmarkData":"YWI="}])",
         {{R::primary, "\x01\x02\x03"}, {R::backup, "ab"}}},
        {R"([{"role":"mirror","bookmarkData":"YWI="}])", {{R::backup, "ab"}}},
        {R"([{"role":null,"bookmarkData":"AQID"}])", {{R::primary, "\x01\x02\x03"}}},
        {R"([{"role":"primary","bookmarkData":"AQID"},{"role":"mirror","bookmarkData":"YWI="},{"role":"primary","bookmarkData":""}])",
         {{R::primary, "\x01\x02\x03"}, {R::backup, "ab"}, {R::primary, ""}}},
    };
    for (const Good& c : good) {
        const auto decoded = decodeProjects(project(c.bookmarks));
        ASSERT_TRUE(decoded) << c.bookmarks << ": " << decoded.error().toStdString();
        EXPECT_EQ(decoded->at(0).destinationBookmarks, c.expected) << c.bookmarks;
    }
    // Read in an earlier form, written back in the current one.
    const auto bare = decodeProjects(project(R"(["AQID","YWI="])"));
    EXPECT_TRUE(encodeProjects(*bare)->contains(
        R"([{"role":"primary","bookmarkData":"AQID"},{"role":"mirror","bookmarkData":"YWI="}])"));

    // A stored schema version is kept; unknown keys are dropped; absent optional keys and nulls read as none.
    const auto kept = decodeProjects(project("[]", R"(,"schemaVersion":2,"future":{"x":1},"publishedURL":null)"));
    ASSERT_TRUE(kept) << kept.error().toStdString();
    EXPECT_EQ(kept->at(0).schemaVersion, 2);
    EXPECT_EQ(kept->at(0).publishedURL, std::nullopt);
    EXPECT_EQ(kept->at(0).cloudProjectId, std::nullopt);
    const QByteArray rewritten = *encodeProjects(*kept);
    EXPECT_TRUE(rewritten.contains(R"("schemaVersion":2})"));
    EXPECT_FALSE(rewritten.contains("future"));

    // A third bare string has no role for its position, so the whole file is refused with that
    // message.
    const auto legacyThird = decodeProjects(project(R"(["AQID","YWI=","AQID"])"));
    ASSERT_FALSE(legacyThird);
    EXPECT_TRUE(legacyThird.error().contains("Legacy destination bookmark has no primary or mirror role"));

    // Each case refuses the whole decode. "backup" is not a role spelling on disk. Base64 must be
    // padded and from the standard alphabet. The id must be a bare UUID. runIds and customFormat
    // are required, projectInfo values must be text, and the version must be a number. One bad
    // project spoils the whole list.
    const std::pair<QByteArray, const char*> bad[] = {
        {project(R"([{"role":"backup","bookmarkData":"AQID"}])"), "another role"},
        {project(R"([{"role":7,"bookmarkData":"AQID"}])"), "a role that is no text"},
        {project(R"([{"role":"primary"}])"), "no bookmarkData"},
        {project(R"(["AQI"])"), "Base64 without padding"},
        {project(R"(["AQ=D"])"), "padding inside"},
        {project(R"(["A!ID"])"), "not the alphabet"},
        {project(R"([7])"), "a number as element"},
        {project("{}"), "an object for the list"},
        {QByteArray(R"([{"id":"0f8e3c1a-5b2d-4e6f-8a9b-1c2d3e4f5a6b","name":"P","destinationBookmarks":[],)"
                    R"("folderStructure":{"enabled":false,"selectedFormatPreset":"YYYY-MM-DD","customFormat":""},)"
                    R"("ascMhlDitModeEnabled":false,"projectInfo":{},"schemaVersion":1}])"),
         "no runIds"},
        {QByteArray(project("[]")).replace("0f8e3c1a-5b2d-4e6f-8a9b-1c2d3e4f5a6b", "not-a-uuid"),
         "an id that is no UUID"},
        {QByteArray(project("[]"))
             .replace("0f8e3c1a-5b2d-4e6f-8a9b-1c2d3e4f5a6b", "{0f8e3c1a-5b2d-4e6f-8a9b-1c2d3e4f5a6b}"),
         "braces"},
        {QByteArray(project("[]")).replace(R"(,"customFormat":"")", ""), "a folder structure without customFormat"},
        {QByteArray(project("[]")).replace(R"("projectInfo":{})", R"("projectInfo":{"a":1})"),
         "a number in projectInfo"},
        {QByteArray(project("[]")).replace(R"("schemaVersion":1)", R"("schemaVersion":"1")"), "a text version"},
        {QByteArray("[") + project("[]").mid(1).chopped(1) + ",{}]", "one bad project of two"},
        {QByteArray("not json"), "no JSON at all"},
    };
    for (const auto& [bytes, what] : bad)
        EXPECT_FALSE(decodeProjects(bytes)) << what;
}

TEST_F(Store, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    ProjectStore first = store();
    first.setProjects(twoProjects());
    ASSERT_TRUE(first.save());
    const std::string before = read_file(file());

    // The writer fails without writing anything. Its error must come back unchanged, the old file
    // must stay, and no temporary file may remain.
    ProjectStore failing = store([](const QByteArray&, int) {
        return std::expected<void, ProjectStoreError>(std::unexpect, ProjectStoreError{"disk on fire", 5});
    });
    failing.setProjects({});
    const auto result = failing.save();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ProjectStoreError{"disk on fire", 5}));
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"projects.json"});

    // A folder where the file should be: the rename fails with errno, and nothing is left behind.
    fs::remove(file());
    // A directory now stands where the file belongs, so renaming the temporary file onto it fails.
    fs::create_directories(file() / "inside");
    ProjectStore blocked = store();
    blocked.setProjects(twoProjects());
    const auto renamed = blocked.save();
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().posixCode, 0);
    EXPECT_TRUE(renamed.error().description.contains("projects.json")) << renamed.error().description.toStdString();
    // The only entry is still the blocking directory, so the temporary file was removed after the
    // failed rename.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"projects.json"});
    EXPECT_TRUE(fs::is_directory(file() / "inside"));

    // A missing folder is made, parents included.
    fs::remove_all(dir / "data");
    ProjectStore fresh = store();
    // A store with no projects set saves "[]" after creating the folder and its parents.
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(read_file(file()), "[]");

    // The folder cannot be made when a file stands where it should be.
    fs::remove_all(dir / "data");
    // A plain file at the folder's parent path makes creating the folder fail.
    write_file(dir / "data", "a file");
    EXPECT_FALSE(store().save());
}

// Captures the messages of one logging category while alive.
class LogCapture {
public:
    // A Qt handler is process-wide and its lambda cannot capture, so the live capture is found
    // through a static pointer that is set before installing. Only messages of the given category
    // are recorded; all others are dropped, not passed to the previous handler.
    explicit LogCapture(const char* category) : category_(category) {
        current() = this;
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (current() && context.category && qstrcmp(context.category, current()->category_) == 0) {
                current()->lines.append({type, text});
            }
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QList<std::pair<QtMsgType, QString>> lines;

private:
    // A function-local static holding the one active capture, so only one can run at a time.
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    // Kept as a pointer, so the category text must outlive the capture; the tests pass literals.
    const char* category_;
    QtMessageHandler previous_ = nullptr;
};

TEST_F(Store, AnUnreadableFileIsSetAsideBeforeAnythingCanReplaceIt) {
    // The clock has a +1 hour offset, and the aside name's stamp is one hour behind its wall time,
    // so names are stamped in UTC.
    const ProjectStore::Clock clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(3600)); };
    const std::string corrupt = R"([{"id":"truncated)";
    write_file(file(), corrupt);
    // The plain stamped name is already taken, so the store must pick the next one, "-2", and
    // leave the earlier file alone.
    write_file(folder() / "projects.json.unreadable-20260304-040607", "an earlier one");

    // Started before the store is made, so any warning from construction or load is counted.
    LogCapture log("com.quivane.app.Projects");
    ProjectStore loading = store({}, clock);
    EXPECT_TRUE(loading.load().isEmpty());
    const fs::path aside = folder() / "projects.json.unreadable-20260304-040607-2";
    EXPECT_EQ(loading.setAsidePath(), q(aside));
    EXPECT_EQ(read_file(aside), corrupt);
    // Exactly one warning, naming both the original and the aside path.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0].first, QtWarningMsg);
    EXPECT_TRUE(log.lines[0].second.contains(q(file())) && log.lines[0].second.contains(q(aside)))
        << log.lines[0].second.toStdString();

    loading.setProjects(twoProjects());
    ASSERT_TRUE(loading.save());
    EXPECT_EQ(read_file(file()), goldenTwoProjects);
    // Saving writes a fresh file and leaves both set-aside files untouched.
    EXPECT_EQ(read_file(aside), corrupt);
    EXPECT_EQ(read_file(folder() / "projects.json.unreadable-20260304-040607"), "an earlier one");
}

// A FIFO under the file's name is unreadable as any other file, set aside with the same notice, and never waited on.
TEST_F(Store, AFifoUnderTheFilesNameIsSetAsideWithoutWaitingOnIt) {
    // A UTC clock, so the stamp equals the clock's time.
    const ProjectStore::Clock clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc()); };
    fs::create_directories(folder());
    ASSERT_TRUE(quivane::test::make_pipe(file()));
    ProjectStore loading = store({}, clock);
    {
        quivane::test::PipeWatchdog watchdog(file());
        EXPECT_TRUE(loading.load().isEmpty());
    }
    const fs::path aside = folder() / "projects.json.unreadable-20260304-050607";
    EXPECT_EQ(loading.setAsidePath(), q(aside));
    // symlink_status does not follow links, and the aside entry is still a FIFO, so it was moved,
    // not read and copied.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside)));
    // unreadableFileNotice gives a text that names the aside path.
    ASSERT_TRUE(loading.unreadableFileNotice());
    EXPECT_TRUE(loading.unreadableFileNotice()->contains(q(aside)));
    loading.setProjects(twoProjects());
    ASSERT_TRUE(loading.save());
    EXPECT_EQ(read_file(file()), goldenTwoProjects);
}

// Filling the plain stamped name and every suffix up to -1000 leaves the store no free name. Load
// still returns empty and logs once. Save is then refused with "left in place" in its message, and
// the unreadable file is kept byte for byte.
TEST_F(Store, WhenTheUnreadableFileCannotBeSetAsideEverySaveIsRefused) {
    const ProjectStore::Clock clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc()); };
    write_file(file(), "garbage");
    // Every name the store may take is taken.
    const std::string base = (folder() / "projects.json.unreadable-20260304-050607").string();
    write_file(base, "x");
    for (int i = 2; i <= 1000; ++i)
        write_file(base + "-" + std::to_string(i), "x");

    LogCapture log("com.quivane.app.Projects");
    ProjectStore loading = store({}, clock);
    EXPECT_TRUE(loading.load().isEmpty());
    EXPECT_FALSE(loading.setAsidePath());
    EXPECT_EQ(log.lines.size(), 1);
    loading.setProjects(twoProjects());
    const auto refused = loading.save();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().description.contains("left in place")) << refused.error().description.toStdString();
    EXPECT_EQ(read_file(file()), "garbage");
}

// Store-level mutators do not trim names; that is left to the model. Every one returns false for
// an unknown id and changes nothing.
TEST_F(Store, MutatorsChangeTheFirstMatchingProjectAndReportWhetherTheyDid) {
    ProjectStore s = store();
    s.setProjects(twoProjects());
    const QUuid a = twoProjects()[0].id;
    const QUuid unknown = QUuid::createUuid();

    EXPECT_TRUE(s.rename(a, QStringLiteral("  as given \n")));
    EXPECT_EQ(s.projects()[0].name, QStringLiteral("  as given \n"));
    EXPECT_TRUE(s.appendRunId(a, QStringLiteral("run-3")));
    // A run id already present is refused with false, and the list keeps one copy.
    EXPECT_FALSE(s.appendRunId(a, QStringLiteral("run-1")));
    EXPECT_EQ(s.projects()[0].runIds, (QStringList{"run-1", "run-2", "run-3"}));
    // nullopt clears the published URL and still counts as a change.
    EXPECT_TRUE(s.updatePublishedURL(a, std::nullopt));
    EXPECT_EQ(s.projects()[0].publishedURL, std::nullopt);

    ProjectSnapshot snapshot;
    snapshot.destinationBookmarks = {{ProjectDestinationRole::primary, "new"}};
    snapshot.folderStructure = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
    snapshot.projectInfo = {{"QuivaneNativeReportProjectInfoDirector", "Dee"}};
    snapshot.destinationBookmarkFailures = {"/m: gone"};
    const QuivaneProject before = s.projects()[0];
    EXPECT_TRUE(s.replaceSnapshot(a, snapshot));
    QuivaneProject expected = before;
    expected.destinationBookmarks = snapshot.destinationBookmarks;
    expected.folderStructure = snapshot.folderStructure;
    // The snapshot's ascMhlDitModeEnabled was left unset, and replacement takes false from it,
    // overwriting the project's true. Id, name, runs, cloud id and URL stay, and the failures are
    // not stored.
    expected.ascMhlDitModeEnabled = false;
    expected.projectInfo = snapshot.projectInfo;
    EXPECT_EQ(s.projects()[0], expected);
    // The second project is untouched by changes to the first.
    EXPECT_EQ(s.projects()[1], twoProjects()[1]);

    const QList<QuivaneProject> unchanged = s.projects();
    EXPECT_FALSE(s.rename(unknown, QStringLiteral("x")));
    EXPECT_FALSE(s.appendRunId(unknown, QStringLiteral("run-9")));
    EXPECT_FALSE(s.updateProjectInfo(unknown, {}));
    EXPECT_FALSE(s.updateDestinationBookmarks(unknown, {}));
    EXPECT_FALSE(s.updatePublishedURL(unknown, QStringLiteral("u")));
    EXPECT_FALSE(s.replaceSnapshot(unknown, snapshot));
    EXPECT_EQ(s.projects(), unchanged);
}

}  // namespace
}  // namespace quivane::app
