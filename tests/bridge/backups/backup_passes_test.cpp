// The safety backup on its second pass, driven through the C interface as the application drives it: a backup drive
// pulled and plugged back, a run cancelled while it backs up, a backup drive that fills up, a backup drive missing at
// the start. The drives are real tmpfs mounts; the backup drive is bound into the volumes folder from a tmpfs of its
// own, so pulling it (unmounting the bind) keeps its contents for its return (binding it again). Whatever a drive
// holds verified is in its hash lists; what the receipt, the backup status and the plan say is what the drive holds.
// The entry points are compiled into this test (tests.cmake), so the file-operation double reaches the sessions.
#include "quivane_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/asc_mhl/chain.hpp"
#include "core/asc_mhl/previous.hpp"
#include "core/mhl/reader.hpp"
#include "core/offload/copy_ahead.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"
#include "tests/support/xml_schema.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quivane::test::bridge_call;
using quivane::test::bridge_session_events;
using quivane::test::BridgeReply;
using quivane::test::of_type;
using Mount = quivane::test::TestMount;

constexpr std::size_t kFileBytes = 40 * 1024;

std::string card_file_name(std::size_t i) { return quivane::test::numbered_clip_name(i); }
std::string card_file_bytes(std::size_t i) { return quivane::test::numbered_clip_bytes(i, kFileBytes); }

// Card file name (its last component) to its checksum.
using Listed = std::map<std::string, std::string>;

std::string base_name(const std::string& path) { return fs::path(path).filename().native(); }

// What the newest classic list under `root`'s list folder names, by file name; a failure when there is none.
Listed newest_classic_list(const fs::path& root) {
    const fs::path folder = root / ".quivane" / "mhl";
    std::vector<fs::path> lists = quivane::test::files_with_extension(folder, ".mhl");
    if (lists.empty()) {
        ADD_FAILURE() << "no classic list in " << folder;
        return {};
    }
    // Written one after another, each list names every verified copy there: the newest is the last written.
    std::sort(lists.begin(), lists.end(),
              [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
    auto entries = quivane::read_mhl_list_entries(quivane::test::read_file(lists.back()));
    EXPECT_TRUE(entries.has_value()) << lists.back();
    Listed listed;
    for (const auto& entry : entries.value_or(std::vector<quivane::MhlListedFile>{}))
        listed[base_name(entry.relative_path)] = entry.xxh64be;
    return listed;
}

// The ASC MHL history of a card folder: every generation its chain names validates against the schema, the chain
// against its own, every generation file in the folder is in the chain; returns what each generation lists, oldest
// first.
std::vector<Listed> asc_mhl_history(const fs::path& card_folder) {
    using namespace quivane::asc_mhl;
    const fs::path lists = card_folder / "ascmhl";
    if (!fs::is_directory(lists)) {
        ADD_FAILURE() << "missing ASC MHL history at " << card_folder;
        return {};
    }
    EXPECT_TRUE(quivane::test::asc_mhl_schema_valid(lists / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    auto entries = chain::parse_chain(quivane::test::read_file(lists / "ascmhl_chain.xml"), lists / "ascmhl_chain.xml");
    EXPECT_TRUE(entries.has_value());
    std::vector<chain::ChainEntry> chained = entries.value_or(std::vector<chain::ChainEntry>{});
    std::set<std::string> in_chain;
    std::vector<Listed> generations;
    for (std::size_t i = 0; i < chained.size(); ++i) {
        const chain::ChainEntry& entry = chained[i];
        EXPECT_EQ(entry.sequencenr, i + 1) << entry.path;
        in_chain.insert(entry.path);
        EXPECT_TRUE(quivane::test::asc_mhl_schema_valid(lists / entry.path));
        auto hashes = manifest::parse_previous_hashes(quivane::test::read_file(lists / entry.path), lists / entry.path);
        EXPECT_TRUE(hashes.has_value()) << entry.path;
        Listed listed;
        for (const manifest::PreviousHash& hash : hashes.value_or(std::vector<manifest::PreviousHash>{}))
            listed[base_name(hash.path)] = hash.xxh64;
        generations.push_back(std::move(listed));
    }
    for (const auto& file : fs::directory_iterator(lists)) {
        if (file.path().extension() == ".mhl") {
            EXPECT_TRUE(in_chain.contains(file.path().filename())) << file.path();
        }
    }
    return generations;
}

// The card files (by name) with the checksums the catalog keeps for them.
Listed card_checksums(const json& report) {
    Listed out;
    for (const json& file : report["files"])
        out[base_name(file["relPath"])] = file["xxh64"];
    return out;
}

class BackupPasses : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_support);
        raid.emplace(volumes / "RAID", "size=1g");
        if (!raid->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid->why();
    }
    void TearDown() override {
        if (ctx != nullptr) {
            qv_context_shutdown(ctx);
            qv_context_free(ctx);
        }
        spare.reset();
        spare_medium.reset();
    }

    // The backup drive: a tmpfs of `size` bound into the volumes folder as SPARE.
    bool plug_spare(const char* size = "size=1g") {
        spare_medium.emplace(tmp / "spare-medium", size);
        if (!spare_medium->mounted()) return false;
        spare.emplace(volumes / "SPARE", tmp / "spare-medium");
        return spare->mounted();
    }

    void open() {
        const std::string text =
            json{{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}}.dump();
        ctx = qv_context_create(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_NE(ctx, nullptr);
    }

    void write_card(std::size_t files) const {
        for (std::size_t i = 0; i < files; ++i)
            quivane::test::write_file(card / card_file_name(i), card_file_bytes(i));
    }

    json plan_fields(bool dit) const {
        return {{"sourcePath", card.native()},
                {"destinationRoot", master.native()},
                {"dateFolderOrganization",
                 {{"enabled", false}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}}},
                {"projectId", master.native()},
                {"camId", "A"},
                {"camName", "A"},
                {"cardId", "A001"},
                {"cardSubfolder", "A001"},
                {"cardIdentity", {{"volumeUuid", "0A0B-A001"}, {"volumeName", "CARD_A"}}},
                {"rememberCardsAutomatically", false},
                {"filterPreset", "recognized-media"},
                {"customExtensions", json::array()},
                {"ascMhlDitModeEnabled", dit}};
    }

    json backup_destination() const { return {{"displayName", "Backup"}, {"rootPath", backup.native()}}; }

    json start_request(const std::string& session_id, bool dit, bool with_backup = true) const {
        json request = plan_fields(dit);
        request["sessionId"] = session_id;
        request["uiSlotId"] = "row-1";
        if (with_backup) request["mirrorDestination"] = backup_destination();
        return {{"request", request}};
    }

    std::vector<json> run(const json& request) {
        BridgeReply started = bridge_call(qv_start_ingest_json, ctx, request);
        EXPECT_EQ(started.status, 0) << started.error;
        return bridge_session_events(ctx, request["request"]["sessionId"]);
    }

    void cancel(const std::string& session_id) const {
        BridgeReply r = bridge_call(qv_cancel_session_json, ctx, {{"sessionId", session_id}});
        EXPECT_EQ(r.status, 0) << r.error;
    }

    json preview(bool dit) const {
        json request = plan_fields(dit);
        request["mirrorDestination"] = backup_destination();
        BridgeReply r = bridge_call(qv_preview_source_json, ctx, {{"request", request}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(r.data) : json::object();
    }

    json backup_status() const {
        BridgeReply r = bridge_call(qv_get_mirror_status_json, ctx,
                                    {{"request",
                                      {{"projectId", ""},
                                       {"destinationRoot", master.native()},
                                       {"cardId", "A001"},
                                       {"mirrorRoot", backup.native()},
                                       {"displayName", "Backup"}}}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(r.data) : json::object();
    }

    json run_row(const std::string& run_id) const {
        BridgeReply r = bridge_call(qv_list_ingest_runs_json, ctx, json::object());
        EXPECT_EQ(r.status, 0) << r.error;
        for (const json& row : r.status == 0 ? json::parse(r.data) : json::array()) {
            if (row["id"] == run_id) return row;
        }
        ADD_FAILURE() << "no history row for " << run_id;
        return json::object();
    }

    json receipt(const std::string& run_id) const {
        BridgeReply r = bridge_call(qv_run_receipt_json, ctx, {{"projectId", master.native()}, {"runId", run_id}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(r.data) : json::object();
    }

    json report(const std::string& run_id) const {
        BridgeReply r = bridge_call(qv_report_data_for_run_json, ctx, {{"runId", run_id}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(json::parse(r.data).get<std::string>()) : json::object();
    }

    // Verifies the run `run_id` on `root` through a session of its own; its events.
    std::vector<json> verify(const std::string& session_id, const std::string& run_id, const fs::path& root) const {
        BridgeReply r = bridge_call(qv_verify_run_destination_json, ctx,
                                    {{"request",
                                      {{"sessionId", session_id},
                                       {"uiSlotId", "row-1"},
                                       {"runId", run_id},
                                       {"destinationRoot", root.native()}}}});
        EXPECT_EQ(r.status, 0) << r.error;
        return bridge_session_events(ctx, session_id);
    }

    // Flips one byte in the middle of the file on its drive, its size and modification time kept.
    static std::string damage(const fs::path& copy) {
        const auto modified = fs::last_write_time(copy);
        std::string bytes = quivane::test::read_file(copy);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
        quivane::test::write_file(copy, bytes);
        fs::last_write_time(copy, modified);
        return bytes;
    }

    // The receipt's line of the backup drive.
    json backup_line(const std::string& run_id) const {
        const json r = receipt(run_id);
        for (const json& d : r["destinations"]) {
            if (d["tier"] == 1) return d;
        }
        ADD_FAILURE() << "no backup line in " << r.dump();
        return json::object();
    }

    quivane::test::TempDir tmp{"quivane-backup-passes"};
    fs::path app_support = tmp / "app-support";
    fs::path volumes = tmp / "volumes";
    fs::path card = volumes / "CARD_A";
    fs::path master = volumes / "RAID" / "Master";
    fs::path backup = volumes / "SPARE" / "Backup";
    std::optional<Mount> raid;
    std::optional<Mount> spare_medium;
    std::optional<Mount> spare;
    qv_context_t* ctx = nullptr;
};

// The backup drive is pulled while the backup is being made: right after the run, the backup status counts the
// copies the run proved on it, as the receipt does, also where the backup is the drive's top folder, which stays
// behind empty. The drive is plugged back; the card is started again. The second
// run copies nothing new, finds the backup copies made before the pull, proves them, copies the rest, and lists
// them all in the backup's hash lists (classic, or a generation of the ASC MHL history in DIT mode); the backup
// status and the receipt of that run say the backup is complete.
TEST_F(BackupPasses, ABackupCompletedByASecondStartIsListedAndDone) {
    // Three full batches of small copies, whatever the batch holds, so the pull at the second batch's folder sync
    // always comes with one batch already proven on the drive and at least one still to come.
    constexpr std::size_t kFiles = 3 * quivane::CopyPacing::kMaxBatchFiles;
    write_card(kFiles);
    for (const bool dit : {false, true}) {
        SCOPED_TRACE(dit ? "DIT mode" : "classic lists");
        // Each pass with a catalog and folders of its own.
        app_support = tmp / (dit ? "app-support-dit" : "app-support-classic");
        master = volumes / "RAID" / (dit ? "Master DIT" : "Master");
        // The backup in a folder of its drive, or (DIT mode) at the drive's top, whose folder stays when it is pulled.
        backup = dit ? volumes / "SPARE" : volumes / "SPARE" / "Backup";
        fs::create_directories(app_support);
        ASSERT_TRUE(plug_spare()) << spare->why();
        open();

        // Pulled as the second batch of backup copies is made durable: the first batch is on it, verified.
        std::atomic<int> synced_batches{0};
        std::vector<json> events;
        {
            quivane::test::FaultyFileIo io;
            io.on_folder_open(backup, [&](const fs::path& folder) {
                bool holds_a_copy = false;
                for (const auto& entry : fs::directory_iterator(folder))
                    holds_a_copy |= entry.is_regular_file() && entry.path().extension() == ".MP4";
                if (holds_a_copy && ++synced_batches == 2) {
                    EXPECT_TRUE(spare->unmount()) << std::strerror(errno);
                }
            });
            events = run(start_request(dit ? "dit-first" : "first", dit));
        }
        ASSERT_GE(synced_batches, 2);
        ASSERT_EQ(events.back()["type"], "finished") << events.back().dump();
        EXPECT_EQ(events.back()["filesCopied"], kFiles);
        // Right after the run, with the drive still away: the status counts the copies the run proved on it, as the
        // run's receipt does.
        const json pulled = backup_status();
        EXPECT_EQ(pulled["state"], "failed") << pulled.dump();
        const json pulled_line = backup_line(events.back()["runId"]);
        EXPECT_GT(pulled_line["verified"], 0) << pulled_line.dump();
        EXPECT_EQ(pulled["verifiedFiles"], pulled_line["verified"]) << pulled.dump() << pulled_line.dump();
        EXPECT_EQ(pulled["pendingFiles"], 0) << pulled.dump();

        ASSERT_TRUE(spare->mount_again()) << spare->why();
        // While the second backup pass runs (held on its first file until the status has been asked, as the
        // application asks once the card is safe), the earlier pass's failures are not this pass's.
        std::atomic<bool> asked{false};
        json during;
        json second;
        {
            quivane::test::FaultyFileIo io;
            io.on_read(backup, 0, [&](const fs::path&) {
                for (int i = 0; i < 2000 && !asked; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            const json request = start_request(dit ? "dit-second" : "second", dit);
            BridgeReply started = bridge_call(qv_start_ingest_json, ctx, request);
            ASSERT_EQ(started.status, 0) << started.error;
            second = bridge_session_events(ctx, request["request"]["sessionId"], [&](const json& event) {
                         if (event["type"] != "sourceSafeToRemove" || asked) return;
                         during = backup_status();
                         asked = true;
                     }).back();
        }
        ASSERT_TRUE(asked);
        EXPECT_EQ(during["state"], "mirroring") << during.dump();
        EXPECT_EQ(during["failedFiles"], 0) << during.dump();
        ASSERT_EQ(second["type"], "finished") << second.dump();
        EXPECT_EQ(second["status"], "completed") << second.dump();
        EXPECT_EQ(second["filesCopied"], 0);
        EXPECT_EQ(second["filesSkipped"], kFiles);
        const std::string run_id = second["runId"];

        const json status = backup_status();
        EXPECT_EQ(status["state"], "done") << status.dump();
        EXPECT_EQ(status["totalFiles"], kFiles) << status.dump();
        EXPECT_EQ(status["verifiedFiles"], kFiles) << status.dump();
        const json line = backup_line(run_id);
        EXPECT_EQ(line["verified"], kFiles) << line.dump();
        EXPECT_EQ(line["total"], kFiles) << line.dump();

        // Every file of the card is listed on the backup with the checksum the catalog keeps for it.
        const Listed expected = card_checksums(report(run_id));
        ASSERT_EQ(expected.size(), kFiles);
        if (dit) {
            const std::vector<Listed> history = asc_mhl_history(backup / "A" / "A001");
            ASSERT_FALSE(history.empty());
            EXPECT_EQ(history.back(), expected);
            // The primary, complete since the first run, gets no generation it does not need.
            EXPECT_EQ(asc_mhl_history(master / "A" / "A001").size(), 1u);
        } else {
            EXPECT_EQ(newest_classic_list(backup), expected);
            EXPECT_EQ(quivane::test::files_with_extension(master / ".quivane" / "mhl", ".mhl").size(), 1u);
        }
        qv_context_shutdown(ctx);
        qv_context_free(ctx);
        ctx = nullptr;
        spare.reset();
        spare_medium.reset();
    }
}

// A run cancelled once the card is said to be safe to remove, while its backup is being made (as its fourth backup
// copy is read back, once the application has seen "sourceSafeToRemove"). The receipt's backup line says how many of
// the card's files the backup holds; the backup status counts the files never tried as not copied, not failed, and
// says why; the card's plan, when it is seen again, says how many files are still to back up; and the next Start
// completes it.
TEST_F(BackupPasses, ABackupCancelledHalfWayNeverLooksCompleteAndTheNextStartCompletesIt) {
    constexpr std::size_t kFiles = 40;
    write_card(kFiles);
    ASSERT_TRUE(plug_spare()) << spare->why();
    open();

    std::atomic<bool> said_safe{false};
    std::atomic<bool> cancel_asked{false};
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        // The backup's fourth copy, read back whole, waits for its final name until the card was said safe.
        io.on_rename(backup, [&](const fs::path& file) {
            if (file.filename() != fs::path(card_file_name(3)).filename()) return;
            for (int i = 0; i < 2000 && !said_safe; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!cancel_asked.exchange(true)) cancel("cancelled");
        });
        BridgeReply started = bridge_call(qv_start_ingest_json, ctx, start_request("cancelled", false));
        ASSERT_EQ(started.status, 0) << started.error;
        events = bridge_session_events(ctx, "cancelled", [&](const json& event) {
            if (event["type"] == "sourceSafeToRemove") said_safe = true;
        });
    }
    ASSERT_TRUE(cancel_asked);
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "cancelled") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], kFiles);
    const std::string run_id = finished["runId"];

    const json status = backup_status();
    const std::uint64_t backed_up = status["verifiedFiles"];
    EXPECT_GT(backed_up, 0u) << status.dump();
    EXPECT_LT(backed_up, kFiles) << status.dump();
    EXPECT_NE(status["state"], "failed") << status.dump();
    EXPECT_NE(status["state"], "done") << status.dump();
    EXPECT_EQ(status["failedFiles"], 0) << status.dump();
    EXPECT_EQ(status["notCopiedFiles"], kFiles - backed_up) << status.dump();
    EXPECT_EQ(status["retryEnabled"], false) << status.dump();
    ASSERT_TRUE(status["lastError"].is_string()) << status.dump();
    EXPECT_NE(status["lastError"].get<std::string>().find("was stopped before"), std::string::npos) << status.dump();

    // The receipt: the files backed up of the card's files, never a backup that looks complete.
    const json line = backup_line(run_id);
    EXPECT_EQ(line["verified"], backed_up) << line.dump();
    EXPECT_EQ(line["total"], kFiles) << line.dump();

    // Seen again, the card has nothing new, but its plan says what its backup lacks.
    const json plan = preview(false);
    EXPECT_EQ(plan["filesNew"], 0) << plan.dump();
    EXPECT_EQ(plan["filesAlreadyOffloaded"], kFiles) << plan.dump();
    EXPECT_EQ(plan["filesNeedingBackup"], kFiles - backed_up) << plan.dump();

    const json again = run(start_request("again", false)).back();
    ASSERT_EQ(again["type"], "finished") << again.dump();
    EXPECT_EQ(again["status"], "completed") << again.dump();
    EXPECT_EQ(again["filesCopied"], 0);
    // It copied nothing new; what it wrote was the backup's missing copies, and its history row, receipt and report
    // say so, with their bytes.
    const std::uint64_t completed = kFiles - backed_up;
    const std::uint64_t bytes = completed * card_file_bytes(0).size();
    const json again_row = run_row(again["runId"]);
    EXPECT_EQ(again_row["filesBackedUp"], completed) << again_row.dump();
    EXPECT_EQ(again_row["bytesBackedUp"], bytes) << again_row.dump();
    const json again_receipt = receipt(again["runId"]);
    EXPECT_EQ(again_receipt["filesBackedUp"], completed);
    EXPECT_EQ(again_receipt["bytesBackedUp"], bytes);
    const json again_report = report(again["runId"])["run"];
    EXPECT_EQ(again_report["filesBackedUp"], completed) << again_report.dump();
    EXPECT_EQ(again_report["bytesBackedUp"], bytes);
    // The run that made the first copies copied the card: it says nothing of a backup beyond its copies.
    EXPECT_FALSE(run_row(run_id).contains("filesBackedUp"));
    const json done = backup_status();
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(done["verifiedFiles"], kFiles) << done.dump();
    EXPECT_EQ(done["notCopiedFiles"], 0) << done.dump();
    const json complete = backup_line(again["runId"]);
    EXPECT_EQ(complete["verified"], kFiles) << complete.dump();
    EXPECT_EQ(complete["total"], kFiles) << complete.dump();
    EXPECT_EQ(preview(false)["filesNeedingBackup"], 0);
    EXPECT_EQ(newest_classic_list(backup), card_checksums(report(again["runId"])));
}

// A backup drive with room for a few of the card's files: the first copy it refuses for want of room ends the
// backup, with one warning that names the drive, the bytes the rest needed and the bytes free. What the drive holds
// verified is in its list where the list still fits; where even the list does not, that is no second warning.
TEST_F(BackupPasses, AFullBackupDriveEndsItsBackupAtTheFirstRefusedCopyWithOneWarning) {
    constexpr std::size_t kFiles = 200;  // 8 MB onto a backup of 1 MB
    write_card(kFiles);
    for (const bool list_fits : {true, false}) {
        SCOPED_TRACE(list_fits ? "room left for the list" : "no room left for the list either");
        // Each case with a catalog and a destination of its own.
        const std::string name = list_fits ? "fits" : "full";
        app_support = tmp / ("app-support-" + name);
        master = volumes / "RAID" / ("Master-" + name);
        fs::create_directories(app_support);
        ASSERT_TRUE(plug_spare("size=1m")) << spare->why();
        open();
        std::vector<json> events;
        {
            quivane::test::FaultyFileIo io;
            if (!list_fits) io.fail_writes(backup / ".quivane", 0, ENOSPC);
            events = run(start_request("full-" + name, false));
        }
        const json& finished = events.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["filesCopied"], kFiles);
        EXPECT_EQ(finished["status"], "completed_with_warnings");
        const std::vector<json> warnings = of_type(events, "warning");
        ASSERT_EQ(warnings.size(), 1u) << warnings.front().dump() << " ... " << warnings.back().dump();
        EXPECT_EQ(finished["warnings"], 1);
        EXPECT_EQ(warnings[0]["reason"], "dest_full");
        EXPECT_EQ(warnings[0]["path"], backup.native());
        const std::string message = warnings[0]["message"];
        EXPECT_NE(message.find("not copied to Backup: the drive is full: "), std::string::npos) << message;
        // Sizes as a file manager shows them, not byte counts.
        EXPECT_TRUE(
            std::regex_search(message, std::regex(R"(: [0-9.]+ (KB|MB|GB) needed, [0-9.]+ (bytes|KB|MB) free \()")))
            << message;

        const json status = backup_status();
        EXPECT_EQ(status["state"], "failed") << status.dump();
        EXPECT_GT(status["verifiedFiles"].get<std::uint64_t>(), 0u) << status.dump();
        EXPECT_EQ(status["verifiedFiles"].get<std::uint64_t>() + status["failedFiles"].get<std::uint64_t>(), kFiles)
            << status.dump();
        if (list_fits) {
            EXPECT_EQ(newest_classic_list(backup).size(), status["verifiedFiles"].get<std::uint64_t>());
        } else {
            EXPECT_TRUE(quivane::test::files_with_extension(backup / ".quivane" / "mhl", ".mhl").empty());
        }
        qv_context_shutdown(ctx);
        qv_context_free(ctx);
        ctx = nullptr;
        spare.reset();
        spare_medium.reset();
    }
}

// Several copies are written onto a backup drive at once, so the one the drive refuses for want of room may be an
// earlier file's, the room having gone to the later files written beside it. Those copies are still read back and
// recorded: the first file's copy is held until the others have filled the drive, and what fitted is verified.
TEST_F(BackupPasses, AFullBackupDriveKeepsTheCopiesWrittenBesideTheOneItRefused) {
    constexpr std::size_t kFiles = 200;  // 8 MB onto a backup of 1 MB
    write_card(kFiles);
    ASSERT_TRUE(plug_spare("size=1m")) << spare->why();
    open();
    std::atomic<bool> filled = false;
    std::atomic<std::size_t> written_beside = 0;
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        // The first file's backup copy waits before its first write until the other writers have written what they
        // may ahead of it and stopped (the count of their temporary copies stays the same); then the room left, but
        // for less than one copy (the hash list still fits), goes to a file outside the backup folder, so the held
        // copy is the one refused.
        io.on_first_write(
            backup / "A" / "A001" / (base_name(card_file_name(0)) + ".qvpart"), [&](const fs::path& held) {
                std::size_t last = 0;
                for (int i = 0, steady = 0; i < 2000 && steady < 30; ++i) {
                    std::size_t now = 0;
                    std::error_code ec;
                    for (fs::directory_iterator it(backup / "A" / "A001", ec), end; !ec && it != end; it.increment(ec))
                        now += it->path().extension() == ".qvpart" && it->path() != held ? 1 : 0;
                    steady = now == last && now >= 8 ? steady + 1 : 0;
                    last = now;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                constexpr std::uintmax_t kLeft = 24 * 1024;
                if (const std::uintmax_t room = fs::space(backup).available; room > kLeft) {
                    std::ofstream filler(volumes / "SPARE" / "filler", std::ios::binary);
                    filler << std::string(room - kLeft, '\0');
                }
                written_beside = last;
                filled = fs::space(backup).available < kFileBytes;
            });
        events = run(start_request("full-beside", false));
    }
    ASSERT_GE(written_beside, 8u) << "the other writers wrote no copies beside the held one";
    ASSERT_TRUE(filled) << "the backup drive was left with room for the held copy";
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], kFiles);
    EXPECT_EQ(finished["status"], "completed_with_warnings");
    const std::vector<json> warnings = of_type(events, "warning");
    ASSERT_EQ(warnings.size(), 1u) << warnings.front().dump() << " ... " << warnings.back().dump();
    EXPECT_EQ(warnings[0]["reason"], "dest_full");

    const json status = backup_status();
    const auto verified = status["verifiedFiles"].get<std::uint64_t>();
    EXPECT_GE(verified, written_beside.load()) << status.dump();
    EXPECT_EQ(verified + status["failedFiles"].get<std::uint64_t>(), kFiles) << status.dump();
    // Every copy counted is on the drive with the card file's checksum, and listed; the refused first file is not.
    const Listed listed = newest_classic_list(backup);
    EXPECT_EQ(listed.size(), verified);
    EXPECT_FALSE(listed.contains(base_name(card_file_name(0))));
    const Listed card_sums = card_checksums(report(finished["runId"]));
    for (const auto& [name, sum] : listed) {
        EXPECT_EQ(sum, card_sums.at(name)) << name;
        EXPECT_TRUE(fs::exists(backup / "A" / "A001" / name)) << name;
    }
}

// A safety backup whose drive is not there when the card is started: the run copies without it, and says so as one
// of its warnings, in its finished event, its history row and its receipt.
TEST_F(BackupPasses, ABackupAbsentAtTheStartIsAWarningTheRunCounts) {
    write_card(3);
    open();
    backup = volumes / "UNPLUGGED" / "Backup";
    const std::vector<json> events = run(start_request("absent", false));
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
    EXPECT_EQ(finished["status"], "completed_with_warnings");
    EXPECT_GE(finished["warnings"].get<std::uint64_t>(), 1u) << finished.dump();
    const std::vector<json> warnings = of_type(events, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0]["message"].get<std::string>().find("safety backup unavailable"), std::string::npos);
    const std::string run_id = finished["runId"];
    EXPECT_GE(run_row(run_id)["warnings"].get<std::uint64_t>(), 1u) << run_row(run_id).dump();
    EXPECT_GE(receipt(run_id)["warnings"].get<std::uint64_t>(), 1u);
    const json details = report(run_id)["run"]["warningDetails"];
    ASSERT_EQ(details.size(), 1u) << details.dump();
    EXPECT_EQ(details[0]["reason"], "dest_disconnected");
    EXPECT_FALSE(fs::exists(volumes / "UNPLUGGED"));
}

// A backup folder new on its drive is made by the run, as the primary's is: every missing folder up to the drive's
// top, each synced into its parent once it is made (here below a folder the user made there, then three levels new
// on an empty drive), so a FAT-family drive pulled soon after keeps the folder, and so the copies the catalog counts
// as verified in it.
TEST_F(BackupPasses, ANewBackupFolderIsMadeAndSyncedUpToItsDrivesTop) {
    write_card(3);
    const fs::path top = volumes / "SPARE";
    struct Case {
        const char* name;
        std::vector<fs::path> made_by_user;
        fs::path backup;
        std::vector<fs::path> synced;  // folders that must be synced once the backup folder is there
    };
    const std::vector<Case> cases = {
        {"below a folder the user made", {top / "Jobs"}, top / "Jobs" / "Backup", {top, top / "Jobs"}},
        {"three new levels", {}, top / "Shoot" / "Day 1" / "Backup", {top, top / "Shoot", top / "Shoot" / "Day 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_support = tmp / ("app-support-" + std::string(c.name));
        master = volumes / "RAID" / c.name;
        fs::create_directories(app_support);
        ASSERT_TRUE(plug_spare()) << spare->why();
        open();
        for (const fs::path& folder : c.made_by_user)
            fs::create_directory(folder);
        backup = c.backup;
        std::set<fs::path> synced_holding_it;
        std::vector<json> events;
        {
            quivane::test::FaultyFileIo io;
            io.on_folder_open(top, [&](const fs::path& folder) {
                if (fs::is_directory(backup)) synced_holding_it.insert(folder);
            });
            events = run(start_request("new-backup", false));
        }
        ASSERT_EQ(events.back()["type"], "finished") << events.back().dump();
        EXPECT_EQ(events.back()["status"], "completed") << events.back().dump();
        for (const fs::path& folder : c.synced)
            EXPECT_TRUE(synced_holding_it.contains(folder)) << folder;
        EXPECT_EQ(backup_status()["state"], "done");
        qv_context_shutdown(ctx);
        qv_context_free(ctx);
        ctx = nullptr;
        spare.reset();
        spare_medium.reset();
    }
}

// A backup drive that refuses a name the primary takes (exFAT through its FUSE driver, a name with ":"): that file
// alone is not backed up, and its warning, the history's details and the receipt say why ("name not allowed"), never
// that the drive, which is there all along, was disconnected. The rest of the card is backed up.
TEST_F(BackupPasses, ABackupFileRefusedByNameSaysSoAndNotDisconnected) {
    write_card(2);
    quivane::test::write_file(card / "DCIM/100CANON/C0002: wide.MP4", card_file_bytes(2));
    quivane::test::LoopDrive exfat(tmp / "spare.img", volumes / "SPARE", 32, quivane::test::LoopDrive::Format::Exfat);
    if (!exfat.mounted()) GTEST_SKIP() << exfat.why();
    open();
    const std::vector<json> events = run(start_request("refused-name", false));
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3);
    std::vector<json> refused;
    for (const json& warning : of_type(events, "warning")) {
        EXPECT_NE(warning["reason"], "dest_disconnected") << warning.dump();
        if (warning["path"] == "DCIM/100CANON/C0002: wide.MP4") refused.push_back(warning);
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["reason"], "name_not_allowed");
    EXPECT_NE(refused[0]["message"].get<std::string>().find("name not allowed"), std::string::npos) << refused[0];

    const std::string run_id = finished["runId"];
    const json details = report(run_id)["run"]["warningDetails"];
    ASSERT_EQ(details.size(), 1u) << details.dump();
    EXPECT_EQ(details[0]["reason"], "name_not_allowed");
    BridgeReply r = bridge_call(qv_run_receipt_json, ctx,
                                {{"projectId", master.native()}, {"runId", run_id}, {"warningDetails", 5}});
    ASSERT_EQ(r.status, 0) << r.error;
    const json groups = json::parse(r.data)["warningGroups"];
    ASSERT_EQ(groups.size(), 1u) << groups.dump();
    EXPECT_EQ(groups[0]["reason"], "name_not_allowed");
    EXPECT_NE(groups[0].dump().find("name not allowed"), std::string::npos) << groups.dump();
    const json line = backup_line(run_id);
    EXPECT_EQ(line["verified"], 2) << line.dump();
    EXPECT_EQ(line["total"], 3) << line.dump();
}

// A copy on the primary changed after it was proven (a failing drive, a tool writing into it; its size and time kept);
// the card comes back with a new safety backup. The primary pass skips every file by its record and says the card is
// safe to remove; the backup pass finds the copy damaged and, the card being there, copies the card's file again onto
// the primary (the damaged copy moved aside) and then onto the backup, within the run: both drives hold the card's
// bytes under the camera's names before the run ends, the run says so once as a repair, never that a drive was
// disconnected, and nothing is left for the next run to do.
TEST_F(BackupPasses, APrimaryCopyChangedAfterItsProofIsCopiedAgainFromTheCardWithinTheRun) {
    write_card(3);
    ASSERT_TRUE(plug_spare()) << spare->why();
    open();
    const auto named = [](const fs::path& root, const std::string& name) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().filename() == name) found.push_back(entry.path());
        }
        return found;
    };
    const std::string name = fs::path(card_file_name(1)).filename();
    const json first = run(start_request("first", false, false)).back();
    ASSERT_EQ(first["status"], "completed") << first.dump();
    const std::vector<fs::path> copies = named(master, name);
    ASSERT_EQ(copies.size(), 1u);
    const fs::path copy = copies[0];
    const auto written_at = fs::last_write_time(copy);
    std::string changed = quivane::test::read_file(copy);
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
    quivane::test::write_file(copy, changed);
    fs::last_write_time(copy, written_at);

    const auto never_disconnected = [](const std::vector<json>& events) {
        for (const json& e : events)
            EXPECT_NE(e.value("reason", ""), "dest_disconnected") << e.dump();
    };
    const std::vector<json> second = run(start_request("second", false));
    const json& finished = second.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    never_disconnected(second);
    EXPECT_EQ(finished["status"], "completed_with_warnings") << finished.dump();
    EXPECT_EQ(finished["filesFailed"], 0) << finished.dump();
    EXPECT_TRUE(of_type(second, "failure").empty()) << json(of_type(second, "failure")).dump();
    // Both drives hold the card's bytes now: the card is safe to remove, as the run said.
    const fs::path backup_copy = backup / fs::relative(copy, master);
    EXPECT_EQ(quivane::test::read_file(copy), card_file_bytes(1));
    EXPECT_EQ(quivane::test::read_file(backup_copy), card_file_bytes(1));
    EXPECT_EQ(of_type(second, "sourceSafeToRemove").size(), 1u);
    const std::vector<fs::path> kept = named(master / ".quivane" / "damaged", name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(quivane::test::read_file(kept[0]), changed);
    // Said once, in words, as a repair naming the drive.
    std::vector<json> said;
    for (const json& w : of_type(second, "warning")) {
        if (w["path"] == card_file_name(1)) said.push_back(w);
    }
    ASSERT_EQ(said.size(), 1u) << json(said).dump();
    EXPECT_EQ(said[0]["reason"], "dest_missing_recopied");
    const std::string message = said[0]["message"];
    EXPECT_NE(message.find("copied again from the card"), std::string::npos) << message;
    EXPECT_NE(message.find("RAID"), std::string::npos) << message;
    EXPECT_EQ(backup_status()["state"], "done");
    // The file it copied again is its own copy: counted as copied, not as found.
    EXPECT_EQ(finished["filesCopied"], 1) << finished.dump();
    EXPECT_EQ(finished["filesSkipped"], 2) << finished.dump();
    EXPECT_EQ(receipt(finished["runId"])["newCopied"], 1);
    // The run that recorded the copy is told what became of it, in its receipt and its report alike.
    const json notes = receipt(first["runId"])["copyNotes"];
    ASSERT_EQ(notes.size(), 1u) << receipt(first["runId"]).dump();
    EXPECT_EQ(notes[0]["relPath"], card_file_name(1));
    EXPECT_EQ(notes[0]["tier"], 0);
    EXPECT_EQ(notes[0]["finding"], "checksum_mismatch");
    EXPECT_EQ(notes[0]["verificationRunId"], finished["runId"]);
    EXPECT_EQ(notes[0]["replacedByRunId"], finished["runId"]);
    EXPECT_EQ(report(first["runId"])["copyNotes"], notes);
    EXPECT_FALSE(receipt(finished["runId"]).contains("copyNotes")) << receipt(finished["runId"]).dump();

    const std::vector<json> third = run(start_request("third", false));
    ASSERT_EQ(third.back()["type"], "finished") << third.back().dump();
    never_disconnected(third);
    EXPECT_EQ(third.back()["status"], "completed") << third.back().dump();
    EXPECT_EQ(third.back()["filesCopied"], 0) << third.back().dump();
}

// A backup copy damaged on its drive (one byte flipped, its size and time kept) is found so by a verification of the
// run on the backup. The card's next Start moves it aside on the backup drive and backs the card's file up again under
// the camera's name, says so once, and only then calls the backup done: the backup's ASC MHL history names, in every
// generation, the bytes the drive holds at every name.
TEST_F(BackupPasses, ABackupCopyFoundDamagedIsMovedAsideAndBackedUpAgainByTheNextStart) {
    constexpr std::size_t kFiles = 5;
    write_card(kFiles);
    ASSERT_TRUE(plug_spare()) << spare->why();
    open();
    const json first = run(start_request("first", true)).back();
    ASSERT_EQ(first["status"], "completed") << first.dump();
    const fs::path card_folder = backup / "A" / "A001";
    const fs::path copy = card_folder / card_file_name(1);
    ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
    const std::string damaged = damage(copy);

    const json verified = verify("verify", first["runId"], backup).back();
    ASSERT_EQ(verified["type"], "finished") << verified.dump();
    EXPECT_EQ(verified["status"], "failed") << verified.dump();
    EXPECT_EQ(verified["filesVerified"], kFiles - 1) << verified.dump();

    const std::vector<json> events = run(start_request("second", true));
    const json& second = events.back();
    ASSERT_EQ(second["type"], "finished") << second.dump();
    EXPECT_EQ(second["filesCopied"], 0) << second.dump();
    std::vector<json> said;
    for (const json& w : of_type(events, "warning")) {
        if (w["path"] == card_file_name(1)) said.push_back(w);
    }
    ASSERT_EQ(said.size(), 1u) << json(said).dump();
    EXPECT_EQ(said[0]["reason"], "dest_missing_recopied") << said[0].dump();
    EXPECT_NE(said[0]["message"].get<std::string>().find("damaged copy moved to"), std::string::npos) << said[0];

    // The camera's name holds the card's bytes; the damaged copy lies aside on the same drive; no other name.
    EXPECT_TRUE(quivane::test::read_file(copy) == card_file_bytes(1));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::recursive_directory_iterator(backup / ".quivane" / "damaged")) {
        if (entry.is_regular_file()) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), copy.filename());
    EXPECT_TRUE(quivane::test::read_file(aside[0]) == damaged);
    std::size_t clips = 0;
    for (const auto& entry : fs::recursive_directory_iterator(card_folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".MP4") ++clips;
    }
    EXPECT_EQ(clips, kFiles);

    const json status = backup_status();
    EXPECT_EQ(status["state"], "done") << status.dump();
    EXPECT_EQ(status["verifiedFiles"], kFiles) << status.dump();
    const json line = backup_line(second["runId"]);
    EXPECT_EQ(line["verified"], kFiles) << line.dump();

    // Every generation of the backup's history lists each file with the checksum of the bytes at its name.
    const Listed expected = card_checksums(report(second["runId"]));
    const std::vector<Listed> history = asc_mhl_history(card_folder);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back(), expected);
    for (const Listed& generation : history) {
        for (const auto& [listed_name, sum] : generation)
            EXPECT_EQ(sum, expected.at(listed_name)) << listed_name;
    }
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_TRUE(quivane::test::read_file(card_folder / card_file_name(i)) == card_file_bytes(i)) << i;
}

// A backup copy damaged on its drive and never verified since: the card's next Start finds it changed, moves it aside
// and backs the file up again. The run that recorded the copy gets the dated note a verification's finding gives it,
// the finder being the run that replaced it; the replacing run's own copy has none, nor has any other copy.
TEST_F(BackupPasses, ABackupCopyFoundChangedByTheNextStartIsNotedOnTheRunThatRecordedIt) {
    constexpr std::size_t kFiles = 4;
    write_card(kFiles);
    ASSERT_TRUE(plug_spare()) << spare->why();
    open();
    const json first = run(start_request("first", false)).back();
    ASSERT_EQ(first["status"], "completed") << first.dump();
    std::vector<fs::path> copies;
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        if (entry.is_regular_file() && entry.path().filename() == fs::path(card_file_name(1)).filename())
            copies.push_back(entry);
    }
    ASSERT_EQ(copies.size(), 1u);
    const fs::path copy = copies[0];
    damage(copy);

    const json second = run(start_request("second", false)).back();
    ASSERT_EQ(second["type"], "finished") << second.dump();
    ASSERT_TRUE(quivane::test::read_file(copy) == card_file_bytes(1));

    const json notes = receipt(first["runId"])["copyNotes"];
    ASSERT_EQ(notes.size(), 1u) << notes.dump();
    EXPECT_EQ(notes[0]["relPath"], card_file_name(1));
    EXPECT_EQ(notes[0]["tier"], 1);
    EXPECT_EQ(notes[0]["finding"], "checksum_mismatch");
    EXPECT_EQ(notes[0]["verificationRunId"], second["runId"]);
    EXPECT_EQ(notes[0]["replacedByRunId"], second["runId"]);
    EXPECT_EQ(report(first["runId"])["copyNotes"], notes);
    EXPECT_TRUE(receipt(second["runId"])["copyNotes"].empty()) << receipt(second["runId"]).dump();

    // A third Start finds every copy intact: nothing more is noted on either run.
    ASSERT_EQ(run(start_request("third", false)).back()["type"], "finished");
    EXPECT_EQ(receipt(first["runId"])["copyNotes"], notes);
    EXPECT_TRUE(receipt(second["runId"])["copyNotes"].empty());
}

// The card offloaded with its backup (run 1), then again (run 2, which finds every backup copy there); a backup copy
// damaged and run 1 verified on the backup. The note lands on run 1, which the verification read, and on run 2, which
// recorded that very copy; neither counts the damaged copy as verified on the backup, in its receipt or its report,
// until the card's next Start has replaced it.
TEST_F(BackupPasses, ABackupCopyFoundDamagedIsNotedAndNotCountedByEveryRunThatRecordedIt) {
    constexpr std::size_t kFiles = 5;
    write_card(kFiles);
    ASSERT_TRUE(plug_spare()) << spare->why();
    open();
    const json first = run(start_request("first", false)).back();
    ASSERT_EQ(first["status"], "completed") << first.dump();
    const json second = run(start_request("second", false)).back();
    ASSERT_EQ(second["status"], "completed") << second.dump();
    ASSERT_EQ(backup_line(second["runId"])["verified"], kFiles);
    const std::string name = card_file_name(2);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        if (entry.is_regular_file() && entry.path().filename() == fs::path(name).filename()) copies.push_back(entry);
    }
    ASSERT_EQ(copies.size(), 1u);
    damage(copies[0]);
    const json verified = verify("verify", first["runId"], backup).back();
    ASSERT_EQ(verified["status"], "failed") << verified.dump();
    EXPECT_NE(backup_status()["state"], "done");

    // What a report says of the file on the backup.
    const auto backup_state = [&](const json& document) {
        for (const json& file : document["files"]) {
            if (file["relPath"] != name) continue;
            for (const json& d : file["destinations"]) {
                if (d["rootPath"] == backup.native()) return d["status"].get<std::string>();
            }
        }
        return std::string("none");
    };
    for (const json& ran : {first, second}) {
        const std::string id = ran["runId"];
        SCOPED_TRACE(id);
        const json line = backup_line(id);
        EXPECT_EQ(line["verified"], kFiles - 1) << line.dump();
        EXPECT_EQ(line["total"], kFiles) << line.dump();
        const json notes = receipt(id)["copyNotes"];
        ASSERT_EQ(notes.size(), 1u) << notes.dump();
        EXPECT_EQ(notes[0]["relPath"], name);
        EXPECT_EQ(notes[0]["tier"], 1);
        EXPECT_EQ(notes[0]["finding"], "checksum_mismatch");
        EXPECT_EQ(notes[0]["verificationRunId"], verified["runId"]);
        const json document = report(id);
        EXPECT_EQ(backup_state(document), "failed");
        ASSERT_EQ(document["copyNotes"].size(), 1u);
        for (const json& d : document["destinations"]) {
            if (d["rootPath"] == backup.native()) {
                EXPECT_EQ(d["filesVerified"], kFiles - 1) << d.dump();
            }
        }
    }

    // The next Start replaces the copy: every run that recorded it counts the file again, its note says by whom.
    const json third = run(start_request("third", false)).back();
    ASSERT_EQ(third["type"], "finished") << third.dump();
    for (const json& ran : {first, second}) {
        const std::string id = ran["runId"];
        EXPECT_EQ(backup_line(id)["verified"], kFiles) << id;
        EXPECT_EQ(receipt(id)["copyNotes"][0]["replacedByRunId"], third["runId"]) << id;
        EXPECT_EQ(backup_state(report(id)), "verified") << id;
    }
    EXPECT_EQ(backup_status()["state"], "done");
}

// A backup drive the project knows (an earlier card was backed up to it); a card cancelled while it is copied to the
// primary, before its backup began. The backup holds none of the run's files: its receipt line says the backup was
// never started, and a verification of the run on it fails, counting the run's files that were never copied there,
// never ending green.
TEST_F(BackupPasses, ARunWhoseBackupNeverBeganNeverVerifiesGreenOnIt) {
    constexpr std::size_t kFiles = 12;
    write_card(kFiles);
    ASSERT_TRUE(plug_spare()) << spare->why();
    open();
    const fs::path other = volumes / "CARD_B";
    quivane::test::write_file(other / card_file_name(0), card_file_bytes(100));
    json earlier = start_request("earlier", false);
    earlier["request"]["sourcePath"] = other.native();
    earlier["request"]["cardId"] = "B001";
    earlier["request"]["cardSubfolder"] = "B001";
    earlier["request"]["cardIdentity"] = {{"volumeUuid", "0A0B-B001"}, {"volumeName", "CARD_B"}};
    ASSERT_EQ(run(earlier).back()["status"], "completed");

    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        std::atomic<bool> asked{false};
        // As the fourth copy on the primary gets its final name.
        io.on_rename(master, [&](const fs::path& file) {
            if (file.filename() == fs::path(card_file_name(3)).filename() && !asked.exchange(true)) cancel("cut");
        });
        json request = start_request("cut", false);
        // As the application names the run's drives.
        request["request"]["destinationVolumes"] =
            json::array({{{"role", "primary"}, {"volumeName", "RAID"}, {"rootPath", master.native()}},
                         {{"role", "backup"}, {"volumeName", "SPARE"}, {"rootPath", backup.native()}}});
        events = run(request);
    }
    const json& cut = events.back();
    ASSERT_EQ(cut["type"], "finished") << cut.dump();
    ASSERT_EQ(cut["status"], "cancelled") << cut.dump();
    const std::uint64_t copied = cut["filesCopied"];
    ASSERT_GT(copied, 0u);
    const json line = backup_line(cut["runId"]);
    EXPECT_EQ(line["verified"], 0) << line.dump();
    EXPECT_EQ(line["notStarted"], true) << line.dump();

    const std::vector<json> verified = verify("verify-cut", cut["runId"], backup);
    const json& end = verified.back();
    ASSERT_EQ(end["type"], "finished") << end.dump();
    EXPECT_EQ(end["status"], "failed") << end.dump();
    EXPECT_EQ(end["filesVerified"], 0) << end.dump();
    EXPECT_EQ(end["filesFailed"], copied) << end.dump();
    const std::vector<json> failures = of_type(verified, "failure");
    ASSERT_EQ(failures.size(), 1u) << json(failures).dump();
    EXPECT_EQ(failures[0]["reason"], "missing_destination_file");
    EXPECT_EQ(failures[0]["message"], std::to_string(copied) + " of the run's " + std::to_string(copied) +
                                          " files were never copied to " + backup.native());
}

// DIT mode: a run cancelled after some of the card's files lists exactly the files it copied in a generation of the
// card's ASC MHL history; the run that resumes the card adds the generation that follows it, listing them all.
TEST_F(BackupPasses, ACancelledDitRunListsWhatItCopiedAndTheResumedRunsGenerationFollows) {
    constexpr std::size_t kFiles = 40;
    write_card(kFiles);
    open();
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        std::atomic<bool> asked{false};
        // As the sixteenth copy, read back whole, gets its final name.
        io.on_rename(master, [&](const fs::path& file) {
            if (file.filename() == fs::path(card_file_name(15)).filename() && !asked.exchange(true)) {
                cancel("dit-cancelled");
            }
        });
        events = run(start_request("dit-cancelled", true, false));
    }
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "cancelled") << finished.dump();
    const std::uint64_t copied = finished["filesCopied"];
    ASSERT_GT(copied, 0u);
    ASSERT_LT(copied, kFiles);

    // The files the run copied, as they lie in the card's folder.
    const fs::path card_folder = master / "A" / "A001";
    const Listed all = card_checksums(report(finished["runId"]));
    Listed copied_files;
    for (const auto& entry : fs::recursive_directory_iterator(card_folder)) {
        const std::string name = entry.path().filename();
        if (entry.is_regular_file() && all.contains(name)) copied_files[name] = all.at(name);
    }
    ASSERT_EQ(copied_files.size(), copied);
    std::vector<Listed> history = asc_mhl_history(card_folder);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], copied_files);

    const json resumed = run(start_request("dit-resumed", true, false)).back();
    ASSERT_EQ(resumed["type"], "finished") << resumed.dump();
    EXPECT_EQ(resumed["status"], "completed") << resumed.dump();
    EXPECT_EQ(resumed["filesCopied"], kFiles - copied);
    history = asc_mhl_history(card_folder);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], copied_files);
    EXPECT_EQ(history[1], card_checksums(report(resumed["runId"])));
    EXPECT_EQ(history[1].size(), kFiles);
}

}  // namespace
