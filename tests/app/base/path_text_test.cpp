// Paths as the windows name and compare them.
#include "app/base/path_text.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// The path is trimmed, trailing and repeated slashes are passed over, and the last non-empty piece
// is taken. A path of only slashes gives "/". An empty or all-blank string comes back unchanged,
// so "   " stays three spaces.
TEST(LastPathComponent, TrimsThenTakesTheLastPiece) {
    const std::pair<const char*, const char*> cases[] = {
        {"  /Volumes/CARD_01/ \n", "CARD_01"},
        {"", ""},
        {"   ", "   "},
        {"/", "/"},
        {"a//b///", "b"},
        {"name", "name"},
        {"//x//", "x"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(lastPathComponent(path), expected) << path;
}

// Containment is by whole components after links and ".." are resolved, so "/Volumes/A" does not
// contain "/Volumes/AB", and a trailing slash does not matter. A child not yet made under the link
// still counts as inside, and a child never contains its parent.
TEST(PathContainsOrEquals, ComparesWholeComponentsThroughLinks) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    ASSERT_TRUE(QDir(root).mkpath("Volumes/A/B"));
    ASSERT_TRUE(QDir(root).mkpath("Volumes/AB"));
    ASSERT_TRUE(QFile::link(root + "/Volumes/A", root + "/linkA"));

    EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A", root + "/Volumes/A/B"));
    EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A/", root + "/Volumes/A"));
    EXPECT_FALSE(pathContainsOrEquals(root + "/Volumes/A", root + "/Volumes/AB"));
    EXPECT_FALSE(pathContainsOrEquals(root + "/Volumes/A/B", root + "/Volumes/A"));
    EXPECT_TRUE(pathContainsOrEquals(root + "/linkA", root + "/Volumes/A/B"));
    EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A", root + "/linkA/B/not-yet-made"));
    EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A", root + "/Volumes/AB/../A/B"));
}

}  // namespace
}  // namespace quivane::app
