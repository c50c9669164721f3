// The project id the application computes for a destination root, written out by hand for each way a root can be
// spelled. The end-to-end history test checks the same function against ids the engine itself filed runs under.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/bridge_client/catalog_project_id.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

TEST(CatalogProjectId, ResolvesLinksOfWhatExistsAndMissingNamesByName) {
    quivane::test::TempDir temp("quivane-project-id");
    const std::string base = temp.path().string();  // already canonical
    fs::create_directories(temp / "drive" / "Shoot");
    fs::create_symlink(temp / "drive", temp / "link");
    quivane::test::write_file(temp / "file", "x");

    struct Case {
        std::string root;
        std::string id;
    };
    const std::vector<Case> cases{
        {base + "/drive/Shoot", base + "/drive/Shoot"},
        {base + "/drive/Shoot/", base + "/drive/Shoot"},
        {base + "//drive/./Shoot", base + "/drive/Shoot"},
        {base + "/link/Shoot", base + "/drive/Shoot"},
        {base + "/link/New/Day 1", base + "/drive/New/Day 1"},
        {base + "/link/New/Day 1/", base + "/drive/New/Day 1"},
        {base + "/drive/New/./Day/../Other", base + "/drive/New/Other"},
        {base + "/drive/New/..", base + "/drive"},
        {base + "/unmounted/Shoot", base + "/unmounted/Shoot"},
        {base + "/file/below", base + "/file/below"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalogProjectIDForDestinationRoot(c.root), c.id) << c.root;
}

}  // namespace
}  // namespace quivane::app
