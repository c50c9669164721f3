/*
 * Tests how mounted folders under a root become VolumeDevice entries and how eject and free-space
 * queries behave. Folders are made in a temporary root and given to scan_volume_roles,
 * scan_card_like_devices or classify_volume. Test fakes stand in for what the system reports:
 * volume facts, file system ids, free space and eject results. The classification checks show
 * which camera folder names, system facts or assigned destination paths choose each role and
 * reason. The eject tests check which paths are refused before anything reaches the eject fake,
 * and how tool output shows up in the error.
 */
#include "core/ingest/volumes.hpp"

#include "core/base/errors.hpp"
#include "tests/support/fake_eject.hpp"
#include "tests/support/fake_file_system_ids.hpp"
#include "tests/support/fake_free_space.hpp"
#include "tests/support/fake_volumes.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace fs = std::filesystem;
using namespace quivane;
using platform::VolumeFacts;
using test::TempDir;

namespace {

// Builds an expected device with only path, name, reason and role set. card_like is derived as
// role == SourceCard, the same rule the classification tests check on real results.
VolumeDevice device(const fs::path& mount_path, std::string name, std::string_view reason, VolumeRole role) {
    VolumeDevice d;
    d.mount_path = mount_path;
    d.volume_name = std::move(name);
    d.classification_reason = std::string(reason);
    d.card_like = role == VolumeRole::SourceCard;
    d.role = role;
    return d;
}

// Uses native() so names are compared as raw bytes, including names that are not valid UTF-8.
std::vector<std::string> names_of(const std::vector<VolumeDevice>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices)
        names.push_back(d.mount_path.filename().native());
    return names;
}

}  // namespace

// The expected list is sorted by bytes: "Backup Drive", "FileDCIM", "Linked", "NO NAME", "SONY
// A7". The scan skips the dot-folder, the link to "/" and the plain file. A card is marked by DCIM
// or PRIVATE, and the DCIM may be a link to a folder. FileDCIM, whose DCIM is a file, falls back
// to a destination candidate.
TEST(VolumeScan, TemporaryRootListsCardsAndDrivesAndSkipsHiddenLinksAndFiles) {
    TempDir tmp;
    const fs::path root = tmp / "Volumes";
    fs::create_directories(root / "NO NAME" / "DCIM" / "100CANON");
    fs::create_directories(root / "SONY A7" / "PRIVATE" / "M4ROOT");
    fs::create_directories(root / "Backup Drive" / "Footage");
    fs::create_directories(root / ".Trashes");
    fs::create_directory_symlink("/", root / "Macintosh HD");
    test::write_file(root / "notes.txt", "not a volume");
    // A DCIM that is a link to a folder counts; a DCIM that is a file does not.
    fs::create_directories(tmp / "elsewhere" / "DCIM");
    fs::create_directories(root / "Linked");
    fs::create_directory_symlink(tmp / "elsewhere" / "DCIM", root / "Linked" / "DCIM");
    test::write_file(root / "FileDCIM" / "DCIM", "");

    auto devices = scan_volume_roles(root, std::nullopt);
    ASSERT_TRUE(devices) << devices.error().display();
    const std::vector<VolumeDevice> expected = {
        device(root / "Backup Drive", "Backup Drive", "local_volume_candidate", VolumeRole::DestinationCandidate),
        device(root / "FileDCIM", "FileDCIM", "local_volume_candidate", VolumeRole::DestinationCandidate),
        device(root / "Linked", "Linked", "camera_structure", VolumeRole::SourceCard),
        device(root / "NO NAME", "NO NAME", "camera_structure", VolumeRole::SourceCard),
        device(root / "SONY A7", "SONY A7", "camera_structure", VolumeRole::SourceCard),
    };
    EXPECT_EQ(*devices, expected);

    // The card list is the SourceCard subset of the same scan, in the same order.
    auto cards = scan_card_like_devices(root, std::nullopt);
    ASSERT_TRUE(cards);
    EXPECT_EQ(names_of(*cards), (std::vector<std::string>{"Linked", "NO NAME", "SONY A7"}));
}

// A card renamed (or pulled) while the scan looks at it: the system is asked about it after the listing, and the
// folder is gone by the time its camera folders are looked for.
class VolumesThatRenameACard final : public platform::Volumes {
public:
    // override_ is declared last, so it is built after from_, to_ and renamed_, which facts()
    // reads once this object answers volume queries.
    VolumesThatRenameACard(fs::path from, fs::path to) : from_(std::move(from)), to_(std::move(to)), override_(*this) {}
    // Renames the folder only on the first query for from_, so a later scan that asks about the
    // new name is not disturbed. It returns no facts, so the role comes from the folders alone.
    std::optional<VolumeFacts> facts(const fs::path& mount_path) override {
        if (mount_path == from_ && !renamed_) {
            fs::rename(from_, to_);
            renamed_ = true;
        }
        return std::nullopt;
    }

private:
    fs::path from_;
    fs::path to_;
    bool renamed_ = false;
    platform::Facility<platform::Volumes>::Override override_;
};

// The two blocks run in order on one root: the first block leaves CARD_C in place, and the second
// block moves that folder out of the root.
TEST(VolumeScan, AFolderThatGoesWhileItIsClassifiedIsNotListedAsADrive) {
    TempDir tmp;
    const fs::path root = tmp / "Volumes";
    fs::create_directories(root / "CARD_A" / "DCIM");
    fs::create_directories(root / "CARD_B" / "DCIM");
    {
        // CARD_B is listed, then renamed to CARD_C while it is classified. The result shows the
        // scan following the new name and still finding its DCIM, not reporting CARD_B as a drive.
        VolumesThatRenameACard volumes(root / "CARD_B", root / "CARD_C");
        auto devices = scan_volume_roles(root, std::nullopt);
        ASSERT_TRUE(devices) << devices.error().display();
        EXPECT_EQ(*devices, (std::vector<VolumeDevice>{
                                device(root / "CARD_A", "CARD_A", "camera_structure", VolumeRole::SourceCard),
                                device(root / "CARD_C", "CARD_C", "camera_structure", VolumeRole::SourceCard),
                            }));
    }
    {
        // Pulled for good: the card is left out, not listed as an empty drive.
        VolumesThatRenameACard volumes(root / "CARD_C", tmp / "pulled");
        auto devices = scan_volume_roles(root, std::nullopt);
        ASSERT_TRUE(devices) << devices.error().display();
        EXPECT_EQ(names_of(*devices), std::vector<std::string>{"CARD_A"});
    }
}

// Each case uses its own temporary folder, so camera folders never pile up across cases. Matching
// is exact and case-sensitive, so "dcim" and other names outside the list give a destination
// candidate.
TEST(VolumeScan, EveryCameraFolderNameMakesACard) {
    struct Case {
        const char* folder;
        VolumeRole role;
    };
    const Case cases[] = {
        {"DCIM", VolumeRole::SourceCard},
        {"PRIVATE", VolumeRole::SourceCard},
        {"XDROOT", VolumeRole::SourceCard},
        {"CLIP", VolumeRole::SourceCard},
        {"CLIPS", VolumeRole::SourceCard},
        {"dcim", VolumeRole::DestinationCandidate},  // case-sensitive here
        {"AVCHD", VolumeRole::DestinationCandidate},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        fs::create_directories(tmp / "CARD" / c.folder);
        auto d = classify_volume(tmp / "CARD", std::nullopt);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->role, c.role) << c.folder;
        EXPECT_EQ(d->card_like, c.role == VolumeRole::SourceCard) << c.folder;
    }
}

// Sorting compares the first bytes 0x2E, 0x42, 0x62, 0xC3 and 0xFF, so uppercase comes before
// lowercase and the dot-name comes first. The ".hidden" folder is skipped.
TEST(VolumeScan, SortsByRawBytesAndNamesNonUtf8VolumesPlainly) {
    TempDir tmp;
    for (const char* name : {"b", "B", "\xc3\xa9", "\xff", ".\xfe", ".hidden"})
        fs::create_directory(tmp / name);
    auto devices = scan_volume_roles(tmp.path(), std::nullopt);
    ASSERT_TRUE(devices);
    // A name that only looks hidden once decoded is not skipped: only UTF-8 names starting with "." are hidden.
    EXPECT_EQ(names_of(*devices), (std::vector<std::string>{".\xfe", "B", "b", "\xc3\xa9", "\xff"}));
    std::vector<std::string> volume_names;
    for (const auto& d : *devices)
        volume_names.push_back(d.volume_name);
    // Names that are not valid UTF-8 get the plain volume name "volume", while the folder name in
    // mount_path keeps its raw bytes.
    EXPECT_EQ(volume_names, (std::vector<std::string>{"volume", "B", "b", "\xc3\xa9", "volume"}));
}

// Each case rescans the same root with a different assigned path. At most one volume becomes
// AssignedDestination, and it is never card_like.
TEST(VolumeScan, AssignedDestinationMarksTheVolumeThatHoldsIt) {
    TempDir tmp;
    const fs::path root = tmp / "Volumes";
    fs::create_directories(root / "NO NAME" / "DCIM");
    fs::create_directories(root / "Drive1");
    fs::create_directories(root / "Drive10" / "Backup");
    fs::create_directory_symlink(root / "Drive1", tmp / "link-to-drive1");

    struct Case {
        fs::path assigned;
        std::vector<std::string> assigned_volumes;
    };
    // Matching is by path component, not by string prefix. A link is resolved even when the
    // folders below it do not exist yet. A card holding the destination loses its SourceCard role,
    // and a path outside the root marks nothing.
    const Case cases[] = {
        {root / "NO NAME" / "Backup", {"NO NAME"}},             // a card with camera folders, whatever it holds
        {root / "Drive1", {"Drive1"}},                          // the volume itself
        {root / "Drive10" / "Backup", {"Drive10"}},             // Drive1 is not a prefix of Drive10
        {tmp / "link-to-drive1" / "new" / "day1", {"Drive1"}},  // through a link, not yet created
        {root / "Drive1" / "new" / "", {"Drive1"}},             // missing, with a trailing separator
        {tmp / "local-folder", {}},
    };
    for (const Case& c : cases) {
        auto devices = scan_volume_roles(root, c.assigned);
        ASSERT_TRUE(devices) << devices.error().display();
        std::vector<std::string> assigned;
        for (const auto& d : *devices) {
            if (d.role == VolumeRole::AssignedDestination) {
                assigned.push_back(d.volume_name);
                EXPECT_EQ(d.classification_reason, "assigned_destination_volume");
                EXPECT_FALSE(d.card_like);
            }
        }
        EXPECT_EQ(assigned, c.assigned_volumes) << c.assigned;
    }
}

// A missing root is an empty list, not an error. A root that is a file fails with ENOTDIR, and the
// message ends in the OS code.
TEST(VolumeScan, RootProblemsAndUncanonicalisableDestinations) {
    TempDir tmp;
    EXPECT_EQ(scan_volume_roles(tmp / "missing", std::nullopt).value(), std::vector<VolumeDevice>{});

    test::write_file(tmp / "a-file", "");
    auto not_dir = scan_volume_roles(tmp / "a-file", std::nullopt);
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().display(),
              "failed to access " + (tmp / "a-file").native() + ": " + std::strerror(ENOTDIR) + " (os error 20)");

    // An empty destination, or a relative one whose walk upwards leaves the path, cannot be canonicalised: the
    // scan returns that error instead of a list, and so does the card list.
    fs::create_directories(tmp / "Volumes" / "CARD" / "DCIM");
    // The relative path is resolved against the working directory, so this case assumes no folder
    // of that name exists there.
    for (const fs::path& assigned : {fs::path(), fs::path("no-such-folder-quivane/x")}) {
        auto roles = scan_volume_roles(tmp / "Volumes", assigned);
        ASSERT_FALSE(roles) << assigned;
        ASSERT_NE(roles.error().as<error::Io>(), nullptr);
        EXPECT_FALSE(scan_card_like_devices(tmp / "Volumes", assigned));
    }
}

// The facts below stand in for the system's answers about a mount, and each row gives the role and
// reason expected for one combination. Removable media with camera folders is a card, even in a
// built-in reader or when read-only. Without camera folders it is a destination unless read-only.
// Disk images are ignored unless removable. Fixed external disks are destinations, even with
// camera folders, unless read-only. Internal disks and empty facts are ignored.
TEST(VolumeClassification, SystemFactsFollowTheDecisionTable) {
    VolumeFacts removable{.filesystem = "exfat", .volume_uuid = "1234-ABCD", .removable_media = true, .external = true};
    VolumeFacts removable_ro = removable;
    removable_ro.volume_read_only = true;
    VolumeFacts write_protected = removable;
    write_protected.media_read_only = true;
    VolumeFacts image{.filesystem = "hfsplus", .disk_image = true};
    VolumeFacts image_fixed_external = image;
    image_fixed_external.removable_media = false;
    image_fixed_external.external = true;
    VolumeFacts fixed_external{.filesystem = "ext4", .removable_media = false, .external = true};
    VolumeFacts fixed_external_ro = fixed_external;
    fixed_external_ro.volume_read_only = true;
    VolumeFacts internal{.filesystem = "ext4", .removable_media = false, .external = false};
    VolumeFacts removable_internal = removable;
    removable_internal.external = false;
    VolumeFacts removable_image = removable;
    removable_image.disk_image = true;
    VolumeFacts empty_texts{.filesystem = "", .volume_uuid = ""};
    VolumeFacts removable_unread = removable;
    removable_unread.volume_uuid.reset();

    struct Case {
        const char* label;
        VolumeFacts facts;
        bool camera;
        VolumeRole role;
        const char* reason;
    };
    const Case cases[] = {
        {"card", removable, true, VolumeRole::SourceCard, "camera_structure"},
        {"card in a built-in reader", removable_internal, true, VolumeRole::SourceCard, "camera_structure"},
        {"read-only card", removable_ro, true, VolumeRole::SourceCard, "camera_structure"},
        {"removable drive", removable, false, VolumeRole::DestinationCandidate, "removable_without_camera_structure"},
        {"card whose UUID cannot be read", removable_unread, true, VolumeRole::SourceCard, "camera_structure"},
        {"drive whose UUID cannot be read", removable_unread, false, VolumeRole::DestinationCandidate,
         "removable_without_camera_structure"},
        {"removable drive read-only", removable_ro, false, VolumeRole::Ignored, "read_only_volume"},
        {"write-protected medium", write_protected, false, VolumeRole::Ignored, "read_only_volume"},
        {"disk image", image, false, VolumeRole::Ignored, "disk_image"},
        {"disk image with camera folders", image, true, VolumeRole::Ignored, "disk_image"},
        {"fixed external disk image", image_fixed_external, false, VolumeRole::Ignored, "fixed_external_disk"},
        {"removable disk image with camera folders", removable_image, true, VolumeRole::SourceCard, "camera_structure"},
        {"fixed external", fixed_external, false, VolumeRole::DestinationCandidate, "fixed_external_disk"},
        {"fixed external with camera folders", fixed_external, true, VolumeRole::DestinationCandidate,
         "fixed_external_disk"},
        {"fixed external read-only", fixed_external_ro, false, VolumeRole::Ignored, "fixed_external_disk"},
        {"internal", internal, false, VolumeRole::Ignored, "not_card_like"},
        {"internal with camera folders", internal, true, VolumeRole::Ignored, "not_card_like"},
        {"nothing known but empty texts", empty_texts, true, VolumeRole::Ignored, "not_card_like"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path mount = tmp / "VOL";
        // Camera cases get a DCIM folder, and the others get only the mount folder.
        fs::create_directories(c.camera ? mount / "DCIM" : mount);
        test::FakeVolumes volumes;
        volumes.by_path[mount] = c.facts;
        // The id any user can read of the file system, where its UUID cannot be read.
        test::FakeFileSystemIds ids;
        // The fake id is keyed by the mount's st_dev, the device number stat reports, so only this
        // mount's file system gets it.
        struct stat st {};
        ASSERT_EQ(::stat(mount.c_str(), &st), 0);
        // A drive without a UUID is then listed as "fsid:" followed by this id in 16 lowercase hex
        // digits.
        ids.by_device[st.st_dev] = 0x0123456789abcdef;

        auto d = classify_volume(mount, std::nullopt);
        ASSERT_TRUE(d) << c.label;
        EXPECT_EQ(d->role, c.role) << c.label;
        EXPECT_EQ(d->classification_reason, c.reason) << c.label;
        EXPECT_EQ(d->card_like, c.role == VolumeRole::SourceCard) << c.label;
        // Reported texts are kept; empty ones are absent. A drive without a UUID is listed by the id any user can
        // read of it; a card by its own UUID alone.
        const auto present = [](const std::optional<std::string>& s) { return s && !s->empty() ? s : std::nullopt; };
        EXPECT_EQ(d->filesystem, present(c.facts.filesystem)) << c.label;
        const std::optional<std::string> identity = present(c.facts.volume_uuid) ? present(c.facts.volume_uuid)
                                                    : c.role == VolumeRole::SourceCard
                                                        ? std::nullopt
                                                        : std::optional<std::string>("fsid:0123456789abcdef");
        EXPECT_EQ(d->volume_uuid, identity) << c.label;

        // The assigned destination wins over everything the system says.
        auto assigned = classify_volume(mount, mount / "Backup");
        ASSERT_TRUE(assigned);
        EXPECT_EQ(assigned->role, VolumeRole::AssignedDestination) << c.label;
        EXPECT_EQ(assigned->classification_reason, "assigned_destination_volume") << c.label;
    }
}

TEST(VolumeClassification, RoleNames) {
    EXPECT_EQ(volume_role_name(VolumeRole::SourceCard), "source_card");
    EXPECT_EQ(volume_role_name(VolumeRole::DestinationCandidate), "destination_candidate");
    EXPECT_EQ(volume_role_name(VolumeRole::AssignedDestination), "assigned_destination");
    EXPECT_EQ(volume_role_name(VolumeRole::Ignored), "ignored");
}

// Three outcomes stay apart: a number, a successful unknown (nullopt) when the path is missing,
// and an error when the query fails.
TEST(AvailableSpace, TellsFiguresUnknownsAndFailuresApart) {
    TempDir tmp;
    auto real = available_space_bytes(tmp.path());
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->has_value());
    auto missing = available_space_bytes(tmp / "missing" / "deeper");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    // The fake answers every query with its answer field and records the path it was asked about.
    // Both the destination and the plain call go through it.
    test::FakeFreeSpace fake(std::optional<std::uint64_t>{1'024'000});
    EXPECT_EQ(destination_available_space_bytes("/dest").value(), std::optional<std::uint64_t>{1'024'000});
    EXPECT_EQ(fake.last_path, fs::path("/dest"));
    fake.answer = std::optional<std::uint64_t>{};
    EXPECT_EQ(available_space_bytes("/dest").value(), std::nullopt);
    fake.answer = std::unexpected(QuivaneError::io_errno("/dest", EIO));
    auto failed = available_space_bytes("/dest");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().as<error::Io>()->error.os_code, EIO);
}

// A plain folder is refused with "not a mount point", and its contents stay in place.
TEST(EjectVolume, AFolderThatIsNotAMountPointIsRefusedAndLeftAlone) {
    TempDir tmp;
    const fs::path card = tmp / "CARD";
    fs::create_directories(card / "DCIM");
    auto result = eject_volume(card, tmp.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "failed to access " + card.native() + ": eject refused: not a mount point");
    EXPECT_TRUE(fs::is_directory(card / "DCIM"));
}

// Refused: a relative path, the root itself, a nested folder, a link under the root to "/", a path
// resolving above the root, a missing path and the empty path. None of them reaches the fake, so
// ejected stays empty.
TEST(EjectVolume, OnlyVolumesDirectlyUnderTheRootReachTheSystem) {
    TempDir tmp;
    const fs::path root = tmp / "media";
    fs::create_directories(root / "CARD" / "DCIM");
    fs::create_directory_symlink("/", root / "Startup");
    test::FakeEject fake;

    for (const fs::path& refused : {fs::path("/"), fs::path("CARD"), root, root / "CARD" / "DCIM", root / "Startup",
                                    root / ".." / "media" / "..", root / "missing", fs::path()}) {
        auto result = eject_volume(refused, root);
        ASSERT_FALSE(result) << refused;
        EXPECT_EQ(result.error().display(),
                  "failed to access " + refused.native() + ": eject refused: not a volume under " + root.native());
    }
    EXPECT_TRUE(fake.ejected.empty());

    // "root/./CARD" is accepted and passed to the fake in normal form as root/CARD.
    ASSERT_TRUE(eject_volume(root / "." / "CARD", root));
    EXPECT_EQ(fake.ejected, std::vector<fs::path>{root / "CARD"});
}

// The third failure field names the tool, and the message prefixes it to the tool's error output
// with surrounding spaces and the trailing newline removed. When the failure carries an IoError
// and no output, the message is that error's text with its OS code.
TEST(EjectVolume, RefusalsCarryTheToolsTrimmedErrorOutput) {
    TempDir tmp;
    const fs::path card = tmp / "NO NAME";
    fs::create_directory(card);
    test::FakeEject fake;

    fake.outcome = std::unexpected(
        platform::EjectFailure{std::nullopt, "  Error unmounting /dev/sdb1: target is busy\n", "udisksctl unmount"});
    auto busy = eject_volume(card, tmp.path());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(), "failed to access " + card.native() +
                                          ": udisksctl unmount failed: Error unmounting /dev/sdb1: target is busy");
    fake.outcome = std::unexpected(platform::EjectFailure{std::nullopt, "umount: target is busy.", "umount"});
    EXPECT_EQ(eject_volume(card, tmp.path()).error().display(),
              "failed to access " + card.native() + ": umount failed: umount: target is busy.");

    fake.outcome = std::unexpected(platform::EjectFailure{IoError::from_errno(ENOENT), {}, "umount"});
    auto not_started = eject_volume(card, tmp.path());
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().display(),
              "failed to access " + card.native() + ": " + std::strerror(ENOENT) + " (os error 2)");
}
