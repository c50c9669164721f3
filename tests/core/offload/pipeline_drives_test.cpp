// Which drive a run works on, and which bytes it counts there: a returning card whose drive was swapped for one with
// the same names and sizes is copied again, never skipped; symbolic links planted in a destination or its safety
// backup are never followed (no byte goes elsewhere, no link counts as a copy, nothing is removed through one); a
// copy a verification proved damaged is moved aside and the good copy takes the camera's name, so the card's folder
// and its hash lists verify clean. Drives are real tmpfs mounts where the system allows them.
#include "core/offload/pipeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/asc_mhl/previous.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/receipt.hpp"
#include "core/catalog/report.hpp"
#include "core/ingest/scan.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/backup_status.hpp"
#include "core/offload/preview.hpp"
#include "core/offload/verify.hpp"
#include "tests/support/dit_mode.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/test_mount.hpp"
#include "tests/support/xml_schema.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

// A tmpfs while it lives; where the system refuses the mount the folder stays a plain folder.
using Tmpfs = quivane::test::TestMount;

// Every file below `folder` (links not followed), relative to it, with its kind.
std::map<std::string, std::string> entries_below(const fs::path& folder) {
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

    IngestOptions with_backup(const fs::path& backup_root) const {
        IngestOptions options = scene_.ingest_options();
        options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup_root, 0)}, true};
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

    // Flips one byte of `copy` (its bytes then in `damaged`), then verifies the run `first` into `dest`: the copy is
    // proven damaged.
    void damage_and_verify(const fs::path& copy, const fs::path& dest, const IngestResult& first,
                           std::string& damaged) {
        damaged = test::file_bytes(copy);
        damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
        test::write_file(copy, damaged);
        auto verified = verify_run_destination(scene_.catalog(), *first.run_id, dest, std::nullopt, {});
        ASSERT_TRUE(verified.has_value()) << verified.error().display();
        ASSERT_EQ(verified->files_failed, 1u);
    }

    CardScene scene_;
    fs::path volumes_ = scene_.root() / "volumes";
    fs::path outside_ = scene_.root() / "system-disk";  // never to be written through a link
};

// A returning card whose drive was swapped, between its runs, for another with the same folder names and file sizes
// (a shuttle drive of another day, one pre-sized by a stopped clone), with a link planted at one copy's name: none of
// its bytes are on that drive, so nothing is skipped on the strength of the names. Each file is copied again under
// the camera's name, which an editor relinks by; what was there is moved aside, kept, and named in the receipt.
TEST_F(Drives, AReturningCardOnASwappedDriveWithTheSameNamesAndSizesIsCopiedAgain) {
    scene_.plain_card_files();
    scene_.card_file("DCIM/IMG_0009.JPG", test::varied_bytes(5'000, 9));
    // Drives whose file systems have identities of their own: a drive of which nothing can be read is known by the
    // mark the run left in its root, which the other drive lacks (a start there is refused).
    std::optional<test::LoopDrive> drive(std::in_place, scene_.root() / "a.img", volumes_ / "DRIVE");
    if (!drive->mounted()) GTEST_SKIP() << drive->why();
    const fs::path dest = volumes_ / "DRIVE" / "Shoot";
    const IngestResult first = ingest(dest);
    ASSERT_EQ(first.files_copied, 4u);
    // On the drive they were recorded on, the copies count as they are.
    auto same_drive = preview_ingest_plan(scene_.source(), dest, scene_.ingest_options());
    ASSERT_TRUE(same_drive) << same_drive.error().display();
    EXPECT_EQ(same_drive->files_already_offloaded, 4u);
    EXPECT_TRUE(same_drive->warnings.empty());

    // The other drive: the same names and sizes at the same paths, other bytes; at the photo's name a link to the
    // card's own file.
    const auto recorded = test::recorded_copies(scene_.catalog());
    std::map<fs::path, std::uintmax_t> layout;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.is_regular_file() && entry.path().string().find("/.quivane/") == std::string::npos) {
            layout[fs::relative(entry.path(), dest)] = entry.file_size();
        }
    }
    drive.reset();
    test::LoopDrive other(scene_.root() / "b.img", volumes_ / "DRIVE");
    ASSERT_TRUE(other.mounted()) << other.why();
    const fs::path photo = recorded.at("DCIM/IMG_0009.JPG").dest_rel_path;
    for (const auto& [rel, size] : layout) {
        fs::create_directories((dest / rel).parent_path());
        if (rel == photo) {
            fs::create_symlink(scene_.source() / "DCIM" / "IMG_0009.JPG", dest / rel);
        } else {
            test::write_file(dest / rel, std::string(size, '\0'));
        }
    }

    // The plan says so before the run: the copies are read from this drive before any is skipped.
    auto preview = preview_ingest_plan(scene_.source(), dest, scene_.ingest_options());
    ASSERT_TRUE(preview) << preview.error().display();
    ASSERT_GE(preview->warnings.size(), 1u);
    EXPECT_NE(preview->warnings.back().message.find("each copy is read from the drive"), std::string::npos)
        << preview->warnings.back().message;

    const IngestResult again = ingest(dest);
    EXPECT_EQ(again.files_skipped, 0u);
    EXPECT_EQ(again.files_copied, 4u);
    EXPECT_EQ(again.status, RunStatus::CompletedWithWarnings);
    // The card's bytes under the camera's names, recorded there, and proven.
    const auto copies = test::expect_recorded_copies_proven(scene_.catalog(), dest);
    EXPECT_EQ(copies.size(), 4u);
    for (const auto& [src, copy] : copies) {
        EXPECT_TRUE(layout.contains(copy.dest_rel_path)) << src << " at " << copy.dest_rel_path;
        EXPECT_EQ(test::file_xxh64(dest / copy.dest_rel_path), test::file_xxh64(scene_.source() / src)) << src;
    }
    // What was there is kept, moved aside on its drive at its path below the root, and the receipt says where.
    auto project = catalog_project_id_for_master_path(dest);
    ASSERT_TRUE(project.has_value());
    auto receipt = run_receipt(scene_.catalog(), *project, *again.run_id, 100);
    ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
    ASSERT_TRUE(receipt->warning_groups.has_value());
    std::string receipt_text;
    for (const auto& group : *receipt->warning_groups) {
        for (const auto& w : group.first)
            receipt_text += w.message + "\n";
    }
    std::map<fs::path, std::string> aside;
    for (const auto& entry : fs::recursive_directory_iterator(dest / ".quivane" / "moved-aside")) {
        if (!entry.is_directory()) aside[entry.path()] = entry.is_symlink() ? "link" : test::file_bytes(entry.path());
    }
    ASSERT_EQ(aside.size(), 4u);
    for (const auto& [path, content] : aside) {
        const fs::path rel = path.lexically_relative(dest / ".quivane" / "moved-aside");
        const fs::path below_date = rel.lexically_relative(*rel.begin());
        ASSERT_TRUE(layout.contains(below_date)) << rel;
        EXPECT_EQ(content, below_date == photo ? "link" : std::string(layout.at(below_date), '\0')) << rel;
        EXPECT_NE(receipt_text.find(path.string()), std::string::npos) << path << " not in\n" << receipt_text;
    }
}

// A clone of the drive made file by file (rsync, cp, a copier) carries the drive's identifier onto another file
// system. It is not the drive the copies were recorded on: a copy zeroed on the clone (size kept) is read from the
// medium, found wrong and copied again; the others are proven by their bytes and skipped.
TEST_F(Drives, AFileLevelCloneCarryingTheDrivesIdentifierIsAnotherDrive) {
    for (int i = 1; i <= 5; ++i)
        scene_.card_file("DCIM/IMG_000" + std::to_string(i) + ".JPG", test::varied_bytes(6'000 + i * 100, i));
    const fs::path mount_point = volumes_ / "RAID";
    const fs::path dest = mount_point / "Shoot";
    const fs::path staged = scene_.root() / "staged";
    {
        test::LoopDrive original(scene_.root() / "original.img", mount_point);
        if (!original.mounted()) GTEST_SKIP() << original.why();
        ASSERT_EQ(ingest(dest).files_copied, 5u);
        fs::copy(dest, staged, fs::copy_options::recursive);
    }
    test::LoopDrive clone(scene_.root() / "clone.img", mount_point);
    ASSERT_TRUE(clone.mounted()) << clone.why();
    fs::copy(staged, dest, fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(dest / ".quivane" / "drive-id"));
    const auto recorded = test::recorded_copies(scene_.catalog());
    ASSERT_TRUE(recorded.contains("DCIM/IMG_0003.JPG"));
    const fs::path zeroed = dest / recorded.at("DCIM/IMG_0003.JPG").dest_rel_path;
    test::write_file(zeroed, std::string(fs::file_size(zeroed), '\0'));

    const IngestResult again = ingest(dest);
    EXPECT_EQ(again.files_copied, 1u);
    EXPECT_EQ(again.files_skipped, 4u);
    EXPECT_TRUE(again.source_safe_to_remove);
    const auto copies = test::expect_recorded_copies_proven(scene_.catalog(), dest);
    EXPECT_EQ(copies.size(), 5u);
    EXPECT_EQ(test::file_bytes(zeroed), test::file_bytes(scene_.source() / "DCIM" / "IMG_0003.JPG"));
}

// The first return of a card after an upgrade from a catalog without drive notes: every catalogued copy is to be
// proven from the drive, which writes nothing when it proves equal. On a drive more than half full the free-space
// check counts only the new take, the copies are proven and skipped, and the new take is copied.
TEST_F(Drives, ACardReturningToACatalogWithoutDriveNotesNeedsRoomOnlyForWhatIsNew) {
    for (int i = 1; i <= 10; ++i)
        scene_.card_file("DCIM/C" + std::to_string(1000 + i) + ".DAT", test::varied_bytes(450'000, i));
    Tmpfs drive(volumes_ / "DRIVE", "size=8m");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << std::strerror(errno);
    const fs::path dest = volumes_ / "DRIVE" / "Shoot";
    ASSERT_EQ(ingest(dest).files_copied, 10u);
    {
        test::CatalogRows rows(scene_.catalog());
        rows.exec("DELETE FROM settings WHERE key LIKE 'destination.%'");
    }
    scene_.card_file("DCIM/C2000.DAT", test::varied_bytes(200'000, 99));
    auto free_bytes = available_space_bytes(dest);
    ASSERT_TRUE(free_bytes && *free_bytes);
    ASSERT_LT(**free_bytes, 4'700'000u);  // less than the whole card, more than the new take

    const IngestResult again = ingest(dest);
    EXPECT_EQ(again.status, RunStatus::Completed) << (again.warnings.empty() ? "" : again.warnings[0].message);
    EXPECT_EQ(again.files_copied, 1u);
    EXPECT_EQ(again.files_skipped, 10u);
    EXPECT_TRUE(again.source_safe_to_remove);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene_.catalog(), dest).size(), 11u);

    // A copy that then fails its proof and finds no room fails alone as a full destination, with its numbers.
    const auto recorded = test::recorded_copies(scene_.catalog());
    const fs::path spoiled = dest / recorded.at("DCIM/C1001.DAT").dest_rel_path;
    test::write_file(spoiled, std::string(450'000, '\0'));
    {
        test::CatalogRows rows(scene_.catalog());
        rows.exec("DELETE FROM settings WHERE key LIKE 'destination.%'");
    }
    test::write_file(volumes_ / "DRIVE" / "filler", std::string(**available_space_bytes(dest) - 300'000, 'f'));
    const IngestResult full = ingest(dest);
    EXPECT_EQ(full.status, RunStatus::Failed);
    EXPECT_EQ(full.files_copied, 0u);
    ASSERT_FALSE(full.failures.empty());
    EXPECT_EQ(full.failures[0].path, "DCIM/C1001.DAT");
    EXPECT_EQ(full.failures[0].reason, FileIssueReason::DestFull);
    // The room its 450,000 bytes take in the drive's whole 4 KiB pages.
    EXPECT_NE(full.failures[0].message.find(": 451 KB needed, "), std::string::npos) << full.failures[0].message;
}

// exFAT through its FUSE driver: the driver reads its device through the device's own cache, which still holds
// what was written. A block of a copy changed on the medium as its read-back starts is caught all the same (the
// device's cached blocks are dropped first): a checksum mismatch, and the file copied a second time. Where the device
// cannot be opened to drop them, the run says once that the copies on that drive were read back through its driver's
// cache, and the receipt keeps it.
TEST_F(Drives, OnAFuseDriveTheReadBackReadsTheMediumOrTheRunSaysItCouldNot) {
    const std::string clip = test::varied_bytes(600'000, 7);
    scene_.card_file("DCIM/CLIP0001.DAT", clip);
    test::LoopDrive drive(scene_.root() / "exfat.img", volumes_ / "EXFAT", 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    const fs::path dest = volumes_ / "EXFAT" / "Shoot";
    {
        test::FaultyFileIo io;
        bool changed = false;
        io.on_read(dest, 0, [&](const fs::path& path) {
            if (changed || path.extension() != ".qvpart") return;
            changed = drive.change_on_medium(clip.substr(0, 4096), 100, 16);
        });
        const IngestResult result = ingest(dest);
        ASSERT_TRUE(changed);
        EXPECT_EQ(result.files_copied, 1u);
        EXPECT_EQ(result.files_retried, 1u);
        EXPECT_TRUE(result.source_safe_to_remove);
        for (const FileWarning& w : result.warnings)
            EXPECT_NE(w.reason, FileIssueReason::ReadBackThroughCache) << w.message;
    }

    scene_.card_file("DCIM/CLIP0002.DAT", test::varied_bytes(70'000, 8));
    scene_.card_file("DCIM/CLIP0003.DAT", test::varied_bytes(80'000, 9));
    test::FaultyFileIo io;
    io.fail_opens(drive.device(), EACCES);
    const IngestResult result = ingest(dest);
    EXPECT_EQ(result.files_copied, 2u);
    std::vector<FileWarning> said;
    for (const FileWarning& w : result.warnings) {
        if (w.reason == FileIssueReason::ReadBackThroughCache) said.push_back(w);
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].path, dest);
    auto project = catalog_project_id_for_master_path(dest);
    ASSERT_TRUE(project.has_value());
    auto receipt = run_receipt(scene_.catalog(), *project, *result.run_id, 5);
    ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
    ASSERT_TRUE(receipt->warning_groups.has_value());
    bool in_receipt = false;
    for (const auto& group : *receipt->warning_groups)
        in_receipt |= group.reason == "read_back_through_cache" && group.count == 1;
    EXPECT_TRUE(in_receipt);
}

// Verifying a past run on exFAT through its FUSE driver reads the medium as the read-back does: a copy changed on
// the medium while the device's cache still holds its old blocks is found changed, and the copy is no longer
// counted verified. Where the device cannot be opened to drop its cached blocks, the verification says once that
// it read through the driver's cache, and its record keeps it.
TEST_F(Drives, OnAFuseDriveAVerificationReadsTheMediumOrSaysItCouldNot) {
    const std::string clip = test::varied_bytes(600'000, 7);
    scene_.card_file("DCIM/CLIP0001.DAT", clip);
    scene_.card_file("DCIM/CLIP0002.DAT", test::varied_bytes(70'000, 8));
    test::LoopDrive drive(scene_.root() / "exfat.img", volumes_ / "EXFAT", 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    const fs::path dest = volumes_ / "EXFAT" / "Shoot";
    const IngestResult first = ingest(dest);
    ASSERT_EQ(first.status, RunStatus::Completed);
    fs::path copy;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.path().filename() == "CLIP0001.DAT") copy = entry.path();
    }
    {
        // Read through the driver with the file's own cached pages dropped, so the driver reads the device and the
        // device's cache holds the copy's blocks, as after any read of it.
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        std::string read_back(clip.size(), '\0');
        EXPECT_EQ(::pread(fd, read_back.data(), read_back.size(), 0), static_cast<ssize_t>(clip.size()));
        ::close(fd);
        ASSERT_EQ(read_back, clip);
    }
    ASSERT_TRUE(drive.change_on_medium(clip.substr(0, 4096), 100, 16));

    auto verified = verify_run_destination(scene_.catalog(), *first.run_id, dest, std::nullopt, {});
    ASSERT_TRUE(verified.has_value()) << verified.error().display();
    EXPECT_EQ(verified->status, RunStatus::Failed);
    EXPECT_EQ(verified->files_verified, 1u);
    ASSERT_EQ(verified->failures.size(), 1u);
    EXPECT_EQ(verified->failures[0].reason, FileIssueReason::ChecksumMismatch);
    EXPECT_TRUE(verified->warnings.empty());

    test::FaultyFileIo io;
    io.fail_opens(drive.device(), EACCES);
    auto through_cache = verify_run_destination(scene_.catalog(), *first.run_id, dest, std::nullopt, {});
    ASSERT_TRUE(through_cache.has_value()) << through_cache.error().display();
    ASSERT_EQ(through_cache->warnings.size(), 1u);
    EXPECT_EQ(through_cache->warnings[0].reason, FileIssueReason::ReadBackThroughCache);
    EXPECT_EQ(through_cache->warnings[0].path, dest);
    auto receipt = run_receipt(scene_.catalog(), *catalog_project_id_for_master_path(dest), through_cache->run_id, 5);
    ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
    EXPECT_EQ(receipt->warnings, 1u);
}

// The safety backup is made from the primary copies, read from their medium as a read-back reads a copy: on exFAT
// through its FUSE driver, a primary copy changed on the medium while the device's cache still holds its old blocks
// is found changed when the card comes back with a backup. Nothing of the changed copy reaches the backup: the card
// being there, the run copies its file again onto the primary (the changed copy moved aside) and backs that up, and
// says so once; both drives then hold the card's bytes. Where the device cannot be opened to drop its cached blocks,
// the run says once that the primary copies were read through the driver's cache.
TEST_F(Drives, OnAFuseDriveTheBackupReadsThePrimaryCopiesFromTheMediumOrSaysItCouldNot) {
    const std::string clip = test::varied_bytes(600'000, 7);
    scene_.card_file("DCIM/CLIP0001.DAT", clip);
    scene_.card_file("DCIM/CLIP0002.DAT", test::varied_bytes(70'000, 8));
    test::LoopDrive drive(scene_.root() / "exfat.img", volumes_ / "EXFAT", 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    const fs::path dest = volumes_ / "EXFAT" / "Shoot";
    const IngestResult first = ingest(dest);
    ASSERT_EQ(first.status, RunStatus::Completed);
    fs::path copy;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.path().filename() == "CLIP0001.DAT") copy = entry.path();
    }
    {
        // Read through the driver with the file's own cached pages dropped, so the device's cache holds its blocks.
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        std::string read_back(clip.size(), '\0');
        EXPECT_EQ(::pread(fd, read_back.data(), read_back.size(), 0), static_cast<ssize_t>(clip.size()));
        ::close(fd);
        ASSERT_TRUE(read_back == clip);
    }
    ASSERT_TRUE(drive.change_on_medium(clip.substr(0, 4096), 100, 16));

    const fs::path backup = scene_.root() / "backup";
    const IngestResult second = ingest(dest, with_backup(backup));
    std::vector<FileWarning> changed;
    for (const FileWarning& w : second.warnings) {
        EXPECT_NE(w.reason, FileIssueReason::ReadBackThroughCache) << w.message;
        if (w.path == "DCIM/CLIP0001.DAT") changed.push_back(w);
    }
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].reason, FileIssueReason::DestMissingRecopied);
    EXPECT_EQ(second.files_failed, 0u);
    std::size_t backed_up = 0;
    for (const DestinationFileResult& r : second.destination_results) {
        if (r.status == DestinationFileStatus::Verified) ++backed_up;
    }
    EXPECT_EQ(backed_up, 2u);
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        if (entry.path().filename() == "CLIP0001.DAT") {
            EXPECT_TRUE(test::read_file(entry.path()) == clip);
        }
    }
    {
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        std::string on_primary(clip.size(), '\0');
        EXPECT_EQ(::pread(fd, on_primary.data(), on_primary.size(), 0), static_cast<ssize_t>(clip.size()));
        ::close(fd);
        EXPECT_TRUE(on_primary == clip);
    }

    // The device cannot be opened: the backup is made from what the driver's cache gives, and the run says so.
    test::FaultyFileIo io;
    io.fail_opens(drive.device(), EACCES);
    const IngestResult third = ingest(dest, with_backup(scene_.root() / "backup-2"));
    std::vector<FileWarning> said;
    for (const FileWarning& w : third.warnings) {
        if (w.reason == FileIssueReason::ReadBackThroughCache) said.push_back(w);
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].path, dest);
}

// Names an exFAT drive cannot hold (a card renamed on a computer, a recorder running Linux): each such file fails on
// its own, with a reason that names the character, and the run goes on with the rest; the card is not safe to remove.
// In a folder name the same. The drive is there all along: nothing says it was disconnected.
TEST_F(Drives, ANameTheDriveRefusesFailsThatFileAloneAndTheRestAreCopied) {
    scene_.card_file("DCIM/100COLN/0 Take 1: wide.DAT", test::varied_bytes(5'000, 1));
    scene_.card_file("DCIM/100COLN/1 Take 2.DAT", test::varied_bytes(6'000, 2));
    scene_.card_file("DCIM/100COLN/2 Take 3.DAT", test::varied_bytes(7'000, 3));
    scene_.card_file("DCIM/What?/3 Take 4.DAT", test::varied_bytes(8'000, 4));
    test::LoopDrive drive(scene_.root() / "exfat.img", volumes_ / "EXFAT", 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    const fs::path dest = volumes_ / "EXFAT" / "Shoot";
    IngestOptions options = scene_.ingest_options();
    test::use_dit_mode(options, true);  // the card's own folders are kept

    const IngestResult result = ingest(dest, options);
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_EQ(result.files_failed, 2u);
    EXPECT_EQ(result.status, RunStatus::Failed);
    EXPECT_FALSE(result.source_safe_to_remove);
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].path, "DCIM/100COLN/0 Take 1: wide.DAT");
    EXPECT_EQ(result.failures[0].reason, FileIssueReason::NameNotAllowed);
    EXPECT_NE(result.failures[0].message.find("the character \":\" is not allowed"), std::string::npos)
        << result.failures[0].message;
    EXPECT_EQ(result.failures[1].path, "DCIM/What?/3 Take 4.DAT");
    EXPECT_EQ(result.failures[1].reason, FileIssueReason::NameNotAllowed);
    EXPECT_NE(result.failures[1].message.find("the character \"?\" is not allowed"), std::string::npos)
        << result.failures[1].message;
    // The run's record of each failed file keeps the refused character beside the message, for words of its own.
    ASSERT_EQ(result.integrity_issues.size(), 2u);
    EXPECT_EQ(result.integrity_issues[0].refused_character, ":");
    EXPECT_EQ(result.integrity_issues[1].refused_character, "?");
    const std::string stored = integrity_issues_json(result.integrity_issues);
    EXPECT_NE(stored.find(R"("reason":"name_not_allowed","message":"name not allowed on this drive (the character )"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find(R"(3 Take 4.DAT","refusedCharacter":"?"})"), std::string::npos) << stored;
    const auto copies = test::expect_recorded_copies_proven(scene_.catalog(), dest);
    EXPECT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies.contains("DCIM/100COLN/1 Take 2.DAT"));
    EXPECT_TRUE(copies.contains("DCIM/100COLN/2 Take 3.DAT"));
}

// A drive's user-space driver that stops answering in the middle of a run (it crashed) leaves its mount in place,
// and every call on it fails with "Transport endpoint is not connected". That is a drive gone, for the destination
// and for the safety backup alike: that drive's part of the run ends at once with one word of it, and no later file
// is placed, proven or claimed there; nothing fails one file at a time as a write error.
TEST_F(Drives, ADriveWhoseDriverStopsAnsweringIsGoneOnTheDestinationAndOnTheBackup) {
    constexpr int kFiles = 12;
    const auto name = [](int i) { return "F" + std::to_string(100 + i) + ".DAT"; };
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "the safety backup's driver" : "the destination's driver");
        CardScene card;
        for (int i = 0; i < kFiles; ++i)
            card.card_file(name(i), test::varied_bytes(64 * 1024, static_cast<unsigned>(i)));
        test::LoopDrive drive(card.root() / "exfat.img", card.root() / "volumes" / "EXFAT", 32,
                              test::LoopDrive::Format::Exfat);
        if (!drive.mounted()) GTEST_SKIP() << drive.why();
        const fs::path exfat_root = card.root() / "volumes" / "EXFAT" / "Shoot";
        const fs::path dest = backup ? card.dest() : exfat_root;
        IngestOptions options = card.ingest_options();
        if (backup) options.safety_backups = SafetyBackups{{BackupSpec::local_backup(exfat_root, 0)}, true};

        // The driver dies as the sixth file is read: from the card for the destination, from its primary copy for
        // the backup.
        test::FaultyFileIo io;
        std::atomic<bool> killed{false};
        const fs::path trigger = backup ? dest / "A-Cam" / "A001" / name(6) : card.source() / name(6);
        io.on_read(trigger, 0, [&](const fs::path&) {
            if (!killed) killed = drive.kill_driver();
        });
        auto ran = ingest_with_events(card.source(), dest, options, std::nullopt, {});
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        const IngestResult& result = *ran;
        ASSERT_TRUE(killed);

        for (const FileFailure& f : result.failures)
            EXPECT_NE(f.reason, FileIssueReason::DestWriteError) << f.message;
        std::size_t gone_warnings = 0;
        for (const FileWarning& w : result.warnings) {
            EXPECT_NE(w.reason, FileIssueReason::DestWriteError) << w.message;
            if (w.reason == FileIssueReason::DestDisconnected) ++gone_warnings;
        }
        EXPECT_EQ(gone_warnings, 1u);
        if (!backup) {
            // The run stops there: the file in hand at most fails, the rest are not copied.
            EXPECT_EQ(result.status, RunStatus::Failed);
            EXPECT_FALSE(result.source_safe_to_remove);
            EXPECT_LE(result.files_failed, 1u);
            EXPECT_LT(result.files_copied, static_cast<std::uint64_t>(kFiles));
            EXPECT_EQ(result.files_copied + result.files_failed + result.files_not_copied,
                      static_cast<std::uint64_t>(kFiles));
            ASSERT_NE(run_stop(result), nullptr);
            EXPECT_EQ(run_stop(result)->reason, FileIssueReason::DestDisconnected);
        } else {
            // The destination holds the card; the backup's files from the sixth on are failed as its drive's loss.
            EXPECT_EQ(result.files_copied, static_cast<std::uint64_t>(kFiles));
            EXPECT_TRUE(result.source_safe_to_remove);
            std::size_t backed_up = 0;
            for (const DestinationFileResult& r : result.destination_results) {
                if (r.status == DestinationFileStatus::Verified) {
                    ++backed_up;
                } else {
                    EXPECT_EQ(r.status, DestinationFileStatus::Failed);
                }
            }
            EXPECT_LE(backed_up, 6u);
            EXPECT_EQ(result.destination_results.size(), static_cast<std::size_t>(kFiles));
        }
    }
}

// Sets the ext4 drive `drive` (mounted at `mount_point`) to remount itself read-only on an error it finds, as a
// failing drive makes it, and gives the file that makes it find one. Empty when this kernel cannot be asked for one.
fs::path remount_read_only_on_error(const test::LoopDrive& drive, const fs::path& mount_point) {
    const fs::path trigger = fs::path("/sys/fs/ext4") / fs::path(drive.device()).filename() / "trigger_fs_error";
    if (!fs::exists(trigger)) return {};
    EXPECT_EQ(::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT, "errors=remount-ro"), 0)
        << std::strerror(errno);
    return trigger;
}

// An ext4 drive at the card's "volumes/RAID" that remounts itself read-only on an error it finds, its "Shoot" root
// the run's destination, or (with `backup`) the safety backup of the card's own destination. `why` says why the
// drive could not be had or asked for an error; empty when it is ready.
struct ReadOnlyOnErrorDrive {
    ReadOnlyOnErrorDrive(CardScene& card, bool backup)
        : mount_point(card.root() / "volumes" / "RAID"), drive(card.root() / "ext4.img", mount_point) {
        if (!drive.mounted()) {
            why = drive.why();
            return;
        }
        trigger_error = remount_read_only_on_error(drive, mount_point);
        if (trigger_error.empty()) {
            why = "this kernel cannot be asked for a file-system error";
            return;
        }
        root = mount_point / "Shoot";
        dest = backup ? card.dest() : root;
        options = card.ingest_options();
        if (backup) options.safety_backups = SafetyBackups{{BackupSpec::local_backup(root, 0)}, true};
    }

    fs::path mount_point;
    test::LoopDrive drive;
    fs::path trigger_error;
    fs::path root;
    fs::path dest;
    IngestOptions options;
    std::string why;
};

// A drive the system turns read-only under the run (ext4 remounts itself so after an error it finds, as a failing
// drive gives): what could not be written there is said as the drive read-only, on the destination and on the safety
// backup, in the run's events and in its stored record alike; nothing of it as a write error.
TEST_F(Drives, ADriveTurnedReadOnlyDuringTheRunIsSaidToBeReadOnly) {
    constexpr int kFiles = 8;
    const auto name = [](int i) { return "F" + std::to_string(100 + i) + ".DAT"; };
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "the safety backup's drive" : "the destination's drive");
        CardScene card;
        for (int i = 0; i < kFiles; ++i)
            card.card_file(name(i), test::varied_bytes(64 * 1024, static_cast<unsigned>(i)));
        ReadOnlyOnErrorDrive drive(card, backup);
        if (!drive.why.empty()) GTEST_SKIP() << drive.why;
        const fs::path& trigger_error = drive.trigger_error;
        const fs::path& dest = drive.dest;
        const IngestOptions& options = drive.options;

        // The drive turns read-only once the run has made its folders there, before any copy is written to it (a
        // write under way as the drive finds its error fails as that error): as the run starts copying for the
        // destination, as the first primary copy is read for the backup.
        std::atomic<bool> turned{false};
        const auto turn_read_only = [&] {
            if (!turned.exchange(true)) test::write_file(trigger_error, "1");
        };
        test::FaultyFileIo io;
        if (backup) io.on_read(dest / "A-Cam" / "A001" / name(0), 0, [&](const fs::path&) { turn_read_only(); });
        struct Said {
            FileIssueReason reason;
            std::optional<RunDrive> drive;
            std::string message;
        };
        std::vector<Said> said;
        auto ran = ingest_with_events(card.source(), dest, options, std::nullopt, [&](const EngineEvent& e) {
            const auto* state = std::get_if<event::StateChanged>(&e);
            if (!backup && state && state->progress.state == SessionState::Copying) turn_read_only();
            if (const auto* f = std::get_if<event::Failure>(&e)) said.push_back({f->reason, f->drive, f->message});
            if (const auto* w = std::get_if<event::Warning>(&e)) said.push_back({w->reason, w->drive, w->message});
        });
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        ASSERT_TRUE(turned);
        const IngestResult& result = *ran;

        std::size_t read_only = 0;
        for (const Said& issue : said) {
            EXPECT_NE(issue.reason, FileIssueReason::DestWriteError) << issue.message;
            if (issue.reason != FileIssueReason::DestReadOnly) continue;
            ++read_only;
            EXPECT_EQ(issue.drive, backup ? RunDrive::Backup : RunDrive::Destination) << issue.message;
        }
        EXPECT_GT(read_only, 0u);
        if (!backup) {
            EXPECT_GT(result.files_failed, 0u);
            EXPECT_FALSE(result.source_safe_to_remove);
        } else {
            EXPECT_EQ(result.files_copied, static_cast<std::uint64_t>(kFiles));
            EXPECT_LT(std::count_if(
                          result.destination_results.begin(), result.destination_results.end(),
                          [](const DestinationFileResult& r) { return r.status == DestinationFileStatus::Verified; }),
                      kFiles);
        }
        auto project = catalog_project_id_for_master_path(dest);
        ASSERT_TRUE(project.has_value());
        auto receipt = run_receipt(card.catalog(), *project, *result.run_id, 100);
        ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
        // The failed files are stored with the run's issues, the backup's with its warnings.
        std::string stored = receipt->integrity_issues_json;
        for (const auto& group : receipt->warning_groups.value_or(std::vector<RunReceiptWarningGroup>{}))
            stored += " " + group.reason;
        EXPECT_NE(stored.find("dest_read_only"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("dest_write_error"), std::string::npos) << stored;
    }
}

// A write fails with an I/O error as the drive finds an error, before the drive shows itself read-only: the file is
// said as the drive read-only once it does. An I/O error on a drive that stays writable stays a write error.
TEST_F(Drives, AnIoErrorAsTheDriveTurnsReadOnlyIsSaidToBeReadOnly) {
    for (const bool turns : {true, false}) {
        SCOPED_TRACE(turns ? "the drive turns read-only just after" : "the drive stays writable");
        CardScene card;
        card.card_file("F100.DAT", test::varied_bytes(64 * 1024, 1));
        const fs::path mount_point = card.root() / "volumes" / "RAID";
        test::LoopDrive drive(card.root() / "ext4.img", mount_point);
        if (!drive.mounted()) GTEST_SKIP() << drive.why();
        const fs::path trigger_error = remount_read_only_on_error(drive, mount_point);
        if (trigger_error.empty()) GTEST_SKIP() << "this kernel cannot be asked for a file-system error";
        const fs::path dest = mount_point / "Shoot";

        // The copy's first write fails; the drive records its error a moment later.
        test::FaultyFileIo io;
        io.fail_writes(dest, 0, EIO);
        std::jthread finds_error;
        io.on_first_write(dest, [&](const fs::path&) {
            if (!turns || finds_error.joinable()) return;
            finds_error = std::jthread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                test::write_file(trigger_error, "1");
            });
        });
        std::vector<FileIssueReason> said;
        auto ran =
            ingest_with_events(card.source(), dest, card.ingest_options(), std::nullopt, [&](const EngineEvent& e) {
                if (const auto* f = std::get_if<event::Failure>(&e)) said.push_back(f->reason);
            });
        if (finds_error.joinable()) finds_error.join();
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        EXPECT_EQ(ran->files_copied, 0u);
        ASSERT_FALSE(said.empty());
        const FileIssueReason expected = turns ? FileIssueReason::DestReadOnly : FileIssueReason::DestWriteError;
        for (const FileIssueReason reason : said)
            EXPECT_EQ(reason, expected) << reason_name(reason);
    }
}

// The drive turns read-only while the run makes its folders there (ext4 remounting itself so after an error, as a
// failing drive gives; the folder being made fails with the error or as read-only). On the destination the run ends
// saying the drive read-only, recorded with the files it left; on the safety backup that backup is left out in those
// words and the destination's copies go on. Neither is an error of the run.
TEST_F(Drives, ADriveTurnedReadOnlyAsTheRunMakesItsFoldersIsSaidToBeReadOnly) {
    constexpr int kFiles = 3;
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "the safety backup's drive" : "the destination's drive");
        CardScene card;
        for (int i = 0; i < kFiles; ++i)
            card.card_file("F" + std::to_string(i) + ".DAT", test::varied_bytes(4096, static_cast<unsigned>(i)));
        ReadOnlyOnErrorDrive drive(card, backup);
        if (!drive.why.empty()) GTEST_SKIP() << drive.why;
        const fs::path& trigger_error = drive.trigger_error;
        const fs::path& ext4_root = drive.root;
        const fs::path& dest = drive.dest;
        const IngestOptions& options = drive.options;

        // The camera's folder is made; the drive finds its error as that folder is opened to make the card's.
        std::atomic<bool> turned{false};
        test::FaultyFileIo io;
        io.on_folder_open(ext4_root / "A-Cam", [&](const fs::path&) {
            if (!turned.exchange(true)) test::write_file(trigger_error, "1");
        });
        std::vector<event::Warning> warnings;
        auto ran = ingest_with_events(card.source(), dest, options, std::nullopt, [&](const EngineEvent& e) {
            if (const auto* w = std::get_if<event::Warning>(&e)) warnings.push_back(*w);
        });
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        ASSERT_TRUE(turned);
        const IngestResult& result = *ran;
        auto project = catalog_project_id_for_master_path(dest);
        ASSERT_TRUE(project.has_value());
        auto receipt = run_receipt(card.catalog(), *project, *result.run_id, 100);
        ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
        std::string stored = receipt->integrity_issues_json;
        for (const auto& group : receipt->warning_groups.value_or(std::vector<RunReceiptWarningGroup>{}))
            stored += " " + group.reason;
        EXPECT_NE(stored.find("dest_read_only"), std::string::npos) << stored;
        if (!backup) {
            EXPECT_EQ(result.status, RunStatus::Failed);
            ASSERT_NE(run_stop(result), nullptr);
            EXPECT_EQ(run_stop(result)->reason, FileIssueReason::DestReadOnly) << run_stop(result)->message;
            EXPECT_EQ(result.files_not_copied, static_cast<std::uint64_t>(kFiles));
            EXPECT_FALSE(result.source_safe_to_remove);
        } else {
            EXPECT_EQ(result.files_copied, static_cast<std::uint64_t>(kFiles));
            EXPECT_TRUE(result.destination_results.empty());
            const auto left_out = std::ranges::find_if(warnings, [](const event::Warning& w) {
                return w.reason == FileIssueReason::DestReadOnly && w.drive == RunDrive::Backup;
            });
            ASSERT_NE(left_out, warnings.end());
            EXPECT_NE(left_out->message.find("the backup drive is read-only"), std::string::npos) << left_out->message;
        }
    }
}

// Where the drive refuses to move a file out of a copy's name (here a file lies where the folder for it would be
// made), the file stays, the card's copy is written beside it under a collision name, and the run says why.
TEST_F(Drives, AFileAtACopysNameThatCannotBeMovedAsideStaysAndTheRunSaysSo) {
    scene_.card_file("DCIM/MVI_0002.MOV", test::clip_bytes(30'000, 'b'));
    const fs::path dest = scene_.dest();
    ASSERT_EQ(ingest(dest).files_copied, 1u);
    const fs::path copy = dest / test::recorded_copies(scene_.catalog()).begin()->second.dest_rel_path;
    test::write_file(copy, "another file, of another size");
    test::write_file(dest / ".quivane" / "moved-aside", "in the way");

    const IngestResult again = ingest(dest);
    EXPECT_EQ(again.files_copied, 1u);
    EXPECT_EQ(test::file_bytes(copy), "another file, of another size");
    const auto copies = test::expect_recorded_copies_proven(scene_.catalog(), dest);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(dest / copies.begin()->second.dest_rel_path, copy);
    bool said = false;
    for (const FileWarning& w : again.warnings)
        said |= w.message.find("could not be moved aside") != std::string::npos;
    EXPECT_TRUE(said);
}

// Links planted in the destination: the card's folder as a link to the system disk, where a temporary file of an
// earlier run lies; then a link at one copy's name back to the card's own file and a media folder that is a link.
// Nothing is written or removed through a link, and no link is counted as a copy.
TEST_F(Drives, LinksInTheDestinationAreNeverFollowed) {
    clip_and_photo();
    Tmpfs drive(volumes_ / "DRIVE");
    test::write_file(outside_ / "A001" / "C0001.MOV.qvpart", "not ours to remove");
    const auto outside_before = entries_below(outside_);

    // The camera's folder is a link to the system disk: every file fails on its own, nothing is cleaned there.
    const fs::path linked_cam = volumes_ / "DRIVE" / "Linked";
    fs::create_directories(linked_cam);
    fs::create_symlink(outside_, linked_cam / "A-Cam");
    const IngestResult through_cam = ingest(linked_cam);
    EXPECT_EQ(through_cam.files_copied + through_cam.files_skipped, 0u);
    EXPECT_EQ(through_cam.files_failed, 2u);
    for (const FileFailure& f : through_cam.failures)
        EXPECT_EQ(f.reason, FileIssueReason::DestWriteError) << f.message;
    EXPECT_EQ(entries_below(outside_), outside_before);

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
    EXPECT_EQ(entries_below(outside_), outside_before);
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
    EXPECT_EQ(entries_below(outside_), outside_before);
}

// Links planted in the safety backup: a link at the clip's backup name to its primary copy, the photos' folder a
// link to the system disk; then the backup's camera folder a link to the system disk. The backup takes nothing
// through them and counts none of them.
TEST_F(Drives, LinksInTheSafetyBackupAreNeverFollowed) {
    clip_and_photo();
    Tmpfs drive(volumes_ / "BACKUP");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
    test::write_file(outside_ / "A001" / "C0001.MOV.qvpart", "not ours to remove");
    const auto outside_before = entries_below(outside_);
    const fs::path dest = scene_.root() / "Primary";
    const fs::path backup_root = volumes_ / "BACKUP" / "Shoot";
    fs::create_directories(clip_in(backup_root).parent_path());
    fs::create_symlink(clip_in(dest), clip_in(backup_root));  // where the run below puts the clip's primary copy
    fs::create_symlink(outside_, photo_folder_in(backup_root));

    const IngestResult result = ingest(dest, with_backup(backup_root));
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_TRUE(result.source_safe_to_remove);
    ASSERT_EQ(result.destination_results.size(), 2u);
    const DestinationFileResult& clip = result.destination_results[0];
    const DestinationFileResult& photo = result.destination_results[1];
    EXPECT_EQ(clip.status, DestinationFileStatus::Verified);
    EXPECT_NE(clip.source, BackupCopySource::ExistingBackupCopy);
    EXPECT_NE(clip.relative_path, fs::relative(clip_in(backup_root), backup_root));
    EXPECT_FALSE(fs::is_symlink(backup_root / clip.relative_path));
    EXPECT_EQ(photo.status, DestinationFileStatus::Failed);
    EXPECT_TRUE(fs::is_symlink(clip_in(backup_root)));
    EXPECT_EQ(entries_below(outside_), outside_before);

    // The backup's camera folder a link to the system disk: nothing is made, copied or removed there.
    const fs::path linked = volumes_ / "BACKUP" / "Linked";
    fs::create_directories(linked);
    fs::create_symlink(outside_, linked / "A-Cam");
    scene_.card_file("DCIM/CLIP0002.MOV", test::varied_bytes(30'000, 3));
    const IngestResult second = ingest(dest, with_backup(linked));
    EXPECT_TRUE(second.source_safe_to_remove);
    ASSERT_EQ(second.destination_results.size(), 3u);
    for (const DestinationFileResult& r : second.destination_results) {
        EXPECT_EQ(r.status, DestinationFileStatus::Failed) << r.relative_path;
    }
    EXPECT_EQ(entries_below(outside_), outside_before);
}

// The files an ASC MHL folder lists, each hashed again where it lies below the folder's parent: every listed file
// present with its listed hash.
void expect_asc_mhl_folder_verifies(const fs::path& card_folder) {
    std::size_t generations = 0;
    for (const auto& entry : fs::directory_iterator(card_folder / "ascmhl")) {
        if (entry.path().extension() != ".mhl") continue;
        ++generations;
        EXPECT_TRUE(test::asc_mhl_schema_valid(entry.path())) << entry.path();
        auto hashes = asc_mhl::manifest::parse_previous_hashes(test::read_file(entry.path()), entry.path());
        ASSERT_TRUE(hashes.has_value()) << hashes.error().display();
        for (const auto& listed : *hashes) {
            const fs::path file = card_folder / listed.path;
            EXPECT_FALSE(fs::is_symlink(file)) << file;
            EXPECT_EQ(test::file_xxh64(file), listed.xxh64) << file << " listed in " << entry.path();
        }
    }
    EXPECT_GE(generations, 2u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(card_folder / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
}

// A copy found damaged by a verification, then the card back: the damaged copy is moved aside, never deleted, to
// the drive's own folder for it; the good copy is written under the camera's name; the run's receipt and report
// name where the damaged file went; and the card's folder verifies clean against its hash lists.
TEST_F(Drives, ACopyProvenDamagedIsMovedAsideAndTheGoodCopyTakesTheCamerasName) {
    scene_.card_file("DCIM/MVI_0001.MOV", test::clip_bytes(20'000, 'a'));
    scene_.card_file("DCIM/MVI_0002.MOV", test::clip_bytes(30'000, 'b'));
    Tmpfs drive(volumes_ / "DRIVE");
    const fs::path dest = volumes_ / "DRIVE" / "Shoot";
    IngestOptions options = scene_.ingest_options();
    test::use_dit_mode(options, true);
    const IngestResult first = ingest(dest, options);
    ASSERT_EQ(first.status, RunStatus::Completed);
    const fs::path card_folder = dest / "A-Cam" / "A001";
    const fs::path copy = card_folder / "DCIM" / "MVI_0002.MOV";
    std::string damaged;
    ASSERT_NO_FATAL_FAILURE(damage_and_verify(copy, dest, first, damaged));

    const IngestResult again = ingest(dest, options);
    EXPECT_EQ(again.files_copied, 1u);
    EXPECT_EQ(test::file_bytes(copy), test::file_bytes(scene_.source() / "DCIM" / "MVI_0002.MOV"));
    // Kept below the drive's own folder, at its path below the root, under today's date.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::recursive_directory_iterator(dest / ".quivane" / "damaged")) {
        if (entry.is_regular_file()) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::file_bytes(kept[0]), damaged);
    EXPECT_EQ(kept[0].filename(), "MVI_0002.MOV");
    EXPECT_TRUE(kept[0].string().ends_with("/A-Cam/A001/DCIM/MVI_0002.MOV")) << kept[0];
    EXPECT_EQ(std::distance(fs::directory_iterator(card_folder / "DCIM"), fs::directory_iterator()), 2);

    // The run says where the damaged copy went, in its receipt and its report.
    const std::string where = kept[0].string();
    auto project = catalog_project_id_for_master_path(dest);
    ASSERT_TRUE(project.has_value());
    auto receipt = run_receipt(scene_.catalog(), *project, *again.run_id);
    ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
    EXPECT_NE(receipt->integrity_issues_json.find(where), std::string::npos) << receipt->integrity_issues_json;
    auto report = report_data_for_run(scene_.catalog(), *again.run_id);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_NE(nlohmann::json::parse(*report)["run"]["warningDetails"].dump().find(where), std::string::npos) << *report;

    // The card's folder and its hash lists verify clean, and so does the run verified before.
    expect_asc_mhl_folder_verifies(card_folder);
    auto reverified = verify_run_destination(scene_.catalog(), *first.run_id, dest, std::nullopt, {});
    ASSERT_TRUE(reverified.has_value()) << reverified.error().display();
    EXPECT_EQ(reverified->files_failed, 0u);
    EXPECT_EQ(reverified->files_verified, 2u);
}

// The damaged copy's folder under the drive's own names the day once: a copy below the run's date folder is kept at
// that same path (the date is in it already), one without a date folder under today's date.
TEST_F(Drives, ADamagedCopysFolderHoldsTheDateOnce) {
    struct Case {
        const char* name;
        std::optional<std::size_t> date_preset;  // none: no date folders
    };
    for (const Case& c : {Case{"no date folders", std::nullopt}, Case{"YYYY-MM-DD", 0}, Case{"YYYY/MM/DD", 4}}) {
        SCOPED_TRACE(c.name);
        CardScene scene;
        scene.card_file("DCIM/MVI_0010.MOV", test::clip_bytes(20'000, 'a'));
        const fs::path dest = scene.root() / "dest";
        IngestOptions options = scene.ingest_options();
        if (c.date_preset) options.date_folders = DateFolderConfig{true, *DateFolderFormat::preset(*c.date_preset)};
        auto first = ingest_with_events(scene.source(), dest, options, std::nullopt, {});
        ASSERT_TRUE(first.has_value()) << first.error().display();
        ASSERT_EQ(first->files_copied, 1u);
        const fs::path date_folder = first->date_folder;
        const fs::path copy = dest / date_folder / "A-Cam" / "A001" / "MVI_0010.MOV";
        ASSERT_TRUE(fs::exists(copy)) << copy;
        std::string damaged = test::file_bytes(copy);
        damaged[10] = static_cast<char>(damaged[10] ^ 0x01);
        test::write_file(copy, damaged);
        auto verified = verify_run_destination(scene.catalog(), *first->run_id, dest, std::nullopt, {});
        ASSERT_TRUE(verified.has_value()) << verified.error().display();
        ASSERT_EQ(verified->files_failed, 1u);

        auto again = ingest_with_events(scene.source(), dest, options, std::nullopt, {});
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_EQ(again->files_copied, 1u);
        std::vector<fs::path> kept;
        for (const auto& entry : fs::recursive_directory_iterator(dest / ".quivane" / "damaged")) {
            if (entry.is_regular_file()) kept.push_back(fs::relative(entry.path(), dest / ".quivane" / "damaged"));
        }
        ASSERT_EQ(kept.size(), 1u);
        if (c.date_preset) {
            EXPECT_EQ(kept[0], date_folder / "A-Cam" / "A001" / "MVI_0010.MOV");
        } else {
            const fs::path day = *kept[0].begin();
            EXPECT_EQ(day.string().size(), 10u) << kept[0];
            EXPECT_EQ(kept[0], day / "A-Cam" / "A001" / "MVI_0010.MOV");
        }
    }
}

// Where the drive refuses to take the damaged copy aside (here a file lies where its folder would be made), the
// damaged copy keeps its name, the good copy is written beside it under a collision name, and the run says why.
TEST_F(Drives, ADamagedCopyThatCannotBeMovedAsideStaysAndTheRunSaysSo) {
    scene_.card_file("DCIM/MVI_0002.MOV", test::clip_bytes(30'000, 'b'));
    const fs::path dest = scene_.dest();
    const IngestResult first = ingest(dest);
    ASSERT_EQ(first.files_copied, 1u);
    const auto recorded = test::recorded_copies(scene_.catalog());
    ASSERT_EQ(recorded.size(), 1u);
    const fs::path copy = dest / recorded.begin()->second.dest_rel_path;
    std::string damaged;
    ASSERT_NO_FATAL_FAILURE(damage_and_verify(copy, dest, first, damaged));
    test::write_file(dest / ".quivane" / "damaged", "in the way");

    const IngestResult again = ingest(dest);
    EXPECT_EQ(again.files_copied, 1u);
    EXPECT_EQ(test::file_bytes(copy), damaged);
    const auto copies = test::expect_recorded_copies_proven(scene_.catalog(), dest);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(dest / copies.begin()->second.dest_rel_path, copy);
    bool said = false;
    for (const FileWarning& w : again.warnings)
        said |= w.message.find("could not be moved aside") != std::string::npos;
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace quivane
