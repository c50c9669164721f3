// Whole offloads driven through the C interface only, as the application drives them: real folders for the volumes
// root, the card, the master folder and the safety backup, and a real catalog in a temporary application-support
// folder.
#include "quivane_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/bmff_clip.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/tagged_jpeg.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"
#include "tests/support/xml_schema.hpp"
#include "core/asc_mhl/chain.hpp"
#include "core/asc_mhl/previous.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quivane::test::clip_bytes;

using Reply = quivane::test::BridgeReply;
using quivane::test::take_reply;

Reply take(qv_result_t r) { return take_reply(r); }

Reply call(quivane::test::BridgeCommand command, qv_context_t* ctx, const json& request) {
    return quivane::test::bridge_call(command, ctx, request);
}

// A card, a master folder on a drive and a spare drive, all under one volumes root. The drives are real tmpfs
// mounts: a folder under the volumes root that is no mount point is a drive that is not there.
class Offload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* drive : {"RAID", "SPARE"}) {
            fs::create_directories(volumes / drive);
            if (::mount("tmpfs", (volumes / drive).c_str(), "tmpfs", 0, "size=1g") != 0) {
                GTEST_SKIP() << "a tmpfs cannot be mounted at " << volumes / drive << ": " << std::strerror(errno);
            }
            mounted.push_back(volumes / drive);
        }
        fs::create_directories(app_support);
        write_clip("DCIM/100CANON/C0001.MP4", clip_bytes(300'000, 'a'));
        write_clip("DCIM/100CANON/C0002.MP4", clip_bytes(70'000, 'b'));
        write_clip("DCIM/100CANON/IMG_0003.JPG", quivane::test::tiny_jpeg_bytes());
        quivane::test::write_file(card / "notes.txt", "filtered out");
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
        for (const fs::path& drive : mounted)
            ::umount2(drive.c_str(), MNT_DETACH);
    }

    void write_clip(const std::string& rel, const std::string& content) {
        quivane::test::write_file(card / rel, content);
    }

    json start_request(const std::string& session_id) const {
        return {{"request",
                 {{"sessionId", session_id},
                  {"uiSlotId", "row-1"},
                  {"sourcePath", card.native()},
                  {"destinationRoot", master.native()},
                  {"dateFolderOrganization",
                   {{"enabled", false}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}}},
                  {"catalogPath", (tmp / "somewhere-else.sqlite3").native()},
                  {"projectId", master.native()},
                  {"camId", "A"},
                  {"camName", "A"},
                  {"cardId", "A001"},
                  {"cardSubfolder", "A001"},
                  {"cardIdentity", json::object()},
                  {"rememberCardsAutomatically", false},
                  {"filterPreset", "recognized-media"},
                  {"customExtensions", json::array()}}}};
    }

    // Every event of `session_id` up to and including its final one ("finished", or a "failure" with an empty
    // path); fails the test when none arrives.
    std::vector<json> session_events(const std::string& session_id) {
        return quivane::test::bridge_session_events(ctx, session_id);
    }

    bool queue_is_empty() { return json::parse(take(qv_event_next_json(ctx, 100)).data)["stream"] == "bridge"; }

    // Starts an ingest whose session id belonged to a session that has just sent its final event. The id is freed
    // only after that event is queued, so until then the start is refused as a duplicate, and with nothing else.
    Reply start_when_id_free(const json& request) {
        const std::string duplicate = R"({"code":"duplicate_session","message":"session already active: )" +
                                      request["request"]["sessionId"].get<std::string>() + R"("})";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Reply r = call(qv_start_ingest_json, ctx, request);
        while (r.status != 0 && r.error == duplicate && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            r = call(qv_start_ingest_json, ctx, request);
        }
        return r;
    }

    quivane::test::TempDir tmp{"quivane-offload"};
    fs::path app_support = tmp / "app-support";
    fs::path volumes = tmp / "volumes";
    fs::path card = volumes / "CARD_A";
    fs::path master = volumes / "RAID" / "Master";
    std::vector<fs::path> mounted;
    qv_context_t* ctx = nullptr;
};

// The files under `root`, relative, sorted. Where only names matter: a card's takes read whole, again and again,
// make a test slow under the thread sanitizer.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).native());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The files under `root`, relative, with their contents.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const std::string& rel : files_under(root))
        out[rel] = quivane::test::read_file(root / rel);
    return out;
}

}  // namespace

TEST_F(Offload, AWholeIngestThroughTheCInterface) {
    // The card is listed as a source card of the volumes root, not yet known to the catalog.
    Reply devices = call(qv_list_devices_json, ctx, {{"destinationRoot", master.native()}});
    ASSERT_EQ(devices.status, 0) << devices.error;
    json cards = json::parse(devices.data);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["mountPath"], card.native());
    EXPECT_EQ(cards[0]["recognizedCard"], nullptr);

    // The preview counts what the ingest will copy.
    json preview = start_request("unused")["request"];
    for (const char* key : {"sessionId", "uiSlotId"})
        preview.erase(key);
    Reply plan = call(qv_preview_source_json, ctx, {{"request", preview}});
    ASSERT_EQ(plan.status, 0) << plan.error;
    json planned = json::parse(plan.data);
    EXPECT_EQ(planned["filesNew"], 3);
    EXPECT_EQ(planned["filesAlreadyOffloaded"], 0);
    EXPECT_EQ(planned["filesFiltered"], 1);  // notes.txt

    // Started as the application starts it: with the identity the device list reported, remembering the card.
    json request = start_request("s1");
    request["request"]["cardIdentity"] = cards[0]["cardIdentity"];
    request["request"]["rememberCardsAutomatically"] = true;
    Reply started = call(qv_start_ingest_json, ctx, request);
    ASSERT_EQ(started.status, 0) << started.error;
    EXPECT_TRUE(started.data.empty());
    std::vector<json> events = session_events("s1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "stateChanged");
    const json finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "completed") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
    EXPECT_EQ(finished["bytesCopied"], clip_bytes(300'000, 'a').size() + clip_bytes(70'000, 'b').size() +
                                           quivane::test::tiny_jpeg_bytes().size());
    EXPECT_EQ(finished["slotId"], "row-1");
    EXPECT_FALSE(finished.contains("filesVerified"));
    ASSERT_TRUE(finished["runId"].is_string()) << finished.dump();
    const std::string run_id = finished["runId"];
    int progress = 0;
    for (const auto& e : events) {
        if (e["type"] == "progress") ++progress;
        if (e["type"] == "failure") ADD_FAILURE() << e.dump();
    }
    EXPECT_GT(progress, 0);
    EXPECT_TRUE(queue_is_empty());  // one final event, nothing after it

    // Every card file that passes the filter is on the master drive with its content.
    std::vector<std::string> copied;
    std::vector<std::string> hash_lists;
    for (const auto& [rel, content] : tree(master)) {
        // The run's classic hash list lies beside the copies, in the hidden list folder.
        if (fs::path(rel).parent_path().filename() == "mhl") {
            hash_lists.push_back(rel);
            continue;
        }
        if (rel.find("C0002.MP4") != std::string::npos) {
            EXPECT_EQ(content, clip_bytes(70'000, 'b'));
        }
        const std::string name = fs::path(rel).filename();
        if (name.ends_with(".MP4") || name.ends_with(".JPG")) copied.push_back(name);
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"C0001.MP4", "C0002.MP4", "IMG_0003.JPG"}));
    ASSERT_EQ(hash_lists.size(), 1u);
    EXPECT_TRUE(hash_lists[0].find(".quivane/mhl/") != std::string::npos) << hash_lists[0];

    // The run is in the context's catalog, not in the one the request named.
    EXPECT_TRUE(fs::exists(app_support / "catalog.sqlite3"));
    EXPECT_FALSE(fs::exists(tmp / "somewhere-else.sqlite3"));
    Reply history = call(qv_list_ingest_runs_json, ctx, json::object());
    ASSERT_EQ(history.status, 0) << history.error;
    json runs = json::parse(history.data);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["id"], run_id);
    EXPECT_EQ(runs[0]["status"], "completed");
    EXPECT_EQ(runs[0]["filesCopied"], 3);
    const std::string project = runs[0]["projectId"];

    Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", project}, {"runId", run_id}});
    ASSERT_EQ(receipt.status, 0) << receipt.error;
    json r = json::parse(receipt.data);
    EXPECT_EQ(r["newCopied"], 3);
    ASSERT_EQ(r["destinations"].size(), 1u);
    EXPECT_EQ(r["destinations"][0]["verified"], 3);

    // The report data is a JSON string holding the report document.
    Reply report = call(qv_report_data_for_run_json, ctx, {{"runId", run_id}});
    ASSERT_EQ(report.status, 0) << report.error;
    json document = json::parse(json::parse(report.data).get<std::string>());
    EXPECT_EQ(document["run"]["id"], run_id);
    EXPECT_EQ(document["files"].size(), 3u);

    // The preview now finds everything offloaded.
    plan = call(qv_preview_source_json, ctx, {{"request", preview}});
    ASSERT_EQ(plan.status, 0) << plan.error;
    EXPECT_EQ(json::parse(plan.data)["filesAlreadyOffloaded"], 3);

    // A verification of the master copy reads every file back.
    Reply verify =
        call(qv_verify_run_destination_json, ctx,
             {{"request",
               {{"sessionId", "v1"}, {"uiSlotId", "row-1"}, {"runId", run_id}, {"destinationRoot", master.native()}}}});
    ASSERT_EQ(verify.status, 0) << verify.error;
    const json verified = session_events("v1").back();
    ASSERT_EQ(verified["type"], "finished") << verified.dump();
    EXPECT_EQ(verified["status"], "completed");
    EXPECT_EQ(verified["filesVerified"], 3);
    EXPECT_FALSE(verified.contains("sidecarCodec"));

    // The id is free again once the session has ended; a second offload of the same card under the same id copies
    // nothing new.
    Reply again = start_when_id_free(request);
    ASSERT_EQ(again.status, 0) << again.error;
    std::vector<json> second = session_events("s1");
    ASSERT_EQ(second.back()["type"], "finished");
    EXPECT_EQ(second.back()["filesCopied"], 0);
    EXPECT_EQ(second.back()["filesSkipped"], 3);

    // The catalog now knows the card.
    devices = call(qv_list_devices_json, ctx, {{"destinationRoot", master.native()}});
    ASSERT_EQ(devices.status, 0) << devices.error;
    cards = json::parse(devices.data);
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_TRUE(cards[0]["recognizedCard"].is_object()) << cards.dump();
    EXPECT_EQ(cards[0]["recognizedCard"]["cardId"], "A001");
    EXPECT_TRUE(cards[0]["cardIdentity"]["fingerprint"].is_string());
}

TEST_F(Offload, ACatalogOfRandomBytesIsLeftAsItIsUntilAskedThenKeptBesideAndANewOneBegun) {
    const fs::path catalog = app_support / "catalog.sqlite3";
    std::string noise(64 * 1024, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    quivane::test::write_file(catalog, noise);
    const std::string unreadable = R"("code":"catalog_unreadable","message":"catalog operation failed at )" +
                                   catalog.native() + ": file is not a database";

    // Every use says so by its own code, and the file is left as it is, also by an ingest and a plain clear.
    Reply listed = call(qv_list_ingest_runs_json, ctx, json::object());
    ASSERT_NE(listed.status, 0);
    EXPECT_NE(listed.error.find(unreadable), std::string::npos) << listed.error;
    Reply cleared = call(qv_clear_ingest_runs_json, ctx, {{"projectId", master.native()}});
    ASSERT_NE(cleared.status, 0);
    EXPECT_NE(cleared.error.find(unreadable), std::string::npos) << cleared.error;
    ASSERT_FALSE(fs::exists(master));
    ASSERT_EQ(call(qv_start_ingest_json, ctx, start_request("refused")).status, 0);
    const json refused = session_events("refused").back();
    EXPECT_FALSE(fs::exists(master)) << "a refused start leaves no job folder";
    EXPECT_EQ(refused["type"], "failure") << refused.dump();
    EXPECT_EQ(refused["reason"], "catalog_unreadable") << refused.dump();
    EXPECT_EQ(quivane::test::read_file(catalog), noise);
    EXPECT_EQ(files_under(app_support), std::vector<std::string>{"catalog.sqlite3"});

    // Asked to, the engine keeps it beside under a name of its own, bytes unchanged, and begins a new catalog.
    Reply aside =
        call(qv_clear_ingest_runs_json, ctx, {{"projectId", master.native()}, {"setAsideUnreadableCatalog", true}});
    ASSERT_EQ(aside.status, 0) << aside.error;
    const json reply = json::parse(aside.data);
    ASSERT_TRUE(reply["setAsidePath"].is_string()) << aside.data;
    const fs::path kept = reply["setAsidePath"].get<std::string>();
    EXPECT_EQ(kept.parent_path(), app_support);
    EXPECT_TRUE(kept.filename().native().starts_with("catalog.sqlite3.unreadable-")) << kept;
    EXPECT_EQ(quivane::test::read_file(kept), noise);
    EXPECT_EQ(reply["rowsDeleted"], 0);

    Reply started = start_when_id_free(start_request("refused"));
    ASSERT_EQ(started.status, 0) << started.error;
    const json finished = session_events("refused").back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
    listed = call(qv_list_ingest_runs_json, ctx, json::object());
    ASSERT_EQ(listed.status, 0) << listed.error;
    EXPECT_EQ(json::parse(listed.data).size(), 1u);
    EXPECT_EQ(quivane::test::read_file(kept), noise);

    // A readable catalog is never set aside: nothing moves and the reply names nothing.
    aside = call(qv_clear_ingest_runs_json, ctx, {{"projectId", master.native()}, {"setAsideUnreadableCatalog", true}});
    ASSERT_EQ(aside.status, 0) << aside.error;
    EXPECT_EQ(aside.data, R"({"clearBefore":0,"visibleRowsCleared":0,"rowsDeleted":0})");
    EXPECT_EQ(json::parse(call(qv_list_ingest_runs_json, ctx, json::object()).data).size(), 1u);
}

TEST_F(Offload, StartErrorsArriveAsTheSessionsOnlyEvent) {
    struct Case {
        std::string key;
        json value;
        std::string reason;
        std::string message;
    };
    const Case cases[] = {
        {"filterPreset", "custom", "invalid_filter", "custom filter requires at least one extension"},
        {"dateFolderOrganization",
         {{"enabled", false}, {"selectedFormatPreset", "yyyy-mm-dd"}, {"customFormat", ""}},
         "invalid_date_preset",
         "unsupported date folder preset: yyyy-mm-dd"},
    };
    for (const auto& c : cases) {
        json request = start_request(c.reason);
        request["request"][c.key] = c.value;
        Reply started = call(qv_start_ingest_json, ctx, request);
        ASSERT_EQ(started.status, 0) << started.error;
        std::vector<json> events = session_events(c.reason);
        ASSERT_EQ(events.size(), 1u) << c.reason;
        EXPECT_EQ(events[0], json({{"type", "failure"},
                                   {"sessionId", c.reason},
                                   {"slotId", "row-1"},
                                   {"reason", c.reason},
                                   {"path", ""},
                                   {"message", c.message}}));
    }
    EXPECT_FALSE(fs::exists(master));
}

TEST_F(Offload, ADuplicateSessionIdIsRefusedWhileTheFirstRuns) {
    // The first session is held at its catalog, whatever the speed of the machine: this connection keeps the
    // catalog locked until the second start has been refused, and the engine waits for a locked catalog.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((app_support / "catalog.sqlite3").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(call(qv_start_ingest_json, ctx, start_request("dup")).status, 0);
    Reply second = call(qv_start_ingest_json, ctx, start_request("dup"));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.error, R"({"code":"duplicate_session","message":"session already active: dup"})");
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    const json finished = session_events("dup").back();
    EXPECT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
}

// A safety backup on a drive that is gone must not be created on the system disk: the ingest runs without it and
// says so in its first event.
TEST_F(Offload, ASafetyBackupOnAMissingDriveIsReportedNotCreated) {
    json request = start_request("m1");
    const fs::path gone = volumes / "UNPLUGGED" / "Backup";
    request["request"]["mirrorDestination"] = {{"displayName", " Backup "}, {"rootPath", " " + gone.native() + " "}};
    ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
    std::vector<json> events = session_events("m1");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], "warning");
    EXPECT_EQ(events[0]["reason"], "dest_disconnected");
    EXPECT_EQ(events[0]["path"], gone.native());
    EXPECT_EQ(events[1]["type"], "stateChanged");
    EXPECT_EQ(events.back()["type"], "finished");
    EXPECT_EQ(events.back()["filesCopied"], 3);
    EXPECT_FALSE(fs::exists(volumes / "UNPLUGGED"));

    // A blank root asks for no safety backup at all: nothing is created and nothing is said.
    request = start_request("m2");
    request["request"]["mirrorDestination"] = {{"displayName", "Backup"}, {"rootPath", "  "}};
    ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
    events = session_events("m2");
    EXPECT_EQ(events.front()["type"], "stateChanged");
    EXPECT_EQ(events.back()["type"], "finished");
}

// Drives that are not mounted when the run starts: the folder an unmount leaves behind under the volumes root, or
// none at all where the desktop removed it. The run writes nothing onto the system disk beneath: a primary there
// fails at once as disconnected and the card is never said to be safe to remove; a safety backup there is left out,
// as disconnected, and never reported done. A new folder chosen on the system disk is a destination like any.
TEST_F(Offload, ADriveNotMountedAtTheStartGetsNothingAndFailsAsDisconnected) {
    const fs::path left_behind = volumes / "GONE";
    fs::create_directories(left_behind);
    if (::mount("tmpfs", left_behind.c_str(), "tmpfs", 0, "size=8m") == 0) {
        ASSERT_EQ(::umount2(left_behind.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    const auto run = [&](const json& request) {
        EXPECT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
        return session_events(request["request"]["sessionId"]);
    };

    for (const fs::path& root : {left_behind / "Job", volumes / "REMOVED" / "Job"}) {
        SCOPED_TRACE(root);
        json request = start_request("p-" + root.parent_path().filename().native());
        request["request"]["destinationRoot"] = root.native();
        request["request"]["projectId"] = root.native();
        const std::vector<json> events = run(request);
        ASSERT_FALSE(events.empty());
        const json& finished = events.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], "failed");
        EXPECT_EQ(finished["filesCopied"], 0);
        bool disconnected = false;
        for (const json& e : events) {
            EXPECT_NE(e["type"], "sourceSafeToRemove");
            disconnected |= e["type"] == "failure" && e["reason"] == "dest_disconnected" && e["path"] == root.native();
        }
        EXPECT_TRUE(disconnected);
        EXPECT_TRUE(fs::is_empty(left_behind));
        EXPECT_FALSE(fs::exists(volumes / "REMOVED"));
    }

    // The safety backup on the drive that is not there: the run goes on without it and says why.
    const fs::path backup = left_behind / "Backup";
    json request = start_request("b1");
    request["request"]["mirrorDestination"] = {{"displayName", "Backup"}, {"rootPath", backup.native()}};
    const std::vector<json> events = run(request);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], "warning");
    EXPECT_EQ(events[0]["reason"], "dest_disconnected");
    EXPECT_EQ(events[0]["path"], backup.native());
    EXPECT_EQ(events.back()["filesCopied"], 3) << events.back().dump();
    EXPECT_TRUE(fs::is_empty(left_behind));
    Reply status = call(qv_get_mirror_status_json, ctx,
                        {{"request",
                          {{"projectId", master.native()},
                           {"destinationRoot", master.native()},
                           {"cardId", "A001"},
                           {"mirrorRoot", backup.native()},
                           {"displayName", "Backup"}}}});
    ASSERT_EQ(status.status, 0) << status.error;
    EXPECT_NE(json::parse(status.data)["state"], "done") << status.data;

    // A new, empty folder chosen on the system disk.
    const fs::path local = tmp / "Local" / "New";
    request = start_request("l1");
    request["request"]["destinationRoot"] = local.native();
    request["request"]["projectId"] = local.native();
    const json finished = run(request).back();
    EXPECT_EQ(finished["status"], "completed") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
}

// Drives mounted outside the volumes folder (a RAID in fstab under /mnt), or reached from outside it through a
// link, are known wherever they are: once the drive is not mounted, the folder it leaves behind on the system disk is
// refused as disconnected and nothing is made beneath it, for the destination and for the safety backup alike.
TEST_F(Offload, ADriveOutsideTheVolumesFolderThatIsNotMountedGetsNothing) {
    const fs::path mnt = tmp / "mnt";
    const fs::path raid = mnt / "RAIDX";
    const fs::path spare = mnt / "SPAREX";
    const fs::path linked_drive = volumes / "RAID3d";
    for (const fs::path& drive : {raid, spare, linked_drive}) {
        fs::create_directories(drive);
        ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
        mounted.push_back(drive);
    }
    fs::create_directories(tmp / "lnk-raid");
    fs::create_symlink(linked_drive, tmp / "lnk-raid" / "Job");
    const auto run = [&](const std::string& session, const fs::path& root, const std::optional<fs::path>& backup) {
        json request = start_request(session);
        request["request"]["destinationRoot"] = root.native();
        request["request"]["projectId"] = root.native();
        if (backup)
            request["request"]["mirrorDestination"] = {{"displayName", "Spare"}, {"rootPath", backup->native()}};
        EXPECT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
        return session_events(session);
    };
    const auto refused = [&](const std::vector<json>& events, const fs::path& root) {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["type"], "finished");
        EXPECT_EQ(events.back()["status"], "failed") << events.back().dump();
        EXPECT_EQ(events.back()["filesCopied"], 0);
        bool disconnected = false;
        for (const json& e : events) {
            EXPECT_NE(e["type"], "sourceSafeToRemove");
            disconnected |= e["type"] == "failure" && e["reason"] == "dest_disconnected" && e["path"] == root.native();
        }
        EXPECT_TRUE(disconnected);
    };

    // First day: each drive is there, and each run completes.
    const fs::path job = raid / "Job";
    const fs::path backup = spare / "Backup";
    EXPECT_EQ(run("r1", job, backup).back()["status"], "completed");
    EXPECT_EQ(run("k1", tmp / "lnk-raid" / "Job", std::nullopt).back()["status"], "completed");

    // The drives are unmounted; their mount folders stay, empty, on the system disk.
    for (const fs::path& drive : {raid, spare, linked_drive}) {
        ASSERT_EQ(::umount2(drive.c_str(), MNT_DETACH), 0);
        std::erase(mounted, drive);
    }
    refused(run("r2", job, std::nullopt), job);
    EXPECT_TRUE(fs::is_empty(raid));
    // A folder the catalog has never seen on that drive is refused all the same: the drive is known by the mount
    // point noted for the roots beside it.
    refused(run("n2", raid / "JobNew", std::nullopt), raid / "JobNew");
    EXPECT_TRUE(fs::is_empty(raid));
    refused(run("k2", tmp / "lnk-raid" / "Job", std::nullopt), tmp / "lnk-raid" / "Job");
    EXPECT_TRUE(fs::is_empty(linked_drive));

    // The safety backup on the drive that is not there, in its own folder or a new one: the run goes on without it
    // and says why.
    for (const fs::path& backup_root : {backup, spare / "BackupNew"}) {
        const std::vector<json> events = run("b2-" + backup_root.filename().native(), master, backup_root);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0]["type"], "warning");
        EXPECT_EQ(events[0]["reason"], "dest_disconnected");
        EXPECT_EQ(events[0]["path"], backup_root.native());
        EXPECT_EQ(events.back()["status"], "completed_with_warnings") << events.back().dump();
        EXPECT_TRUE(fs::is_empty(spare));
    }

    // A new, empty folder on the system disk is a destination like any.
    const fs::path local = mnt / "Local" / "New";
    const json finished = run("l1", local, std::nullopt).back();
    EXPECT_EQ(finished["status"], "completed") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
}

// The safety backup as the application follows it: a first offload with a backup on another drive copies every
// verified file there too, proven against the master copy, and the status the application polls reaches "done".
TEST_F(Offload, ASafetyBackupIsMadeAndReportsDone) {
    const fs::path backup = volumes / "SPARE" / "Backup";
    const json status_request = {{"request",
                                  {{"projectId", "ignored: the master folder wins"},
                                   {"destinationRoot", master.native()},
                                   {"cardId", "A001"},
                                   {"mirrorRoot", backup.native()},
                                   {"displayName", "Backup"}}}};
    Reply before = call(qv_get_mirror_status_json, ctx, status_request);
    ASSERT_EQ(before.status, 0) << before.error;
    EXPECT_EQ(json::parse(before.data)["state"], "idle");

    json request = start_request("m1");
    request["request"]["mirrorDestination"] = {{"displayName", " Backup "}, {"rootPath", " " + backup.native()}};
    ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
    std::vector<json> events = session_events("m1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "stateChanged");
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "completed") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
    bool safe_to_remove = false;
    for (const auto& e : events) {
        if (e["type"] == "sourceSafeToRemove") safe_to_remove = true;
        if (e["type"] == "warning" || e["type"] == "failure") ADD_FAILURE() << e.dump();
    }
    EXPECT_TRUE(safe_to_remove);

    // The backup holds the same media files as the master folder, byte for byte, at the same places.
    auto media = [](const fs::path& root) {
        std::map<std::string, std::string> out;
        for (auto& [rel, content] : tree(root)) {
            if (rel.ends_with(".MP4") || rel.ends_with(".JPG")) out[rel] = std::move(content);
        }
        return out;
    };
    const auto on_master = media(master);
    ASSERT_EQ(on_master.size(), 3u);
    EXPECT_EQ(media(backup), on_master);

    // The status the application polls once the run has finished: every file verified on the backup.
    Reply status = call(qv_get_mirror_status_json, ctx, status_request);
    ASSERT_EQ(status.status, 0) << status.error;
    const json status_reply = json::parse(status.data);
    EXPECT_EQ(status_reply["state"], "done") << status_reply.dump();
    EXPECT_TRUE(status_reply["destinationId"].is_string()) << status_reply.dump();
    EXPECT_EQ(status_reply["displayName"], "Backup");
    EXPECT_EQ(status_reply["rootPath"], backup.native());
    EXPECT_EQ(status_reply["totalFiles"], 3);
    EXPECT_EQ(status_reply["verifiedFiles"], 3);
    for (const char* count : {"pendingFiles", "copyingFiles", "queuedFiles", "failedFiles", "inProgressFiles"}) {
        EXPECT_EQ(status_reply[count], 0) << count;
    }
    EXPECT_EQ(status_reply["primaryAvailable"], true);
    EXPECT_EQ(status_reply["retryEnabled"], false);
    EXPECT_EQ(status_reply["lastError"], nullptr);

    // The receipt lists the master first, then the backup, each with every file of the run verified.
    Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", master.native()}, {"runId", finished["runId"]}});
    ASSERT_EQ(receipt.status, 0) << receipt.error;
    const json destinations = json::parse(receipt.data)["destinations"];
    ASSERT_EQ(destinations.size(), 2u) << destinations.dump();
    EXPECT_EQ(destinations[0]["tier"], 0);
    EXPECT_EQ(destinations[0]["rootPath"], master.native());
    EXPECT_EQ(destinations[1]["tier"], 1);
    EXPECT_EQ(destinations[1]["rootPath"], backup.native());
    EXPECT_EQ(destinations[1]["displayName"], "Backup");
    EXPECT_EQ(destinations[1]["destinationId"], status_reply["destinationId"]);
    for (const auto& d : destinations) {
        EXPECT_EQ(d["verified"], 3) << d.dump();
        EXPECT_EQ(d["total"], 3) << d.dump();
    }

    // A backup copy that goes missing is no longer counted as verified: the status leaves "done". No pass runs, so
    // nothing is being backed up: the backup has lost the copy, says so, and offers to make it again.
    fs::remove(backup / on_master.begin()->first);
    status = call(qv_get_mirror_status_json, ctx, status_request);
    ASSERT_EQ(status.status, 0) << status.error;
    const json after = json::parse(status.data);
    EXPECT_EQ(after["verifiedFiles"], 2) << after.dump();
    EXPECT_EQ(after["pendingFiles"], 0) << after.dump();
    EXPECT_EQ(after["failedFiles"], 1) << after.dump();
    EXPECT_EQ(after["state"], "failed") << after.dump();
    EXPECT_EQ(after["retryEnabled"], true) << after.dump();
}

TEST_F(Offload, DestinationCandidatesAndStatus) {
    Reply candidates = call(qv_list_destination_candidates_json, ctx, {{"destinationRoot", master.native()}});
    ASSERT_EQ(candidates.status, 0) << candidates.error;
    json list = json::parse(candidates.data);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["volumeName"], "RAID");
    EXPECT_EQ(list[0]["role"], "assigned_destination");
    EXPECT_EQ(list[1]["volumeName"], "SPARE");
    EXPECT_EQ(list[1]["role"], "destination_candidate");

    Reply status = call(qv_get_destination_status_json, ctx, {{"destinationRoot", (volumes / "SPARE").native()}});
    ASSERT_EQ(status.status, 0);
    json s = json::parse(status.data);
    EXPECT_EQ(s["exists"], true);
    EXPECT_EQ(s["message"], nullptr);

    Reply eject = call(qv_eject_volume_json, ctx, {{"mountPath", "/"}});
    EXPECT_EQ(eject.status, 1);
    EXPECT_NE(eject.error.find(R"("code":"engine_error")"), std::string::npos);
}

// A path holding a NUL byte is refused as every other command refuses one: it is not read as the volume named
// before the NUL, which stays mounted.
TEST_F(Offload, AnEjectPathHoldingANulByteIsRefusedAndUnmountsNothing) {
    const auto mount_points = [] {
        std::ifstream in("/proc/self/mountinfo");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all;
    };
    const std::string spare = (volumes / "SPARE").native();
    for (const std::string& path : {spare + std::string("\0", 1), spare + std::string("\0/x", 3)}) {
        Reply eject = call(qv_eject_volume_json, ctx, {{"mountPath", path}});
        EXPECT_EQ(eject.status, 1);
        EXPECT_NE(eject.error.find(R"("code":"engine_error")"), std::string::npos) << eject.error;
        EXPECT_NE(eject.error.find("NUL byte"), std::string::npos) << eject.error;
        EXPECT_NE(mount_points().find(" " + spare + " "), std::string::npos) << "SPARE was unmounted";
    }
}

namespace {

void set_clip_time(const fs::path& path, std::int64_t unix_seconds) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

// A sound take: `frames` of silence, its time reference telling one recorder's take from another's.
std::string take_bytes(std::uint64_t time_reference, std::uint32_t frames) {
    quivane::test::BwfClip clip;
    clip.time_reference = time_reference;
    clip.frames = frames;
    return quivane::test::bwf_bytes(clip);
}

// The card the device list reports at `mount`, with its identity and, once known, its recognition.
json listed_card(qv_context_t* ctx, const fs::path& destination, const fs::path& mount) {
    Reply devices = call(qv_list_devices_json, ctx, {{"destinationRoot", destination.native()}});
    EXPECT_EQ(devices.status, 0) << devices.error;
    for (const json& device : json::parse(devices.data)) {
        if (device["mountPath"] == mount.native()) return device;
    }
    ADD_FAILURE() << "no device at " << mount;
    return json::object();
}

// `request` (a start request) made the one the application sends for the card the device list reports as
// `device`: a fresh card as "Cam A" / "Card 1" under an id of its identity, a recognised one under the catalog's
// names and id.
json as_the_application_starts(json request, const fs::path& source, const json& device, bool remember) {
    request["request"]["sourcePath"] = source.native();
    request["request"]["cardIdentity"] = device["cardIdentity"];
    request["request"]["rememberCardsAutomatically"] = remember;
    request["request"]["camId"] = "cam-a";
    request["request"]["camName"] = "Cam A";
    request["request"]["cardSubfolder"] = "Card 1";
    request["request"]["cardId"] = "card-" + device["cardIdentity"]["fingerprint"].get<std::string>();
    if (device["recognizedCard"].is_object()) {
        const json& known = device["recognizedCard"];
        for (const char* key : {"camId", "camName", "cardId", "cardSubfolder"})
            request["request"][key] = known[key];
    }
    return request;
}

// One column of the catalog's rows, in rowid order.
std::vector<std::string> catalog_texts(const fs::path& catalog, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << catalog;
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// The report document of a run.
json run_report(qv_context_t* ctx, const std::string& run_id) {
    Reply report = call(qv_report_data_for_run_json, ctx, {{"runId", run_id}});
    EXPECT_EQ(report.status, 0) << report.error;
    return json::parse(json::parse(report.data).get<std::string>());
}

// The report's file entry of `rel_path`.
json report_file(const json& document, const std::string& rel_path) {
    for (const json& file : document["files"]) {
        if (file["relPath"] == rel_path) return file;
    }
    ADD_FAILURE() << "no file " << rel_path << " in " << document.dump();
    return json::object();
}

}  // namespace

// Two sound recorders of one take: the same file name and size, times a second apart, other audio. Each card is
// started as the application starts a fresh card ("Cam A", "Card 1", the identity the device list reports), so only
// its evidence tells them apart. Neither recording may be taken for the other; a returning card, recognised by its
// marker or by its fingerprint, copies only what is new.
TEST_F(Offload, TwoCardsWithTheSameNamesAreNeverTakenForEachOther) {
    const fs::path recorder_a = volumes / "REC_A";
    const fs::path recorder_b = volumes / "REC_B";
    // Five takes each: the same names and sizes, other audio, B's times a second after A's.
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "FOLDER01/T00" + std::to_string(i) + ".WAV";
        const std::uint64_t at = static_cast<std::uint64_t>(i) * 48000;
        const std::string take_a = take_bytes(at, 4800);
        const std::string take_b = take_bytes(at + 1, 4800);
        ASSERT_EQ(take_a.size(), take_b.size());
        quivane::test::write_file(recorder_a / name, take_a);
        quivane::test::write_file(recorder_b / name, take_b);
        set_clip_time(recorder_a / name, 1'700'000'001 + i * 10);
        set_clip_time(recorder_b / name, 1'700'000'002 + i * 10);
        expected.push_back(take_a);
        expected.push_back(take_b);
    }
    // The device list takes a folder for a card by the folders recorders and cameras make at its root.
    fs::create_directories(recorder_a / "PRIVATE");
    fs::create_directories(recorder_b / "PRIVATE");
    fs::remove_all(card);

    const auto request_for = [&](const fs::path& source, const std::string& session, const json& device,
                                 bool remember) {
        return as_the_application_starts(start_request(session), source, device, remember);
    };
    const auto preview_of = [&](const json& request) {
        json preview = request["request"];
        for (const char* key : {"sessionId", "uiSlotId"})
            preview.erase(key);
        Reply plan = call(qv_preview_source_json, ctx, {{"request", preview}});
        EXPECT_EQ(plan.status, 0) << plan.error;
        return json::parse(plan.data);
    };
    const auto run = [&](const json& request) {
        EXPECT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
        const json finished = session_events(request["request"]["sessionId"]).back();
        EXPECT_EQ(finished["type"], "finished") << finished.dump();
        return finished;
    };

    // Recorder A, remembered: its card gets a marker.
    const json device_a = listed_card(ctx, master, recorder_a);
    const json first = run(request_for(recorder_a, "a1", device_a, true));
    EXPECT_EQ(first["filesCopied"], 5);
    ASSERT_TRUE(fs::exists(recorder_a / ".quivane-card-marker"));
    const auto stored_a = catalog_texts(app_support / "catalog.sqlite3",
                                        "SELECT id || '|' || marker_uuid || '|' || fingerprint FROM cards");
    ASSERT_EQ(stored_a.size(), 1u);

    // Recorder B under the same names, not remembered: nothing of A counts for it, and its takes are copied.
    const json device_b = listed_card(ctx, master, recorder_b);
    EXPECT_NE(device_b["cardIdentity"]["fingerprint"], device_a["cardIdentity"]["fingerprint"]);
    const json request_b = request_for(recorder_b, "b1", device_b, false);
    // Under A's names, B can be told from A only by its bytes: the plan reads one of its takes, finds it another
    // card's, and plans every take as new in a folder of its own; the run finds them other takes.
    const json planned_b = preview_of(request_b);
    EXPECT_EQ(planned_b["filesAlreadyOffloaded"], 0) << planned_b.dump();
    EXPECT_EQ(planned_b["filesNew"], 5) << planned_b.dump();
    EXPECT_EQ(planned_b["destinationFolder"], "Cam A/Card 1 (2)") << planned_b.dump();
    EXPECT_EQ(planned_b["warnings"].size(), 0u) << planned_b.dump();
    const json second = run(request_b);
    EXPECT_EQ(second["filesCopied"], 5) << second.dump();
    EXPECT_EQ(second["filesSkipped"], 0) << second.dump();

    // Both recorders' takes are on the drive, nothing overwritten.
    std::vector<std::string> takes;
    for (const auto& [rel, content] : tree(master)) {
        if (rel.ends_with(".WAV")) takes.push_back(content);
    }
    std::sort(takes.begin(), takes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(takes, expected);

    // Each card has its own row; A's identity is as it was.
    const auto cards = catalog_texts(app_support / "catalog.sqlite3",
                                     "SELECT id || '|' || COALESCE(marker_uuid, '') || '|' || fingerprint FROM cards");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0], stored_a[0]);
    EXPECT_FALSE(fs::exists(recorder_b / ".quivane-card-marker"));

    // A returns with one more take: its marker names its card, which a folder without a volume UUID does not prove,
    // so it is known by its files, and it copies only the new one.
    quivane::test::write_file(recorder_a / "FOLDER01" / "T006.WAV", take_bytes(0, 9600));
    const json back_a = listed_card(ctx, master, recorder_a);
    ASSERT_TRUE(back_a["recognizedCard"].is_object()) << back_a.dump();
    EXPECT_EQ(back_a["recognizedCard"]["identityMethod"], "fingerprint");
    EXPECT_EQ(back_a["recognizedCard"]["cardId"], request_for(recorder_a, "a1", device_a, true)["request"]["cardId"]);
    const json again_a = run(request_for(recorder_a, "a2", back_a, true));
    EXPECT_EQ(again_a["filesCopied"], 1) << again_a.dump();
    EXPECT_EQ(again_a["filesSkipped"], 5) << again_a.dump();

    // B returns with one more take and the same five oldest files: recognised by its fingerprint, it copies only
    // the new one.
    quivane::test::write_file(recorder_b / "FOLDER01" / "T006.WAV", take_bytes(0, 4800 * 3));
    const json back_b = listed_card(ctx, master, recorder_b);
    ASSERT_TRUE(back_b["recognizedCard"].is_object()) << back_b.dump();
    EXPECT_EQ(back_b["recognizedCard"]["identityMethod"], "fingerprint");
    EXPECT_EQ(back_b["cardIdentity"]["fingerprint"], device_b["cardIdentity"]["fingerprint"]);
    const json request_back_b = request_for(recorder_b, "b2", back_b, false);
    EXPECT_EQ(preview_of(request_back_b)["filesAlreadyOffloaded"], 5);
    const json again_b = run(request_back_b);
    EXPECT_EQ(again_b["filesCopied"], 1) << again_b.dump();
    EXPECT_EQ(again_b["filesSkipped"], 5) << again_b.dump();
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT id FROM cards").size(), 2u);
}

// A run's own record keeps what it proved at its time. Run 1 copies the card, run 2 finds every file already there;
// a copy is damaged and run 1 is verified: the copy's current state is failed, so run 3 copies the file again
// beside the damaged copy. Until then the damaged copy counts as verified for neither run that recorded it, and
// both receipts carry a dated note: the copy found damaged by the verification. Once run 3 has replaced it, both
// runs count it again and the note says it was replaced by run 3; their records are as they were.
TEST_F(Offload, AVerificationNotesWhatItFoundAndRewritesNoRunsRecord) {
    const json device = listed_card(ctx, master, card);
    const auto offload = [&](const std::string& session) {
        json request = start_request(session);
        request["request"]["cardIdentity"] = device["cardIdentity"];
        EXPECT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
        return session_events(session).back();
    };
    const auto receipt_of = [&](const std::string& id) {
        Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", master.native()}, {"runId", id}});
        EXPECT_EQ(receipt.status, 0) << receipt.error;
        return receipt.status == 0 ? json::parse(receipt.data) : json::object();
    };
    const json first = offload("s1");
    ASSERT_EQ(first["filesCopied"], 3) << first.dump();
    const std::string run_1 = first["runId"];
    const json second = offload("s2");
    ASSERT_EQ(second["filesSkipped"], 3) << second.dump();
    const std::string run_2 = second["runId"];
    const json receipt_1 = receipt_of(run_1);
    const json receipt_2 = receipt_of(run_2);
    const json report_2 = run_report(ctx, run_2);
    ASSERT_EQ(receipt_1["destinations"][0]["verified"], 3) << receipt_1.dump();
    ASSERT_EQ(receipt_2["destinations"][0]["verified"], 3) << receipt_2.dump();

    fs::path copy;
    for (const auto& entry : fs::recursive_directory_iterator(master)) {
        if (entry.path().filename() == "C0002.MP4") copy = entry.path();
    }
    ASSERT_FALSE(copy.empty());
    const std::string good = quivane::test::read_file(copy);
    std::string bytes = good;
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    const auto written = fs::last_write_time(copy);
    quivane::test::write_file(copy, bytes);
    fs::last_write_time(copy, written);

    // The verification of run 1 fails naming the file.
    ASSERT_EQ(
        call(qv_verify_run_destination_json, ctx,
             {{"request",
               {{"sessionId", "v1"}, {"uiSlotId", "row-1"}, {"runId", run_1}, {"destinationRoot", master.native()}}}})
            .status,
        0);
    const std::vector<json> events = session_events("v1");
    const json verified = events.back();
    EXPECT_EQ(verified["status"], "failed") << verified.dump();
    EXPECT_EQ(verified["filesFailed"], 1) << verified.dump();
    // A run's counts: its own and each destination's. (A drive is named by the newest volume name any run
    // recorded for it, which a verification may be the first to give.)
    const auto counts = [](const json& receipt) {
        json out = json::array();
        for (const char* key : {"newCopied", "alreadyOffloaded", "failed", "notCopied", "warnings", "status"})
            out.push_back(receipt[key]);
        for (const json& d : receipt["destinations"])
            out.push_back(json::array({d["destinationId"], d["verified"], d["total"]}));
        return out;
    };
    // The damaged copy is not counted verified on the primary by either run that recorded it, and each says why.
    const auto damaged_counts = [&](const json& receipt) {
        json out = counts(receipt);
        out[6][1] = out[6][1].get<int>() - 1;
        return out;
    };
    for (const auto& [id, before] : {std::pair{run_1, receipt_1}, std::pair{run_2, receipt_2}}) {
        const json after_verify = receipt_of(id);
        EXPECT_EQ(counts(after_verify), damaged_counts(before)) << after_verify.dump();
        ASSERT_EQ(after_verify["copyNotes"].size(), 1u) << after_verify.dump();
        EXPECT_EQ(after_verify["copyNotes"][0]["verificationRunId"], verified["runId"]);
        EXPECT_EQ(after_verify["copyNotes"][0]["replacedByRunId"], nullptr);
    }
    EXPECT_EQ(report_file(run_report(ctx, run_2), "DCIM/100CANON/C0002.MP4")["destinations"][0]["status"], "failed");

    // Run 3 copies the damaged file again: the damaged copy is kept aside, the good one takes the camera's name.
    const json third = offload("s3");
    ASSERT_EQ(third["type"], "finished") << third.dump();
    EXPECT_EQ(third["filesCopied"], 1) << third.dump();
    EXPECT_EQ(third["filesSkipped"], 2) << third.dump();
    EXPECT_EQ(quivane::test::read_file(copy), good);
    std::size_t kept_aside = 0;
    for (auto& [rel, content] : tree(master)) {
        if (rel.starts_with(".quivane/damaged/") && rel.ends_with("/" + fs::relative(copy, master).native())) {
            ++kept_aside;
            EXPECT_EQ(content, bytes);
        }
    }
    EXPECT_EQ(kept_aside, 1u);

    // Replaced, the copy counts again for both runs, as they recorded it; each keeps the note, with its replacement.
    EXPECT_EQ(counts(receipt_of(run_2)), counts(receipt_2));
    EXPECT_EQ(run_report(ctx, run_2)["files"], report_2["files"]);
    ASSERT_EQ(receipt_of(run_2)["copyNotes"].size(), 1u);
    EXPECT_EQ(receipt_of(run_2)["copyNotes"][0]["replacedByRunId"], third["runId"]);
    const json receipt_after = receipt_of(run_1);
    EXPECT_EQ(counts(receipt_after), counts(receipt_1));
    ASSERT_EQ(receipt_after["copyNotes"].size(), 1u) << receipt_after.dump();
    const json& note = receipt_after["copyNotes"][0];
    EXPECT_EQ(note["relPath"], "DCIM/100CANON/C0002.MP4");
    EXPECT_EQ(note["finding"], "checksum_mismatch");
    EXPECT_EQ(note["verificationRunId"], verified["runId"]);
    EXPECT_GT(note["foundAt"].get<std::int64_t>(), 0);
    EXPECT_EQ(note["replacedByRunId"], third["runId"]);
    EXPECT_TRUE(note["replacedAt"].is_number()) << note.dump();
    EXPECT_EQ(note["tier"], 0);
    const json report_1 = run_report(ctx, run_1);
    EXPECT_EQ(report_file(report_1, "DCIM/100CANON/C0002.MP4")["destinations"][0]["status"], "verified");
    ASSERT_EQ(report_1["copyNotes"].size(), 1u) << report_1.dump();
    EXPECT_EQ(report_1["copyNotes"][0]["replacedByRunId"], third["runId"]);
    EXPECT_FALSE(run_report(ctx, third["runId"]).contains("copyNotes"));
}

// A drive unmounted after the run leaves its mount folder behind, empty: the verification fails once, naming the
// disconnected drive, and judges no copy.
TEST_F(Offload, AVerificationOfADriveNotThereIsRefusedInItsOwnReasonAndRecordsNothing) {
    const fs::path drive = volumes / "TMPDRIVE";
    fs::create_directories(drive);
    if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted at " << drive << ": " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        bool mounted = true;
        void now() {
            if (mounted) {
                EXPECT_EQ(::umount2(at.c_str(), MNT_DETACH), 0) << std::strerror(errno);
            }
            mounted = false;
        }
        ~Unmount() {
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{drive};

    json request = start_request("s1");
    request["request"]["destinationRoot"] = drive.native();
    request["request"]["projectId"] = drive.native();
    request["request"]["destinationVolumes"] =
        json::array({{{"role", "primary"}, {"volumeName", "TMPDRIVE"}, {"rootPath", drive.native()}}});
    ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
    const json finished = session_events("s1").back();
    ASSERT_EQ(finished["filesCopied"], 3) << finished.dump();
    unmount.now();
    ASSERT_TRUE(fs::is_directory(drive));

    ASSERT_EQ(call(qv_verify_run_destination_json, ctx,
                   {{"request",
                     {{"sessionId", "v1"},
                      {"uiSlotId", "row-1"},
                      {"runId", finished["runId"]},
                      {"destinationRoot", drive.native()}}}})
                  .status,
              0);
    // Refused before anything is read: the session's only event, said as what it is (a drive not there, read
    // from, never "failed to write"), no file counted and no verification run recorded.
    const std::vector<json> events = session_events("v1");
    for (const json& e : events)
        EXPECT_NE(e["type"], "finished") << e.dump();
    EXPECT_EQ(std::ranges::count(events, json("failure"), [](const json& e) { return e["type"]; }), 1)
        << json(events).dump();
    const json& gone = events.back();
    EXPECT_EQ(gone["type"], "failure") << gone.dump();
    EXPECT_EQ(gone["reason"], "dest_disconnected") << gone.dump();
    EXPECT_EQ(gone["path"], "") << gone.dump();
    EXPECT_EQ(gone["message"].get<std::string>().find("failed to write"), std::string::npos) << gone.dump();
    const Reply runs = call(qv_list_ingest_runs_json, ctx, json::object());
    ASSERT_EQ(runs.status, 0) << runs.error;
    EXPECT_EQ(json::parse(runs.data).size(), 1u) << runs.data;

    // Nothing was proven of the copies: their states stay as the run recorded them.
    Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", drive.native()}, {"runId", finished["runId"]}});
    ASSERT_EQ(receipt.status, 0) << receipt.error;
    EXPECT_EQ(json::parse(receipt.data)["destinations"][0]["verified"], 3);

    // An empty drive mounted there (without the identifier the run's drive holds) is another drive: the verification
    // is refused in words before anything is read, and the run's receipt stays as it was.
    ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
    unmount.mounted = true;
    ASSERT_EQ(call(qv_verify_run_destination_json, ctx,
                   {{"request",
                     {{"sessionId", "v2"},
                      {"uiSlotId", "row-1"},
                      {"runId", finished["runId"]},
                      {"destinationRoot", drive.native()}}}})
                  .status,
              0);
    const json refused = session_events("v2").back();
    EXPECT_EQ(refused["type"], "failure") << refused.dump();
    EXPECT_EQ(refused["reason"], "dest_other_drive") << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("is not the drive this run was copied to"), std::string::npos)
        << refused.dump();
    const Reply unchanged =
        call(qv_run_receipt_json, ctx, {{"projectId", drive.native()}, {"runId", finished["runId"]}});
    ASSERT_EQ(unchanged.status, 0) << unchanged.error;
    EXPECT_EQ(json::parse(unchanged.data), json::parse(receipt.data));

    // A run that is not in the history, and a folder named by no full path, are refused by reasons of their own.
    const struct {
        const char* session;
        json run_id;
        std::string root;
        const char* reason;
    } refusals[] = {
        {"v3", "run-that-never-was", drive.native(), "run_not_found"},
        {"v4", finished["runId"], "", "destination_not_found"},
        {"v5", finished["runId"], "TMPDRIVE", "destination_not_found"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.session);
        ASSERT_EQ(
            call(
                qv_verify_run_destination_json, ctx,
                {{"request",
                  {{"sessionId", r.session}, {"uiSlotId", "row-1"}, {"runId", r.run_id}, {"destinationRoot", r.root}}}})
                .status,
            0);
        const std::vector<json> events = session_events(r.session);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["type"], "failure") << json(events).dump();
        EXPECT_EQ(events.back()["reason"], r.reason) << json(events).dump();
    }
    EXPECT_EQ(json::parse(call(qv_list_ingest_runs_json, ctx, json::object()).data).size(), 1u);
}

// A verification names its destination as the offload run did, by the drive's volume name.
TEST_F(Offload, AVerificationNamesTheDestinationByItsVolume) {
    json request = start_request("s1");
    request["request"]["destinationVolumes"] =
        json::array({{{"role", "primary"}, {"volumeName", "RAID_A"}, {"rootPath", master.native()}}});
    ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
    const json finished = session_events("s1").back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    ASSERT_EQ(call(qv_verify_run_destination_json, ctx,
                   {{"request",
                     {{"sessionId", "v1"},
                      {"uiSlotId", "row-1"},
                      {"runId", finished["runId"]},
                      {"destinationRoot", master.native()}}}})
                  .status,
              0);
    const json verified = session_events("v1").back();
    ASSERT_EQ(verified["status"], "completed") << verified.dump();
    const json volumes_of_verify = run_report(ctx, verified["runId"])["run"]["destinationVolumes"];
    ASSERT_EQ(volumes_of_verify.size(), 1u) << volumes_of_verify.dump();
    EXPECT_EQ(volumes_of_verify[0]["volumeName"], "RAID_A");
    EXPECT_EQ(volumes_of_verify[0]["role"], "primary");
}

namespace {

// A sound recorder's card at `root`: `count` takes FOLDER01/T00<i>.WAV, the i-th `take_bytes(base + i, frames)`
// made at `time + 10 i` seconds; the PRIVATE folder makes it a card to the device list.
std::vector<std::string> write_recorder(const fs::path& root, std::uint64_t base, std::int64_t time, int count,
                                        std::uint32_t frames = 4800) {
    std::vector<std::string> takes;
    for (int i = 1; i <= count; ++i) {
        const fs::path take = root / "FOLDER01" / ("T00" + std::to_string(i) + ".WAV");
        takes.push_back(take_bytes(base + static_cast<std::uint64_t>(i), frames));
        quivane::test::write_file(take, takes.back());
        set_clip_time(take, time + i * 10);
    }
    fs::create_directories(root / "PRIVATE");
    return takes;
}

// The contents of every file of `names` under `root`, sorted.
std::vector<std::string> contents_under(const fs::path& root, const std::string& suffix) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& [rel, content] : tree(root)) {
        if (rel.ends_with(suffix)) out.push_back(std::move(content));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// How many files under `root` end in `suffix`, without reading them: a card of long takes read whole only to be
// counted makes a test slow under the thread sanitizer.
std::size_t count_under(const fs::path& root, const std::string& suffix) {
    if (!fs::exists(root)) return 0;
    return static_cast<std::size_t>(
        std::ranges::count_if(files_under(root), [&](const std::string& rel) { return rel.ends_with(suffix); }));
}

}  // namespace

// One card started twice at once into one destination, as a second window or a second tool would: whichever comes
// second is refused in words while the first runs (or, should the first have ended, finds the card offloaded), so
// the first run's files are never failed under it and the card is filed once, in one folder. Tried several times,
// each into a folder of its own.
TEST_F(Offload, OneCardStartedTwiceAtOnceIsOffloadedOnce) {
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const fs::path root = volumes / "RAID" / ("Job" + std::to_string(i));
        std::map<std::string, json> ends;
        for (const std::string& session : {"a" + std::to_string(i), "b" + std::to_string(i)}) {
            json request = start_request(session);
            request["request"]["destinationRoot"] = root.native();
            request["request"]["projectId"] = root.native();
            ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
            ends[session] = json();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline &&
               std::ranges::any_of(ends, [](const auto& end) { return end.second.is_null(); })) {
            const json envelope = json::parse(take(qv_event_next_json(ctx, 250)).data);
            if (envelope["stream"] != "session") continue;
            const json& payload = envelope["payload"];
            if (quivane::test::is_final_event(payload)) ends[quivane::test::event_session_id(payload)] = payload;
        }
        int failed = 0;
        for (const auto& [session, end] : ends) {
            ASSERT_FALSE(end.is_null()) << session << " did not end";
            const bool refused = end["type"] == "failure";
            if (refused) {
                EXPECT_EQ(end["reason"], "card_in_use") << end.dump();
                EXPECT_NE(end["message"].get<std::string>().find("this card is already being offloaded to"),
                          std::string::npos)
                    << end.dump();
            } else {
                EXPECT_EQ(end["filesFailed"], 0) << end.dump();
            }
            if (refused || end["status"] == "failed") ++failed;
        }
        EXPECT_LT(failed, 2) << json(ends).dump();
        // Each of the card's files once, in the card's one folder.
        std::map<std::string, int> copies;
        for (const std::string& rel : files_under(root)) {
            if (!rel.starts_with(".quivane")) ++copies[rel];
        }
        EXPECT_EQ(copies,
                  (std::map<std::string, int>{
                      {"A/A001/JPEG/IMG_0003.JPG", 1}, {"A/A001/Video/C0001.MP4", 1}, {"A/A001/Video/C0002.MP4", 1}}));
        EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3",
                                "SELECT card_subfolder FROM cards WHERE project_id = '" + root.native() + "'"),
                  (std::vector<std::string>{"A001"}));
    }
}

// Offloads into a destination of each test's choice, started as the application starts the card the device list
// reports.
class CardProof : public Offload {
protected:
    json request_for(const fs::path& source, const fs::path& destination, const std::string& session,
                     const json& device, bool remember) const {
        json request = start_request(session);
        request["request"]["destinationRoot"] = destination.native();
        request["request"]["projectId"] = destination.native();
        return as_the_application_starts(std::move(request), source, device, remember);
    }
    json preview_of(const json& request) {
        json preview = request["request"];
        for (const char* key : {"sessionId", "uiSlotId", "ascMhlDitModeEnabled"})
            preview.erase(key);
        Reply plan = call(qv_preview_source_json, ctx, {{"request", preview}});
        EXPECT_EQ(plan.status, 0) << plan.error;
        return plan.status == 0 ? json::parse(plan.data) : json::object();
    }
    json run(const json& request) {
        const Reply started = call(qv_start_ingest_json, ctx, request);
        EXPECT_EQ(started.status, 0) << started.error;
        const json finished = finished_event(request["request"]["sessionId"]);
        EXPECT_EQ(finished["type"], "finished") << finished.dump();
        return finished;
    }
    // The "finished" event of `session_id`, however many progress events come before it (a minute at most);
    // `on_event` sees each event of the session before.
    json finished_event(const std::string& session_id, const std::function<void(const json&)>& on_event = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const json envelope = json::parse(take(qv_event_next_json(ctx, 250)).data);
            if (envelope["stream"] != "session") continue;
            const json& payload = envelope["payload"];
            const json& id = payload.contains("progress") ? payload["progress"]["sessionId"] : payload["sessionId"];
            if (id != session_id) continue;
            if (on_event) on_event(payload);
            if (payload["type"] == "finished") return payload;
        }
        ADD_FAILURE() << "no finished event for " << session_id;
        return json::object();
    }
    // Runs `request`, cancelled as the copy of the card's file `name`, read back whole, gets its final name: part-way
    // through the card on a machine of any speed, as the cancel comes from the run's own turn at that file.
    json run_cancelled_as_placed(const json& request, const std::string& name,
                                 const std::function<void(const json&)>& on_event = {}) {
        const std::string session = request["request"]["sessionId"];
        const fs::path destination = request["request"]["destinationRoot"].get<std::string>();
        std::atomic<bool> cancelled{false};
        json finished;
        {
            quivane::test::FaultyFileIo io;
            io.on_rename(destination, [&](const fs::path& path) {
                if (path.filename().native() == name && !cancelled.exchange(true)) {
                    EXPECT_EQ(call(qv_cancel_session_json, ctx, {{"sessionId", session}}).status, 0);
                }
            });
            const Reply started = call(qv_start_ingest_json, ctx, request);
            EXPECT_EQ(started.status, 0) << started.error;
            finished = finished_event(session, on_event);
        }
        EXPECT_TRUE(cancelled) << "the copy of " << name << " was never placed";
        return finished;
    }
};

// Two cards with equal names and sizes, their times in one two-second key or in different ones, their contents
// equal or not, the first one marked (and the marker copied to the second) or not, their volume UUIDs (as the
// device list gives a FAT card's; a test folder has none) equal, different or absent. Whenever the second card's
// contents differ, its takes land beside the first card's, also when it carries the first card's volume UUID and
// its marker (a byte copy of its image, rewritten a second later): evidence that proves the card skips only files
// exactly as recorded; an identical card returned copies nothing.
TEST_F(CardProof, TwoCardsOfEqualNamesAndSizesAreToldApartByProofOnly) {
    fs::remove_all(card);
    enum class Marker { None, OnFirst, Copied };
    enum class Uuid { Equal, Different, Absent };
    const std::int64_t time = 1'700'000'000;  // even: the second card one second later stays in its key
    int number = 0;
    for (const bool same_key : {true, false}) {
        for (const bool same_contents : {true, false}) {
            for (const Marker marker : {Marker::None, Marker::OnFirst, Marker::Copied}) {
                for (const Uuid uuid : {Uuid::Equal, Uuid::Different, Uuid::Absent}) {
                    const std::string what = std::string(same_key ? "one key" : "two keys") +
                                             (same_contents ? ", equal contents" : ", other contents") +
                                             (marker == Marker::None      ? ", no marker"
                                              : marker == Marker::OnFirst ? ", first card marked"
                                                                          : ", marker copied") +
                                             (uuid == Uuid::Equal       ? ", equal UUID"
                                              : uuid == Uuid::Different ? ", other UUID"
                                                                        : ", no UUID");
                    SCOPED_TRACE(what);
                    ++number;
                    const fs::path first = volumes / ("FIRST_" + std::to_string(number));
                    const fs::path second = volumes / ("SECOND_" + std::to_string(number));
                    const fs::path drive = volumes / "RAID" / ("Case" + std::to_string(number));
                    const auto takes_a = write_recorder(first, 48000, time, 3);
                    const auto takes_b =
                        write_recorder(second, same_contents ? 48000 : 96000, time + (same_key ? 1 : 10), 3);

                    json device_a = listed_card(ctx, drive, first);
                    if (uuid != Uuid::Absent) device_a["cardIdentity"]["volumeUuid"] = "4A1B-0001";
                    const json a =
                        run(request_for(first, drive, "a" + std::to_string(number), device_a, marker != Marker::None));
                    ASSERT_EQ(a["filesCopied"], 3) << a.dump();
                    if (marker == Marker::Copied) {
                        fs::copy_file(first / ".quivane-card-marker", second / ".quivane-card-marker");
                    }

                    json device_b = listed_card(ctx, drive, second);
                    if (uuid == Uuid::Equal) device_b["cardIdentity"]["volumeUuid"] = "4A1B-0001";
                    if (uuid == Uuid::Different) device_b["cardIdentity"]["volumeUuid"] = "4A1B-0002";
                    const json b = run(request_for(second, drive, "b" + std::to_string(number), device_b, false));

                    // Its volume UUID proves it the first card, unless that card was marked and this one is not;
                    // then identical files already on the drive are taken as they are. Its files, never exactly
                    // the recorded ones, are read either way.
                    const bool proven_same = uuid == Uuid::Equal && marker != Marker::OnFirst;
                    const bool copies_nothing = uuid != Uuid::Different && same_contents && (same_key || proven_same);
                    EXPECT_EQ(b["filesFailed"], 0) << b.dump();
                    EXPECT_EQ(b["filesCopied"], copies_nothing ? 0 : 3) << b.dump();
                    EXPECT_EQ(b["filesSkipped"], copies_nothing ? 3 : 0) << b.dump();
                    if (!same_contents && !copies_nothing) {
                        std::vector<std::string> both = takes_a;
                        both.insert(both.end(), takes_b.begin(), takes_b.end());
                        std::sort(both.begin(), both.end());
                        EXPECT_EQ(contents_under(drive, ".WAV"), both);
                    }
                    fs::remove_all(first);
                    fs::remove_all(second);
                }
            }
        }
    }
}

// The folders under `root` holding files ending in `suffix`, relative to it, each with the names of those files.
std::map<std::string, std::set<std::string>> folders_of(const fs::path& root, const std::string& suffix) {
    std::map<std::string, std::set<std::string>> folders;
    for (const std::string& rel : files_under(root)) {
        if (rel.ends_with(suffix)) folders[fs::path(rel).parent_path().native()].insert(fs::path(rel).filename());
    }
    return folders;
}

// A byte copy of a card's image shot on (or a card formatted alike): the first card's volume UUID, other takes
// under the same names, sizes and two-second times. Its volume UUID names the first card, its takes say it is
// another one: it is filed in a folder of its own under the recorder's names, beside the first card's, and each card
// then returns as itself and copies nothing.
TEST_F(CardProof, ACardWithAnotherCardsVolumeUuidButOtherTakesIsACardOfItsOwn) {
    fs::remove_all(card);
    const fs::path first = volumes / "REC_A";
    const fs::path second = volumes / "REC_B";
    const std::int64_t time = 1'700'000'000;
    const auto takes_a = write_recorder(first, 48000, time, 3);
    const auto takes_b = write_recorder(second, 96000, time + 1, 3);
    const auto with_uuid = [](json device) {
        device["cardIdentity"]["volumeUuid"] = "4A1B-0001";
        return device;
    };

    const json a = run(request_for(first, master, "a1", with_uuid(listed_card(ctx, master, first)), false));
    ASSERT_EQ(a["filesCopied"], 3) << a.dump();

    const json device_b = with_uuid(listed_card(ctx, master, second));
    EXPECT_FALSE(device_b["recognizedCard"].is_object()) << device_b.dump();
    const json request_b = request_for(second, master, "b1", device_b, false);
    const json planned_b = preview_of(request_b);
    EXPECT_EQ(planned_b["filesNew"], 3) << planned_b.dump();
    EXPECT_EQ(planned_b["filesAlreadyOffloaded"], 0) << planned_b.dump();
    EXPECT_EQ(planned_b["destinationFolder"], "Cam A/Card 1 (2)") << planned_b.dump();
    const json b = run(request_b);
    EXPECT_EQ(b["filesCopied"], 3) << b.dump();
    const std::set<std::string> names = {"T001.WAV", "T002.WAV", "T003.WAV"};
    EXPECT_EQ(folders_of(master, ".WAV"),
              (std::map<std::string, std::set<std::string>>{{"Cam A/Card 1", names}, {"Cam A/Card 1 (2)", names}}));
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT card_subfolder FROM cards"),
              (std::vector<std::string>{"Card 1", "Card 1 (2)"}));

    // Each returns as itself, with its volume UUID, and copies nothing.
    for (const auto& [source, session] : {std::pair{first, "a2"}, std::pair{second, "b2"}}) {
        SCOPED_TRACE(source.filename().native());
        const json device = with_uuid(listed_card(ctx, master, source));
        ASSERT_TRUE(device["recognizedCard"].is_object()) << device.dump();
        const json request = request_for(source, master, session, device, false);
        const json planned = preview_of(request);
        EXPECT_EQ(planned["filesNew"], 0) << planned.dump();
        EXPECT_EQ(planned["destinationFolder"], device["recognizedCard"]["camName"].get<std::string>() + "/" +
                                                    device["recognizedCard"]["cardSubfolder"].get<std::string>());
        const json again = run(request);
        EXPECT_EQ(again["filesCopied"], 0) << again.dump();
        EXPECT_EQ(again["filesSkipped"], 3) << again.dump();
    }
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT COUNT(*) FROM files"),
              (std::vector<std::string>{"6"}));
    std::vector<std::string> both = takes_a;
    both.insert(both.end(), takes_b.begin(), takes_b.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(contents_under(master, ".WAV"), both);
}

// Two drives with one name and no UUID: the one holding a card's copies comes back at another folder, and an empty one
// takes its name. The card, known by its takes, started into the same folder path is the catalogued card there too:
// planned and filed in its own folder, its takes copied again onto this drive, one card in the catalog.
TEST_F(CardProof, ACardOnAnotherDriveOfTheSameNameKeepsItsCardAndFolder) {
    fs::remove_all(card);
    const fs::path recorder = volumes / "REC";
    write_recorder(recorder, 48000, 1'700'000'000, 3);
    fs::create_directories(tmp / "drive1");
    auto first_drive = std::make_unique<quivane::test::TestMount>(volumes / "SHUTTLE", tmp / "drive1");
    if (!first_drive->mounted()) GTEST_SKIP() << "no bind mount here: " << first_drive->why();
    const fs::path root = volumes / "SHUTTLE" / "Shoot";
    const json first = run(request_for(recorder, root, "r1", listed_card(ctx, root, recorder), false));
    ASSERT_EQ(first["filesCopied"], 3) << first.dump();

    first_drive.reset();
    const quivane::test::TestMount moved(volumes / "SHUTTLE1", tmp / "drive1");
    const quivane::test::TestMount other(volumes / "SHUTTLE");
    ASSERT_TRUE(moved.mounted() && other.mounted()) << moved.why() << other.why();

    const json device = listed_card(ctx, root, recorder);
    ASSERT_TRUE(device["recognizedCard"].is_object()) << device.dump();
    const json request = request_for(recorder, root, "r2", device, false);
    const json planned = preview_of(request);
    EXPECT_EQ(planned["destinationFolder"], "Cam A/Card 1") << planned.dump();
    EXPECT_EQ(planned["filesNew"], 3) << planned.dump();
    const json again = run(request);
    EXPECT_EQ(again["filesCopied"], 3) << again.dump();
    EXPECT_EQ(folders_of(root, ".WAV"),
              (std::map<std::string, std::set<std::string>>{{"Cam A/Card 1", {"T001.WAV", "T002.WAV", "T003.WAV"}}}));
    EXPECT_EQ(folders_of(volumes / "SHUTTLE1" / "Shoot", ".WAV"), folders_of(root, ".WAV"));
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3",
                            "SELECT cams.name || '/' || card_subfolder FROM cards "
                            "JOIN cams ON cams.id = cards.cam_id"),
              (std::vector<std::string>{"Cam A/Card 1"}));
}

// A drive with a file system UUID comes back mounted at another folder, its old folder left behind empty, and the
// destination is the same folder on it below the new mount folder. The card returning with one more take is the
// catalogued card there: the plan and the run both take its three takes as offloaded and copy the new one, into
// its one folder under its one card and camera, and the history of the destination where it is now tells both runs.
TEST_F(CardProof, ADriveMountedAtAnotherFolderKeepsItsCardsAndTheirHistory) {
    fs::remove_all(card);
    const fs::path recorder = volumes / "REC";
    write_recorder(recorder, 48000, 1'700'000'000, 3);
    quivane::test::LoopDrive drive(tmp / "drive.img", volumes / "DRIVE");
    if (!drive.mounted()) GTEST_SKIP() << "no loop drive here: " << drive.why();
    const fs::path first_root = volumes / "DRIVE" / "Shoot";
    const json first = run(request_for(recorder, first_root, "d1", listed_card(ctx, first_root, recorder), false));
    ASSERT_EQ(first["filesCopied"], 3) << first.dump();

    ASSERT_TRUE(drive.remount_at(volumes / "DRIVE1")) << drive.why();
    const fs::path root = volumes / "DRIVE1" / "Shoot";
    const fs::path take = recorder / "FOLDER01" / "T004.WAV";
    quivane::test::write_file(take, take_bytes(48004, 4800));
    set_clip_time(take, 1'700'000'040);

    const json device = listed_card(ctx, root, recorder);
    ASSERT_TRUE(device["recognizedCard"].is_object()) << device.dump();
    const json request = request_for(recorder, root, "d2", device, false);
    const json planned = preview_of(request);
    EXPECT_EQ(planned["destinationFolder"], "Cam A/Card 1") << planned.dump();
    EXPECT_EQ(planned["filesNew"], 1) << planned.dump();
    EXPECT_EQ(planned["filesAlreadyOffloaded"], 3) << planned.dump();
    const json again = run(request);
    EXPECT_EQ(again["filesCopied"], 1) << again.dump();
    EXPECT_EQ(again["filesSkipped"], 3) << again.dump();
    EXPECT_EQ(folders_of(root, ".WAV"), (std::map<std::string, std::set<std::string>>{
                                            {"Cam A/Card 1", {"T001.WAV", "T002.WAV", "T003.WAV", "T004.WAV"}}}));
    const fs::path catalog = app_support / "catalog.sqlite3";
    EXPECT_EQ(catalog_texts(catalog,
                            "SELECT cams.name || '/' || card_subfolder FROM cards "
                            "JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id"),
              (std::vector<std::string>{"Cam A/Card 1"}));
    EXPECT_EQ(catalog_texts(catalog, "SELECT COUNT(*) FROM files"), (std::vector<std::string>{"4"}));

    const Reply listed = call(qv_list_ingest_runs_json, ctx, {{"projectId", root.native()}});
    ASSERT_EQ(listed.status, 0) << listed.error;
    const json runs = json::parse(listed.data);
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    for (const json& row : runs) {
        EXPECT_EQ(row["cardId"], device["recognizedCard"]["cardId"]) << row.dump();
        EXPECT_EQ(row["cardSubfolder"], "Card 1") << row.dump();
        EXPECT_EQ(row["projectPath"], root.native()) << row.dump();
    }
}

// A camera card offloaded, then its camera folder renamed (100TEST to 101TEST) before it returns: known by its volume
// UUID, its pictures lie at their places on the drive already. The plan says they are checked, the run takes them as
// its copies without copying, and the catalog keeps one row for each copy, return after return.
TEST_F(CardProof, ARenamedCameraFolderIsPlannedAsTheRunFindsItAndRecordedOnce) {
    fs::remove_all(card);
    const fs::path camera = volumes / "EOS";
    for (int i = 1; i <= 3; ++i) {
        const fs::path picture = camera / "DCIM" / "100TEST" / ("IMG_000" + std::to_string(i) + ".JPG");
        quivane::test::write_file(picture, quivane::test::tiny_jpeg_bytes() + std::string(100 * i, 'p'));
        set_clip_time(picture, 1'700'000'000 + 10 * i);
    }
    // The card as a card reader lists it, with its volume UUID (a test folder has none).
    const auto listed = [&] {
        json device = listed_card(ctx, master, camera);
        device["cardIdentity"]["volumeUuid"] = "4A1B-0007";
        return device;
    };
    const json first_device = listed();
    const json first = run(request_for(camera, master, "c1", first_device, false));
    ASSERT_EQ(first["filesCopied"], 3) << first.dump();

    fs::rename(camera / "DCIM" / "100TEST", camera / "DCIM" / "101TEST");
    for (const char* session : {"c2", "c3"}) {
        SCOPED_TRACE(session);
        // Recognised by that volume UUID, as the card was listed before.
        json device = listed();
        device["recognizedCard"] = {
            {"camId", "cam-a"},
            {"camName", "Cam A"},
            {"cardId", "card-" + first_device["cardIdentity"]["fingerprint"].get<std::string>()},
            {"cardSubfolder", "Card 1"}};
        const json request = request_for(camera, master, session, device, false);
        const json planned = preview_of(request);
        EXPECT_EQ(planned["filesNew"], 0) << planned.dump();
        EXPECT_EQ(planned["filesToCheck"], 3) << planned.dump();
        const json again = run(request);
        EXPECT_EQ(again["filesCopied"], 0) << again.dump();
        EXPECT_EQ(again["filesSkipped"], 3) << again.dump();
        EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT COUNT(*) FROM files"),
                  (std::vector<std::string>{"3"}));
    }
}

// A card first offloaded with three takes returns with a fourth, so its fingerprint (of its five oldest files)
// changed: it is still the card it was, proven by the bytes of its three takes, and with date folders on only the
// new take is copied, into the card's own folder.
TEST_F(CardProof, AReturningCardWhoseFingerprintChangedCopiesOnlyWhatIsNew) {
    fs::remove_all(card);
    const fs::path recorder = volumes / "REC";
    const auto takes = write_recorder(recorder, 48000, 1'700'000'000, 3);
    const auto dated = [](json request) {
        request["request"]["dateFolderOrganization"] = {
            {"enabled", true}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}};
        return request;
    };
    const json first_device = listed_card(ctx, master, recorder);
    const json first = run(dated(request_for(recorder, master, "r1", first_device, false)));
    ASSERT_EQ(first["filesCopied"], 3) << first.dump();

    quivane::test::write_file(recorder / "FOLDER01" / "T004.WAV", take_bytes(7, 9600));
    set_clip_time(recorder / "FOLDER01" / "T004.WAV", 1'700'000'100);
    const json back = listed_card(ctx, master, recorder);
    EXPECT_NE(back["cardIdentity"]["fingerprint"], first_device["cardIdentity"]["fingerprint"]);
    const json request = dated(request_for(recorder, master, "r2", back, false));
    const json planned = preview_of(request);
    EXPECT_EQ(planned["filesNew"], 1) << planned.dump();
    EXPECT_EQ(planned["filesAlreadyOffloaded"], 3) << planned.dump();
    EXPECT_EQ(planned["warnings"],
              json::array({"skipped_already_copied: 3 already offloaded files are checked before they are skipped: "
                           "the card is recognised by its fingerprint or names only, so each is read from the card "
                           "and compared with its catalogued checksum, and copied when it differs"}));
    const json again = run(request);
    EXPECT_EQ(again["filesCopied"], 1) << again.dump();
    EXPECT_EQ(again["filesSkipped"], 3) << again.dump();

    // Four takes on the drive, once each, all in the one card folder.
    std::vector<std::string> expected = takes;
    expected.push_back(take_bytes(7, 9600));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents_under(master, ".WAV"), expected);
    std::set<fs::path> folders;
    for (const std::string& rel : files_under(master)) {
        if (rel.ends_with(".WAV")) folders.insert(fs::path(rel).parent_path());
    }
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.begin()->filename(), "Card 1");
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT id FROM cards").size(), 1u);
}

namespace {

// The history of hash lists in the card folder `folder`: every generation its chain lists validates against the
// ASC MHL schema, the chain against its own, and together they list every file under the folder. Returns the
// files no generation lists.
std::vector<std::string> unlisted_by_hash_lists(const fs::path& folder) {
    using namespace quivane::asc_mhl;
    const fs::path lists = folder / "ascmhl";
    EXPECT_TRUE(quivane::test::asc_mhl_schema_valid(lists / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    auto entries = chain::parse_chain(quivane::test::read_file(lists / "ascmhl_chain.xml"), lists / "ascmhl_chain.xml");
    EXPECT_TRUE(entries.has_value());
    std::set<std::string> listed;
    for (const chain::ChainEntry& entry : entries.value_or(std::vector<chain::ChainEntry>{})) {
        EXPECT_TRUE(quivane::test::asc_mhl_schema_valid(lists / entry.path));
        auto hashes = manifest::parse_previous_hashes(quivane::test::read_file(lists / entry.path), lists / entry.path);
        EXPECT_TRUE(hashes.has_value()) << entry.path;
        for (const manifest::PreviousHash& hash : hashes.value_or(std::vector<manifest::PreviousHash>{})) {
            listed.insert(hash.path);
        }
    }
    std::vector<std::string> unlisted;
    for (const std::string& rel : files_under(folder)) {
        if (!rel.starts_with("ascmhl/") && !listed.contains(rel)) unlisted.push_back(rel);
    }
    return unlisted;
}

}  // namespace

// A new card asked for under names another card holds: its files go into a folder of its own from the first one,
// under the name its run records and the device list then shows for it. Cancelled half-way and resumed, as the
// application resumes it (by that recognition) or as it might without it (the names asked for at first), it stays
// in that one folder, and its hash lists there list every file of it.
TEST_F(CardProof, ANewCardUnderNamesInUseKeepsOneFolderAndOneHashListHistory) {
    fs::remove_all(card);
    const auto dit = [](json request) {
        request["request"]["ascMhlDitModeEnabled"] = true;
        return request;
    };
    const fs::path first = volumes / "CARD_1";
    write_recorder(first, 48000, 1'700'000'000, 2);
    ASSERT_EQ(run(dit(request_for(first, master, "a1", listed_card(ctx, master, first), false)))["filesCopied"], 2);
    fs::remove_all(first);

    // The second card: enough takes that the cancel comes while they are copied.
    const fs::path second = volumes / "CARD_2";
    constexpr int kTakes = 120;
    write_recorder(second, 96000, 1'710'000'000, kTakes, 48000 * 3);
    const json fresh = listed_card(ctx, master, second);
    ASSERT_EQ(fresh["recognizedCard"], nullptr);
    const json request = dit(request_for(second, master, "b1", fresh, false));
    ASSERT_EQ(request["request"]["cardSubfolder"], "Card 1");
    const json finished = run_cancelled_as_placed(request, "T0060.WAV");
    ASSERT_EQ(finished["status"], "cancelled") << finished.dump();
    const int copied = finished["filesCopied"];
    ASSERT_GT(copied, 0);
    ASSERT_LT(copied, kTakes);

    // The card folder of its own, named by the card row and the run, and what the device list shows for it.
    const fs::path own = master / "Cam A" / "Card 1 (2)";
    EXPECT_EQ(count_under(own, ".WAV"), static_cast<std::size_t>(copied));
    EXPECT_EQ(count_under(master / "Cam A" / "Card 1", ".WAV"), 2u);
    const std::string card_row =
        "SELECT card_subfolder FROM cards WHERE id = '" + request["request"]["cardId"].get<std::string>() + "'";
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", card_row), std::vector<std::string>{"Card 1 (2)"});
    EXPECT_EQ(run_report(ctx, finished["runId"])["run"]["cardDisplay"], "Card 1 (2)");
    const json recognised = listed_card(ctx, master, second);
    ASSERT_TRUE(recognised["recognizedCard"].is_object()) << recognised.dump();
    EXPECT_EQ(recognised["recognizedCard"]["cardSubfolder"], "Card 1 (2)");

    // Resumed as the application resumes it: the rest is copied into the same folder.
    const json resumed = run(dit(request_for(second, master, "b2", recognised, false)));
    EXPECT_EQ(resumed["filesCopied"], kTakes - copied) << resumed.dump();
    EXPECT_EQ(resumed["filesSkipped"], copied) << resumed.dump();
    // Asked for again under the names of the first start: nothing more is copied, nowhere else.
    const json again = run(dit(request_for(second, master, "b3", fresh, false)));
    EXPECT_EQ(again["filesCopied"], 0) << again.dump();
    EXPECT_EQ(again["filesSkipped"], kTakes) << again.dump();

    std::set<std::string> folders;
    for (const std::string& rel : files_under(master)) {
        if (rel.ends_with(".WAV")) folders.insert(fs::path(rel).parent_path().parent_path().native());
    }
    EXPECT_EQ(folders, (std::set<std::string>{"Cam A/Card 1", "Cam A/Card 1 (2)"}));
    EXPECT_EQ(count_under(own, ".WAV"), static_cast<std::size_t>(kTakes));
    EXPECT_EQ(unlisted_by_hash_lists(own), std::vector<std::string>{});
    EXPECT_EQ(unlisted_by_hash_lists(master / "Cam A" / "Card 1"), std::vector<std::string>{});
}

// A folder added as a source is known by its files, not by its path: the application sends its identity without a
// fingerprint and under the same id each time, and two cards staged one after the other in one folder are two
// cards, each with the fingerprint of its own files.
TEST_F(CardProof, TwoCardsStagedInOneFolderAreTwoCards) {
    fs::remove_all(card);
    const fs::path staging = tmp / "staging";
    const auto folder_request = [&](const std::string& session) {
        json request = start_request(session);
        request["request"]["sourcePath"] = staging.native();
        request["request"]["cardId"] = "card-folder";
        request["request"]["camId"] = "cam-a";
        request["request"]["camName"] = "Cam A";
        request["request"]["cardSubfolder"] = "Card 1";
        request["request"]["cardIdentity"] = {{"volumeName", "staging"}};
        return request;
    };
    const auto takes_a = write_recorder(staging, 48000, 1'700'000'000, 3);
    ASSERT_EQ(run(folder_request("f1"))["filesCopied"], 3);

    // The next card copied into the folder: the same names, sizes and times, other takes.
    fs::remove_all(staging);
    const auto takes_b = write_recorder(staging, 96000, 1'700'000'001, 3);
    const json second = run(folder_request("f2"));
    EXPECT_EQ(second["filesCopied"], 3) << second.dump();
    std::vector<std::string> both = takes_a;
    both.insert(both.end(), takes_b.begin(), takes_b.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(contents_under(master, ".WAV"), both);
    const auto stored =
        catalog_texts(app_support / "catalog.sqlite3",
                      "SELECT id || '|' || card_subfolder || '|' || fingerprint FROM cards ORDER BY id");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].substr(0, stored[0].rfind('|')), "card-folder|Card 1");
    EXPECT_EQ(stored[1].substr(0, stored[1].rfind('|')), "card-folder-2|Card 1 (2)");
    EXPECT_EQ(stored[0].size() - stored[0].rfind('|') - 1, 16u) << "the fingerprint of the folder's files";
}

// A twin recorder (the first one's names, sizes and two-second times, other audio) offloaded after the first, its
// run cancelled part-way; then the application starts again (a new context) and lists it: it is the card of its own
// earlier run, told from the first by its bytes, and started with the listing's ids it goes on into its own folder,
// whose hash lists then list every file of it once.
TEST_F(CardProof, ATwinCancelledAndListedAgainAfterARestartGoesOnIntoItsOwnFolder) {
    fs::remove_all(card);
    const auto dit = [](json request) {
        request["request"]["ascMhlDitModeEnabled"] = true;
        return request;
    };
    constexpr int kTakes = 120;
    const fs::path first = volumes / "REC_A";
    write_recorder(first, 48000, 1'700'000'000, kTakes, 48000 * 3);
    ASSERT_EQ(run(dit(request_for(first, master, "a1", listed_card(ctx, master, first), false)))["filesCopied"],
              kTakes);
    fs::remove_all(first);

    const fs::path twin = volumes / "REC_B";
    write_recorder(twin, 96000, 1'700'000'001, kTakes, 48000 * 3);
    const json fresh = listed_card(ctx, master, twin);
    ASSERT_EQ(fresh["recognizedCard"], nullptr) << "a twin is not the first card: " << fresh.dump();
    const json request = dit(request_for(twin, master, "b1", fresh, false));
    json filed;
    const json cancelled = run_cancelled_as_placed(request, "T0060.WAV", [&](const json& payload) {
        if (payload["type"] == "cardFiled") filed = payload;
    });
    ASSERT_EQ(cancelled["status"], "cancelled") << cancelled.dump();
    const int copied = cancelled["filesCopied"];
    ASSERT_GT(copied, 0);
    ASSERT_LT(copied, kTakes);
    // The run said which card it files the twin under: a card of its own beside the first.
    ASSERT_TRUE(filed.is_object());
    EXPECT_EQ(filed["cardSubfolder"], "Card 1 (2)") << filed.dump();
    EXPECT_NE(filed["cardId"], request["request"]["cardId"]) << filed.dump();

    // The application starts again.
    qv_context_shutdown(ctx);
    qv_context_free(ctx);
    const std::string config = json{{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}}.dump();
    ctx = qv_context_create(reinterpret_cast<const uint8_t*>(config.data()), config.size());
    ASSERT_NE(ctx, nullptr);

    const json back = listed_card(ctx, master, twin);
    ASSERT_TRUE(back["recognizedCard"].is_object()) << back.dump();
    EXPECT_EQ(back["recognizedCard"]["cardSubfolder"], "Card 1 (2)") << back.dump();
    EXPECT_EQ(back["recognizedCard"]["cardId"], filed["cardId"]) << back.dump();
    const json resumed = run(dit(request_for(twin, master, "b2", back, false)));
    EXPECT_EQ(resumed["filesCopied"], kTakes - copied) << resumed.dump();
    EXPECT_EQ(resumed["filesSkipped"], copied) << resumed.dump();

    // One card, one folder: each take of each recorder once, in its card's folder, listed by its hash lists.
    const fs::path own = master / "Cam A" / "Card 1 (2)";
    EXPECT_EQ(count_under(own, ".WAV"), static_cast<std::size_t>(kTakes));
    EXPECT_EQ(count_under(master / "Cam A" / "Card 1", ".WAV"), static_cast<std::size_t>(kTakes));
    std::set<std::string> folders;
    for (const std::string& rel : files_under(master)) {
        if (rel.ends_with(".WAV")) folders.insert(fs::path(rel).parent_path().parent_path().native());
    }
    EXPECT_EQ(folders, (std::set<std::string>{"Cam A/Card 1", "Cam A/Card 1 (2)"}));
    EXPECT_EQ(unlisted_by_hash_lists(own), std::vector<std::string>{});
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT id FROM cards").size(), 2u);
}

// A card whose first attempt failed on a drive too full for it is listed as the card that attempt opened; the retry,
// once there is room, sent with the listing's ids, is that card: one card row, one folder.
TEST_F(CardProof, ARetryAfterAFullDriveIsTheListedCardInItsOneFolder) {
    fs::remove_all(card);
    const fs::path small = volumes / "SMALL";
    fs::create_directories(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    mounted.push_back(small);
    const fs::path destination = small / "Master";
    fs::create_directories(destination);
    const fs::path recorder = volumes / "REC";
    std::size_t card_bytes = 0;
    for (const std::string& take : write_recorder(recorder, 48000, 1'700'000'000, 3, 48000))
        card_bytes += take.size();
    // Room for half of the card.
    const std::uintmax_t available = fs::space(small).available;
    ASSERT_GT(available, card_bytes);
    quivane::test::write_file(small / "filler.bin", std::string(available - card_bytes / 2, 'f'));

    ASSERT_EQ(call(qv_start_ingest_json, ctx,
                   request_for(recorder, destination, "f1", listed_card(ctx, destination, recorder), false))
                  .status,
              0);
    std::set<std::string> reasons;
    const json first = finished_event("f1", [&](const json& payload) {
        if (payload["type"] == "failure" || payload["type"] == "warning") reasons.insert(payload["reason"]);
    });
    ASSERT_EQ(first["status"], "failed") << first.dump();
    ASSERT_EQ(first["filesCopied"], 0) << first.dump();
    ASSERT_TRUE(reasons.contains("dest_full")) << first.dump();

    fs::remove(small / "filler.bin");
    const json listed = listed_card(ctx, destination, recorder);
    ASSERT_TRUE(listed["recognizedCard"].is_object()) << listed.dump();
    EXPECT_EQ(listed["recognizedCard"]["cardSubfolder"], "Card 1") << listed.dump();
    const json retry = run(request_for(recorder, destination, "f2", listed, false));
    EXPECT_EQ(retry["status"], "completed") << retry.dump();
    EXPECT_EQ(retry["filesCopied"], 3) << retry.dump();

    std::set<std::string> folders;
    for (const std::string& rel : files_under(destination)) {
        if (rel.ends_with(".WAV")) folders.insert(fs::path(rel).parent_path().native());
    }
    EXPECT_EQ(folders, (std::set<std::string>{"Cam A/Card 1"}));
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT card_subfolder FROM cards"),
              std::vector<std::string>{"Card 1"});
}

// With "Remember copied cards" on, a card with exactly the first card's files (a clone) is that card by its bytes
// and copies nothing; it does not take the first card's marker from it, so the first card, returning, is still
// known and copies nothing again. A card carrying a copy of the first card's marker is left with it, unrecorded.
TEST_F(CardProof, AnIdenticalCardNeverTakesTheFirstCardsMarker) {
    fs::remove_all(card);
    const fs::path first = volumes / "CARD_A";
    write_recorder(first, 48000, 1'700'000'000, 3);
    ASSERT_EQ(run(request_for(first, master, "a1", listed_card(ctx, master, first), true))["filesCopied"], 3);
    ASSERT_TRUE(fs::exists(first / ".quivane-card-marker"));
    const std::string marker = quivane::test::read_file(first / ".quivane-card-marker");

    const fs::path clone = volumes / "CARD_CLONE";
    fs::create_directories(clone);
    for (const auto& [rel, content] : tree(first)) {
        if (rel == ".quivane-card-marker") continue;
        quivane::test::write_file(clone / rel, content);
        fs::last_write_time(clone / rel, fs::last_write_time(first / rel));
    }
    fs::create_directories(clone / "PRIVATE");
    const json cloned = run(request_for(clone, master, "c1", listed_card(ctx, master, clone), true));
    EXPECT_EQ(cloned["filesCopied"], 0) << cloned.dump();
    EXPECT_EQ(cloned["filesSkipped"], 3) << cloned.dump();
    EXPECT_FALSE(fs::exists(clone / ".quivane-card-marker"));
    EXPECT_EQ(
        catalog_texts(app_support / "catalog.sqlite3", "SELECT COUNT(*) FROM cards WHERE marker_uuid IS NOT NULL"),
        std::vector<std::string>{"1"});

    const json back = listed_card(ctx, master, first);
    ASSERT_TRUE(back["recognizedCard"].is_object()) << back.dump();
    const json again = run(request_for(first, master, "a2", back, true));
    EXPECT_EQ(again["filesCopied"], 0) << again.dump();
    EXPECT_EQ(again["filesSkipped"], 3) << again.dump();
    EXPECT_EQ(quivane::test::read_file(first / ".quivane-card-marker"), marker);

    // Another card with the first one's marker copied onto it: its own takes are copied, the marker stays as it
    // is and names no second card row.
    const fs::path other = volumes / "CARD_B";
    write_recorder(other, 96000, 1'710'000'000, 3);
    fs::copy_file(first / ".quivane-card-marker", other / ".quivane-card-marker");
    const json b = run(request_for(other, master, "b1", listed_card(ctx, master, other), true));
    EXPECT_EQ(b["filesCopied"], 3) << b.dump();
    EXPECT_EQ(quivane::test::read_file(other / ".quivane-card-marker"), marker);
    EXPECT_EQ(
        catalog_texts(app_support / "catalog.sqlite3", "SELECT COUNT(*) FROM cards WHERE marker_uuid IS NOT NULL"),
        std::vector<std::string>{"1"});
    EXPECT_EQ(catalog_texts(app_support / "catalog.sqlite3", "SELECT COUNT(*) FROM cards"),
              std::vector<std::string>{"2"});
}
