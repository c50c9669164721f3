// Whole offloads driven through the C interface only, as the application drives them: real folders for the volumes
// root, the card, the master folder and the safety backup, and a real catalog in a temporary application-support
// folder.
#include "quivane_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
#include "tests/support/tagged_jpeg.hpp"
#include "tests/support/temp_dir.hpp"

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

// A card, a master folder on a drive and a spare drive, all under one volumes root.
class Offload : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_support);
        write_clip("DCIM/100CANON/C0001.MP4", clip_bytes(300'000, 'a'));
        write_clip("DCIM/100CANON/C0002.MP4", clip_bytes(70'000, 'b'));
        write_clip("DCIM/100CANON/IMG_0003.JPG", quivane::test::tiny_jpeg_bytes());
        quivane::test::write_file(card / "notes.txt", "filtered out");
        fs::create_directories(volumes / "RAID");
        fs::create_directories(volumes / "SPARE");
        const json config = {{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}};
        const std::string text = config.dump();
        ctx = qv_context_create(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        qv_context_shutdown(ctx);
        qv_context_free(ctx);
    }

    void write_clip(const std::string& rel, const std::string& content) { quivane::test::write_file(card / rel, content); }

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
    qv_context_t* ctx = nullptr;
};

// The files under `root`, relative, with their contents.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).native()] = quivane::test::read_file(entry.path());
        }
    }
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
    for (const char* key : {"sessionId", "uiSlotId"}) preview.erase(key);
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
    Reply verify = call(qv_verify_run_destination_json, ctx,
                        {{"request", {{"sessionId", "v1"}, {"uiSlotId", "row-1"}, {"runId", run_id},
                                      {"destinationRoot", master.native()}}}});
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
        EXPECT_EQ(events[0], json({{"type", "failure"}, {"sessionId", c.reason}, {"slotId", "row-1"},
                                   {"reason", c.reason}, {"path", ""}, {"message", c.message}}));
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

// The safety backup as the application follows it: a first offload with a backup on another drive copies every
// verified file there too, proven against the master copy, and the status the application polls reaches "done".
TEST_F(Offload, ASafetyBackupIsMirroredAndReportsDone) {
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
    const json mirror = json::parse(status.data);
    EXPECT_EQ(mirror["state"], "done") << mirror.dump();
    EXPECT_TRUE(mirror["destinationId"].is_string()) << mirror.dump();
    EXPECT_EQ(mirror["displayName"], "Backup");
    EXPECT_EQ(mirror["rootPath"], backup.native());
    EXPECT_EQ(mirror["totalFiles"], 3);
    EXPECT_EQ(mirror["verifiedFiles"], 3);
    for (const char* count : {"pendingFiles", "copyingFiles", "queuedFiles", "failedFiles", "inProgressFiles"}) {
        EXPECT_EQ(mirror[count], 0) << count;
    }
    EXPECT_EQ(mirror["primaryAvailable"], true);
    EXPECT_EQ(mirror["retryEnabled"], false);
    EXPECT_EQ(mirror["lastError"], nullptr);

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
    EXPECT_EQ(destinations[1]["destinationId"], mirror["destinationId"]);
    for (const auto& d : destinations) {
        EXPECT_EQ(d["verified"], 3) << d.dump();
        EXPECT_EQ(d["total"], 3) << d.dump();
    }

    // A backup copy that goes missing is no longer counted as verified: the status leaves "done".
    fs::remove(backup / on_master.begin()->first);
    status = call(qv_get_mirror_status_json, ctx, status_request);
    ASSERT_EQ(status.status, 0) << status.error;
    const json after = json::parse(status.data);
    EXPECT_EQ(after["verifiedFiles"], 2) << after.dump();
    EXPECT_EQ(after["pendingFiles"], 1) << after.dump();
    EXPECT_EQ(after["state"], "mirroring") << after.dump();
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
        json request = start_request(session);
        request["request"]["sourcePath"] = source.native();
        request["request"]["cardIdentity"] = device["cardIdentity"];
        request["request"]["rememberCardsAutomatically"] = remember;
        request["request"]["camId"] = "cam-a";
        request["request"]["camName"] = "Cam A";
        request["request"]["cardSubfolder"] = "Card 1";
        request["request"]["cardId"] = "card-" + device["cardIdentity"]["fingerprint"].get<std::string>();
        if (device["recognizedCard"].is_object()) {
            const json& known = device["recognizedCard"];
            request["request"]["camId"] = known["camId"];
            request["request"]["camName"] = known["camName"];
            request["request"]["cardId"] = known["cardId"];
            request["request"]["cardSubfolder"] = known["cardSubfolder"];
        }
        return request;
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
    const json planned_b = preview_of(request_b);
    EXPECT_EQ(planned_b["filesNew"], 5) << planned_b.dump();
    EXPECT_EQ(planned_b["filesAlreadyOffloaded"], 0) << planned_b.dump();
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

    // A returns with one more take: recognised by its marker, it copies only the new one.
    quivane::test::write_file(recorder_a / "FOLDER01" / "T006.WAV", take_bytes(0, 9600));
    const json back_a = listed_card(ctx, master, recorder_a);
    ASSERT_TRUE(back_a["recognizedCard"].is_object()) << back_a.dump();
    EXPECT_EQ(back_a["recognizedCard"]["identityMethod"], "marker");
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

// A copy a verification proves damaged is not verified any more: every report says so, the returning card copies
// the file again beside the damaged copy, and a verification that finds a copy intact again says it is verified.
TEST_F(Offload, ACopyProvenDamagedIsNeverCalledVerified) {
    const json device = listed_card(ctx, master, card);
    json request = start_request("s1");
    request["request"]["cardIdentity"] = device["cardIdentity"];
    ASSERT_EQ(call(qv_start_ingest_json, ctx, request).status, 0);
    const json first = session_events("s1").back();
    ASSERT_EQ(first["filesCopied"], 3) << first.dump();
    const std::string run_id = first["runId"];

    fs::path copy;
    for (const auto& entry : fs::recursive_directory_iterator(master)) {
        if (entry.path().filename() == "C0002.MP4") copy = entry.path();
    }
    ASSERT_FALSE(copy.empty());
    const std::string good = quivane::test::read_file(copy);
    const auto flip = [&] {
        std::string bytes = good;
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
        const auto written = fs::last_write_time(copy);
        quivane::test::write_file(copy, bytes);
        fs::last_write_time(copy, written);
    };
    int verifications = 0;
    const auto verify = [&] {
        const std::string session = "v" + std::to_string(++verifications);
        Reply r = call(qv_verify_run_destination_json, ctx,
                       {{"request",
                         {{"sessionId", session},
                          {"uiSlotId", "row-1"},
                          {"runId", run_id},
                          {"destinationRoot", master.native()}}}});
        EXPECT_EQ(r.status, 0) << r.error;
        return session_events(session);
    };
    const auto state_of = [&](const std::string& id) {
        const json file = report_file(run_report(ctx, id), "DCIM/100CANON/C0002.MP4");
        return file["destinations"].size() == 1 ? file["destinations"][0] : json();
    };
    const auto receipt_verified = [&](const std::string& id) {
        Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", master.native()}, {"runId", id}});
        EXPECT_EQ(receipt.status, 0) << receipt.error;
        return json::parse(receipt.data)["destinations"][0]["verified"];
    };

    // A flipped byte (size and time kept): the verification fails naming the file, and the copy is not verified.
    flip();
    std::vector<json> events = verify();
    EXPECT_EQ(events.back()["status"], "failed") << events.back().dump();
    bool named = false;
    for (const json& e : events)
        named |= e["type"] == "failure" && e["path"] == "DCIM/100CANON/C0002.MP4";
    EXPECT_TRUE(named);
    EXPECT_EQ(state_of(run_id)["status"], "failed");
    EXPECT_EQ(receipt_verified(run_id), 2);

    // Mended in place, a verification finds it intact again: verified once more.
    quivane::test::write_file(copy, good);
    events = verify();
    EXPECT_EQ(events.back()["status"], "completed") << events.back().dump();
    EXPECT_EQ(state_of(run_id)["status"], "verified");
    EXPECT_EQ(receipt_verified(run_id), 3);

    // Damaged again and proven so, the returning card copies the file once more, beside the damaged copy.
    flip();
    EXPECT_EQ(verify().back()["status"], "failed");
    json returning = start_request("s2");
    returning["request"]["cardIdentity"] = device["cardIdentity"];
    ASSERT_EQ(call(qv_start_ingest_json, ctx, returning).status, 0);
    const json second = session_events("s2").back();
    ASSERT_EQ(second["type"], "finished") << second.dump();
    EXPECT_EQ(second["filesCopied"], 1) << second.dump();
    EXPECT_EQ(second["filesSkipped"], 2) << second.dump();
    std::vector<std::string> copies;
    for (const auto& [rel, content] : tree(master)) {
        if (rel.find("C0002") != std::string::npos && !rel.ends_with(".mhl")) copies.push_back(content);
    }
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(std::find(copies.begin(), copies.end(), good), copies.end()) << "the new copy is intact";
    EXPECT_NE(quivane::test::read_file(copy), good) << "the damaged copy is left where it was";
    const json state = state_of(second["runId"]);
    EXPECT_EQ(state["status"], "verified");
    EXPECT_NE(state["destRelPath"], fs::relative(copy, master).native());
    EXPECT_EQ(verify().back()["status"], "completed");
}

// A drive unmounted after the run leaves its mount folder behind, empty: the verification fails once, naming the
// disconnected drive, and judges no copy.
TEST_F(Offload, AVerificationOfAnUnmountedDriveFailsOnceAsDisconnected) {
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
    std::vector<json> failures;
    json end;
    for (const json& e : session_events("v1")) {
        if (e["type"] == "failure") failures.push_back(e);
        end = e;
    }
    EXPECT_EQ(end["type"], "finished") << end.dump();
    EXPECT_EQ(end["status"], "failed") << end.dump();
    ASSERT_EQ(failures.size(), 1u) << json(failures).dump();
    EXPECT_EQ(failures[0]["reason"], "dest_disconnected");
    EXPECT_EQ(failures[0]["path"], drive.native());
    EXPECT_EQ(end["filesVerified"], 0);

    // Nothing was proven of the copies: their states stay as the run recorded them.
    Reply receipt = call(qv_run_receipt_json, ctx, {{"projectId", drive.native()}, {"runId", finished["runId"]}});
    ASSERT_EQ(receipt.status, 0) << receipt.error;
    EXPECT_EQ(json::parse(receipt.data)["destinations"][0]["verified"], 3);

    // An empty drive mounted there is a drive that lost the copies: each one is missing and no longer verified.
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
    int missing = 0;
    for (const json& e : session_events("v2")) {
        if (e["type"] == "failure") {
            EXPECT_EQ(e["reason"], "missing_destination_file") << e.dump();
            ++missing;
        }
    }
    EXPECT_EQ(missing, 3);
    receipt = call(qv_run_receipt_json, ctx, {{"projectId", drive.native()}, {"runId", finished["runId"]}});
    ASSERT_EQ(receipt.status, 0) << receipt.error;
    EXPECT_EQ(json::parse(receipt.data)["destinations"][0]["verified"], 0);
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
