// How runs end, driven through the C interface as the application drives them: a cancel in every phase, a process
// killed in the middle of a card, a backup copy that cannot be read, a backup drive pulled, a destination too full
// and an ExifTool that hangs. Each run ends as what it did: its status, its counts (copied, failed and not copied
// add up), its reason kept with it, and never a run left running. The entry points are compiled into this test
// (tests.cmake), so the file-operation double reaches the engine's sessions to hold or fail them at a chosen point.
#include "quivane_bridge.h"
#include "core/base/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <sqlite3.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmff_clip.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/ready_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quivane::test::bridge_call;
using quivane::test::bridge_session_events;
using quivane::test::BridgeReply;
using quivane::test::of_type;
using Tmpfs = quivane::test::TestMount;

constexpr std::size_t kFileBytes = 40 * 1024;

std::string card_file_name(std::size_t i) { return quivane::test::numbered_clip_name(i); }
std::string card_file_bytes(std::size_t i) { return quivane::test::numbered_clip_bytes(i, kFileBytes); }

qv_context_t* open_context(const fs::path& app_support, const fs::path& volumes) {
    const std::string text = json{{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}}.dump();
    return qv_context_create(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class RunEndings : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_support);
        // The drives are real mounts: a folder under the volumes root that is no mount point is a drive not there.
        for (auto [drive, name] : {std::pair{&raid_drive, "RAID"}, std::pair{&spare_drive, "SPARE"}}) {
            drive->emplace(volumes / name, "size=1g");
            if (!(*drive)->mounted())
                GTEST_SKIP() << "a tmpfs cannot be mounted at " << name << ": " << (*drive)->why();
        }
    }
    void TearDown() override {
        if (ctx != nullptr) {
            qv_context_shutdown(ctx);
            qv_context_free(ctx);
        }
    }

    void open() {
        ctx = open_context(app_support, volumes);
        ASSERT_NE(ctx, nullptr);
    }

    void write_card(std::size_t files) const {
        for (std::size_t i = 0; i < files; ++i)
            quivane::test::write_file(card / card_file_name(i), card_file_bytes(i));
    }

    json start_request(const std::string& session_id, const fs::path& destination,
                       const std::optional<fs::path>& backup = std::nullopt) const {
        json request = {{"sessionId", session_id},
                        {"uiSlotId", "row-1"},
                        {"sourcePath", card.native()},
                        {"destinationRoot", destination.native()},
                        {"dateFolderOrganization",
                         {{"enabled", false}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}}},
                        {"projectId", destination.native()},
                        {"camId", "A"},
                        {"camName", "A"},
                        {"cardId", "A001"},
                        {"cardSubfolder", "A001"},
                        // The card's volume UUID tells it apart as the same card each time it comes back.
                        {"cardIdentity", {{"volumeUuid", "0A0B-A001"}, {"volumeName", "CARD_A"}}},
                        {"rememberCardsAutomatically", false},
                        {"filterPreset", "recognized-media"},
                        {"customExtensions", json::array()}};
        if (backup) request["mirrorDestination"] = {{"displayName", "Backup"}, {"rootPath", backup->native()}};
        return {{"request", request}};
    }

    // A start as the application makes it: the drives it is given named by their volumes.
    json named_start_request(const std::string& session_id, const fs::path& destination,
                             const std::optional<fs::path>& backup = std::nullopt) const {
        json r = start_request(session_id, destination, backup);
        json& volumes_given = r["request"]["destinationVolumes"];
        volumes_given =
            json::array({{{"role", "primary"}, {"volumeName", "RAID"}, {"rootPath", destination.native()}}});
        if (backup)
            volumes_given.push_back({{"role", "backup"}, {"volumeName", "SPARE"}, {"rootPath", backup->native()}});
        return r;
    }

    // Starts a session and returns its events up to its final one.
    std::vector<json> run(const json& request) {
        BridgeReply started = bridge_call(qv_start_ingest_json, ctx, request);
        EXPECT_EQ(started.status, 0) << started.error;
        return bridge_session_events(ctx, request["request"]["sessionId"]);
    }

    void cancel(const std::string& session_id) const {
        BridgeReply r = bridge_call(qv_cancel_session_json, ctx, {{"sessionId", session_id}});
        EXPECT_EQ(r.status, 0) << r.error;
    }

    json runs() const {
        BridgeReply r = bridge_call(qv_list_ingest_runs_json, ctx, json::object());
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(r.data) : json::array();
    }

    json run_row(const std::string& run_id) const {
        for (const json& row : runs()) {
            if (row["id"] == run_id) return row;
        }
        ADD_FAILURE() << "no history row for " << run_id;
        return json::object();
    }

    json receipt(const fs::path& destination, const std::string& run_id) const {
        BridgeReply r = bridge_call(qv_run_receipt_json, ctx, {{"projectId", destination.native()}, {"runId", run_id}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(r.data) : json::object();
    }

    json report(const std::string& run_id) const {
        BridgeReply r = bridge_call(qv_report_data_for_run_json, ctx, {{"runId", run_id}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(json::parse(r.data).get<std::string>()) : json::object();
    }

    json backup_status(const fs::path& destination, const fs::path& backup) const {
        BridgeReply r = bridge_call(qv_get_mirror_status_json, ctx,
                                    {{"request",
                                      {{"projectId", ""},
                                       {"destinationRoot", destination.native()},
                                       {"cardId", "A001"},
                                       {"mirrorRoot", backup.native()},
                                       {"displayName", "Backup"}}}});
        EXPECT_EQ(r.status, 0) << r.error;
        return r.status == 0 ? json::parse(r.data) : json::object();
    }

    quivane::test::TempDir tmp{"quivane-run-endings"};
    fs::path app_support = tmp / "app-support";
    fs::path volumes = tmp / "volumes";
    fs::path card = volumes / "CARD_A";
    std::optional<Tmpfs> raid_drive;
    std::optional<Tmpfs> spare_drive;
    qv_context_t* ctx = nullptr;
};

std::vector<fs::path> hash_lists_under(const fs::path& root) {
    std::vector<fs::path> lists;
    if (!fs::exists(root)) return lists;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mhl") lists.push_back(entry.path());
    }
    return lists;
}

// A cancel ends the run "cancelled" whatever it stopped: looking at the card, copying it or making its safety backup.
// No file counts as failed for it; what it never attempted counts as not copied; and the counts of the finished
// event, the history and the receipt add up to the card. A cancel (a Quit) that comes once the card is on both
// drives, as the hash lists are written, stopped nothing of the copies: that run is complete.
TEST_F(RunEndings, ACancelInEveryPhaseEndsTheRunCancelledAndCountsWhatItDidNotCopy) {
    constexpr std::size_t kFiles = 24;
    write_card(kFiles);
    open();
    enum class Phase { Scanning, Copying, Backup, BackupLastFile, HashLists };
    const struct Case {
        const char* name;
        Phase phase;
    } cases[] = {{"scanning", Phase::Scanning},
                 {"copying", Phase::Copying},
                 {"backup", Phase::Backup},
                 {"backup's last file placed", Phase::BackupLastFile},
                 {"hash lists", Phase::HashLists}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "cancel-" + std::to_string(++n);
        const fs::path master = volumes / "RAID" / ("Master" + std::to_string(n));
        const fs::path backup = volumes / "SPARE" / ("Backup" + std::to_string(n));
        std::atomic<bool> cancelled{false};
        const auto cancel_once = [&](const fs::path&) {
            if (!cancelled.exchange(true)) cancel(session);
        };
        std::mutex placed_mutex;
        std::set<fs::path> placed;
        quivane::test::FaultyFileIo io;
        switch (c.phase) {
            case Phase::Scanning:
                io.on_listing(card / "DCIM", cancel_once);  // the scan stops before it lists the next folder
                break;
            case Phase::Copying:
                io.on_read(card / card_file_name(kFiles / 2), 0, cancel_once);
                break;
            case Phase::Backup:
                io.on_read(backup, 0, cancel_once);  // the first backup copy as it is read back
                break;
            case Phase::BackupLastFile:
                // The backup's last copy, read back and matched, as it gets its final name: the card is on both
                // drives once it has it. The drive's own mark in the backup's ".quivane" is no card copy.
                io.on_rename(backup, [&](const fs::path& file) {
                    if (file.lexically_relative(backup).begin()->native() == ".quivane") return;
                    std::lock_guard lock(placed_mutex);
                    placed.insert(file);
                    if (placed.size() == kFiles) cancel_once(file);
                });
                break;
            case Phase::HashLists:
                // The backup's list as it is written, once the backup is over (the primary's is written while the
                // backup runs, so a cancel then stops the backup).
                io.on_folder_open(backup / ".quivane" / "mhl", cancel_once);
                break;
        }
        const std::vector<json> events = run(start_request(session, master, backup));
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(cancelled);
        const json& finished = events.back();
        const bool complete = c.phase == Phase::HashLists || c.phase == Phase::BackupLastFile;
        const char* const ended = complete ? "completed" : "cancelled";
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], ended) << finished.dump();
        EXPECT_EQ(finished["filesFailed"], 0) << finished.dump();
        EXPECT_EQ(of_type(events, "failure").size(), 0u);
        // Nothing on the backup is said to be disconnected: the user stopped it.
        for (const json& e : events) {
            if (e["type"] == "warning") {
                EXPECT_NE(e["reason"], "dest_disconnected") << e.dump();
            }
        }
        const std::uint64_t copied = finished["filesCopied"];
        const std::uint64_t not_copied = finished["filesNotCopied"];
        // Stopped before the card was fully looked at, the run is recorded as any cancelled run is: the card
        // listed whole, every file not copied.
        EXPECT_EQ(copied + not_copied, kFiles);
        if (c.phase == Phase::Copying) {
            EXPECT_LT(copied, kFiles);
            EXPECT_GT(not_copied, 0u);
        } else if (c.phase == Phase::Scanning) {
            EXPECT_EQ(copied, 0u);
        } else {
            EXPECT_EQ(copied, kFiles);
        }
        ASSERT_TRUE(finished["runId"].is_string()) << finished.dump();
        const std::string run_id = finished["runId"];
        const json row = run_row(run_id);
        EXPECT_EQ(row["status"], ended);
        EXPECT_EQ(row["filesCopied"], copied);
        EXPECT_EQ(row["filesFailed"], 0);
        EXPECT_EQ(row["filesNotCopied"], not_copied);
        const json r = receipt(master, run_id);
        EXPECT_EQ(r["failed"], 0);
        EXPECT_EQ(r["notCopied"], not_copied);
        EXPECT_EQ(report(run_id)["run"]["filesNotCopied"], not_copied);
        ASSERT_EQ(r["destinations"].size(), c.phase == Phase::Copying || c.phase == Phase::Scanning ? 1u : 2u)
            << r.dump();
        if (c.phase == Phase::Backup) {
            // The backup line says how much of the card the stopped backup holds: never all of it.
            EXPECT_LT(r["destinations"][1]["verified"].get<std::uint64_t>(), kFiles) << r.dump();
            EXPECT_EQ(r["destinations"][1]["total"], kFiles) << r.dump();
            // A backup the run stopped is not shown as still being made, nor as failed: the rest waits for the next
            // offload of the card.
            const json status_reply = backup_status(master, backup);
            EXPECT_EQ(status_reply["state"], "queued") << status_reply.dump();
            EXPECT_EQ(status_reply["failedFiles"], 0) << status_reply.dump();
            EXPECT_EQ(status_reply["notCopiedFiles"].get<std::uint64_t>() +
                          status_reply["verifiedFiles"].get<std::uint64_t>(),
                      kFiles)
                << status_reply.dump();
        }
        if (c.phase == Phase::BackupLastFile) {
            EXPECT_EQ(r["destinations"][1]["verified"], kFiles) << r.dump();
            EXPECT_EQ(backup_status(master, backup)["state"], "done");
        }
        if (c.phase == Phase::HashLists) {
            // The list in hand is finished; the backup was complete before the cancel.
            EXPECT_EQ(hash_lists_under(master).size(), 1u);
            EXPECT_EQ(hash_lists_under(backup).size(), 1u);
            EXPECT_EQ(backup_status(master, backup)["state"], "done");
        }
    }
}

// How many copies the run recorded, read straight from the catalog; -1 when it cannot be read.
std::int64_t recorded_copies(const fs::path& catalog, const std::string& run_id) {
    std::int64_t recorded = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM files WHERE run_id = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, run_id.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) recorded = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return recorded;
}

// The ingest runs in a child process that is killed outright in the middle of the card. While the child lives its
// run is running, also when another context lists it; once the process is gone, the next look at the catalog ends
// the run as interrupted: cancelled, the copies it recorded counted and kept, the files of the card it never copied
// counted, and the reason said as its own (not as a cancel). The next offload of the card copies only what the
// killed run had not proven. Killed as it reads the card's first file (nothing recorded yet) and half-way through.
class KilledRun : public RunEndings {
protected:
    void killed_at(std::size_t stop_at) {
        constexpr std::size_t kFiles = 60;
        write_card(kFiles);
        const fs::path master = volumes / "RAID" / "Master";

        // The child's copy stops for good as it starts reading the file at `stop_at`: the files before it are
        // recorded once their batch is made durable, none after it ever is.
        const quivane::test::ReadyChild child =
            quivane::test::fork_until_ready([&](const std::function<void()>& ready) {
                quivane::test::FaultyFileIo io;
                io.on_read(card / card_file_name(stop_at), 0, [&](const fs::path&) { ready(); });
                qv_context_t* own = open_context(app_support, volumes);
                if (own == nullptr ||
                    bridge_call(qv_start_ingest_json, own, start_request("killed", master)).status != 0) {
                    return;
                }
                bridge_session_events(own, "killed");
            });
        ASSERT_GT(child.pid, 0);
        // Killed once, here or when the test leaves early.
        bool killed = false;
        const auto kill_child = [&] {
            if (killed) return 0;
            killed = true;
            return child.kill();
        };
        struct KillAtExit {
            const decltype(kill_child)& kill;
            ~KillAtExit() { kill(); }
        } kill_at_exit{kill_child};

        // Alive in its own process: another process's look at the catalog leaves it running.
        open();
        json listed = runs();
        ASSERT_TRUE(child.reached) << "the child ended before the stop point, status " << kill_child();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["status"], "running");
        const std::string run_id = listed[0]["id"];
        // The copies before the stop point are made durable while the copy waits for the file it stopped at.
        std::int64_t recorded = recorded_copies(app_support / "catalog.sqlite3", run_id);
        for (int i = 0; i < 600 && recorded < static_cast<std::int64_t>(stop_at); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            recorded = recorded_copies(app_support / "catalog.sqlite3", run_id);
        }
        EXPECT_EQ(recorded, static_cast<std::int64_t>(stop_at));
        kill_child();

        // Its process is gone: the next look ends it, as what it became. Copied and not copied add up to the card.
        listed = runs();
        ASSERT_EQ(listed.size(), 1u);
        const json& row = listed[0];
        EXPECT_EQ(row["status"], "cancelled") << row.dump();
        EXPECT_TRUE(row["finishedAt"].is_number()) << row.dump();
        EXPECT_EQ(row["filesCopied"], recorded) << row.dump();
        EXPECT_EQ(row["filesFailed"], 0);
        EXPECT_EQ(row["filesNotCopied"].get<std::int64_t>(), static_cast<std::int64_t>(kFiles) - recorded)
            << row.dump();
        EXPECT_EQ(row["warnings"], 1);
        if (recorded == 0) {
            EXPECT_EQ(row["bytesCopied"], 0);
        }
        const json receipt_of_run = receipt(master, run_id);
        EXPECT_EQ(receipt_of_run["newCopied"], recorded) << receipt_of_run.dump();
        EXPECT_EQ(receipt_of_run["notCopied"].get<std::int64_t>(), static_cast<std::int64_t>(kFiles) - recorded)
            << receipt_of_run.dump();
        // The destination holds what the run recorded and is short by every file it never copied: never complete.
        ASSERT_EQ(receipt_of_run["destinations"].size(), 1u) << receipt_of_run.dump();
        EXPECT_EQ(receipt_of_run["destinations"][0]["verified"], recorded);
        EXPECT_EQ(receipt_of_run["destinations"][0]["total"], kFiles);
        EXPECT_EQ(receipt_of_run["destinations"][0]["complete"], false);
        EXPECT_EQ(receipt_of_run["cardFiles"], kFiles);
        EXPECT_EQ(receipt_of_run["complete"], false);
        const json document = report(run_id);
        const json details = document["run"]["warningDetails"];
        ASSERT_EQ(details.size(), 1u) << details.dump();
        EXPECT_EQ(details[0]["reason"], "run_interrupted") << details.dump();
        // The files it never copied are named: the card's files from the one it stopped at.
        const json left = document.value("notCopiedFiles", json::array());
        ASSERT_EQ(static_cast<std::int64_t>(left.size()), static_cast<std::int64_t>(kFiles) - recorded) << left.dump();
        for (std::size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(left[i]["relPath"], card_file_name(static_cast<std::size_t>(recorded) + i));
        EXPECT_EQ(details[0]["message"].get<std::string>(),
                  std::to_string(kFiles - static_cast<std::size_t>(recorded)) +
                      " file(s) not copied: the application ended during the run; the copies it recorded are kept");

        // The next offload of the card takes it up where the killed run stopped.
        const std::vector<json> next = run(start_request("next", master));
        const json& finished = next.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], "completed") << finished.dump();
        EXPECT_EQ(finished["filesCopied"].get<std::int64_t>() + finished["filesSkipped"].get<std::int64_t>(),
                  static_cast<std::int64_t>(kFiles));
        EXPECT_LE(finished["filesCopied"].get<std::int64_t>(), static_cast<std::int64_t>(kFiles) - recorded);
        EXPECT_EQ(run_row(run_id)["status"], "cancelled");
    }
};

TEST_F(KilledRun, BeforeItsFirstRecordItCopiedNothingAndLeftTheWholeCard) { killed_at(0); }

TEST_F(KilledRun, HalfWayItCountsWhatItRecordedAndWhatItNeverCopied) { killed_at(30); }

// A card killed half-way, then started again with a safety backup and killed while that backup is made. The first
// kill left a whole copy on the destination that it never recorded; the second run finds it and takes it. The
// second run's counts are of its own files and add up to the card in its history row, its receipt and its report:
// the copies the first run proved are found already verified, never "not copied"; its primary holds the whole card,
// its backup is short of it. The first run keeps its own record. A third start completes the card: its receipt
// counts every file of the card once, the copy the first kill left unrecorded too, and is complete.
TEST_F(KilledRun, TwiceCountsTheFirstRunsCopiesAsFoundAndTheCardWholeOnceCompleted) {
    constexpr std::size_t kFiles = 40;
    constexpr std::size_t kFirstStop = 20;
    constexpr std::size_t kLeftUnrecorded = 30;
    write_card(kFiles);
    const fs::path master = volumes / "RAID" / "Master";
    const fs::path backup = volumes / "SPARE" / "Backup";
    const fs::path catalog = app_support / "catalog.sqlite3";
    open();
    const auto request = [&](const std::string& session, bool with_backup) {
        return named_start_request(session, master, with_backup ? std::optional(backup) : std::nullopt);
    };

    // Runs `request` in a child process held by `hold` at its point, and kills it once `before_kill` returns.
    const auto kill_held =
        [&](const std::string& session, const json& start,
            const std::function<void(quivane::test::FaultyFileIo&, const std::function<void()>&)>& hold,
            const std::function<void()>& before_kill) {
            const quivane::test::ReadyChild child =
                quivane::test::fork_until_ready([&](const std::function<void()>& ready) {
                    quivane::test::FaultyFileIo io;
                    hold(io, ready);
                    qv_context_t* own = open_context(app_support, volumes);
                    if (own == nullptr || bridge_call(qv_start_ingest_json, own, start).status != 0) return;
                    bridge_session_events(own, session);
                });
            if (child.pid <= 0) return false;
            if (child.reached) before_kill();
            child.kill();
            return child.reached;
        };

    std::string first;
    ASSERT_TRUE(kill_held(
        "first", request("first", false),
        [&](quivane::test::FaultyFileIo& io, const std::function<void()>& ready) {
            io.on_read(card / card_file_name(kFirstStop), 0, [ready](const fs::path&) { ready(); });
        },
        [&] {
            first = runs()[0]["id"];
            for (int i = 0; i < 600 && recorded_copies(catalog, first) < static_cast<std::int64_t>(kFirstStop); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }));
    ASSERT_EQ(recorded_copies(catalog, first), static_cast<std::int64_t>(kFirstStop));
    // A whole copy the kill left under its final name without a record.
    const fs::path folder = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(master)) {
            if (entry.path().filename() == fs::path(card_file_name(0)).filename()) return entry.path().parent_path();
        }
        return fs::path();
    }();
    ASSERT_FALSE(folder.empty());
    quivane::test::write_file(folder / fs::path(card_file_name(kLeftUnrecorded)).filename(),
                              card_file_bytes(kLeftUnrecorded));

    std::atomic<int> backup_copies{0};
    ASSERT_TRUE(kill_held(
        "second", request("second", true),
        [&](quivane::test::FaultyFileIo& io, const std::function<void()>& ready) {
            io.on_first_write(backup, [&backup_copies, ready](const fs::path& file) {
                if (file.extension() == ".qvpart" && ++backup_copies == 5) ready();
            });
        },
        [] {}));
    std::string second;
    for (const json& row : runs()) {
        if (row["id"] != first) second = row["id"];
    }
    ASSERT_FALSE(second.empty());

    const json row = run_row(second);
    const json r = receipt(master, second);
    const json data = report(second);
    EXPECT_EQ(row["status"], "cancelled") << row.dump();
    const std::int64_t copied = row["filesCopied"];
    const std::int64_t skipped = row["filesSkipped"];
    const std::int64_t not_copied = row["filesNotCopied"];
    EXPECT_EQ(copied + skipped + row["filesFailed"].get<std::int64_t>() + not_copied, static_cast<std::int64_t>(kFiles))
        << row.dump();
    // The first run's copies and the copy it left are found, not copied again and not "not copied".
    EXPECT_GE(skipped, static_cast<std::int64_t>(kFirstStop + 1)) << row.dump();
    EXPECT_EQ(r["newCopied"], copied) << r.dump();
    EXPECT_EQ(r["alreadyOffloaded"], skipped) << r.dump();
    EXPECT_EQ(r["notCopied"], not_copied) << r.dump();
    EXPECT_EQ(r["cardFiles"], kFiles) << r.dump();
    EXPECT_EQ(data["run"]["filesCopied"], copied) << data["run"].dump();
    EXPECT_EQ(data["run"]["filesSkipped"], skipped) << data["run"].dump();
    EXPECT_EQ(data["run"]["filesNotCopied"], not_copied) << data["run"].dump();
    // One list of the run's files in its report: what it copied and what it found.
    EXPECT_EQ(data["files"].size(), static_cast<std::size_t>(copied + skipped));
    // Its backup holds what it made of its own files, short of the card; nothing of the run is complete.
    ASSERT_EQ(r["destinations"].size(), 2u) << r.dump();
    EXPECT_EQ(r["destinations"][0]["total"], kFiles) << r.dump();
    EXPECT_EQ(r["destinations"][1]["total"], kFiles) << r.dump();
    EXPECT_LT(r["destinations"][1]["verified"].get<std::uint64_t>(), kFiles) << r.dump();
    EXPECT_EQ(r["destinations"][1]["complete"], false) << r.dump();
    EXPECT_EQ(r["complete"], false) << r.dump();

    // The first run keeps its own record: what it copied, short by what it left.
    const json r1 = receipt(master, first);
    EXPECT_EQ(r1["newCopied"], kFirstStop) << r1.dump();
    EXPECT_EQ(r1["notCopied"], kFiles - kFirstStop) << r1.dump();
    ASSERT_EQ(r1["destinations"].size(), 1u) << r1.dump();
    EXPECT_EQ(r1["destinations"][0]["verified"], kFirstStop) << r1.dump();
    EXPECT_EQ(r1["destinations"][0]["total"], kFiles) << r1.dump();

    const std::vector<json> third = run(request("third", true));
    ASSERT_EQ(third.back()["type"], "finished") << third.back().dump();
    EXPECT_EQ(third.back()["status"], "completed") << third.back().dump();
    const json r3 = receipt(master, third.back()["runId"]);
    EXPECT_EQ(r3["cardFilesCopied"], kFiles) << r3.dump();
    EXPECT_EQ(r3["complete"], true) << r3.dump();
    ASSERT_EQ(r3["destinations"].size(), 2u) << r3.dump();
    for (const json& d : r3["destinations"]) {
        EXPECT_EQ(d["verified"], kFiles) << r3.dump();
        EXPECT_EQ(d["complete"], true) << r3.dump();
    }
}

// Two contexts of one process: one offloads a card, the other lists the history meanwhile. The live run is left
// running and ends as it would have.
// The catalog, or the write-ahead log SQLite keeps beside it, found as a FIFO: the history and every ingest are refused
// at once with the words of a catalog that cannot be opened, and nothing waits on the FIFO for a writer. Should the
// engine wait all the same, a writer opening the FIFO lets it go, so the test ends and fails.
TEST_F(RunEndings, ACatalogFileThatIsAFifoIsRefusedAtOnce) {
    write_card(2);
    for (const char* name : {"catalog.sqlite3", "catalog.sqlite3-wal"}) {
        SCOPED_TRACE(name);
        const fs::path fifo = app_support / name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
        open();
        const std::string words = "unable to open database file";
        const BridgeReply listed = bridge_call(qv_list_ingest_runs_json, ctx, json::object());
        EXPECT_NE(listed.status, 0);
        EXPECT_NE(listed.error.find(words), std::string::npos) << listed.error;

        const std::string session = std::string("fifo-") + name;
        json request = start_request(session, volumes / "RAID" / "Master");
        const BridgeReply started = bridge_call(qv_start_ingest_json, ctx, request);
        ASSERT_EQ(started.status, 0) << started.error;
        std::vector<json> events = bridge_session_events(ctx, session, std::chrono::seconds(10));
        const bool ended = !events.empty() && quivane::test::is_final_event(events.back());
        while (!ended) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            const BridgeReply next = quivane::test::take_reply(qv_event_next_json(ctx, 50));
            const json envelope = json::parse(next.data);
            if (envelope["stream"] == "session" && quivane::test::is_final_event(envelope["payload"])) break;
        }
        if (ended) {
            EXPECT_EQ(events.back()["type"], "failure") << events.back().dump();
            EXPECT_EQ(events.back()["path"], "");
            EXPECT_NE(events.back()["message"].get<std::string>().find(words), std::string::npos)
                << events.back().dump();
        }
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

        qv_context_shutdown(ctx);
        qv_context_free(ctx);
        ctx = nullptr;
        fs::remove_all(app_support);
        fs::create_directories(app_support);
    }
}

TEST_F(RunEndings, AnotherContextOfTheProcessNeverEndsALiveRun) {
    write_card(8);
    open();
    qv_context_t* other = open_context(app_support, volumes);
    ASSERT_NE(other, nullptr);
    const fs::path master = volumes / "RAID" / "Master";

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    quivane::test::FaultyFileIo io;
    io.on_read(card / card_file_name(4), 0, [&](const fs::path&) {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    ASSERT_EQ(bridge_call(qv_start_ingest_json, ctx, start_request("live", master)).status, 0);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return holding; }));
    }
    BridgeReply listed = bridge_call(qv_list_ingest_runs_json, other, json::object());
    ASSERT_EQ(listed.status, 0) << listed.error;
    const json rows = json::parse(listed.data);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "running");
    const json finished = bridge_session_events(ctx, "live").back();
    EXPECT_EQ(finished["status"], "completed") << finished.dump();
    EXPECT_EQ(run_row(finished["runId"])["status"], "completed");
    qv_context_shutdown(other);
    qv_context_free(other);
}

// A copy already on the backup drive that cannot be read to its end (an I/O error of the medium) is not taken for
// proven: that one file fails on the backup, it stays where it is, the other files are confirmed, and the run ends
// with its "finished" event and its primary's hash list.
TEST_F(RunEndings, AFoundBackupCopyThatCannotBeReadFailsThatFileOnly) {
    constexpr std::size_t kFiles = 6;
    write_card(kFiles);
    open();
    const fs::path master = volumes / "RAID" / "Master";
    const fs::path backup = volumes / "SPARE" / "Backup";
    const json first = run(start_request("first", master, backup)).back();
    ASSERT_EQ(first["status"], "completed") << first.dump();
    ASSERT_EQ(hash_lists_under(master).size(), 1u);

    // The card brings one new file; one backup copy of the earlier ones can no longer be read.
    quivane::test::write_file(card / card_file_name(kFiles), card_file_bytes(kFiles));
    fs::path unreadable;
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        if (entry.path().filename() == fs::path(card_file_name(2)).filename()) unreadable = entry.path();
    }
    ASSERT_FALSE(unreadable.empty());
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        io.fail_reads(unreadable, 1024, EIO);
        events = run(start_request("second", master, backup));
    }
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "completed_with_warnings") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 1);
    EXPECT_EQ(finished["filesSkipped"], kFiles);
    const std::vector<json> warnings = of_type(events, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["path"], card_file_name(2));
    EXPECT_NE(warnings[0]["message"].get<std::string>().find("could not be proven"), std::string::npos)
        << warnings[0].dump();
    EXPECT_TRUE(fs::exists(unreadable));
    EXPECT_EQ(fs::file_size(unreadable), card_file_bytes(2).size());
    const json status_reply = backup_status(master, backup);
    EXPECT_EQ(status_reply["totalFiles"], kFiles + 1) << status_reply.dump();
    EXPECT_EQ(status_reply["verifiedFiles"], kFiles) << status_reply.dump();
    EXPECT_EQ(status_reply["failedFiles"], 1) << status_reply.dump();
    // The primary is complete: its list of this run is written.
    EXPECT_EQ(hash_lists_under(master).size(), 2u);
}

// The backup drive is pulled as the backup starts. The drive is known gone at the first failure: that file fails,
// every other file of the backup fails with it at once, and the run ends; one warning says so for all of them,
// never one per file. (How soon the run ends is measured by bench/run_endings_bench.cpp.)
TEST_F(RunEndings, ABackupDrivePulledAsTheBackupStartsEndsItsTierAtOnce) {
    constexpr std::size_t kFiles = 600;
    write_card(kFiles);
    spare_drive.reset();  // this test's own, smaller drive takes its place
    Tmpfs spare(volumes / "SPARE", "size=256m");
    if (!spare.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << spare.why();
    open();
    const fs::path master = volumes / "RAID" / "Master";
    const fs::path backup = volumes / "SPARE" / "Backup";

    std::atomic<bool> pulled{false};
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        // The first folder of backup copies to be synced: the backup has begun.
        io.on_folder_open(backup, [&](const fs::path& folder) {
            bool holds_a_file = false;
            for (const auto& entry : fs::directory_iterator(folder))
                holds_a_file |= entry.is_regular_file();
            if (holds_a_file && !pulled.exchange(true)) {
                EXPECT_TRUE(spare.unmount()) << std::strerror(errno);
            }
        });
        events = run(start_request("pulled", master, backup));
    }
    ASSERT_TRUE(pulled);
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], kFiles);
    EXPECT_EQ(finished["status"], "completed_with_warnings");
    const std::vector<json> warnings = of_type(events, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(finished["warnings"], 1);
    EXPECT_EQ(warnings[0]["reason"], "dest_disconnected");
    EXPECT_EQ(warnings[0]["drive"], "backup") << warnings[0].dump();
    EXPECT_EQ(warnings[0]["path"], backup.native());
    EXPECT_NE(warnings[0]["message"].get<std::string>().find("file(s) were not copied to Backup: failed to write"),
              std::string::npos)
        << warnings[0].dump();
    const json status_reply = backup_status(master, backup);
    EXPECT_EQ(status_reply["state"], "failed") << status_reply.dump();
    EXPECT_EQ(status_reply["totalFiles"], kFiles);
    EXPECT_EQ(status_reply["failedFiles"].get<std::uint64_t>() + status_reply["verifiedFiles"].get<std::uint64_t>(),
              kFiles)
        << status_reply.dump();
    EXPECT_GT(status_reply["failedFiles"].get<std::uint64_t>(), 0u);
    // Nothing of the backup went onto the disk beneath the drive's mount point.
    EXPECT_TRUE(fs::is_empty(volumes / "SPARE"));
}

// The card is pulled in the middle of a run of 3,000 files and its mount folder stays behind (the system takes a
// busy card's file system away lazily): empty, or holding files of its own where the card was mounted over a folder
// that had some, even files under the names of the card's later files. The run ends at the file it was reading: at
// most that file fails, every later one counts as not copied, the run keeps the card's removal as its reason, the
// finished event, the history row and the receipt add up to the card, and no file of the disk beneath is copied.
TEST_F(RunEndings, ACardPulledWithItsFolderLeftBehindEndsTheRunAtTheFileBeingRead) {
    constexpr std::size_t kFiles = 3000;
    constexpr std::size_t kPulledAt = 400;
    enum class Beneath { Nothing, OtherFiles, TheCardsNames };
    struct Case {
        Beneath beneath;
        const char* name;
    };
    for (const Case c : {Case{Beneath::Nothing, "Empty"}, Case{Beneath::OtherFiles, "Beneath"},
                         Case{Beneath::TheCardsNames, "SameNames"}}) {
        SCOPED_TRACE(c.name);
        const fs::path app = tmp / (std::string("app-support-") + c.name);
        const fs::path master = volumes / "RAID" / c.name;
        const bool folder_has_files = c.beneath != Beneath::Nothing;
        if (folder_has_files) quivane::test::write_file(card / "beneath" / "NOTES.TXT", "the disk's own file");
        // Files of the card's size under the names of every file after the one being read when the card goes, each
        // with bytes no card file has.
        std::set<std::string> beneath_bytes;
        if (c.beneath == Beneath::TheCardsNames) {
            for (std::size_t i = kPulledAt + 1; i < kFiles; ++i) {
                const std::string bytes = quivane::test::numbered_clip_bytes(i + kFiles, 4096);
                quivane::test::write_file(card / card_file_name(i), bytes);
                beneath_bytes.insert(bytes);
            }
        }
        Tmpfs card_drive(card, "size=64m");
        if (!card_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << card_drive.why();
        for (std::size_t i = 0; i < kFiles; ++i)
            quivane::test::write_file(card / card_file_name(i), quivane::test::numbered_clip_bytes(i, 4096));
        ctx = open_context(app, volumes);
        ASSERT_NE(ctx, nullptr);
        std::vector<json> events;
        {
            quivane::test::FaultyFileIo io;
            io.on_read(card / card_file_name(kPulledAt), 0,
                       [&](const fs::path&) { EXPECT_TRUE(card_drive.unmount()); });
            events = run(start_request("pulled-card", master));
        }
        ASSERT_TRUE(fs::is_directory(card));
        ASSERT_EQ(fs::is_empty(card), !folder_has_files);
        const json& finished = events.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], "failed") << finished.dump();
        const std::vector<json> failures = of_type(events, "failure");
        ASSERT_GE(failures.size(), 1u);
        EXPECT_LE(failures.size(), 1u) << failures.back().dump();
        EXPECT_EQ(failures[0]["reason"], "source_disconnected") << failures[0].dump();
        const std::uint64_t copied = finished["filesCopied"];
        const std::uint64_t failed = finished["filesFailed"];
        const std::uint64_t not_copied = finished["filesNotCopied"];
        EXPECT_LE(failed, 1u);
        EXPECT_GE(copied, kPulledAt - 1);
        EXPECT_EQ(copied + failed + not_copied, kFiles) << finished.dump();

        const std::string run_id = finished["runId"];
        const json row = run_row(run_id);
        EXPECT_EQ(row["filesFailed"], failed);
        EXPECT_EQ(row["filesNotCopied"], not_copied);
        EXPECT_EQ(row["stopReason"], "source_disconnected");
        const json r = receipt(master, run_id);
        EXPECT_EQ(r["newCopied"].get<std::uint64_t>() + r["failed"].get<std::uint64_t>() +
                      r["notCopied"].get<std::uint64_t>(),
                  kFiles)
            << r["newCopied"] << " copied, " << r["failed"] << " failed, " << r["notCopied"] << " not copied";
        EXPECT_EQ(r["stopReason"], "source_disconnected");
        ASSERT_EQ(r["destinations"].size(), 1u);
        EXPECT_EQ(r["destinations"][0]["verified"], copied);
        std::size_t copies = 0;
        for (const auto& entry : fs::recursive_directory_iterator(master)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".MP4") continue;
            ++copies;
            const std::string bytes = quivane::test::read_file(entry.path());
            EXPECT_FALSE(beneath_bytes.contains(bytes)) << entry.path() << " holds a file of the disk beneath";
        }
        EXPECT_EQ(copies, copied);

        qv_context_shutdown(ctx);
        qv_context_free(ctx);
        ctx = nullptr;
        fs::remove_all(card);
    }
}

// Names an exFAT drive refuses ('?' and ':'): the plan warns of them before Start, whether the drive is the
// destination or the safety backup; the run fails those files alone, and its receipt and report name each one with
// its reason; nothing but the count is left to the run's events.
TEST_F(RunEndings, FilesADriveRefusesByNameAreWarnedOfAndNamedWithTheirReason) {
    quivane::test::LoopDrive shuttle(tmp / "exfat.img", volumes / "SHUTTLE", 32,
                                     quivane::test::LoopDrive::Format::Exfat);
    if (!shuttle.mounted()) GTEST_SKIP() << shuttle.why();
    write_card(3);
    // In the order the card lists them.
    const std::vector<std::string> refused = {"DCIM/100CANON/TAKE:2.MP4", "DCIM/100CANON/TAKE?1.MP4"};
    for (std::size_t i = 0; i < refused.size(); ++i)
        quivane::test::write_file(card / refused[i], card_file_bytes(10 + i));
    open();
    const fs::path master = volumes / "SHUTTLE" / "Master";
    const auto preview = [&](const fs::path& destination, const std::optional<fs::path>& backup) {
        json preview_request = start_request("preview", destination, backup)["request"];
        for (const char* key : {"sessionId", "uiSlotId"})
            preview_request.erase(key);
        BridgeReply previewed = bridge_call(qv_preview_source_json, ctx, {{"request", preview_request}});
        EXPECT_EQ(previewed.status, 0) << previewed.error;
        return previewed.status == 0 ? json::parse(previewed.data) : json::object();
    };
    const json plan = preview(master, std::nullopt);
    EXPECT_EQ(plan["filesNameRefused"], 2) << plan.dump();
    EXPECT_EQ(plan["filesNameRefusedByBackup"], 0) << plan.dump();
    EXPECT_EQ(plan["filesNew"], 5) << plan.dump();
    const std::string said = plan["warnings"].dump();
    EXPECT_NE(said.find("2 file(s) have a name the destination drive does not allow"), std::string::npos) << said;
    EXPECT_NE(said.find("the first: TAKE:2.MP4 (the character \\\":\\\" is not allowed)"), std::string::npos) << said;
    // The same drive as the safety backup of a drive that takes every name.
    const json backed_up = preview(volumes / "RAID" / "Master", volumes / "SHUTTLE" / "Backup");
    EXPECT_EQ(backed_up["filesNameRefused"], 0) << backed_up.dump();
    EXPECT_EQ(backed_up["filesNameRefusedByBackup"], 2) << backed_up.dump();

    const std::vector<json> events = run(start_request("refused", master));
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3) << finished.dump();
    EXPECT_EQ(finished["filesFailed"], 2) << finished.dump();
    const json r = receipt(master, finished["runId"]);
    EXPECT_EQ(r["failed"], 2);
    const json issues = json::parse(r["integrityIssuesJson"].get<std::string>());
    ASSERT_EQ(issues.size(), 2u) << r.dump();
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(issues[i]["path"], refused[i]) << issues.dump();
        EXPECT_EQ(issues[i]["reason"], "name_not_allowed") << issues.dump();
        EXPECT_NE(issues[i]["message"].get<std::string>().find("not allowed"), std::string::npos) << issues.dump();
        // The refused character beside the message, so a reader names it in its own words.
        EXPECT_EQ(issues[i]["refusedCharacter"], refused[i].substr(refused[i].find("TAKE") + 4, 1)) << issues.dump();
    }
    EXPECT_EQ(report(finished["runId"])["run"]["integrityIssues"], issues);
}

// A copy that reads back other bytes than were written (the drive or its cable returning something else) is written
// again and proven on its second attempt: the card is safe to remove, and the run says once, as a warning naming
// the file and the drive, that it happened.
TEST_F(RunEndings, ACopyProvenOnlyOnItsSecondAttemptIsAWarningNamingTheFileAndTheDrive) {
    write_card(4);
    open();
    const fs::path master = volumes / "RAID" / "Master";
    const std::string damaged = card_file_name(2);
    std::atomic<bool> changed{false};
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        // As the first copy of the file is read back, one of its bytes on the drive changes.
        io.on_read(master, 0, [&](const fs::path& path) {
            if (path.filename().native() != fs::path(damaged).filename().native() + ".qvpart" || changed.exchange(true))
                return;
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(100);
            file.put('\x7f');
        });
        events = run(start_request("retried", master));
    }
    ASSERT_TRUE(changed);
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "completed_with_warnings") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 4);
    EXPECT_EQ(finished["warnings"], 1);
    const std::vector<json> warnings = of_type(events, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["reason"], "read_back_retried");
    EXPECT_EQ(warnings[0]["path"], damaged);
    const std::string message = warnings[0]["message"];
    EXPECT_NE(message.find(damaged), std::string::npos) << message;
    EXPECT_NE(message.find(master.native()), std::string::npos) << message;
    EXPECT_EQ(receipt(master, finished["runId"])["warnings"], 1);
    std::size_t copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(master)) {
        if (entry.path().filename() != fs::path(damaged).filename()) continue;
        ++copies;
        EXPECT_EQ(quivane::test::read_file(entry.path()), card_file_bytes(2)) << entry.path();
    }
    EXPECT_EQ(copies, 1u);
}

// A run given a backup that ends before its backup begins (here a cancel while the card is copied) leaves the files
// it verified on its primary only: its receipt counts them against the backup, as not started, and its report
// lists the backup with nothing on it, never as a drive the run did not use.
TEST_F(RunEndings, ABackupNeverBegunIsSaidInTheReceiptAndTheReport) {
    constexpr std::size_t kFiles = 12;
    open();
    for (const bool known : {true, false}) {
        // A backup the project knows from an earlier run, or one this run was the first to be given.
        SCOPED_TRACE(known ? "a backup the project knows" : "a backup new to the project");
        const std::string tag = known ? "known" : "new";
        const fs::path master = volumes / "RAID" / ("Master " + tag);
        const fs::path backup = volumes / "SPARE" / ("Backup " + tag);
        const auto request = [&](const std::string& session) { return named_start_request(session, master, backup); };
        if (known) {
            // A first run, of the card's first two files, makes the backup known to the project.
            write_card(2);
            ASSERT_EQ(run(request("first")).back()["status"], "completed");
        }
        write_card(kFiles);
        std::atomic<bool> cancelled{false};
        std::vector<json> events;
        const std::string session = "second " + tag;
        {
            quivane::test::FaultyFileIo io;
            // As the copy of the card's last file but one gets its final name on the primary, the run is cancelled.
            const std::string last = fs::path(card_file_name(kFiles - 2)).filename().native();
            io.on_rename(master, [&](const fs::path& path) {
                if (path.filename().native() == last && !cancelled.exchange(true)) cancel(session);
            });
            events = run(request(session));
        }
        ASSERT_TRUE(cancelled);
        const json& finished = events.back();
        ASSERT_EQ(finished["status"], "cancelled") << finished.dump();
        const std::uint64_t copied = finished["filesCopied"];
        ASSERT_GT(copied, 0u);
        const json r = receipt(master, finished["runId"]);
        ASSERT_EQ(r["destinations"].size(), 2u) << r.dump();
        const json& primary = r["destinations"][0];
        const json& spare = r["destinations"][1];
        EXPECT_GE(primary["verified"].get<std::uint64_t>(), copied) << r.dump();
        EXPECT_EQ(spare["displayName"], "SPARE") << r.dump();
        EXPECT_EQ(spare["rootPath"], backup.native()) << r.dump();
        EXPECT_EQ(spare["verified"], 0) << r.dump();
        // Measured against the card the run was to put there, as the primary is.
        EXPECT_EQ(spare["total"], kFiles) << r.dump();
        EXPECT_EQ(primary["total"], kFiles) << r.dump();
        EXPECT_EQ(spare["complete"], false) << r.dump();
        EXPECT_EQ(spare["notStarted"], true) << r.dump();
        const json destinations = report(finished["runId"])["destinations"];
        ASSERT_EQ(destinations.size(), 2u) << destinations.dump();
        EXPECT_EQ(destinations[1]["role"], "backup") << destinations.dump();
        EXPECT_EQ(destinations[1]["filesVerified"], 0) << destinations.dump();
    }
}

// A run given a backup and quit before its first copy is placed: its receipt and its report name the destination
// and the backup it was given, the destination short by the whole card and the backup not started; a backup of the
// project this run was never given (an earlier run's) is in neither.
TEST_F(RunEndings, ARunQuitBeforeItsFirstFileSaysItsBackupWasNotStartedAndNamesOnlyItsOwnDrives) {
    constexpr std::size_t kFiles = 6;
    open();
    const fs::path master = volumes / "RAID" / "Master";
    const fs::path backup = volumes / "SPARE" / "Backup";
    const fs::path earlier_backup = volumes / "SPARE" / "Earlier";
    const auto request = [&](const std::string& session, const fs::path& to) {
        return named_start_request(session, master, to);
    };
    // An earlier run of another card makes another backup known to the project.
    const fs::path other_card = volumes / "CARD_B";
    quivane::test::write_file(other_card / card_file_name(0), card_file_bytes(0));
    json first = request("earlier", earlier_backup);
    first["request"]["sourcePath"] = other_card.native();
    first["request"]["cardId"] = "B001";
    first["request"]["cardSubfolder"] = "B001";
    first["request"]["cardIdentity"]["volumeUuid"] = "0A0B-B001";
    ASSERT_EQ(run(first).back()["status"], "completed");

    write_card(kFiles);
    std::atomic<bool> cancelled{false};
    std::vector<json> events;
    {
        quivane::test::FaultyFileIo io;
        // Quit as the run's first copy is about to be written.
        io.on_first_write(master, [&](const fs::path&) {
            if (!cancelled.exchange(true)) cancel("quit");
        });
        events = run(request("quit", backup));
    }
    ASSERT_TRUE(cancelled);
    const json& finished = events.back();
    ASSERT_EQ(finished["status"], "cancelled") << finished.dump();
    ASSERT_EQ(finished["filesCopied"], 0) << finished.dump();
    ASSERT_TRUE(finished["runId"].is_string()) << finished.dump();
    const std::string run_id = finished["runId"];

    const json r = receipt(master, run_id);
    EXPECT_EQ(r["cardFiles"], kFiles) << r.dump();
    ASSERT_EQ(r["destinations"].size(), 2u) << r.dump();
    EXPECT_EQ(r["destinations"][0]["rootPath"], master.native()) << r.dump();
    EXPECT_EQ(r["destinations"][0]["verified"], 0) << r.dump();
    EXPECT_EQ(r["destinations"][0]["total"], kFiles) << r.dump();
    EXPECT_EQ(r["destinations"][1]["rootPath"], backup.native()) << r.dump();
    EXPECT_EQ(r["destinations"][1]["total"], kFiles) << r.dump();
    EXPECT_EQ(r["destinations"][1]["notStarted"], true) << r.dump();
    EXPECT_EQ(r["complete"], false) << r.dump();

    const json data = report(run_id);
    ASSERT_EQ(data["destinations"].size(), 2u) << data.dump();
    EXPECT_EQ(data["destinations"][0]["rootPath"], master.native()) << data.dump();
    EXPECT_EQ(data["destinations"][0]["role"], "primary") << data.dump();
    EXPECT_EQ(data["destinations"][1]["rootPath"], backup.native()) << data.dump();
    EXPECT_EQ(data["destinations"][1]["role"], "backup") << data.dump();
    for (const json& d : data["destinations"]) {
        EXPECT_EQ(d["filesVerified"], 0) << data.dump();
    }
    EXPECT_EQ(data["run"]["filesNotCopied"], kFiles) << data["run"].dump();
    // Every file it left is named, in the card's order, with its size and date.
    ASSERT_EQ(data["notCopiedFiles"].size(), kFiles) << data.dump();
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(data["notCopiedFiles"][i]["relPath"], card_file_name(i)) << data["notCopiedFiles"].dump();
        EXPECT_EQ(data["notCopiedFiles"][i]["size"], card_file_bytes(i).size());
        EXPECT_GT(data["notCopiedFiles"][i]["mtimeUnix"].get<std::int64_t>(), 0);
    }
}

// Every way a run ends, each on a drive of its own: what the run copied, found already verified, failed and never
// copied adds up to the card's files in its history row, its receipt and its report data alike; each drive the run
// was given is measured against those files, and it and the run's total are complete only when every one of them
// has a proven copy there.
TEST_F(RunEndings, EveryWayARunEndsCountsTheCardsFilesOnceInEveryDocument) {
    constexpr std::size_t kFiles = 12;
    write_card(kFiles);
    std::vector<std::string> card_names;
    for (std::size_t i = 0; i < kFiles; ++i)
        card_names.push_back(card_file_name(i));
    Tmpfs tiny(volumes / "TINY", "size=256k");
    if (!tiny.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << tiny.why();
    Tmpfs read_only(volumes / "RO", "size=1m,ro");
    if (!read_only.mounted()) GTEST_SKIP() << "a read-only tmpfs cannot be mounted: " << read_only.why();
    open();
    using Detach = quivane::test::FaultyFileIo::Detach;
    struct Case {
        const char* name;
        const char* status;
        bool complete;
        std::function<void(quivane::test::FaultyFileIo&, const fs::path& master, const std::string& session)> fault;
        const char* drive = "RAID";  // the destination's drive
        bool again = false;          // the card offloaded once before, whole, to the same drives
    };
    const auto cancel_at = [this](quivane::test::FaultyFileIo& io, const fs::path& file, const std::string& session) {
        io.on_read(file, 0, [this, session, once = std::make_shared<std::atomic<bool>>(false)](const fs::path&) {
            if (!once->exchange(true)) cancel(session);
        });
    };
    const std::vector<Case> cases = {
        {"completed", "completed", true, {}},
        {"completed again, every file found verified", "completed", true, {}, "RAID", true},
        {"a file failed", "failed", false,
         [&](auto& io, const fs::path&, const std::string&) { io.fail_reads(card / card_file_name(5), 0, EIO); }},
        {"cancelled at once, as the card is listed", "cancelled", false,
         [&](auto& io, const fs::path&, const std::string& session) {
             io.on_listing(card / "DCIM",
                           [this, session, once = std::make_shared<std::atomic<bool>>(false)](const fs::path&) {
                               if (!once->exchange(true)) cancel(session);
                           });
         }},
        {"cancelled after some files", "cancelled", false,
         [&](auto& io, const fs::path&, const std::string& session) {
             cancel_at(io, card / card_file_name(kFiles / 2), session);
         }},
        {"quit before the first copy", "cancelled", false,
         [&](auto& io, const fs::path& master, const std::string& session) {
             io.on_first_write(master,
                               [this, session, once = std::make_shared<std::atomic<bool>>(false)](const fs::path&) {
                                   if (!once->exchange(true)) cancel(session);
                               });
         }},
        {"card pulled", "failed", false,
         [&](auto& io, const fs::path&, const std::string&) {
             io.fail_reads(card / card_file_name(4), 1024, EIO, Detach::Vanish, card);
         }},
        {"destination pulled", "failed", false,
         [&](auto& io, const fs::path& master, const std::string&) {
             io.fail_writes(master, 1024, EIO, Detach::Vanish, master);
         }},
        {"refused for room", "failed", false, {}, "TINY"},
        {"refused, the destination read-only", "failed", false, {}, "RO"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const fs::path master = volumes / c.drive / ("Master" + std::to_string(n));
        const fs::path backup = volumes / "SPARE" / ("Backup" + std::to_string(n));
        const auto request = [&](const std::string& session) { return named_start_request(session, master, backup); };
        if (c.again) {
            ASSERT_EQ(run(request("before-" + std::to_string(n))).back()["status"], "completed");
        }
        const std::string session = "end-" + std::to_string(n);
        std::vector<json> events;
        {
            quivane::test::FaultyFileIo io;
            if (c.fault) c.fault(io, master, session);
            events = run(request(session));
        }
        const json& finished = events.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], c.status) << finished.dump();
        ASSERT_TRUE(finished["runId"].is_string()) << finished.dump();
        const std::string run_id = finished["runId"];

        const auto sum = [](const json& o, std::initializer_list<const char*> keys) {
            std::int64_t total = 0;
            for (const char* key : keys)
                total += o[key].get<std::int64_t>();
            return total;
        };
        const json row = run_row(run_id);
        EXPECT_EQ(sum(row, {"filesCopied", "filesSkipped", "filesFailed", "filesNotCopied"}), kFiles) << row.dump();
        const json r = receipt(master, run_id);
        EXPECT_EQ(sum(r, {"newCopied", "alreadyOffloaded", "failed", "notCopied"}), kFiles) << r.dump();
        EXPECT_EQ(r["cardFiles"], kFiles) << r.dump();
        const json data = report(run_id)["run"];
        EXPECT_EQ(sum(data, {"filesCopied", "filesSkipped", "filesFailed", "filesNotCopied"}), kFiles) << data.dump();
        for (const char* key : {"filesCopied", "filesSkipped", "filesFailed", "filesNotCopied"}) {
            EXPECT_EQ(data[key], row[key]) << key;
        }
        // The files it never copied are named, each a file of the card the run's own files do not hold.
        const json document = report(run_id);
        const json left = document.value("notCopiedFiles", json::array());
        EXPECT_EQ(static_cast<std::int64_t>(left.size()), row["filesNotCopied"].get<std::int64_t>()) << left.dump();
        for (const json& file : left) {
            const std::string name = file["relPath"];
            EXPECT_TRUE(std::any_of(card_names.begin(), card_names.end(), [&](const auto& n) { return n == name; }))
                << name;
            EXPECT_FALSE(std::any_of(document["files"].begin(), document["files"].end(), [&](const json& f) {
                return f["relPath"] == name;
            })) << name;
            EXPECT_EQ(file["size"], card_file_bytes(0).size()) << file.dump();
        }

        EXPECT_EQ(r["complete"], c.complete) << r.dump();
        ASSERT_EQ(r["destinations"].size(), 2u) << r.dump();
        for (const json& d : r["destinations"]) {
            EXPECT_EQ(d["total"], kFiles) << r.dump();
            EXPECT_EQ(d["complete"], c.complete) << r.dump();
            if (!c.complete) {
                EXPECT_TRUE(d["verified"].get<std::int64_t>() < d["total"].get<std::int64_t>() ||
                            r["failed"].get<std::int64_t>() > 0)
                    << r.dump();
            }
        }
    }
}

// A destination without room for the card: nothing is copied, and the run says why as it happens and keeps the
// reason, with the bytes the card needs and the bytes free. No file failed; every file is not copied.
TEST_F(RunEndings, AFullDestinationIsAFailureWithItsReasonKept) {
    constexpr std::size_t kFiles = 40;  // 1.6 MB
    write_card(kFiles);
    Tmpfs tiny(volumes / "TINY", "size=1m");
    if (!tiny.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << tiny.why();
    open();
    const fs::path master = volumes / "TINY" / "Master";
    // The plan says so before Start, with the figures the run will refuse it by.
    json preview_request = start_request("preview", master)["request"];
    for (const char* key : {"sessionId", "uiSlotId"})
        preview_request.erase(key);
    const BridgeReply previewed = bridge_call(qv_preview_source_json, ctx, {{"request", preview_request}});
    ASSERT_EQ(previewed.status, 0) << previewed.error;
    const json plan = json::parse(previewed.data);
    // The room needed: the card's bytes, the share kept free, and what the run writes before its first copy.
    EXPECT_GT(plan["destinationNeededBytes"].get<std::uint64_t>(), kFiles * card_file_bytes(0).size() * 102 / 100)
        << plan.dump();
    ASSERT_TRUE(plan["destinationFreeBytes"].is_number()) << plan.dump();
    EXPECT_EQ(plan["destinationKeptFreePercent"], 2) << plan.dump();
    EXPECT_FALSE(plan.contains("destinationReadOnly")) << plan.dump();

    const std::vector<json> events = run(start_request("full", master));
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "failed");
    EXPECT_EQ(finished["filesCopied"], 0);
    EXPECT_EQ(finished["filesFailed"], 0);
    EXPECT_EQ(finished["filesNotCopied"], kFiles);
    const std::vector<json> failures = of_type(events, "failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["reason"], "dest_full");
    EXPECT_EQ(failures[0]["path"], master.native());
    const std::string message = failures[0]["message"];
    // The run refuses it by the plan's figures.
    EXPECT_EQ(message.rfind("destination preflight failed: " +
                                quivane::byte_size_text(plan["destinationNeededBytes"].get<std::uint64_t>()) +
                                " needed with the 2 % kept free, ",
                            0),
              0u)
        << message;
    // The drive it concerns and its figures come as fields, for the window to say in its own words.
    EXPECT_EQ(failures[0]["drive"], "destination") << failures[0].dump();
    EXPECT_EQ(failures[0]["neededBytes"], plan["destinationNeededBytes"]) << failures[0].dump();
    EXPECT_EQ(failures[0]["freeBytes"], plan["destinationFreeBytes"]) << failures[0].dump();
    ASSERT_TRUE(failures[0]["freeBytes"].is_number()) << failures[0].dump();
    EXPECT_LT(failures[0]["freeBytes"].get<std::uint64_t>(), kFiles * card_file_bytes(0).size());
    EXPECT_EQ(failures[0]["keptFreePercent"], 2) << failures[0].dump();

    const std::string run_id = finished["runId"];
    const json row = run_row(run_id);
    EXPECT_EQ(row["status"], "failed");
    EXPECT_EQ(row["filesNotCopied"], kFiles);
    // History, the receipt and the report keep the figures with the reason.
    EXPECT_EQ(row["stopNeededBytes"], failures[0]["neededBytes"]) << row.dump();
    EXPECT_EQ(row["stopFreeBytes"], failures[0]["freeBytes"]) << row.dump();
    EXPECT_EQ(row["stopKeptFreePercent"], 2) << row.dump();
    const json kept = receipt(master, run_id);
    EXPECT_EQ(kept["stopReason"], "dest_full") << kept.dump();
    EXPECT_EQ(kept["stopNeededBytes"], failures[0]["neededBytes"]) << kept.dump();
    EXPECT_EQ(kept["stopFreeBytes"], failures[0]["freeBytes"]) << kept.dump();
    const json details = report(run_id)["run"]["warningDetails"];
    ASSERT_EQ(details.size(), 1u) << details.dump();
    EXPECT_EQ(details[0]["reason"], "dest_full");
    EXPECT_EQ(details[0]["message"], std::to_string(kFiles) + " file(s) not copied: " + message);
    EXPECT_EQ(details[0]["neededBytes"], failures[0]["neededBytes"]) << details.dump();
    EXPECT_EQ(details[0]["keptFreePercent"], 2) << details.dump();
}

// ExifTool hangs on a clip while the card is copied. The copies do not wait for it, and a cancel once they are on
// the destination does not wait for it either: the stand-in is stopped and the run ends with every file copied, long
// before ExifTool's own 30-second deadline would have ended it. The stand-in is found where an installed ExifTool is
// looked for, in a mount namespace of this test's own threads only.
TEST_F(RunEndings, ACancelDoesNotWaitForAHangingExifTool) {
    constexpr std::size_t kFiles = 3;
    write_card(kFiles);
    const fs::path marker = tmp / "exiftool-started";
    const fs::path destination = volumes / "RAID" / "Master";
    const auto copies_placed = [&] {
        std::size_t placed = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::end(it); it.increment(ec)) {
            for (std::size_t i = 0; i < kFiles; ++i)
                placed += it->path().filename() == fs::path(card_file_name(i)).filename() ? 1 : 0;
        }
        return placed;
    };
    std::string skipped;
    std::string status;
    std::int64_t failed = -1;
    std::int64_t copied = -1;
    bool placed_while_hanging = false;
    double seconds = -1;
    std::thread isolated([&] {
        // This thread, and the threads and processes it starts, see a bin folder of their own.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/usr/local/bin", "tmpfs", 0, "size=1m") != 0) {
            skipped = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        quivane::test::write_file("/usr/local/bin/exiftool",
                                  "#!/bin/sh\necho $$ > '" + marker.native() + "'\nexec sleep 600\n");
        fs::permissions("/usr/local/bin/exiftool", fs::perms::owner_all);
        qv_context_t* own = open_context(app_support, volumes);
        if (own == nullptr) {
            skipped = "no context";
            return;
        }
        const json request = start_request("hang", destination);
        if (bridge_call(qv_start_ingest_json, own, request).status == 0) {
            // The marker exists as soon as the shell opens it, before its pid is written: wait for the line.
            const auto stand_in_pid = [&] {
                const std::string text = fs::exists(marker) ? quivane::test::read_file(marker) : std::string();
                return text.ends_with('\n') ? std::stoi(text) : 0;
            };
            for (int i = 0; i < 2400 && (stand_in_pid() == 0 || copies_placed() < kFiles); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            // The stand-in still hangs (its process is there) with every copy placed.
            const int pid = stand_in_pid();
            placed_while_hanging = copies_placed() == kFiles && pid > 0 && ::kill(pid, 0) == 0;
            const auto asked = std::chrono::steady_clock::now();
            bridge_call(qv_cancel_session_json, own, {{"sessionId", "hang"}});
            const json finished = bridge_session_events(own, "hang").back();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            status = finished.value("status", "");
            failed = finished.value("filesFailed", -1);
            copied = finished.value("filesCopied", -1);
        }
        qv_context_shutdown(own);
        qv_context_free(own);
    });
    isolated.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(fs::exists(marker)) << "the stand-in ExifTool never ran";
    EXPECT_TRUE(placed_while_hanging) << "the copies waited for ExifTool";
    // Every file was copied before the cancel came: it stopped nothing.
    EXPECT_EQ(status, "completed");
    EXPECT_EQ(copied, static_cast<std::int64_t>(kFiles));
    EXPECT_EQ(failed, 0);
    EXPECT_LT(seconds, 10.0) << "the run waited for ExifTool";
    std::printf("cancel with a hanging ExifTool ended the run in %.3f s\n", seconds);
}

}  // namespace
