#include "core/ingest/paths.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>

#include "core/base/file_issues.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::read_file;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

struct Fixture {
    TempDir tmp;
    fs::path source = tmp / "card";
    fs::path source_file = source / "CLIP/A001C003.MOV";
    fs::path planned = tmp / "dest/A001C003.MOV";
    std::string content = "the clip on the card";
    std::string suffix;
    IngestResult result;

    Fixture() {
        write_file(source_file, content);
        fs::create_directories(planned.parent_path());
        suffix = collision_suffix(XXH64(content.data(), content.size(), 0));
    }
    std::expected<DestinationPlan, CopyError> plan() {
        return plan_destination_path(source, source_file, planned, "CLIP/A001C003.MOV", result);
    }
    fs::path collision(const std::string& extra = "") const {
        return planned.parent_path() / ("A001C003_" + suffix + extra + ".MOV");
    }
};

}  // namespace

TEST(CollisionNames, SuffixAndName) {
    EXPECT_EQ(collision_suffix(0x1a2b3c4d5e6f7081ULL), "1a2b3c4d");
    EXPECT_EQ(collision_suffix(0x00ab12cdffffffffULL), "00ab12cd");
    EXPECT_EQ(collision_suffix(0), "00000000");

    struct Case {
        const char* planned;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"/d/A001C003.MOV", "1a2b3c4d", "/d/A001C003_1a2b3c4d.MOV"},
        {"/d/A001C003.MOV", "1a2b3c4d_2", "/d/A001C003_1a2b3c4d_2.MOV"},
        {"/d/README", "00ab12cd", "/d/README_00ab12cd"},
        {"/d/.hidden", "00ab12cd", "/d/.hidden_00ab12cd"},
        {"/d/a.tar.gz", "00ab12cd", "/d/a.tar_00ab12cd.gz"},
        {"/d/odd.", "00ab12cd", "/d/odd_00ab12cd."},
        {"/d/\xFF\xFE.MOV", "00ab12cd", "/d/file_00ab12cd.MOV"},
        {"/d/clip.\xFF", "00ab12cd", "/d/clip_00ab12cd"},
        {"bare.wav", "00ab12cd", "bare_00ab12cd.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(suffixed_collision_path(c.planned, c.suffix).native(), c.expected);
}

TEST(PlanDestination, NothingThereOrAnIdenticalFileNeedsNoWarning) {
    Fixture f;
    EXPECT_EQ(*f.plan(), (DestinationPlan{f.planned, DestinationPlanKind::Copy}));
    write_file(f.planned, f.content);
    const std::uint64_t hash = XXH64(f.content.data(), f.content.size(), 0);
    EXPECT_EQ(*f.plan(), (DestinationPlan{f.planned, DestinationPlanKind::AlreadyIdentical, hash}));
    EXPECT_TRUE(f.result.warnings.empty());
}

// Planning ahead of a file's turn reads nothing: whatever lies at the planned path waits for that turn.
TEST(PlanDestination, PlanningThatOnlyLooksLeavesAnOccupiedPathForTheFilesTurn) {
    Fixture f;
    const auto look = [&] {
        return plan_destination_path(f.source, f.source_file, f.planned, "CLIP/A001C003.MOV", f.result, false);
    };
    EXPECT_EQ(*look(), (DestinationPlan{f.planned, DestinationPlanKind::Copy}));
    for (const std::string& there : {f.content, std::string("another take of the same name")}) {
        write_file(f.planned, there);
        EXPECT_EQ(*look(), (DestinationPlan{f.planned, DestinationPlanKind::Occupied}));
    }
    fs::remove(f.source_file);  // not even the source is looked at
    EXPECT_EQ(*look(), (DestinationPlan{f.planned, DestinationPlanKind::Occupied}));
    EXPECT_TRUE(f.result.warnings.empty());
}

TEST(PlanDestination, DifferentFilesGetHashNamesThenCounters) {
    Fixture f;
    write_file(f.planned, "another take of the same name");
    auto first = f.plan();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (DestinationPlan{f.collision(), DestinationPlanKind::Copy}));
    ASSERT_EQ(f.result.warnings.size(), 1u);
    EXPECT_EQ(f.result.warnings[0],
              (FileWarning{"CLIP/A001C003.MOV",
                           "destination existed with different content; writing " + f.collision().string(),
                           FileIssueReason::NameCollisionResolved}));

    // Same length, different bytes: still a different file.
    write_file(f.collision(), std::string(f.content.size(), 'x'));
    EXPECT_EQ(f.plan()->path, f.collision("_1"));
    write_file(f.collision("_1"), "third");
    EXPECT_EQ(f.plan()->path, f.collision("_2"));
    EXPECT_EQ(f.result.warnings.size(), 3u);
    EXPECT_EQ(f.result.warnings.back().message,
              "destination existed with different content; writing " + f.collision("_2").string());

    // Nothing was overwritten, and a copy made earlier under a collision name is found again.
    EXPECT_EQ(read_file(f.planned), "another take of the same name");
    write_file(f.collision("_2"), f.content);
    EXPECT_EQ(*f.plan(), (DestinationPlan{f.collision("_2"), DestinationPlanKind::AlreadyIdentical,
                                          XXH64(f.content.data(), f.content.size(), 0)}));
    EXPECT_EQ(f.result.warnings.size(), 3u);
}

TEST(PlanDestination, UnreadableSourceIsTheFilesError) {
    Fixture f;
    write_file(f.planned, "something else entirely");
    fs::remove(f.source_file);
    EXPECT_FALSE(f.plan().has_value());
    EXPECT_TRUE(f.result.warnings.empty());
}

// A copy may start while no copy in flight has its path up to letter case, nor a folder on its way that folds alike
// with other bytes. Copies come and go many times over, as a card's do: one gone out of flight holds nothing back,
// and one counted in twice is in flight until counted out twice.
TEST(FoldedPathsInFlight, ACopyWaitsForOneInFlightWhosePathOrFolderFoldsAlike) {
    FoldedPathsInFlight paths;
    const auto image = [](int i) { return "/d/DCIM/IMG_" + std::to_string(i) + ".JPG"; };
    const auto folded_image = [](int i) { return "/d/dcim/img_" + std::to_string(i) + ".jpg"; };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(paths.may_add(image(i))) << image(i);
            paths.add(image(i));
            EXPECT_FALSE(paths.may_add(image(i)));
            EXPECT_FALSE(paths.may_add(folded_image(i)));
            if (i >= 10) paths.remove(image(i - 10));
        }
        EXPECT_TRUE(paths.may_add(image(89)));
        EXPECT_FALSE(paths.may_add(image(90)));
        for (int i = 90; i < 100; ++i)
            paths.remove(image(i));
    }
    EXPECT_TRUE(paths.may_add(folded_image(95)));

    paths.add("/d/Clips/A.MOV");
    EXPECT_FALSE(paths.may_add("/d/CLIPS/B.MOV"));  // its folder folds to one in flight, with other bytes
    EXPECT_TRUE(paths.may_add("/d/Clips/B.MOV"));
    paths.remove("/d/Clips/a.mov");  // not a copy in flight: nothing changes
    EXPECT_FALSE(paths.may_add("/d/CLIPS/B.MOV"));
    paths.add("/d/Clips/A.MOV");
    paths.remove("/d/Clips/A.MOV");
    EXPECT_FALSE(paths.may_add("/d/Clips/a.mov"));
    paths.remove("/d/Clips/A.MOV");
    EXPECT_TRUE(paths.may_add("/d/Clips/a.mov"));
    EXPECT_TRUE(paths.may_add("/d/CLIPS/B.MOV"));
}
