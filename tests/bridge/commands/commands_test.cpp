/*
 * Exercises the bridge's sync commands against a throwaway workspace whose catalog and volumes
 * folder sit under a temporary directory: device and destination-candidate listing, card
 * recognition by fingerprint and by marker, destination status, run history, receipts, report
 * data, clearing runs, eject refusal and the backup-status state rule. Each test builds a
 * Workspace and seeds the catalog through test::CatalogRows inside its own scope, so the rows
 * object is gone before a command runs. It then calls a commands:: function with the workspace's
 * BridgeContext. Results are compared field by field or as exact reply_json text, and error
 * results carry a code and a message that failing assertions print.
 */
#include "bridge/src/commands.hpp"
#include "bridge/src/backup_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/catalog/interrupted_runs.hpp"
#include "core/catalog/pool.hpp"
#include "core/offload/identity.hpp"
#include "tests/support/bridge_workspace.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/fake_volumes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::bridge;
namespace fs = std::filesystem;

namespace {

// Adds to the shared bridge workspace a context built once per test. Members initialise after the
// base, so context() already sees the base's folders. catalog() reads the catalog path from that
// context rather than computing its own, and the returned reference lives as long as the
// Workspace.
struct Workspace : test::BridgeWorkspace {
    Workspace() : BridgeWorkspace("quivane-bridge-commands") {}
    BridgeContext ctx = context();
    const fs::path& catalog() const { return ctx.inner()->catalog_path; }
};

using test::write_camera_card;

}  // namespace

// Two camera cards, a RAID folder holding the master, a hidden folder with a DCIM inside and a
// loose file sit under the volumes root. The counts below show that only the two cards are listed
// as devices and only RAID as a destination candidate.
TEST(SyncCommands, DevicesAndDestinationCandidatesOfAVolumesRoot) {
    Workspace w;
    write_camera_card(w.volumes / "CARD_A", "A.MP4");
    write_camera_card(w.volumes / "CARD_B", "B.MP4");
    fs::create_directories(w.volumes / "RAID" / "Master");
    fs::create_directories(w.volumes / ".hidden" / "DCIM");
    test::write_file(w.volumes / "loose-file", "x");

    // The catalog of the master folder's project knows CARD_B by its fingerprint.
    const fs::path master = w.volumes / "RAID" / "Master";
    // The fingerprint is computed with the recognized-media preset and written into the catalog
    // below, which is what lets the listing with a master folder match CARD_B.
    auto identity = identify_card_source(w.volumes / "CARD_B", *FilterPreset::parse("recognized-media"));
    ASSERT_TRUE(identity);
    {
        test::CatalogRows rows(w.catalog());
        // Seeding under the id derived from the master path is what lets the later listing with
        // that same master find CARD_B in this project.
        const std::string project = *catalog_project_id_for_master_path(master);
        rows.project(project);
        rows.cam(project, "B", "Cam B");
        rows.card(project, "B001", "B", "B001_X");
        // The UPDATE has no WHERE clause, so every card row gets the fingerprint; B001 is the only
        // one here.
        rows.exec("UPDATE cards SET fingerprint = ?1", {identity->fingerprint});
    }

    // Without a usable destination root (absent or blank) the cards are listed unrecognised.
    for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        // Both roots count as no destination. The exact JSON for CARD_A fixes the key names,
        // places CARD_A first, and shows that each absent identity field is written as null rather
        // than left out.
        auto cards = commands::list_devices(w.ctx, ListDevicesArgs{root, std::nullopt});
        ASSERT_TRUE(cards) << cards.error().message;
        ASSERT_EQ(cards->size(), 2u);
        EXPECT_EQ(reply_json((*cards)[0]),
                  R"({"mountPath":")" + (w.volumes / "CARD_A").native() +
                      R"(","volumeName":"CARD_A","filesystem":null,"volumeUuid":null,"role":"source_card",)"
                      R"("classificationReason":"camera_structure","cardIdentity":{"volumeUuid":null,)"
                      R"("volumeSerial":null,"fingerprint":null,"volumeName":"CARD_A","filesystem":null},)"
                      R"("recognizedCard":null})");
        EXPECT_FALSE((*cards)[1].recognized_card);
    }

    // With the master folder: the engine's identity (a fingerprint text) and the catalogued card.
    auto cards = commands::list_devices(w.ctx, ListDevicesArgs{master.native(), std::nullopt});
    ASSERT_TRUE(cards);
    ASSERT_EQ(cards->size(), 2u);
    // Once a master folder is given, every card gets a 16-character fingerprint, CARD_A too, even
    // though the catalog does not know it.
    EXPECT_EQ((*cards)[0].card_identity.fingerprint->size(), 16u);
    EXPECT_FALSE((*cards)[0].recognized_card);
    EXPECT_EQ((*cards)[1].card_identity.fingerprint, identity->fingerprint);
    ASSERT_TRUE((*cards)[1].recognized_card);
    // identityMethod records which piece of evidence matched; here it is the fingerprint seeded
    // above.
    EXPECT_EQ(reply_json(*(*cards)[1].recognized_card),
              R"({"camId":"B","camName":"Cam B","cardId":"B001","cardSubfolder":"B001_X",)"
              R"("identityMethod":"fingerprint","lastSeenAt":1})");

    // Candidates: the drive holding the master folder, never a card, never recognised.
    auto candidates = commands::list_destination_candidates(w.ctx, ListDevicesArgs{master.native(), std::nullopt});
    ASSERT_TRUE(candidates);
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ((*candidates)[0].volume_name, "RAID");
    EXPECT_EQ((*candidates)[0].role, "assigned_destination");
    // A blank root still lists RAID, but with the role destination_candidate instead of
    // assigned_destination.
    auto unassigned = commands::list_destination_candidates(w.ctx, ListDevicesArgs{" ", std::nullopt});
    ASSERT_TRUE(unassigned);
    ASSERT_EQ(unassigned->size(), 1u);
    EXPECT_EQ((*unassigned)[0].role, "destination_candidate");
    EXPECT_FALSE((*unassigned)[0].recognized_card);
}

// A FAT card's volume UUID, as the system reports it, stays in the identity the device list gives for it (the
// application sends that identity back with its requests), and recognition believes no evidence the UUID
// contradicts: a card carrying a catalogued card's marker on another volume is not that card.
TEST(SyncCommands, TheDeviceListKeepsTheVolumeUuidAndBelievesNoMarkerItContradicts) {
    Workspace w;
    test::FakeVolumes volumes;
    const fs::path master = w.volumes / "RAID" / "Master";
    fs::create_directories(master);
    write_camera_card(w.volumes / "CARD_A", "A.MP4");
    // The fake volume layer reports CARD_A as a vfat volume whose UUID differs from the one stored
    // for the catalogued card below.
    volumes.by_path[w.volumes / "CARD_A"] =
        platform::VolumeFacts{.filesystem = "vfat", .volume_uuid = "4A1B-0002", .removable_media = true};
    const std::string project = *catalog_project_id_for_master_path(master);
    {
        test::CatalogRows rows(w.catalog());
        rows.project(project);
        rows.cam(project, "A", "Cam A");
        rows.card(project, "A001", "A", "Card 1");
        // The catalogued card gets marker m-1 but a stored volume UUID that disagrees with the one
        // reported for CARD_A.
        rows.exec("UPDATE cards SET marker_uuid = 'm-1', volume_uuid = '4A1B-0001'");
    }
    // The marker names the same project and marker uuid as the catalog row, so only the volume
    // UUID stands between CARD_A and recognition.
    test::write_file(w.volumes / "CARD_A" / ".quivane-card-marker",
                     "quivane_marker_v1\nproject_id=" + project + "\nmarker_uuid=m-1\n");

    auto cards = commands::list_devices(w.ctx, ListDevicesArgs{master.native(), std::nullopt});
    ASSERT_TRUE(cards) << cards.error().message;
    ASSERT_EQ(cards->size(), 1u);
    const VolumeDeviceDto& card = (*cards)[0];
    EXPECT_EQ(card.card_identity.volume_uuid, "4A1B-0002");
    EXPECT_EQ(card.card_identity.filesystem, "vfat");
    EXPECT_EQ(card.card_identity.fingerprint->size(), 16u);
    // The streamed message is built only when the assertion fails, that is when a card was
    // recognised, so the dereference always has a value to read.
    EXPECT_FALSE(card.recognized_card) << reply_json(*card.recognized_card);

    // On the volume it was written for, the marker is the card's.
    {
        test::CatalogRows rows(w.catalog());
        // Making the stored UUID agree with the reported one is the only change, so the
        // recognition that follows comes from the marker alone.
        rows.exec("UPDATE cards SET volume_uuid = '4A1B-0002'");
    }
    cards = commands::list_devices(w.ctx, ListDevicesArgs{master.native(), std::nullopt});
    ASSERT_TRUE(cards && cards->size() == 1u);
    ASSERT_TRUE((*cards)[0].recognized_card);
    EXPECT_EQ((*cards)[0].recognized_card->identity_method, "marker");
}

// The locked folder loses write permission through chmod, and the plain file exists but is no
// folder. Each case fixes the four flags, whether free space is reported, the message and the
// project id.
TEST(SyncCommands, DestinationStatus) {
    Workspace w;
    test::TempDir tmp;
    fs::create_directory(tmp / "open");
    fs::create_directory(tmp / "locked");
    ::chmod((tmp / "locked").c_str(), 0555);
    ::chmod((tmp / "open").c_str(), 0755);
    test::write_file(tmp / "file", "x");

    const std::string open = (tmp / "open").native();
    struct Case {
        std::string root;
        bool exists, is_directory, writable, has_free;
        std::optional<std::string> message;
        std::optional<std::string> project_id;  // the root's canonical text while no run was filed elsewhere
    };
    // Every path that exists reports free bytes, even a file or a read-only folder. A missing
    // absolute path still yields its own text as the project id. The open+"/./" case shows that
    // the id is the normalised folder. A leading space makes the path relative, so that folder
    // does not exist.
    const Case cases[] = {
        {"", false, false, false, false, "Enter a master folder path.", std::nullopt},
        {"  ", false, false, false, false, "Enter a master folder path.", std::nullopt},
        {(tmp / "missing").native(), false, false, false, false, "Master folder does not exist.",
         (tmp / "missing").native()},
        {(tmp / "file").native(), true, false, false, true, "Master path is not a folder.", (tmp / "file").native()},
        {(tmp / "locked").native(), true, true, false, true, "Master folder appears read-only.",
         (tmp / "locked").native()},
        {open, true, true, true, true, std::nullopt, open},
        {open + "/./", true, true, true, true, std::nullopt, open},
        {" " + open, false, false, false, false, "Master folder does not exist.", std::nullopt},
        // A NUL byte ends the path for the system: the text names no folder, not the folder before the NUL.
        {open + std::string("\0/x", 3), false, false, false, false, "Master folder does not exist.", std::nullopt},
    };
    for (const auto& c : cases) {
        auto status = commands::destination_status(w.ctx, DestinationStatusArgs{c.root});
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(status->exists, c.exists) << c.root;
        EXPECT_EQ(status->is_directory, c.is_directory) << c.root;
        EXPECT_EQ(status->writable, c.writable) << c.root;
        EXPECT_EQ(status->free_bytes.has_value(), c.has_free) << c.root;
        EXPECT_EQ(status->message, c.message) << c.root;
        // The blank "  " case is skipped here as well, because it also starts with a space; only
        // the empty string checks that blank input gives no project id.
        if (c.root.starts_with(' ')) continue;  // relative: resolved against the working folder
        EXPECT_EQ(status->project_id, c.project_id) << c.root;
    }
    // Asking leaves no catalog behind where there was none.
    EXPECT_FALSE(fs::exists(w.catalog()));

    // A catalog that cannot be read is an error, not a destination without runs: a folder in its place is damage
    // the run history's set-aside mends.
    fs::create_directories(w.catalog());
    // A directory at the catalog's path makes the catalog unreadable, and the command reports this
    // as the error catalog_unreadable rather than as a destination without runs.
    auto unreadable = commands::destination_status(w.ctx, DestinationStatusArgs{open});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, "catalog_unreadable");
}

// Seeds one project with a completed run-1 that owns one copied file and its destination state,
// and a run-2 still marked running, then reads them back through the list, receipt, report and
// clear commands.
TEST(SyncCommands, HistoryReceiptAndReportData) {
    Workspace w;
    {
        test::CatalogRows rows(w.catalog());
        rows.project("/p", "/mnt/p");
        rows.cam("/p", "A", "Cam A");
        rows.card("/p", "A001", "A", "A001");
        rows.destination({.id = "d0", .project_id = "/p", .display_name = "Master", .root_path = "/mnt/p"});
        test::RunSpec run{.id = "run-1", .project_id = "/p", .cam_id = "A", .card_id = "A001"};
        run.finished_at = 1010;
        run.files_copied = 1;
        run.bytes_copied = 5;
        rows.run(run);
        test::RunSpec running{.id = "run-2", .project_id = "/p", .cam_id = "A", .card_id = "A001"};
        running.started_at = 2000;
        running.status = "running";
        rows.run(running);
        const auto file = rows.file({.project_id = "/p",
                                     .cam_id = "A",
                                     .card_id = "A001",
                                     .src_rel_path = "DCIM/a.mp4",
                                     .size = 5,
                                     .run_id = "run-1"});
        rows.state({.project_id = "/p",
                    .destination_id = "d0",
                    .file_id = file,
                    .dest_rel_path = "A/A001/a.mp4",
                    .size = 5,
                    .run_id = "run-1"});
    }
    // run-2's ingest is live: it holds its run's lock.
    auto alive = hold_run_alive(w.catalog(), "run-2");
    // alive stays in scope until the test ends, so run-2 holds its lock through both the listing
    // and the clear.
    ASSERT_TRUE(alive) << alive.error().display();

    auto all = commands::list_ingest_runs(w.ctx, ListIngestRunsArgs{std::nullopt});
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 2u);
    // run-2, started at 2000, comes before run-1. With no finish time it has neither a finished_at
    // nor a duration, while run-1's duration of 10 is measured against finished_at 1010.
    EXPECT_EQ((*all)[0].id, "run-2");
    EXPECT_FALSE((*all)[0].finished_at);
    EXPECT_FALSE((*all)[0].duration_seconds);
    EXPECT_EQ((*all)[1].duration_seconds, 10);
    EXPECT_EQ((*all)[1].project_path, "/mnt/p");
    // The empty project id is a project id, not "all projects".
    auto none = commands::list_ingest_runs(w.ctx, ListIngestRunsArgs{""});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto receipt = commands::run_receipt(w.ctx, RunReceiptArgs{"/p", "run-1", std::nullopt});
    ASSERT_TRUE(receipt) << receipt.error().message;
    // The receipt counts the single copied file of 5 bytes against destination d0 as verified 1 of
    // 1. cardFiles and cardFilesCopied are both 1, so the run is complete.
    EXPECT_EQ(reply_json(*receipt),
              R"({"runId":"run-1","projectId":"/p","cardId":"A001","newCopied":1,"alreadyOffloaded":0,)"
              R"("totalForRun":1,"filtered":0,"failed":0,"warnings":0,"bytesCopied":5,"status":"completed",)"
              R"("destinations":[{"destinationId":"d0","displayName":"Master","tier":0,"rootPath":"/mnt/p",)"
              R"("verified":1,"total":1,"complete":true}],"integrityIssuesJson":"[]","notCopied":0,)"
              R"("cardFilesCopied":1,"cardFiles":1,"complete":true})");
    // run-1 exists, but not under /other, so the receipt is refused with the engine_error code.
    auto missing = commands::run_receipt(w.ctx, RunReceiptArgs{"/other", "run-1", std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "engine_error");

    // The report document goes out as one JSON string: decoding the reply gives the document's exact text.
    auto report = commands::report_data_for_run(w.ctx, ReportDataForRunArgs{"run-1"});
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_TRUE(report->text.starts_with(R"({"destinations":[)"));
    // reply_json wraps the report text as one JSON string: the reply opens with a quote, and the
    // inner quotes around run come back escaped.
    const std::string reply = reply_json(*report);
    EXPECT_EQ(reply.front(), '"');
    EXPECT_NE(reply.find(R"(\"run\":{)"), std::string::npos);
    EXPECT_FALSE(commands::report_data_for_run(w.ctx, ReportDataForRunArgs{"nope"}));

    auto cleared = commands::clear_ingest_runs(w.ctx, ClearIngestRunsArgs{"/p"});
    ASSERT_TRUE(cleared) << cleared.error().message;
    // Both runs vanish from the list, yet no row is deleted. The list afterwards is empty even
    // though the rows remain, so clearing hides rows rather than removing them.
    EXPECT_EQ(cleared->visible_rows_cleared, 2u);
    EXPECT_EQ(cleared->rows_deleted, 0u);  // run-1 owns a file, run-2 is still running
    auto after = commands::list_ingest_runs(w.ctx, ListIngestRunsArgs{"/p"});
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

TEST(SyncCommands, EjectRefusesAPathThatIsNotAVolumeOfTheRoot) {
    Workspace w;
    fs::create_directories(w.tmp / "elsewhere");
    // Four paths are refused: a folder outside the volumes root, the volumes root itself, a
    // relative path, and a volume that is missing. Each message quotes the path as given.
    for (const fs::path& path : {w.tmp / "elsewhere", w.volumes, fs::path("relative"), w.volumes / "missing"}) {
        auto ejected = commands::eject_volume(w.ctx, EjectVolumeArgs{path.native()});
        ASSERT_FALSE(ejected) << path;
        EXPECT_EQ(ejected.error().code, "engine_error");
        EXPECT_NE(ejected.error().message.find("failed to access " + path.native() + ": eject refused: not a volume"),
                  std::string::npos)
            << ejected.error().message;
    }
}

// The table fixes the state rule. All zeros is idle whether or not the primary is available. Any
// failure is failed. Copying or in-progress files make it mirroring. Full verification is done,
// even at UINT64_MAX, with no overflow. Queued files with the primary available give queued.
// Partial verification is mirroring with the primary and queued without it, and the same holds
// when verified exceeds a total of zero.
TEST(SafetyBackupStatus, StateRule) {
    struct Case {
        std::uint64_t total, verified, pending, copying, in_progress, queued, failed;
        bool primary;
        std::string_view state;
        std::uint64_t not_copied = 0;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, true, "idle"},
        {0, 0, 0, 0, 0, 0, 0, false, "idle"},
        {10, 0, 3, 0, 0, 0, 1, true, "failed"},
        {10, 2, 0, 1, 0, 0, 0, false, "mirroring"},
        {10, 2, 0, 0, 1, 0, 0, false, "mirroring"},
        {10, 10, 0, 0, 0, 0, 0, false, "done"},
        {10, 10, 0, 0, 0, 2, 0, true, "queued"},
        {10, 7, 0, 0, 0, 0, 0, true, "mirroring"},
        {10, 7, 0, 0, 0, 0, 0, false, "queued"},
        {0, 3, 0, 0, 0, 0, 0, true, "mirroring"},
        {0, 3, 0, 0, 0, 0, 0, false, "queued"},
        {UINT64_MAX, UINT64_MAX, 0, 0, 0, 0, 0, false, "done"},
        // Files an ended offload never tried wait for the next one: never "failed", never "mirroring" for good.
        {10, 4, 0, 0, 0, 0, 0, true, "queued", 6},
        {10, 4, 0, 0, 0, 0, 1, true, "failed", 5},
        {10, 4, 1, 0, 0, 0, 0, true, "mirroring", 5},
    };
    // Every counter and the primary flag come from the row, so each case reads only the fields it
    // lists; not_copied defaults to zero.
    for (const auto& c : cases) {
        CardBackupStatus status;
        status.total_files = c.total;
        status.verified_files = c.verified;
        status.pending_files = c.pending;
        status.copying_files = c.copying;
        status.in_progress_files = c.in_progress;
        status.queued_files = c.queued;
        status.failed_files = c.failed;
        status.not_copied_files = c.not_copied;
        status.primary_available = c.primary;
        EXPECT_EQ(backup::backup_status_dto(status).state, c.state)
            << c.total << " " << c.verified << " " << c.queued << " " << c.primary << " " << c.not_copied;
    }
}

// With a blank destination root and no catalog file, the named project is returned. With a
// destination root that does not exist yet, that root's own text becomes the project id.
TEST(SafetyBackupStatus, ProjectOfTheRequest) {
    test::TempDir tmp;
    BackupStatusRequestDto request{"named-project", " \n", "A001", "/m", "Backup"};
    const fs::path catalog = tmp / "no-catalog.sqlite3";
    EXPECT_EQ(backup::catalog_project_id_for_backup_status_request(catalog, request), "named-project");
    request.destination_root = (tmp / "master" / "not-yet").native();
    EXPECT_EQ(backup::catalog_project_id_for_backup_status_request(catalog, request), request.destination_root);

    // Through the catalog: an unknown card of a fresh catalog is idle, with the asked-for name.
    Workspace w;
    // A fresh catalog knows no card A001, so the status is idle with every count zero and a null
    // destinationId. The root and display name are echoed from the request.
    auto status =
        commands::get_backup_status(w.ctx, BackupStatusRequestDto{"p", "", "A001", (w.tmp / "m").native(), "Backup"});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(reply_json(*status),
              R"({"destinationId":null,"displayName":"Backup","rootPath":")" + (w.tmp / "m").native() +
                  R"(","state":"idle","totalFiles":0,"verifiedFiles":0,"pendingFiles":0,"copyingFiles":0,)"
                  R"("queuedFiles":0,"failedFiles":0,"inProgressFiles":0,"primaryAvailable":false,)"
                  R"("retryEnabled":false,"lastError":null,"notCopiedFiles":0})");
}
