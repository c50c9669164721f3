// A card with one folder the scan cannot read, driven through the C interface: a path longer than the system takes,
// a folder it may not read, a folder whose listing fails with an I/O error, a folder that vanishes while the card is
// looked at. Each costs only itself: the session ends with exactly one final event, the card's other files are
// copied and proven, the folder is named in a failure that says why, the card is not called safe, and the run is in
// the history as failed.
#include "quivane_bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bridge_calls.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quivane::test::bridge_call;
using quivane::test::bridge_session_events;
using quivane::test::BridgeReply;
using quivane::test::is_final_event;
using quivane::test::of_type;

// Makes folders of 250-byte names below `base` until the path passes `bytes`, one folder at a time (a path that
// long cannot be made in one call), with one file at the bottom. Returns the path of the first folder.
fs::path make_deep_folders(const fs::path& base, std::size_t bytes) {
    fs::create_directories(base);
    int at = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(at, 0);
    const std::string name(250, 'd');
    std::size_t length = base.native().size();
    while (length <= bytes) {
        EXPECT_EQ(::mkdirat(at, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0);
        ::close(at);
        at = next;
        length += name.size() + 1;
    }
    const int file = ::openat(at, "DEEP.DAT", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    EXPECT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(at);
    return base / name;
}

// Removes what the open folder `at` holds, one folder at a time (a path too long for the system cannot be removed
// by name).
void remove_contents_at(int at) {
    DIR* dir = ::fdopendir(::dup(at));
    ASSERT_NE(dir, nullptr);
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name, entry->d_type == DT_DIR);
    }
    ::closedir(dir);
    for (const auto& [name, folder] : names) {
        if (folder) {
            const int inside = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(inside, 0);
            remove_contents_at(inside);
            ::close(inside);
        }
        EXPECT_EQ(::unlinkat(at, name.c_str(), folder ? AT_REMOVEDIR : 0), 0) << std::strerror(errno);
    }
}

// Removes `folder` with everything in it, however deep.
void remove_deep_folders(const fs::path& folder) {
    const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    remove_contents_at(at);
    ::close(at);
    fs::remove(folder);
}

class UnreadFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_support);
        raid.emplace(volumes / "RAID", "size=256m");
        if (!raid->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid->why();
        const std::string text =
            json{{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}}.dump();
        ctx = qv_context_create(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) {
            qv_context_shutdown(ctx);
            qv_context_free(ctx);
        }
    }

    // A card of three photos in DCIM/100TEST.
    static void write_photos(const fs::path& card) {
        for (int i = 1; i <= 3; ++i) {
            quivane::test::write_file(card / "DCIM" / "100TEST" / ("IMG_000" + std::to_string(i) + ".DAT"),
                                      "photo " + std::to_string(i));
        }
    }

    std::vector<json> run(const std::string& session, const fs::path& card, const fs::path& destination) {
        const json request = {{"request",
                               {{"sessionId", session},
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
                                {"cardIdentity", {{"volumeName", card.filename().native()}}},
                                {"rememberCardsAutomatically", false},
                                {"filterPreset", "all"},
                                {"customExtensions", json::array()}}}};
        BridgeReply started = bridge_call(qv_start_ingest_json, ctx, request);
        if (started.status != 0) {
            ADD_FAILURE() << started.error;
            return {};
        }
        return bridge_session_events(ctx, session);
    }

    json history_row(const std::string& run_id) const {
        BridgeReply r = bridge_call(qv_list_ingest_runs_json, ctx, json::object());
        EXPECT_EQ(r.status, 0) << r.error;
        for (const json& row : json::parse(r.data)) {
            if (row["id"] == run_id) return row;
        }
        ADD_FAILURE() << "no history row for " << run_id;
        return json::object();
    }

    quivane::test::TempDir tmp{"quivane-unread-folders"};
    fs::path app_support = tmp / "app-support";
    fs::path volumes = tmp / "volumes";
    std::optional<quivane::test::TestMount> raid;
    qv_context_t* ctx = nullptr;
};

TEST_F(UnreadFolders, AFolderTheScanCannotReadCostsOnlyItself) {
    using quivane::test::FaultyFileIo;
    const struct Case {
        const char* name;
        std::string folder;  // the relative path the failure names, or its beginning
        const char* reason;
        const char* says;
        // Puts the folder on the card and arms the fault that keeps the scan out of it.
        std::function<void(const fs::path& card, FaultyFileIo&)> arm;
    } cases[] = {
        {"a path too long", "LONG/" + std::string(250, 'd') + "/", "path_too_long",
         "could not be read: File name too long (os error 36); it holds 1 file (4 bytes), not copied",
         [](const fs::path& card, FaultyFileIo&) { make_deep_folders(card / "LONG", 4200); }},
        {"no permission", "LOCKED", "permission_denied", "could not be read: Permission denied",
         [](const fs::path& card, FaultyFileIo& io) {
             quivane::test::write_file(card / "LOCKED" / "A.DAT", "locked");
             io.fail_listings(card / "LOCKED", EACCES);
         }},
        {"an I/O error", "BAD", "source_read_error", "could not be read: Input/output error",
         [](const fs::path& card, FaultyFileIo& io) {
             quivane::test::write_file(card / "BAD" / "B.DAT", "bad block");
             io.fail_listings(card / "BAD", EIO);
         }},
        {"a folder that vanishes", "GONE", "source_read_error", "could not be read: No such file or directory",
         [](const fs::path& card, FaultyFileIo& io) {
             quivane::test::write_file(card / "GONE" / "C.DAT", "gone");
             io.on_listing(card / "GONE", [card](const fs::path& folder) {
                 if (folder == card / "GONE") fs::remove_all(folder);
             });
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "unread-" + std::to_string(++n);
        const fs::path card = volumes / ("CARD_" + std::to_string(n));
        const fs::path master = volumes / "RAID" / ("Master" + std::to_string(n));
        write_photos(card);
        FaultyFileIo io;
        c.arm(card, io);
        const std::vector<json> events = run(session, card, master);
        if (fs::exists(card / "LONG")) remove_deep_folders(card / "LONG");

        // Exactly one final event, the last one: the run's end.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::count_if(events.begin(), events.end(), is_final_event), 1);
        const json& finished = events.back();
        ASSERT_EQ(finished["type"], "finished") << finished.dump();
        EXPECT_EQ(finished["status"], "failed") << finished.dump();
        // The photos are copied and proven; only the folder fails, named with why.
        EXPECT_EQ(finished["filesCopied"], 3) << finished.dump();
        EXPECT_EQ(finished["filesFailed"], 1) << finished.dump();
        const std::vector<json> failures = of_type(events, "failure");
        ASSERT_EQ(failures.size(), 1u) << finished.dump();
        const std::string path = failures[0]["path"];
        EXPECT_TRUE(path.starts_with(c.folder)) << path;
        EXPECT_EQ(failures[0]["reason"], c.reason);
        EXPECT_NE(failures[0]["message"].get<std::string>().find(c.says), std::string::npos) << failures[0].dump();
        std::map<std::string, std::string> copies;
        for (const auto& entry : fs::recursive_directory_iterator(master)) {
            if (entry.is_regular_file() && entry.path().extension() == ".DAT") {
                copies[entry.path().filename()] = quivane::test::read_file(entry.path());
            }
        }
        EXPECT_EQ(copies, (std::map<std::string, std::string>{
                              {"IMG_0001.DAT", "photo 1"}, {"IMG_0002.DAT", "photo 2"}, {"IMG_0003.DAT", "photo 3"}}));
        // The run is in the history, failed, with the folder among its failures.
        ASSERT_TRUE(finished["runId"].is_string()) << finished.dump();
        const json row = history_row(finished["runId"]);
        EXPECT_EQ(row["status"], "failed") << row.dump();
        EXPECT_EQ(row["filesFailed"], 1) << row.dump();
    }
}

// A file the copy cannot read is named by its path on the card, as a folder the scan cannot read is: where the card
// is mounted on this machine is in neither the failure's path nor its message.
TEST_F(UnreadFolders, AFileTheCopyCannotReadIsNamedByItsPathOnTheCard) {
    const fs::path card = volumes / "CARD_FILE";
    const fs::path master = volumes / "RAID" / "MasterFile";
    write_photos(card);
    quivane::test::write_file(card / "LOCKED" / "A.DAT", "locked folder");
    quivane::test::FaultyFileIo io;
    io.fail_listings(card / "LOCKED", EACCES);
    io.fail_opens(card / "DCIM" / "100TEST" / "IMG_0002.DAT", EACCES);
    const std::vector<json> events = run("unread-file", card, master);
    const std::vector<json> failures = of_type(events, "failure");
    ASSERT_EQ(failures.size(), 2u);
    std::map<std::string, std::string> said;
    for (const json& failure : failures)
        said[failure["path"]] = failure["message"];
    EXPECT_EQ(
        said,
        (std::map<std::string, std::string>{
            {"DCIM/100TEST/IMG_0002.DAT", "failed to read DCIM/100TEST/IMG_0002.DAT: Permission denied (os error 13)"},
            {"LOCKED",
             "could not be read: Permission denied (os error 13); what it holds is not known, "
             "and none of it is copied"}}));
}

// A file that changes while it is copied, at each attempt (it grows, or is written anew in place), fails named by its
// path on the card, as a file that cannot be read is: where the card is mounted on this machine is neither in the
// failure's message nor in what the run's record keeps of it.
TEST_F(UnreadFolders, AFileThatChangesWhileItIsCopiedIsNamedByItsPathOnTheCard) {
    const fs::path card = volumes / "CARD_CHANGING";
    const fs::path master = volumes / "RAID" / "MasterChanging";
    write_photos(card);
    constexpr std::size_t kSize = 256 * 1024;
    const fs::path grows = card / "DCIM" / "100TEST" / "GROWS.DAT";
    const fs::path rewritten = card / "DCIM" / "100TEST" / "REWRITE.DAT";
    quivane::test::write_file(grows, std::string(kSize, 'g'));
    quivane::test::write_file(rewritten, std::string(kSize, 'r'));
    quivane::test::FaultyFileIo io;
    // Half-way through each reading, the one file grows and the other has its first bytes written anew.
    io.on_read(grows, kSize / 2, [&](const fs::path&) { std::ofstream(grows, std::ios::app) << "more"; });
    std::atomic<int> rewrites{0};
    io.on_read(rewritten, kSize / 2, [&](const fs::path&) {
        std::fstream file(rewritten, std::ios::in | std::ios::out | std::ios::binary);
        const std::string fresh(4096, static_cast<char>('0' + ++rewrites));
        file.write(fresh.data(), static_cast<std::streamsize>(fresh.size()));
    });
    const std::vector<json> events = run("changing", card, master);
    ASSERT_FALSE(events.empty());
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 3) << finished.dump();

    std::map<std::string, std::string> said;
    for (const json& failure : of_type(events, "failure"))
        said[failure["path"]] = failure["message"];
    ASSERT_EQ(said.size(), 2u) << finished.dump();
    EXPECT_EQ(said["DCIM/100TEST/REWRITE.DAT"], "source changed while it was copied: DCIM/100TEST/REWRITE.DAT");
    EXPECT_TRUE(said["DCIM/100TEST/GROWS.DAT"].starts_with(
        "copied size mismatch for DCIM/100TEST/GROWS.DAT: source=" + std::to_string(kSize) + " dest="))
        << said["DCIM/100TEST/GROWS.DAT"];

    // The run's record names the files the same way.
    ASSERT_TRUE(finished["runId"].is_string()) << finished.dump();
    BridgeReply r =
        bridge_call(qv_run_receipt_json, ctx, {{"projectId", master.native()}, {"runId", finished["runId"]}});
    ASSERT_EQ(r.status, 0) << r.error;
    const json issues = json::parse(json::parse(r.data)["integrityIssuesJson"].get<std::string>());
    std::map<std::string, std::string> recorded;
    for (const json& issue : issues)
        recorded[issue["path"]] = issue["message"];
    EXPECT_EQ(recorded, said);
}

}  // namespace
