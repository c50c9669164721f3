// Which drive a folder is on, asked and answered through the C interface on real mounts: a drive is its file system
// (its device, and its own UUID read from its superblock where udev keeps no names), never the folder it is mounted
// at. A backup on the destination's own drive is no second copy, another drive at a folder is not the chosen one, a
// read-only drive is said to be one, and a card mounted at a folder whose name is not UTF-8 is reached by its bytes.
#include "quivane_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/offload/drive_record.hpp"
#include "core/platform/volumes.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/fake_file_system_ids.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace drive_identity_test {

namespace fs = std::filesystem;
using nlohmann::json;

using Reply = quivane::test::BridgeReply;
using quivane::test::TestMount;

Reply call(quivane::test::BridgeCommand command, qv_context_t* ctx, const json& request) {
    return quivane::test::bridge_call(command, ctx, request);
}

// A volumes folder with a camera card in it, and a context over it.
class DriveIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_support);
        fs::create_directories(volumes);
        write_card(card);
        const json config = {{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}};
        const std::string text = config.dump();
        ctx = qv_context_create(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) {
            qv_context_shutdown(ctx);
            qv_context_free(ctx);
        }
    }

    static void write_card(const fs::path& root) {
        char fill = 'a';
        for (const char* clip : {"C0001.MP4", "C0002.MP4", "C0003.MP4"})
            quivane::test::write_file(root / "DCIM" / "100CANON" / clip, quivane::test::clip_bytes(20'000, fill++));
    }

    // A tmpfs drive under the volumes folder, unmounted when the test ends.
    TestMount& drive(const std::string& name) {
        drives.push_back(std::make_unique<TestMount>(volumes / name));
        return *drives.back();
    }

    json start_request(const std::string& session, const fs::path& source, const fs::path& root,
                       const std::optional<fs::path>& backup = std::nullopt,
                       const std::optional<std::string>& volume_uuid = std::nullopt) const {
        json r = {{"sessionId", session},
                  {"uiSlotId", "row-1"},
                  {"sourcePath", source.native()},
                  {"destinationRoot", root.native()},
                  {"dateFolderOrganization",
                   {{"enabled", false}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}}},
                  {"projectId", root.native()},
                  {"camId", "A"},
                  {"camName", "A"},
                  {"cardId", "A001"},
                  {"cardSubfolder", "A001"},
                  {"cardIdentity", json::object()},
                  {"rememberCardsAutomatically", false},
                  {"filterPreset", "recognized-media"},
                  {"customExtensions", json::array()}};
        if (backup) r["mirrorDestination"] = {{"displayName", "Backup"}, {"rootPath", backup->native()}};
        if (volume_uuid) {
            r["destinationVolumes"] = json::array({{{"role", "primary"},
                                                    {"volumeName", "X"},
                                                    {"rootPath", root.native()},
                                                    {"volumeUuid", *volume_uuid}}});
        }
        return {{"request", r}};
    }

    // The plan a start request's card and drives would be previewed with.
    json plan(const json& request) {
        json preview = request["request"];
        preview.erase("sessionId");
        preview.erase("uiSlotId");
        const Reply reply = call(qv_preview_source_json, ctx, {{"request", preview}});
        EXPECT_EQ(reply.status, 0) << reply.error;
        return reply.status == 0 ? json::parse(reply.data) : json();
    }

    std::vector<json> run(const json& request) {
        const Reply started = call(qv_start_ingest_json, ctx, request);
        EXPECT_EQ(started.status, 0) << started.error;
        return quivane::test::bridge_session_events(ctx, request["request"]["sessionId"]);
    }

    json drive_of(const fs::path& root, const json& extra = json::object()) {
        json request = extra;
        request["rootPath"] = root.native();
        const Reply reply = call(qv_destination_drive_json, ctx, request);
        EXPECT_EQ(reply.status, 0) << reply.error;
        return reply.status == 0 ? json::parse(reply.data) : json();
    }

    json backup_status(const fs::path& root, const fs::path& backup) {
        const Reply reply = call(qv_get_mirror_status_json, ctx,
                                 {{"request",
                                   {{"projectId", root.native()},
                                    {"destinationRoot", root.native()},
                                    {"cardId", "A001"},
                                    {"mirrorRoot", backup.native()},
                                    {"displayName", "Backup"}}}});
        EXPECT_EQ(reply.status, 0) << reply.error;
        return reply.status == 0 ? json::parse(reply.data) : json();
    }

    // A verification of run `run_id` at `root` (a folder just below its drive's mount point) while another drive is
    // mounted there: refused in words before anything is read.
    void expect_verification_refused(const std::string& run_id, const fs::path& root) {
        SCOPED_TRACE(root);
        const std::string session = "v-" + root.parent_path().filename().native();
        const Reply verify =
            call(qv_verify_run_destination_json, ctx,
                 {{"request",
                   {{"sessionId", session}, {"uiSlotId", "row-1"}, {"runId", run_id}, {"destinationRoot", root}}}});
        ASSERT_EQ(verify.status, 0) << verify.error;
        const std::vector<json> events = quivane::test::bridge_session_events(ctx, session);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["type"], "failure") << json(events).dump();
        EXPECT_EQ(events.back()["reason"], "dest_other_drive") << json(events).dump();
        EXPECT_NE(events.back()["message"].get<std::string>().find("the drive at " +
                                                                   fs::canonical(root.parent_path()).native() +
                                                                   " is not the drive this run was copied to"),
                  std::string::npos)
            << events.back().dump();
    }

    quivane::test::TempDir tmp{"quivane-drives"};
    fs::path app_support = tmp / "app-support";
    fs::path volumes = tmp / "volumes";
    fs::path card = volumes / "CARD_A";
    std::vector<std::unique_ptr<TestMount>> drives;
    qv_context_t* ctx = nullptr;
};

// The first event of a run that left its safety backup out, why, and the reason that names the cause.
void expect_backup_left_out(const std::vector<json>& events, const fs::path& backup, const std::string& why,
                            const std::string& reason) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "warning") << events.front().dump();
    EXPECT_EQ(events.front()["path"], backup.native());
    EXPECT_EQ(events.front()["message"], "safety backup unavailable, copying without it: " + why);
    EXPECT_EQ(events.front()["reason"], reason);
    EXPECT_EQ(events.front()["drive"], "backup");
}

// The destination's drive reached through a second mount folder (a bind mount), and folders beside, inside and
// around the destination on its drive: none is offered or taken as the safety backup, the run copies onto the
// destination alone and says why, and the backup's status never counts a file as backed up there.
TEST_F(DriveIdentity, ABackupOnTheDestinationsDriveIsNeverASecondCopy) {
    TestMount& raid = drive("RAID");
    TestMount& spare = drive("SPARE");
    if (!raid.mounted() || !spare.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid.why();
    TestMount raid_copy(volumes / "RAIDCOPY", volumes / "RAID");
    ASSERT_TRUE(raid_copy.mounted()) << raid_copy.why();
    const fs::path job = volumes / "RAID" / "J5";

    // Listed for the destination's folder: the drive mounted twice is the destination's drive both times.
    const Reply listed = call(qv_list_destination_candidates_json, ctx, {{"destinationRoot", job.native()}});
    ASSERT_EQ(listed.status, 0) << listed.error;
    std::map<std::string, std::string> roles;
    for (const json& volume : json::parse(listed.data))
        roles[volume["volumeName"]] = volume["role"];
    EXPECT_EQ(roles, (std::map<std::string, std::string>{{"RAID", "assigned_destination"},
                                                         {"RAIDCOPY", "assigned_destination"},
                                                         {"SPARE", "destination_candidate"}}));

    const fs::path backups[] = {volumes / "RAIDCOPY" / "J5", volumes / "RAID" / "J5bak", job / "bak", volumes / "RAID"};
    int n = 0;
    for (const fs::path& backup : backups) {
        SCOPED_TRACE(backup);
        quivane::test::write_file(card / "DCIM" / "101CANON" / ("C010" + std::to_string(n) + ".MP4"),
                                  quivane::test::clip_bytes(1000 + n, 'x'));
        const json request = start_request("s" + std::to_string(++n), card, job, backup);
        // Said before Start, and the primary is still planned as it is.
        const json planned = plan(request);
        EXPECT_EQ(planned.value("backupOnDestinationDrive", false), true) << planned.dump();
        EXPECT_FALSE(planned.contains("backupReadOnly")) << planned.dump();
        EXPECT_FALSE(planned.contains("destinationNeededBytes")) << planned.dump();
        const std::vector<json> events = run(request);
        expect_backup_left_out(events, backup, "the backup is on the same drive as the destination",
                               "backup_on_destination_drive");
        const json& finished = events.back();
        EXPECT_EQ(finished["status"], "completed_with_warnings") << finished.dump();
        EXPECT_EQ(finished["filesCopied"], n == 1 ? 4 : 1) << finished.dump();
        const json status = backup_status(job, backup);
        EXPECT_NE(status["state"], "done") << status.dump();
        EXPECT_EQ(status["verifiedFiles"], 0) << status.dump();
        EXPECT_EQ(status["lastError"], "the backup is on the same drive as the destination") << status.dump();
        EXPECT_FALSE(fs::exists(volumes / "RAID" / "J5bak"));
        EXPECT_FALSE(fs::exists(job / "bak"));
    }
    // The drive beside it is a second copy.
    const json other = start_request("other", card, job, volumes / "SPARE" / "J5");
    EXPECT_FALSE(plan(other).contains("backupOnDestinationDrive"));
    const std::vector<json> events = run(other);
    EXPECT_EQ(events.back()["status"], "completed") << events.back().dump();
    EXPECT_EQ(backup_status(job, volumes / "SPARE" / "J5")["state"], "done");
}

// One btrfs file system whose subvolumes are mounted at two folders, each with a device number and an f_fsid of its
// own: one drive all the same. A backup on the other subvolume is no second copy, said before Start and at the start,
// never counted as backed up; an ordinary user, who may not read the device, tells the same.
TEST_F(DriveIdentity, TwoSubvolumesOfOneBtrfsFileSystemAreOneDrive) {
    quivane::test::LoopDrive disk(tmp / "btrfs.img", tmp / "btrfs-top", 128, quivane::test::LoopDrive::Format::Btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(disk.make_subvolume("raid") && disk.make_subvolume("shuttle"));
    ASSERT_TRUE(disk.mount_also(volumes / "RAID", "subvol=raid")) << disk.why();
    ASSERT_TRUE(disk.mount_also(volumes / "SHUTTLE", "subvol=shuttle")) << disk.why();
    struct stat raid {};
    struct stat shuttle {};
    ASSERT_EQ(::stat((volumes / "RAID").c_str(), &raid), 0);
    ASSERT_EQ(::stat((volumes / "SHUTTLE").c_str(), &shuttle), 0);
    ASSERT_NE(raid.st_dev, shuttle.st_dev);

    const fs::path job = volumes / "RAID" / "Job";
    const fs::path backup = volumes / "SHUTTLE" / "Job";
    const json request = start_request("s1", card, job, backup);
    EXPECT_EQ(plan(request).value("backupOnDestinationDrive", false), true);
    const std::vector<json> events = run(request);
    expect_backup_left_out(events, backup, "the backup is on the same drive as the destination",
                           "backup_on_destination_drive");
    EXPECT_EQ(events.back()["status"], "completed_with_warnings") << events.back().dump();
    EXPECT_EQ(events.back()["filesCopied"], 3) << events.back().dump();
    const json status = backup_status(job, backup);
    EXPECT_NE(status["state"], "done") << status.dump();
    EXPECT_EQ(status["verifiedFiles"], 0) << status.dump();
    EXPECT_FALSE(fs::exists(backup));

    // The ordinary user's step runs in a child process, with no thread of the context left to fork beside.
    qv_context_shutdown(ctx);
    qv_context_free(ctx);
    ctx = nullptr;
    fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    const auto answer = quivane::test::as_ordinary_user(
        [&] { return std::string(quivane::backup_on_destination_drive(backup, job) ? "one drive" : "two drives"); });
    EXPECT_EQ(answer, "one drive");
}

// A btrfs drive chosen through a mount of one of its subvolumes is found again wherever it is mounted next and by
// whichever of its folders shows the chosen one: whole at another folder, by the same subvolume elsewhere, or by a
// subvolume nested in it. The folder found is on the chosen drive, though it lies in a subvolume below the mount's
// top with a device number of its own; an ordinary user finds it alike.
TEST_F(DriveIdentity, ABtrfsDriveMountedAgainByAnotherOfItsFoldersIsFoundAgain) {
    quivane::test::LoopDrive disk(tmp / "btrfs.img", tmp / "btrfs-top", 128, quivane::test::LoopDrive::Format::Btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(disk.make_subvolume("raid") && disk.make_subvolume("raid/day2"));
    fs::create_directories(tmp / "btrfs-top" / "raid" / "Job");
    fs::create_directories(tmp / "btrfs-top" / "raid" / "day2" / "Job2");
    ASSERT_TRUE(disk.mount_also(volumes / "RAID", "subvol=raid")) << disk.why();
    ASSERT_TRUE(disk.unmount()) << disk.why();

    // Job lies at the subvolume mount's top, Job2 in the subvolume nested below it.
    const json job = drive_of(volumes / "RAID" / "Job");
    const json job2 = drive_of(volumes / "RAID" / "day2" / "Job2");
    ASSERT_TRUE(job["volumeUuid"].is_string()) << job.dump();
    EXPECT_EQ(job["mountPoint"], fs::canonical(volumes / "RAID").native());
    EXPECT_EQ(job2["mountPoint"], fs::canonical(volumes / "RAID").native());
    EXPECT_EQ(job["rel"], "raid/Job");
    EXPECT_EQ(job2["rel"], "raid/day2/Job2");
    const std::string uuid = job["volumeUuid"];
    ASSERT_EQ(::umount2((volumes / "RAID").c_str(), 0), 0) << std::strerror(errno);

    struct Again {
        const char* how;
        const char* folder;
        const char* options;
        std::optional<fs::path> job;  // where each is found now, below the new mount folder
        std::optional<fs::path> job2;
    };
    for (const Again& again : {
             Again{"whole", "WHOLE", "subvolid=5", "raid/Job", "raid/day2/Job2"},
             Again{"by the same subvolume", "AGAIN", "subvol=raid", "Job", "day2/Job2"},
             Again{"by the nested subvolume", "DAY2", "subvol=raid/day2", std::nullopt, "Job2"},
         }) {
        SCOPED_TRACE(again.how);
        const fs::path at = volumes / again.folder;
        ASSERT_TRUE(disk.mount_also(at, again.options)) << disk.why();
        const fs::path real = fs::canonical(at);
        const std::tuple<fs::path, const json*, std::optional<fs::path>> asked[] = {
            {volumes / "RAID" / "Job", &job, again.job}, {volumes / "RAID" / "day2" / "Job2", &job2, again.job2}};
        for (const auto& [root, chosen, found] : asked) {
            const json moved = drive_of(root, {{"volumeUuid", uuid}, {"rel", (*chosen)["rel"]}});
            if (!found) {
                EXPECT_EQ(moved["movedTo"], nullptr) << moved.dump();
                continue;
            }
            EXPECT_EQ(moved["movedTo"], (real / *found).native()) << moved.dump();
            // The folder found is on the chosen drive as a run finds it, and is told by the same place on it.
            const json there = drive_of(at / *found, {{"volumeUuid", uuid}});
            EXPECT_EQ(there["driveMounted"], true) << there.dump();
            EXPECT_EQ(there["mountPoint"], real.native()) << there.dump();
            EXPECT_EQ(there["rel"], (*chosen)["rel"]) << there.dump();
        }
        ASSERT_EQ(::umount2(at.c_str(), 0), 0) << std::strerror(errno);
    }

    // The ordinary user's step runs in a child process, with no thread of the context left to fork beside.
    qv_context_shutdown(ctx);
    qv_context_free(ctx);
    ctx = nullptr;
    ASSERT_TRUE(disk.mount_also(volumes / "LAST", "subvolid=5")) << disk.why();
    fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    const auto answer = quivane::test::as_ordinary_user([&] {
        const fs::path last = volumes / "LAST";
        const auto of = quivane::drive_of(last / "raid" / "day2" / "Job2");
        const auto moved = quivane::drive_folder_by_uuid(uuid, "raid/Job");
        const auto missing = quivane::destination_drive_missing(last / "raid" / "day2" / "Job2", volumes, uuid, {});
        return (of ? of->below_mount.native() : "no drive") + " | " + (moved ? moved->native() : "not found") + " | " +
               (missing ? missing->message : "on its drive");
    });
    EXPECT_EQ(answer,
              "raid/day2/Job2 | " + (fs::canonical(volumes / "LAST") / "raid" / "Job").native() + " | on its drive");
}

// Two ext4 drives, both labelled alike, mounted one after the other at one folder where udev keeps no by-uuid
// names (as in a container or a minimal system): the drive the destination was chosen on is known by its file
// system's UUID, read from its superblock, and the other one is refused with nothing written on it.
TEST_F(DriveIdentity, AnotherDriveAtTheChosenFolderIsNotTheChosenOneWithoutUdevsNames) {
    const fs::path no_names = tmp / "empty-by-uuid";
    fs::create_directories(no_names);
    quivane::platform::LinuxVolumes volumes_without_udev(quivane::platform::LinuxSystemPaths{.disk_by_uuid = no_names});
    quivane::platform::Facility<quivane::platform::Volumes>::Override no_udev(volumes_without_udev);

    const fs::path shuttle = volumes / "SHUTTLE";
    std::optional<quivane::test::LoopDrive> a(std::in_place, tmp / "a.img", shuttle);
    if (!a->mounted()) GTEST_SKIP() << a->why();
    const fs::path job = shuttle / "Job";

    // The drive is named by its UUID when the folder is chosen.
    const json chosen = drive_of(job);
    ASSERT_EQ(chosen["driveMounted"], true) << chosen.dump();
    ASSERT_TRUE(chosen["volumeUuid"].is_string()) << chosen.dump();
    EXPECT_EQ(chosen["mountPoint"], fs::canonical(shuttle).native());
    const std::string uuid_a = chosen["volumeUuid"];
    const std::vector<json> first = run(start_request("a1", card, job, std::nullopt, uuid_a));
    EXPECT_EQ(first.back()["status"], "completed") << json(first).dump();

    a.reset();  // A leaves; B, made alike, is mounted at the same folder
    quivane::test::LoopDrive b(tmp / "b.img", shuttle);
    ASSERT_TRUE(b.mounted()) << b.why();
    const json now = drive_of(job, {{"volumeUuid", uuid_a}});
    EXPECT_EQ(now["driveMounted"], false) << now.dump();
    EXPECT_EQ(now["volumeUuid"], nullptr) << now.dump();

    const std::vector<json> events = run(start_request("a2", card, job, std::nullopt, uuid_a));
    const json& finished = events.back();
    EXPECT_EQ(finished["status"], "failed") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 0);
    bool disconnected = false;
    for (const json& e : events)
        disconnected |= e["type"] == "failure" && e["reason"] == "dest_disconnected";
    EXPECT_TRUE(disconnected);
    std::vector<fs::path> on_b;
    for (const auto& entry : fs::directory_iterator(shuttle))
        if (entry.path().filename() != "lost+found") on_b.push_back(entry.path());
    EXPECT_TRUE(on_b.empty()) << on_b.front();

    // The catalog still notes A's file system for the folder's drive: B's never replaced it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((app_support / "catalog.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* notes = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key LIKE 'destination.drive.%'", -1, &notes, nullptr),
        SQLITE_OK);
    int noted = 0;
    while (sqlite3_step(notes) == SQLITE_ROW) {
        const std::string value = reinterpret_cast<const char*>(sqlite3_column_text(notes, 0));
        EXPECT_NE(value.find("@" + uuid_a), std::string::npos) << value;
        ++noted;
    }
    EXPECT_EQ(noted, 1);
    sqlite3_finalize(notes);
    sqlite3_close(db);
}

// Volume facts as Linux reads them where udev keeps no names (`no_names` for its by-uuid folder), a loop device
// taken for the USB drive it stands for.
class UsbDrivesWithoutUdevsNames final : public quivane::platform::Volumes {
public:
    explicit UsbDrivesWithoutUdevsNames(fs::path no_names)
        : linux_(quivane::platform::LinuxSystemPaths{.disk_by_uuid = std::move(no_names)}) {}
    std::optional<quivane::platform::VolumeFacts> facts(const fs::path& mount_path) override {
        auto facts = linux_.facts(mount_path);
        if (facts && facts->disk_image) {
            facts->disk_image = false;
            facts->removable_media = true;
        }
        return facts;
    }
    std::optional<std::string> file_system_uuid(const fs::path& folder) override {
        return linux_.file_system_uuid(folder);
    }

private:
    quivane::platform::LinuxVolumes linux_;
};

// As the user who runs the program on a desk, where udev keeps no names: the device behind a drive is root's to
// read, so its file system's UUID cannot be had from it. The id the kernel gives any user still tells two drives
// apart: a start naming A is refused on B mounted at A's folder with nothing written on B, and A is found again
// once it is mounted at another folder, by the drive question and by the listing of drives alike.
TEST_F(DriveIdentity, AnOrdinaryUserTellsDrivesApartWithoutUdevsNames) {
    // The ordinary user's steps run in child processes of their own, each with its own context.
    qv_context_shutdown(ctx);
    qv_context_free(ctx);
    ctx = nullptr;
    const fs::path no_names = tmp / "empty-by-uuid";
    fs::create_directories(no_names);
    UsbDrivesWithoutUdevsNames volumes_without_udev(no_names);
    quivane::platform::Facility<quivane::platform::Volumes>::Override no_udev(volumes_without_udev);

    const fs::path support = tmp / "user-support";
    fs::create_directories(support);
    fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(support, fs::perms::all);
    const fs::path shuttle = volumes / "SHUTTLE";
    const auto hand_to_user = [](const fs::path& folder) {
        ASSERT_EQ(::chown(folder.c_str(), quivane::test::kOrdinaryUser, quivane::test::kOrdinaryUser), 0);
    };
    quivane::test::LoopDrive a(tmp / "a.img", shuttle);
    if (!a.mounted()) GTEST_SKIP() << a.why();
    hand_to_user(shuttle);
    const fs::path job = shuttle / "Job";

    // One step of the user's: a context over its own application folder, the calls, the answers as one document.
    const auto as_user = [&](const std::function<json(qv_context_t*)>& body) -> json {
        const auto text = quivane::test::as_ordinary_user([&] {
            const std::string config =
                json{{"appSupportDir", support.native()}, {"volumesRoot", volumes.native()}}.dump();
            qv_context_t* own = qv_context_create(reinterpret_cast<const uint8_t*>(config.data()), config.size());
            if (own == nullptr) return std::string("null");
            const json out = body(own);
            qv_context_shutdown(own);
            qv_context_free(own);
            return out.dump();
        });
        EXPECT_TRUE(text.has_value());
        return text ? json::parse(*text) : json();
    };
    const auto ask = [](qv_context_t* own, const json& request) {
        const Reply reply = call(qv_destination_drive_json, own, request);
        return reply.status == 0 ? json::parse(reply.data) : json(reply.error);
    };
    const auto start = [&](qv_context_t* own, const std::string& session, const std::string& uuid) {
        const Reply started = call(qv_start_ingest_json, own, start_request(session, card, job, std::nullopt, uuid));
        if (started.status != 0) return json(started.error);
        return json(quivane::test::bridge_session_events(own, session));
    };

    const json chosen = as_user([&](qv_context_t* own) { return ask(own, {{"rootPath", job.native()}}); });
    ASSERT_EQ(chosen["driveMounted"], true) << chosen.dump();
    ASSERT_TRUE(chosen["volumeUuid"].is_string()) << chosen.dump();
    const std::string uuid_a = chosen["volumeUuid"];
    const json first = as_user([&](qv_context_t* own) { return start(own, "u1", uuid_a); });
    ASSERT_TRUE(first.is_array() && !first.empty()) << first.dump();
    EXPECT_EQ(first.back()["status"], "completed") << first.dump();

    ASSERT_TRUE(a.unmount()) << a.why();
    quivane::test::LoopDrive b(tmp / "b.img", shuttle);
    ASSERT_TRUE(b.mounted()) << b.why();
    hand_to_user(shuttle);
    const json on_b = as_user([&](qv_context_t* own) {
        return json{{"drive", ask(own, {{"rootPath", job.native()}, {"volumeUuid", uuid_a}})},
                    {"events", start(own, "u2", uuid_a)}};
    });
    EXPECT_EQ(on_b["drive"]["driveMounted"], false) << on_b.dump();
    const json& events = on_b["events"];
    ASSERT_TRUE(events.is_array() && !events.empty()) << on_b.dump();
    EXPECT_EQ(events.back()["status"], "failed") << events.dump();
    EXPECT_EQ(events.back()["filesCopied"], 0);
    for (const auto& entry : fs::directory_iterator(shuttle))
        EXPECT_EQ(entry.path().filename(), "lost+found") << "written on B";

    // A is plugged in again and mounted at another folder: the folder kept by A's identity is found there.
    ASSERT_TRUE(b.unmount()) << b.why();
    ASSERT_TRUE(a.remount_at(volumes / "SHUTTLE 1")) << a.why();
    const json again = as_user([&](qv_context_t* own) {
        const Reply listed = call(qv_list_destination_candidates_json, own, json::object());
        return json{{"drive", ask(own, {{"rootPath", job.native()}, {"volumeUuid", uuid_a}, {"rel", "Job"}})},
                    {"listed", listed.status == 0 ? json::parse(listed.data) : json(listed.error)}};
    });
    EXPECT_EQ(again["drive"]["driveMounted"], false) << again.dump();
    EXPECT_EQ(again["drive"]["movedTo"], fs::canonical(volumes).native() + "/SHUTTLE 1/Job") << again.dump();
    // The listing knows A at its new folder by the identity the drive question gave it.
    const json& listed = again["listed"];
    ASSERT_TRUE(listed.is_array()) << again.dump();
    const auto at_new_folder = std::ranges::find_if(
        listed, [&](const json& volume) { return volume["mountPath"] == (volumes / "SHUTTLE 1").native(); });
    ASSERT_NE(at_new_folder, listed.end()) << listed.dump();
    EXPECT_EQ((*at_new_folder)["volumeUuid"], uuid_a) << listed.dump();
}

// A volume facts facility that knows a file system's UUID by the device the asked folder lies on, and nothing else.
class UuidsByDevice final : public quivane::platform::Volumes {
public:
    std::map<dev_t, std::string> by_device;
    std::optional<quivane::platform::VolumeFacts> facts(const fs::path&) override { return std::nullopt; }
    std::optional<std::string> file_system_uuid(const fs::path& folder) override {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !by_device.contains(st.st_dev)) return std::nullopt;
        return by_device.at(st.st_dev);
    }
};

// A drive mounted outside the volumes folder and named by its UUID alone, unmounted: its folder is left on a disk
// of which nothing can be read, the system disk or another drive (a tmpfs). No mounted file system has that UUID, so
// the drive is not mounted, and a start naming it copies nothing onto the disk beneath.
TEST_F(DriveIdentity, ADriveNamedByItsUuidIsNotMountedWhenNoFileSystemHasIt) {
    const std::string uuid = "0C0FFEE0-1111-4222-8333-444455556666";
    for (const bool beneath_a_drive : {false, true}) {
        SCOPED_TRACE(beneath_a_drive ? "left on a tmpfs" : "left on the system disk");
        const fs::path mnt = tmp / (beneath_a_drive ? "outer" : "mnt");
        std::optional<TestMount> outer;
        if (beneath_a_drive) {
            outer.emplace(mnt);
            if (!outer->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << outer->why();
        }
        TestMount raid(mnt / "RAID_B");
        if (!raid.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid.why();
        UuidsByDevice uuids;
        struct stat drive {};
        ASSERT_EQ(::stat((mnt / "RAID_B").c_str(), &drive), 0);
        uuids.by_device[drive.st_dev] = uuid;
        quivane::platform::Facility<quivane::platform::Volumes>::Override known_by_device(uuids);
        quivane::test::FakeFileSystemIds no_ids;  // no file system here reports an id

        const fs::path job = mnt / "RAID_B" / "Job";
        const json chosen = drive_of(job);
        ASSERT_EQ(chosen["volumeUuid"], uuid) << chosen.dump();
        ASSERT_TRUE(raid.unmount());

        const json gone = drive_of(job, {{"volumeUuid", uuid}});
        EXPECT_EQ(gone["driveMounted"], false) << gone.dump();
        EXPECT_EQ(gone["mountPoint"], nullptr) << gone.dump();
        const std::string session = beneath_a_drive ? "c2" : "c1";
        const std::vector<json> events = run(start_request(session, card, job, std::nullopt, uuid));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "failed") << json(events).dump();
        EXPECT_EQ(events.back()["filesCopied"], 0);
        EXPECT_FALSE(fs::exists(job)) << "made on the disk beneath";
    }
}

// Second shuttle drives made alike (the same label, the same job folder) mounted where the run's destination and
// backup drives were: a verification of the run is refused in words before anything is read, and the run's receipt,
// report and history stay as they were; the backup's status says the backup drive is away, never that it failed.
TEST_F(DriveIdentity, AnotherDriveAtTheRunsFoldersIsNotVerifiedNorBlamed) {
    // The destination drives keep what they hold while they are away (binds of folders of their own).
    for (const char* held : {"a-drive/Job", "b-drive/Job/A/A001"})
        fs::create_directories(tmp / held);
    std::optional<TestMount> shuttle(std::in_place, volumes / "SHUTTLE", tmp / "a-drive");
    if (!shuttle->mounted()) GTEST_SKIP() << "a folder cannot be bound: " << shuttle->why();
    std::optional<quivane::test::LoopDrive> bak(std::in_place, tmp / "k.img", volumes / "BAK");
    if (!bak->mounted()) GTEST_SKIP() << bak->why();
    const fs::path job = volumes / "SHUTTLE" / "Job";
    const fs::path backup = volumes / "BAK" / "Job";

    const std::vector<json> offloaded = run(start_request("k1", card, job, backup));
    ASSERT_EQ(offloaded.back()["status"], "completed") << json(offloaded).dump();
    const std::string run_id = offloaded.back()["runId"];
    ASSERT_EQ(backup_status(job, backup)["state"], "done");
    const auto record = [&] {
        const Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", job.native()}, {"runId", run_id}});
        const Reply report = call(qv_report_data_for_run_json, ctx, {{"runId", run_id}});
        const Reply runs = call(qv_list_ingest_runs_json, ctx, {{"projectId", job.native()}});
        return std::vector<std::string>{receipt.data, report.data, runs.data};
    };
    const std::vector<std::string> before = record();

    ASSERT_TRUE(shuttle->unmount());
    shuttle.emplace(volumes / "SHUTTLE", tmp / "b-drive");
    ASSERT_TRUE(shuttle->mounted()) << shuttle->why();
    ASSERT_TRUE(bak->unmount()) << bak->why();
    quivane::test::LoopDrive other_bak(tmp / "k2.img", volumes / "BAK");
    ASSERT_TRUE(other_bak.mounted()) << other_bak.why();
    fs::create_directories(backup / "A" / "A001");

    for (const fs::path& root : {job, backup})
        expect_verification_refused(run_id, root);
    EXPECT_EQ(record(), before);

    const json status = backup_status(job, backup);
    EXPECT_EQ(status["state"], "done") << status.dump();
    EXPECT_EQ(status["failedFiles"], 0) << status.dump();
    EXPECT_EQ(status["retryEnabled"], false) << status.dump();
}

// Shuttle drives of which nothing can be read (tmpfs here, as FAT and exFAT drives are to an ordinary user where udev
// keeps no names) used in turn at a run's destination and backup folders: each is known by the mark the run left in
// its root. Another such drive made alike at those folders is not the run's: a verification of either root is refused
// in words and changes nothing, the backup's status says its drive is away, and a start meant for the first drives
// copies nothing onto the others.
TEST_F(DriveIdentity, DrivesOfWhichNothingCanBeReadAreKnownByTheMarkTheRunLeft) {
    std::optional<TestMount> shuttle(std::in_place, volumes / "SHUTTLE");
    std::optional<TestMount> bak(std::in_place, volumes / "BAK");
    if (!shuttle->mounted() || !bak->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << shuttle->why();
    const fs::path job = volumes / "SHUTTLE" / "Job";
    const fs::path backup = volumes / "BAK" / "Job";
    ASSERT_EQ(drive_of(job)["volumeUuid"], nullptr);

    const std::vector<json> offloaded = run(start_request("m1", card, job, backup));
    ASSERT_EQ(offloaded.back()["status"], "completed") << json(offloaded).dump();
    const std::string run_id = offloaded.back()["runId"];
    ASSERT_EQ(backup_status(job, backup)["state"], "done");
    const auto record = [&] {
        const Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", job.native()}, {"runId", run_id}});
        const Reply runs = call(qv_list_ingest_runs_json, ctx, {{"projectId", job.native()}});
        return std::vector<std::string>{receipt.data, runs.data};
    };
    const std::vector<std::string> before = record();

    // Other drives made alike: the same folders, no identity either.
    shuttle.emplace(volumes / "SHUTTLE");
    bak.emplace(volumes / "BAK");
    ASSERT_TRUE(shuttle->mounted() && bak->mounted());
    for (const fs::path& root : {job, backup})
        fs::create_directories(root / "A" / "A001");
    EXPECT_EQ(drive_of(job)["driveMounted"], false) << drive_of(job).dump();

    for (const fs::path& root : {job, backup})
        expect_verification_refused(run_id, root);
    EXPECT_EQ(record(), before);
    const json status = backup_status(job, backup);
    EXPECT_EQ(status["state"], "done") << status.dump();
    EXPECT_EQ(status["failedFiles"], 0) << status.dump();
    EXPECT_EQ(status["retryEnabled"], false) << status.dump();

    const std::vector<json> again = run(start_request("m2", card, job, backup));
    EXPECT_EQ(again.back()["status"], "failed") << json(again).dump();
    EXPECT_EQ(again.back()["filesCopied"], 0);
    for (const fs::path& root : {job, backup}) {
        std::vector<std::string> there;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            there.push_back(fs::relative(entry.path(), root).native());
        std::ranges::sort(there);
        EXPECT_EQ(there, (std::vector<std::string>{"A", "A/A001"})) << root;
    }
}

// A folder source that holds the destination, or a listed card, only through a drive mounted (here a folder bound)
// below it: the start refuses it in words before anything is copied, as the drive question tells it.
TEST_F(DriveIdentity, AFolderSourceHoldingTheDestinationOrACardThroughAMountIsRefused) {
    TestMount& dest = drive("DEST");
    if (!dest.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << dest.why();
    const fs::path job = volumes / "DEST" / "Job";
    const fs::path holds_dest = tmp / "holds-dest";
    const fs::path holds_card = tmp / "holds-card";
    write_card(holds_dest / "OWN");
    write_card(holds_card / "OWN");
    TestMount through_dest(holds_dest / "DEST", volumes / "DEST");
    TestMount through_card(holds_card / "CARD", card);
    ASSERT_TRUE(through_dest.mounted() && through_card.mounted()) << through_dest.why() << through_card.why();
    const json asked = drive_of(job, {{"apartFrom", {holds_dest.native()}}});
    ASSERT_EQ(asked["overlapsAs"], "inside") << asked.dump();
    ASSERT_EQ(call(qv_list_devices_json, ctx, {{"destinationRoot", job.native()}}).status, 0);

    struct Case {
        fs::path source;
        fs::path destination;
        std::string words;
    };
    const Case cases[] = {
        {holds_dest, job, "destination path is inside the source path: source=" + holds_dest.native()},
        {holds_card, tmp / "elsewhere" / "Job", "the source folder holds the card " + card.native()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<json> events = run(start_request("h" + std::to_string(++n), c.source, c.destination));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["type"], "failure") << json(events).dump();
        EXPECT_NE(events.back()["message"].get<std::string>().find(c.words), std::string::npos) << events.back().dump();
        EXPECT_FALSE(fs::exists(c.destination / "A")) << "copied";
    }
}

// A drive mounted read-only (remounted so after errors, or a file system this machine only reads): as the safety
// backup it fails alone with its reason while the card is copied, proven and recorded on the destination; as the
// destination the run ends with that reason and not with the system's error of its first write.
TEST_F(DriveIdentity, AReadOnlyDriveIsSaidToBeOne) {
    TestMount& raid = drive("RAID");
    TestMount& spare = drive("SPARE");
    if (!raid.mounted() || !spare.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid.why();
    const fs::path job = volumes / "RAID" / "Job";
    const fs::path backup = volumes / "SPARE" / "Job";
    fs::create_directories(backup / "A" / "A001");
    ASSERT_EQ(::mount(nullptr, (volumes / "SPARE").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    json planned = plan(start_request("r1", card, job, backup));
    EXPECT_EQ(planned.value("backupReadOnly", false), true) << planned.dump();
    EXPECT_FALSE(planned.contains("destinationReadOnly")) << planned.dump();
    EXPECT_EQ(planned["filesNew"], 3) << planned.dump();
    std::vector<json> events = run(start_request("r1", card, job, backup));
    expect_backup_left_out(events, backup, "the backup drive is read-only", "dest_read_only");
    EXPECT_EQ(events.back()["type"], "finished") << events.back().dump();
    EXPECT_EQ(events.back()["status"], "completed_with_warnings") << events.back().dump();
    EXPECT_EQ(events.back()["filesCopied"], 3);
    EXPECT_TRUE(fs::exists(job / "A" / "A001"));
    const Reply history = call(qv_list_ingest_runs_json, ctx, {{"projectId", job.native()}});
    ASSERT_EQ(history.status, 0) << history.error;
    EXPECT_EQ(json::parse(history.data).size(), 1u) << history.data;
    // The backup's status says why it lacks the card, and gives no advice an offload cannot follow while the drive
    // takes no writes.
    const json status = backup_status(job, backup);
    EXPECT_NE(status["state"], "done");
    EXPECT_EQ(status["lastError"], "3 file(s) were not copied to Backup: the backup drive is read-only")
        << status.dump();

    ASSERT_EQ(::mount(nullptr, (volumes / "RAID").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    for (const fs::path& root : {job, volumes / "RAID" / "NewJob"}) {
        SCOPED_TRACE(root);
        write_card(card / ("more-" + root.filename().native()));
        planned = plan(start_request("p-" + root.filename().native(), card, root));
        EXPECT_EQ(planned.value("destinationReadOnly", false), true) << planned.dump();
        events = run(start_request("p-" + root.filename().native(), card, root));
        const json& finished = events.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], "failed") << json(events).dump();
        bool said = false;
        for (const json& e : events) {
            said |= e["type"] == "failure" && e["reason"] == "dest_read_only" && e["drive"] == "destination" &&
                    e["message"] == "the destination drive is read-only";
        }
        EXPECT_TRUE(said);
    }
}

// A card mounted at a folder whose name holds the byte E9 (Latin-1 "É", not UTF-8) is listed by a text that keeps
// its bytes, and previewed, offloaded and ejected by it.
TEST_F(DriveIdentity, ACardAtAFolderNamedWithBytesThatAreNotUtf8IsReachedByThem) {
    TestMount& raid = drive("RAID");
    if (!raid.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid.why();
    fs::remove_all(card);
    const fs::path latin = volumes / "CAM\xC9RA";
    TestMount camera(latin);
    ASSERT_TRUE(camera.mounted()) << camera.why();
    write_card(latin);
    const fs::path job = volumes / "RAID" / "Job";

    const Reply listed = call(qv_list_devices_json, ctx, {{"destinationRoot", job.native()}});
    ASSERT_EQ(listed.status, 0) << listed.error;
    const json devices = json::parse(listed.data);
    ASSERT_EQ(devices.size(), 1u) << devices.dump();
    const std::string mount_path = devices[0]["mountPath"];
    EXPECT_EQ(mount_path, volumes.native() + "/CAM\\xc9RA");

    json preview = start_request("unused", fs::path(mount_path), job)["request"];
    preview.erase("sessionId");
    preview.erase("uiSlotId");
    const Reply plan = call(qv_preview_source_json, ctx, {{"request", preview}});
    ASSERT_EQ(plan.status, 0) << plan.error;
    EXPECT_EQ(json::parse(plan.data)["filesNew"], 3) << plan.data;

    const std::vector<json> events = run(start_request("e1", fs::path(mount_path), job));
    EXPECT_EQ(events.back()["status"], "completed") << events.back().dump();
    EXPECT_EQ(events.back()["filesCopied"], 3);

    const Reply ejected = call(qv_eject_volume_json, ctx, {{"mountPath", mount_path}});
    EXPECT_EQ(ejected.status, 0) << ejected.error;
    struct stat folder {};
    struct stat parent {};
    ASSERT_EQ(::stat(latin.c_str(), &folder), 0);
    ASSERT_EQ(::stat(volumes.c_str(), &parent), 0);
    EXPECT_EQ(folder.st_dev, parent.st_dev) << "still mounted";
}

// A folder literally named with an escape's text ("X\xe9Y": a backslash, "x", "e", "9") and one named with the byte E9
// are two folders, each sent in the form the engine lists paths in: a start to each lands in its own, the run list
// and the receipt name each by its own text (a tab in a name escaped as the listing writes it), and a verification
// sent back that text verifies the run's own copies.
TEST_F(DriveIdentity, AFolderNamedWithAnEscapesTextAndOneNamedWithThatByteAreTwoFolders) {
    struct Case {
        std::string name;    // the folder's real name
        std::string listed;  // as the engine names it
    };
    const Case cases[] = {{"X\\xe9Y", "X\\x5cxe9Y"}, {"X\xE9Y", "X\\xe9Y"}, {"T\tAB", "T\\x09AB"}};
    std::vector<std::string> run_ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        const fs::path job(tmp.path().native() + "/" + c.listed + "/Job");
        const std::vector<json> events = run(start_request("x-" + std::to_string(run_ids.size()), card, job));
        ASSERT_EQ(events.back()["status"], "completed") << json(events).dump();
        run_ids.push_back(events.back()["runId"]);
        std::size_t copies = 0;
        for (const auto& entry : fs::recursive_directory_iterator(tmp / c.name / "Job"))
            copies += entry.path().extension() == ".MP4" ? 1 : 0;
        EXPECT_EQ(copies, 3u) << "copied elsewhere";
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.listed);
        const std::string job = tmp.path().native() + "/" + c.listed + "/Job";
        const Reply status = call(qv_get_destination_status_json, ctx, {{"destinationRoot", job}});
        ASSERT_EQ(status.status, 0) << status.error;
        const json project = json::parse(status.data)["projectId"];
        const Reply runs = call(qv_list_ingest_runs_json, ctx, {{"projectId", project}});
        ASSERT_EQ(runs.status, 0) << runs.error;
        ASSERT_EQ(json::parse(runs.data).size(), 1u) << runs.data;
        EXPECT_EQ(json::parse(runs.data)[0]["projectPath"], job) << runs.data;
        const Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", project}, {"runId", run_ids[i]}});
        ASSERT_EQ(receipt.status, 0) << receipt.error;
        const json destinations = json::parse(receipt.data)["destinations"];
        ASSERT_EQ(destinations.size(), 1u) << receipt.data;
        EXPECT_EQ(destinations[0]["rootPath"], job);

        const std::string session = "verify-" + std::to_string(i);
        const Reply verify = call(qv_verify_run_destination_json, ctx,
                                  {{"request",
                                    {{"sessionId", session},
                                     {"uiSlotId", "row-1"},
                                     {"runId", run_ids[i]},
                                     {"destinationRoot", destinations[0]["rootPath"]}}}});
        ASSERT_EQ(verify.status, 0) << verify.error;
        const std::vector<json> events = quivane::test::bridge_session_events(ctx, session);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "completed") << json(events).dump();
        EXPECT_EQ(events.back()["filesVerified"], 3) << events.back().dump();
    }
}

// Drives mounted at folders whose names the listing escapes (the byte E9, an invisible soft hyphen, a zero-width
// space) are sent back in that form: the drive question and the folder's status read them as the folders they name,
// a message names such a folder escaped once, and the preview, the start and the backup's status take them as the
// destination's and the backup's root.
TEST_F(DriveIdentity, DrivesAtFoldersListedEscapedAreDestinationsAndBackups) {
    const std::pair<const char*, const char*> named[] = {
        {"BK\xE9", "BK\\xe9"}, {"SOFT\xC2\xADHY", "SOFT\\xc2\\xadHY"}, {"ZW\xE2\x80\x8BSP", "ZW\\xe2\\x80\\x8bSP"}};
    std::vector<std::unique_ptr<TestMount>> mounts;
    for (const auto& [name, text] : named) {
        mounts.push_back(std::make_unique<TestMount>(volumes / name));
        if (!mounts.back()->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << mounts.back()->why();
    }
    const Reply listed = call(qv_list_destination_candidates_json, ctx, json::object());
    ASSERT_EQ(listed.status, 0) << listed.error;
    std::vector<std::string> offered;
    for (const json& volume : json::parse(listed.data))
        offered.push_back(volume["mountPath"]);
    for (const auto& [name, text] : named) {
        const std::string mount = volumes.native() + "/" + text;
        ASSERT_NE(std::ranges::find(offered, mount), offered.end()) << listed.data;
        const json chosen = drive_of(fs::path(mount + "/Job"), {{"mountPoint", mount}});
        EXPECT_EQ(chosen["driveMounted"], true) << chosen.dump();
        EXPECT_EQ(chosen["mountPoint"], mount) << chosen.dump();
        const Reply status = call(qv_get_destination_status_json, ctx, {{"destinationRoot", mount}});
        ASSERT_EQ(status.status, 0) << status.error;
        EXPECT_EQ(json::parse(status.data)["exists"], true) << status.data;
    }

    // The drive at the folder named with the byte E9 as the destination, then as the safety backup.
    const std::pair<std::size_t, std::size_t> runs[] = {{0, 1}, {2, 0}};
    for (const auto& [primary, second] : runs) {
        const std::string job_name = "Job" + std::to_string(primary);
        SCOPED_TRACE(job_name);
        const fs::path job(volumes.native() + "/" + named[primary].second + "/" + job_name);
        const fs::path backup(volumes.native() + "/" + named[second].second + "/" + job_name);
        const json chosen = drive_of(job);
        EXPECT_EQ(chosen["driveMounted"], true) << chosen.dump();
        EXPECT_EQ(chosen["mountPoint"], volumes.native() + "/" + named[primary].second) << chosen.dump();
        json preview = start_request("unused", card, job, backup)["request"];
        preview.erase("sessionId");
        preview.erase("uiSlotId");
        const Reply plan = call(qv_preview_source_json, ctx, {{"request", preview}});
        ASSERT_EQ(plan.status, 0) << plan.error;
        EXPECT_EQ(json::parse(plan.data)["filesNew"], 3) << plan.data;
        const std::vector<json> events = run(start_request("escaped-" + job_name, card, job, backup));
        EXPECT_EQ(events.back()["status"], "completed") << json(events).dump();
        EXPECT_EQ(events.back()["filesCopied"], 3);
        EXPECT_TRUE(fs::is_directory(volumes / named[primary].first / job_name / "A" / "A001"));
        EXPECT_TRUE(fs::is_directory(volumes / named[second].first / job_name / "A" / "A001"));
        EXPECT_EQ(backup_status(job, backup)["state"], "done");
        // The run's receipt, asked for the project the destination's status names, names each folder as it is
        // listed: the one that is not UTF-8 and those holding an invisible mark alike.
        const Reply status = call(qv_get_destination_status_json, ctx, {{"destinationRoot", job.native()}});
        ASSERT_EQ(status.status, 0) << status.error;
        const json project = json::parse(status.data)["projectId"];
        const Reply receipt =
            call(qv_run_receipt_json, ctx, {{"projectId", project}, {"runId", events.back()["runId"]}});
        ASSERT_EQ(receipt.status, 0) << receipt.error;
        const json receipt_data = json::parse(receipt.data);
        std::vector<std::string> roots;
        for (const json& destination : receipt_data["destinations"])
            roots.push_back(destination["rootPath"]);
        const auto shown = [&](std::size_t drive) {
            return volumes.native() + "/" + named[drive].second + "/" + job_name;
        };
        EXPECT_EQ(roots, (std::vector<std::string>{shown(primary), shown(second)})) << receipt.data;
        // Offloaded again to the same folders, the card is known there: nothing is new.
        const Reply again = call(qv_preview_source_json, ctx, {{"request", preview}});
        ASSERT_EQ(again.status, 0) << again.error;
        EXPECT_EQ(json::parse(again.data)["filesNew"], 0) << again.data;
    }

    // Unmounted, the folder is named escaped once in what the drive question says.
    const std::string latin = volumes.native() + "/" + named[0].second;
    ASSERT_TRUE(mounts[0]->unmount());
    const json gone = drive_of(fs::path(latin + "/Job"), {{"mountPoint", latin}});
    EXPECT_EQ(gone["driveMounted"], false) << gone.dump();
    const std::string message = gone["message"];
    EXPECT_NE(message.find(latin), std::string::npos) << message;
    EXPECT_EQ(message.find("\\x5c"), std::string::npos) << message;
}

// A drive mounted at a folder whose name is not UTF-8, chosen through a link: the answer names its mount folder by
// the escaped form that keeps the byte E9, and that answer sent back as the folder the drive was mounted on still
// finds the drive there; once it is unmounted, it does not.
TEST_F(DriveIdentity, ADriveAtAFolderNamedWithBytesThatAreNotUtf8IsFoundAgainByItsAnswer) {
    const fs::path latin = tmp / "mnt" / "RAID\xC9";
    TestMount raid(latin);
    if (!raid.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid.why();
    fs::create_directory_symlink(latin, tmp / "raid-link");
    const fs::path job = tmp / "raid-link" / "Job";
    const json chosen = drive_of(job);
    EXPECT_EQ(chosen["driveMounted"], true);
    ASSERT_EQ(chosen["mountPoint"], fs::canonical(tmp.path()).native() + "/mnt/RAID\\xc9");

    const json again = drive_of(job, {{"mountPoint", chosen["mountPoint"]}});
    EXPECT_EQ(again["driveMounted"], true) << again.dump();
    ASSERT_TRUE(raid.unmount());
    EXPECT_EQ(drive_of(job, {{"mountPoint", chosen["mountPoint"]}})["driveMounted"], false);
}

// The engine answers which drive a chosen folder is on, and whether it is, holds or lies in a card or another
// folder the window lists, by what the folders are and not by their names.
TEST_F(DriveIdentity, AChosenFolderIsToldFromTheCardsAndFromTheFolderItsDriveLeftBehind) {
    const fs::path mnt = tmp / "mnt" / "RAID_B";
    TestMount raid(mnt);
    if (!raid.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid.why();
    const fs::path job = mnt / "Job";
    const json chosen = drive_of(job);
    EXPECT_EQ(chosen["driveMounted"], true);
    EXPECT_EQ(chosen["mountPoint"], fs::canonical(mnt).native());

    // Unmounted before any run: with the folder it was mounted on, the folder left behind is no drive.
    ASSERT_TRUE(raid.unmount());
    const json gone = drive_of(job, {{"mountPoint", chosen["mountPoint"]}});
    EXPECT_EQ(gone["driveMounted"], false) << gone.dump();
    EXPECT_EQ(gone["mountPoint"], nullptr);

    // A folder on a card, a folder holding a card (by its own parents, or through the card bound inside it), and a
    // card reached through a link all overlap it.
    fs::create_directory_symlink(card, tmp / "card-link");
    TestMount card_inside(tmp / "shelf" / "cam", card);
    ASSERT_TRUE(card_inside.mounted()) << card_inside.why();
    const json apart = {{"apartFrom", json::array({(tmp / "other").native(), card.native()})}};
    const std::pair<fs::path, const char*> overlapping[] = {{card / "backup", "inside"},
                                                            {volumes, "holds"},
                                                            {tmp / "card-link" / "DCIM", "inside"},
                                                            {card, "same"},
                                                            {tmp / "shelf", "holds"}};
    for (const auto& [folder, as] : overlapping) {
        const json answer = drive_of(folder, apart);
        EXPECT_EQ(answer["overlaps"], card.native()) << folder;
        EXPECT_EQ(answer["overlapsAs"], as) << folder;
    }
    EXPECT_EQ(drive_of(tmp / "elsewhere", apart)["overlaps"], nullptr);
}

}  // namespace drive_identity_test
