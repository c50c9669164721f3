// Which drive a run works on, and which bytes it counts there: symbolic links planted in a destination or its safety
// backup are never followed (no byte goes elsewhere, no link counts as a copy, nothing is removed through one).
// Drives are real tmpfs mounts where the system allows them.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/file_issues.hpp"
#include "core/ingest/scan.hpp"
#include "core/offload/mirror_status.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/proven_copies.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

// A tmpfs at `point` while it lives; where the system refuses the mount the folder stays a plain folder.
class Tmpfs {
public:
    explicit Tmpfs(fs::path point) : point_(std::move(point)) {
        fs::create_directories(point_);
        mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, "size=64m") == 0;
    }
    ~Tmpfs() { unmount(); }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    void unmount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    void mount_again() { mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, "size=64m") == 0; }

private:
    fs::path point_;
    bool mounted_ = false;
};

// Every file below `folder` (links not followed), relative to it, with its kind.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto status = it->symlink_status();
        const char* kind = fs::is_symlink(status) ? "link" : fs::is_directory(status) ? "folder" : "file";
        out[fs::relative(it->path(), folder).string()] = kind;
    }
    return out;
}

class Drives : public ::testing::Test {
protected:
    IngestResult ingest(const fs::path& dest, const IngestOptions& options) {
        auto ran = ingest_with_events(scene_.source(), dest, options, std::nullopt, {});
        EXPECT_TRUE(ran.has_value()) << ran.error().display();
        return ran.value_or(IngestResult{});
    }
    IngestResult ingest(const fs::path& dest) { return ingest(dest, scene_.ingest_options()); }

    IngestOptions mirrored(const fs::path& mirror) const {
        IngestOptions options = scene_.ingest_options();
        options.multi_destination = MultiDestinationConfig{{DestinationSpec::local_mirror(mirror, 0)}, true};
        return options;
    }

    // A clip and a photo: the layout gives each a media folder under the card's folder.
    void clip_and_photo() {
        scene_.card_file("DCIM/CLIP0001.MOV", test::varied_bytes(40'000, 1));
        scene_.card_file("DCIM/IMG_0001.JPG", test::varied_bytes(9'000, 2));
    }
    static fs::path clip_in(const fs::path& root) {
        return root / "A-Cam" / "A001" / std::string(media_type_folder_name(MediaType::Video)) / "CLIP0001.MOV";
    }
    static fs::path photo_folder_in(const fs::path& root) {
        return root / "A-Cam" / "A001" / std::string(media_type_folder_name(MediaType::JPEG));
    }

    CardScene scene_;
    fs::path volumes_ = scene_.root() / "volumes";
    fs::path outside_ = scene_.root() / "system-disk";  // never to be written through a link
};

// Links planted in the destination: the card's folder as a link to the system disk, where a temporary file of an
// earlier run lies; then a link at one copy's name back to the card's own file and a media folder that is a link.
// Nothing is written or removed through a link, and no link is counted as a copy.
TEST_F(Drives, LinksInTheDestinationAreNeverFollowed) {
    clip_and_photo();
    Tmpfs drive(volumes_ / "DRIVE");
    test::write_file(outside_ / "A001" / "C0001.MOV.qvpart", "not ours to remove");
    const auto outside_before = tree(outside_);

    // The camera's folder is a link to the system disk: every file fails on its own, nothing is cleaned there.
    const fs::path linked_cam = volumes_ / "DRIVE" / "Linked";
    fs::create_directories(linked_cam);
    fs::create_symlink(outside_, linked_cam / "A-Cam");
    const IngestResult through_cam = ingest(linked_cam);
    EXPECT_EQ(through_cam.files_copied + through_cam.files_skipped, 0u);
    EXPECT_EQ(through_cam.files_failed, 2u);
    for (const FileFailure& f : through_cam.failures)
        EXPECT_EQ(f.reason, FileIssueReason::DestWriteError) << f.message;
    EXPECT_EQ(tree(outside_), outside_before);

    // A link at the clip's name to the card's own file, and the photos' folder a link to the system disk.
    const fs::path dest = volumes_ / "DRIVE" / "Shoot";
    fs::create_directories(clip_in(dest).parent_path());
    fs::create_symlink(scene_.source() / "DCIM" / "CLIP0001.MOV", clip_in(dest));
    fs::create_symlink(outside_, photo_folder_in(dest));
    const IngestResult result = ingest(dest);
    EXPECT_EQ(result.files_skipped, 0u);
    EXPECT_EQ(result.files_copied, 1u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, "DCIM/IMG_0001.JPG");
    EXPECT_EQ(result.failures[0].reason, FileIssueReason::DestWriteError);
    EXPECT_EQ(tree(outside_), outside_before);
    EXPECT_TRUE(fs::is_symlink(clip_in(dest)));
    const auto copies = test::recorded_copies(scene_.catalog());
    for (const auto& [src, copy] : copies) {
        const fs::path at = volumes_ / "DRIVE" / "Shoot" / copy.dest_rel_path;
        EXPECT_FALSE(fs::is_symlink(at)) << src << " counted through a link";
    }
    ASSERT_TRUE(copies.contains("DCIM/CLIP0001.MOV"));
    EXPECT_NE(copies.at("DCIM/CLIP0001.MOV").dest_rel_path, fs::relative(clip_in(dest), dest).string());

    // The destination's own folder (drive identifier, hash lists) a link to the system disk: the card is copied, the
    // hash list is not written there, and the run says so.
    const fs::path own = volumes_ / "DRIVE" / "Own";
    fs::create_directories(own);
    fs::create_symlink(outside_, own / ".quivane");
    const IngestResult listed = ingest(own);
    EXPECT_EQ(listed.files_copied, 2u);
    EXPECT_EQ(listed.status, RunStatus::CompletedWithWarnings);
    bool list_skipped = false;
    for (const FileWarning& w : listed.warnings)
        list_skipped |= w.reason == FileIssueReason::MhlWriteSkipped;
    EXPECT_TRUE(list_skipped);
    EXPECT_EQ(tree(outside_), outside_before);
}

// Links planted in the safety backup: a link at the clip's backup name to its primary copy, the photos' folder a
// link to the system disk; then the backup's camera folder a link to the system disk. The backup takes nothing
// through them and counts none of them.
TEST_F(Drives, LinksInTheSafetyBackupAreNeverFollowed) {
    clip_and_photo();
    Tmpfs drive(volumes_ / "BACKUP");
    test::write_file(outside_ / "A001" / "C0001.MOV.qvpart", "not ours to remove");
    const auto outside_before = tree(outside_);
    const fs::path dest = scene_.root() / "Primary";
    const fs::path mirror = volumes_ / "BACKUP" / "Shoot";
    fs::create_directories(clip_in(mirror).parent_path());
    fs::create_symlink(clip_in(dest), clip_in(mirror));  // where the run below puts the clip's primary copy
    fs::create_symlink(outside_, photo_folder_in(mirror));

    const IngestResult result = ingest(dest, mirrored(mirror));
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_TRUE(result.source_safe_to_remove);
    ASSERT_EQ(result.destination_results.size(), 2u);
    const DestinationFileResult& clip = result.destination_results[0];
    const DestinationFileResult& photo = result.destination_results[1];
    EXPECT_EQ(clip.status, DestinationFileStatus::Verified);
    EXPECT_NE(clip.source, MirrorCopySource::ExistingMirrorCopy);
    EXPECT_NE(clip.relative_path, fs::relative(clip_in(mirror), mirror));
    EXPECT_FALSE(fs::is_symlink(mirror / clip.relative_path));
    EXPECT_EQ(photo.status, DestinationFileStatus::Failed);
    EXPECT_TRUE(fs::is_symlink(clip_in(mirror)));
    EXPECT_EQ(tree(outside_), outside_before);

    // The backup's camera folder a link to the system disk: nothing is made, copied or removed there.
    const fs::path linked = volumes_ / "BACKUP" / "Linked";
    fs::create_directories(linked);
    fs::create_symlink(outside_, linked / "A-Cam");
    scene_.card_file("DCIM/CLIP0002.MOV", test::varied_bytes(30'000, 3));
    const IngestResult second = ingest(dest, mirrored(linked));
    EXPECT_TRUE(second.source_safe_to_remove);
    ASSERT_EQ(second.destination_results.size(), 3u);
    for (const DestinationFileResult& r : second.destination_results) {
        EXPECT_EQ(r.status, DestinationFileStatus::Failed) << r.relative_path;
    }
    EXPECT_EQ(tree(outside_), outside_before);
}

}  // namespace
}  // namespace quivane
