// The history search, the cache of missing destination folders, the folder key and the project of a run, on real
// temporary folders where the file system decides.
#include <sys/stat.h>

#include "app/base/text_fold.hpp"
#include "app/history/history_search.hpp"
#include "tests/app/history/scripted_history_actions.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using test::historyRun;

TEST(TextFold, FoldsCaseAndDiacriticsWithoutALocale) {
    EXPECT_EQ(foldedForSearch(u"Café"), "cafe");
    EXPECT_EQ(foldedForSearch(u"CAFE"), "cafe");
    EXPECT_EQ(foldedForSearch(u"Cafe\u0301"), "cafe");  // already decomposed
    EXPECT_EQ(foldedForSearch(u"İstanbul").left(1), "i");
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics(u"Ångström", u"angstrom"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics(u"攝影機 A", u"攝影機"));
}

TEST(HistorySearch, MatchesTheVisibleTextsOfARun) {
    const QTimeZone utc(0);
    IngestRunRow row = historyRun("run-id-42", 1781911800);  // 2026-06-19 23:30 UTC
    row.camName = "Café";
    row.cardSubfolder = "Card 7";
    row.status = "completed_with_warnings";
    row.projectPath = "/Volumes/A/Shoot";
    row.camId = "camera-id";
    row.cardId = "card-id";
    row.filesCopied = 99;
    const struct {
        const char* query;
        bool matches;
    } cases[] = {
        {"", true},
        {"   \n", true},
        {"cafe", true},
        {"CAFE", true},
        {" card 7 ", true},
        {"warnings", true},
        {"with_warnings", false},
        {"Shoot", true},
        {"Volumes", false},
        {"2026-06-19", true},
        {"2026-06-19 23:30", true},
        {"2026-06-20", false},
        {"run-id", false},
        {"camera-id", false},
        {"card-id", false},
        {"99", false},
        {"Day One", true},
        {"cafe card", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(historySearchMatches(row, c.query, QString("Day One"), &utc), c.matches) << c.query;
    }
    // The day follows the time zone the row is shown in.
    const QTimeZone berlin("Europe/Berlin");
    EXPECT_TRUE(historySearchMatches(row, "2026-06-20", std::nullopt, &berlin));
    // Without a project name, the name is not searched; an empty path adds no folder text.
    EXPECT_FALSE(historySearchMatches(row, "Day One", std::nullopt, &utc));
    row.projectPath = "";
    EXPECT_EQ(historySearchKey(row, std::nullopt, &utc).count(kHistorySearchSeparator), 3);
    // A query is never found across two texts, the separator included.
    EXPECT_FALSE(historySearchMatches(row, QString("7") + kHistorySearchSeparator + "completed", std::nullopt, &utc));

    // A verification is found by the badge its row shows and by the drive it read; an offload by neither.
    EXPECT_FALSE(historySearchMatches(row, "verify", std::nullopt, &utc));
    row.kind = "verify";
    row.verifiedDestination = "SHUTTLE";
    for (const char* query : {"verify", "Verify", "shuttle"}) {
        EXPECT_TRUE(historySearchMatches(row, query, std::nullopt, &utc)) << query;
    }
}

TEST(HistoryDestinationCache, AsksOncePerPathAndCountsAFileAsMissing) {
    QTemporaryDir temp;
    const QString folder = temp.filePath("Shoot");
    const QString file = temp.filePath("notes.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile touch(file);
    ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    touch.close();
    IngestRunRow inFolder = historyRun("a");
    inFolder.projectPath = folder.toStdString();
    IngestRunRow onFile = historyRun("b");
    onFile.projectPath = file.toStdString();
    IngestRunRow gone = historyRun("c");
    gone.projectPath = temp.filePath("later").toStdString();
    IngestRunRow empty = historyRun("d");
    empty.projectPath = "";
    IngestRunRow none = historyRun("e");
    none.projectPath.reset();
    // A folder whose name is not UTF-8 (the byte E9), named as the engine lists it.
    const QByteArray latin = QFile::encodeName(temp.path()) + "/BK\xe9";
    ASSERT_EQ(::mkdir(latin.constData(), 0700), 0);
    IngestRunRow escaped = historyRun("f");
    escaped.projectPath = temp.path().toStdString() + "/BK\\xe9";

    HistoryDestinationCache cache;
    int asked = 0;
    const auto counted = [&asked](const QString& path) {
        ++asked;
        return HistoryDestinationCache::isDirectory(path);
    };
    cache.load({inFolder, onFile, gone, empty, none, inFolder, escaped}, counted);
    EXPECT_EQ(asked, 5);
    EXPECT_FALSE(cache.isMissing(escaped));
    EXPECT_FALSE(cache.isMissing(inFolder));
    EXPECT_TRUE(cache.isMissing(onFile));
    EXPECT_TRUE(cache.isMissing(gone));
    EXPECT_TRUE(cache.isMissing(empty));
    EXPECT_FALSE(cache.isMissing(none));
    // The folder appears later: the stored answer stays.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(*gone.projectPath)));
    cache.load({gone}, counted);
    EXPECT_EQ(asked, 5);
    EXPECT_TRUE(cache.isMissing(gone));
}

TEST(HistoryRootKey, ResolvesTheExistingPartAndKeepsTheMissingTail) {
    QTemporaryDir temp;
    const QString real = QDir(temp.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + "/Drive/Shoot"));
    ASSERT_TRUE(QFile::link(real + "/Drive", real + "/Link"));

    EXPECT_EQ(historyRootKey("/"), "/");
    EXPECT_EQ(historyRootKey(real + "/Drive/Shoot/"), real + "/Drive/Shoot");
    // Missing components below an existing ancestor come back in their order.
    EXPECT_EQ(historyRootKey(real + "/Drive/Shoot/Day2/Cam A"), real + "/Drive/Shoot/Day2/Cam A");
    // Through a symbolic link to an ancestor: the same key as the folder itself, existing or not.
    EXPECT_EQ(historyRootKey(real + "/Link/Shoot"), real + "/Drive/Shoot");
    EXPECT_EQ(historyRootKey(real + "/Link/Shoot/Day2"), real + "/Drive/Shoot/Day2");
    // ".." is folded by the text before anything is resolved.
    EXPECT_EQ(historyRootKey(real + "/Drive/Missing/../Shoot"), real + "/Drive/Shoot");
    EXPECT_EQ(historyRootKey(real + "/Link/../Drive/Shoot"), real + "/Drive/Shoot");
}

QuivaneProject projectNamed(const char* name, QList<ProjectDestinationBookmark> bookmarks) {
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.destinationBookmarks = std::move(bookmarks);
    return project;
}

TEST(HistoryProject, FirstProjectInOrderWhosePrimaryIsTheFolderNeverABackup) {
    QTemporaryDir temp;
    const QString real = QDir(temp.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + "/Drive/Shoot"));
    ASSERT_TRUE(QFile::link(real + "/Drive", real + "/Link"));
    const auto bookmark = [](ProjectDestinationRole role, const QString& path) {
        return ProjectDestinationBookmark{role, QByteArray("bookmark:") + path.toUtf8()};
    };
    const QList<QuivaneProject> projects{
        projectNamed("Backup only", {bookmark(ProjectDestinationRole::backup, real + "/Drive/Shoot")}),
        projectNamed("Foreign", {{ProjectDestinationRole::primary, QByteArray("book\0mark", 9)}}),
        projectNamed("First", {bookmark(ProjectDestinationRole::primary, real + "/Link/Shoot")}),
        projectNamed("Second", {bookmark(ProjectDestinationRole::primary, real + "/Drive/Shoot")}),
    };
    test::FakeDestinationBookmarks bookmarks;
    IngestRunRow row = historyRun("a");
    row.projectPath = (real + "/Drive/Shoot").toStdString();
    const std::optional<QuivaneProject> found = historyProject(row, projects, bookmarks);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "First");
    EXPECT_FALSE(historyProject(row, {projects[0], projects[1]}, bookmarks));
    row.projectPath.reset();
    EXPECT_FALSE(historyProject(row, projects, bookmarks));
    row.projectPath = (real + "/Drive/Other").toStdString();
    EXPECT_FALSE(historyProject(row, projects, bookmarks));
}

}  // namespace
}  // namespace quivane::app
