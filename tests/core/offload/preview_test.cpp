#include "core/offload/preview.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;
using test::kCardTime;

class PlanPreview : public ::testing::Test {
protected:
    PlanPreview() {
        scene.card_file("DCIM/A001.MOV", "clip-a");
        scene.card_file("DCIM/A002.MOV", "clip-bb");
        scene.card_file("DCIM/IMG1.JPG", "jpeg");
    }

    IngestOptions options(CatalogConfig config) const {
        IngestOptions o = scene.ingest_options();
        o.catalog = std::move(config);
        return o;
    }
    IngestPlanPreview preview(const IngestOptions& o) const {
        auto p = preview_ingest_plan(scene.source(), scene.dest(), o);
        EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().display());
        return p.value_or(IngestPlanPreview{});
    }
    void offload() const {
        CatalogDb db = scene.open();
        scene.offload(db);
    }
    fs::path clip_copy(const std::string& name) const { return scene.dest() / "A-Cam" / "A001" / "Video" / name; }

    CardScene scene;
};

TEST_F(PlanPreview, WithoutACatalogFileEverythingIsNewAndNoCatalogIsCreated) {
    const IngestPlanPreview p = preview(options(scene.config()));
    EXPECT_EQ(p.files_scanned, 3u);
    EXPECT_EQ(p.files_new, 3u);
    EXPECT_EQ(p.bytes_to_copy, 17u);
    EXPECT_EQ(p.files_already_offloaded, 0u);
    EXPECT_EQ(p.layout_directories, (std::vector<std::string>{"JPEG", "Video"}));
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_EQ(p.destination_folder, "A-Cam/A001");
    EXPECT_FALSE(fs::exists(scene.catalog()));
    EXPECT_FALSE(fs::exists(scene.catalog().parent_path()));

    // Without a catalog there are no camera and card folders either.
    IngestOptions no_catalog = options(scene.config());
    no_catalog.catalog.reset();
    IngestPlanPreview flat = p;
    flat.destination_folder.clear();
    EXPECT_EQ(preview(no_catalog), flat);
}

// The plan names the folder the card's files go to as the run lays it out: the date folder, then the camera and card
// folders under the names the run files the card under (a new card under names another card holds gets its own).
TEST_F(PlanPreview, TheDestinationFolderIsTheOneTheRunLaysOut) {
    IngestOptions dated = options(scene.config());
    dated.date_folders.enabled = true;
    dated.date_folders.format = *DateFolderFormat::preset_named("YYYY/MM/DD");
    dated.fixed_run_date = CalendarDate{2026, 12, 14};
    EXPECT_EQ(preview(dated).destination_folder, "2026/12/14/A-Cam/A001");
    dated.include_cam_folder = false;
    EXPECT_EQ(preview(dated).destination_folder, "2026/12/14/A001");

    offload();
    CatalogConfig other = scene.config();
    other.card_id = "card-other";
    other.card_identity.volume_uuid = "77C0-0002";
    EXPECT_EQ(preview(options(other)).destination_folder, "A-Cam/A001 (2)");
}

TEST_F(PlanPreview, CatalogedCopiesCountAsOffloadedUnlessMissingOrChanged) {
    offload();
    fs::remove(clip_copy("A001.MOV"));
    fs::resize_file(clip_copy("A002.MOV"), 1);

    const IngestPlanPreview p = preview(options(scene.config()));
    EXPECT_EQ(p.files_new, 2u);
    EXPECT_EQ(p.bytes_to_copy, 13u);
    EXPECT_EQ(p.files_already_offloaded, 1u);
    EXPECT_EQ(p.bytes_already_offloaded, 4u);
    ASSERT_EQ(p.warnings.size(), 2u);
    EXPECT_EQ(p.warnings[0],
              (FileWarning{"DCIM/A001.MOV", "catalog destination missing; re-copying " + clip_copy("A001.MOV").string(),
                           FileIssueReason::DestMissingRecopied}));
    EXPECT_EQ(p.warnings[1].message, "catalog destination size changed; re-copying " + clip_copy("A002.MOV").string());
}

TEST_F(PlanPreview, TheCardIsTheOneTheIngestWouldUse) {
    offload();
    // The application proposes a fresh card id for a card folder the catalog already holds under this camera:
    // the ingest would use the stored card, and so does the preview.
    CatalogConfig proposed = scene.config();
    proposed.cam_id = "cam-proposed";
    proposed.card_id = "card-proposed";
    EXPECT_EQ(preview(options(proposed)).files_already_offloaded, 3u);

    // Another card folder is another card: everything is new.
    CatalogConfig other_folder = scene.config();
    other_folder.card_subfolder = "A002";
    other_folder.card_id = "card-2";
    EXPECT_EQ(preview(options(other_folder)).files_new, 3u);
}

// A time within two seconds still finds the catalogued copy; but a card file that is not exactly the recorded one
// is checked by its bytes before it is skipped, even on a card its volume UUID proves.
// A file touched a second later still has its catalogued copy, to be checked; one touched five seconds later is not
// the catalogued file, but a file of its size lies at its place on the drive: the run reads both and takes it as its
// copy, and the plan says so rather than calling it new.
TEST_F(PlanPreview, AModificationTimeWithinTwoSecondsStillMatches) {
    offload();
    test::set_mtime(scene.source() / "DCIM/A001.MOV", kCardTime + 1);
    test::set_mtime(scene.source() / "DCIM/IMG1.JPG", kCardTime + 5);
    const IngestPlanPreview p = preview(options(scene.config()));
    EXPECT_EQ(p.files_already_offloaded, 3u);
    EXPECT_EQ(p.files_to_check, 2u);
    EXPECT_EQ(p.files_new, 0u);
    EXPECT_EQ(p.bytes_to_copy, 0u);
    ASSERT_EQ(p.warnings.size(), 2u);
    EXPECT_EQ(p.warnings[0].reason, FileIssueReason::SkippedAlreadyCopied);
    EXPECT_TRUE(p.warnings[0].message.starts_with("1 already offloaded files are checked")) << p.warnings[0].message;
    EXPECT_EQ(p.warnings[1].message,
              "1 already offloaded files are checked before they are skipped: a file of the same size lies at their "
              "place on the destination already, so each is read and compared with the card's file, taken as its "
              "copy when they are equal and copied beside it when not");

    // The run does as planned: nothing copied.
    auto options_of_run = scene.ingest_options();
    auto run = ingest_with_events(scene.source(), scene.dest(), options_of_run, std::nullopt, {});
    ASSERT_TRUE(run.has_value()) << run.error().display();
    EXPECT_EQ(run->files_copied, 0u);
    EXPECT_EQ(run->files_skipped, 3u);
}

// A folder of the card the scan cannot read does not stop the plan: the rest is planned, and the plan names it.
TEST_F(PlanPreview, AFolderThatCannotBeReadIsNamedAndTheRestPlanned) {
    scene.card_file("BAD/B001.MOV", "unread");
    test::FaultyFileIo io;
    io.fail_listings(fs::canonical(scene.source()) / "BAD", EIO);
    const IngestPlanPreview p = preview(options(scene.config()));
    EXPECT_EQ(p.files_new, 3u);
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0].path, "BAD");
    EXPECT_EQ(p.warnings[0].reason, FileIssueReason::SourceReadError);
    EXPECT_TRUE(p.warnings[0].message.starts_with("could not be read: Input/output error")) << p.warnings[0].message;
}

TEST_F(PlanPreview, ADestinationInsideTheSourceIsRefused) {
    auto p = preview_ingest_plan(scene.source(), scene.source() / "backup", options(scene.config()));
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().as<error::DestinationInsideSource>(), nullptr);
}

}  // namespace
}  // namespace quivane
