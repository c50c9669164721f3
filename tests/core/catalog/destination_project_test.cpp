/*
 * Checks how destination_project_id picks the project that a destination root's runs are filed
 * under. Three projects each get a primary destination rooted at the project's id and a settings
 * note naming its drive, two of them with a UUID. Each case then gives a root and the drive found
 * there, if any, and expects either a project's id or the root itself.
 */
#include "core/catalog/destination_drive.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/catalog/destinations.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

// Which project a destination root's runs are filed under, by the root's own folder text, the folder its project's
// destination was last found at, and the drive found at the root, against projects whose drives were noted with and
// without a file system UUID.
TEST(DestinationProject, ADriveFoundAtAnotherFolderIsItsProjectsOnlyByItsIdentifierAndUuid) {
    test::TempDir tmp("quivane-destination-project");
    test::CatalogRows rows(tmp / "catalog.sqlite3");
    // Files a project with the given path, its primary destination rooted at the project id's
    // text, and the drive note stored under destination_drive_key for that destination.
    const auto noted = [&](const std::string& project, const std::string& note, const std::string& path = {}) {
        rows.project(project, path);
        const std::string destination = primary_destination_id_for_project(project);
        rows.destination({.id = destination, .project_id = project, .root_path = project});
        rows.exec("INSERT INTO settings(key, value) VALUES(?1, ?2)", {destination_drive_key(destination), note});
    };
    noted("/old/Shoot", "drive-1@UUID-A 100");
    noted("/other/Shoot", "drive-2 200");
    noted("/moved/Shoot", "drive-3@UUID-C 300", (tmp / "now" / "Shoot").native());

    const std::string elsewhere = (tmp / "elsewhere" / "Shoot").native();
    struct Case {
        const char* what;
        std::string root;
        std::optional<DriveIdentity> drive;
        std::string project;
    };
    // Given the notes above, a drive decides the project only when both its identifier and its
    // UUID match a note that holds a UUID, with the UUID matched regardless of letter case
    // ("uuid-a" against "UUID-A"). A root equal to a project's id or to its path wins whatever the
    // drive is.
    const Case cases[] = {
        {"its drive at another folder", elsewhere, DriveIdentity{"drive-1", "uuid-a"}, "/old/Shoot"},
        {"a clone made file by file", elsewhere, DriveIdentity{"drive-1", "UUID-B"}, elsewhere},
        {"its identifier without a UUID", elsewhere, DriveIdentity{"drive-1", std::nullopt}, elsewhere},
        {"a drive noted without a UUID", elsewhere, DriveIdentity{"drive-2", "UUID-X"}, elsewhere},
        {"an unknown drive", elsewhere, DriveIdentity{"drive-9", "UUID-A"}, elsewhere},
        {"no drive", elsewhere, std::nullopt, elsewhere},
        {"the project's own folder, another drive", "/old/Shoot", DriveIdentity{"drive-9", "UUID-Z"}, "/old/Shoot"},
        {"the folder its drive was last found at", (tmp / "now" / "Shoot").native(), std::nullopt, "/moved/Shoot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = destination_project_id(rows.connection(), rows.path(), c.root, c.drive);
        ASSERT_TRUE(project.has_value()) << project.error().display();
        EXPECT_EQ(*project, c.project);
    }
}

}  // namespace
}  // namespace quivane
