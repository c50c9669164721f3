// Card and camera names an exFAT drive cannot hold (a character it refuses, a name longer than it takes), driven
// through the C interface as the window drives it: the plan and the run say the same of them, as the primary
// destination and as the safety backup. The files fail alone, for the named reason; the copy to a drive that takes
// the names goes on; and no folder is left behind empty, on either drive.
#include "quivane_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bmff_clip.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quivane::test::bridge_call;
using quivane::test::bridge_session_events;
using quivane::test::BridgeReply;
using quivane::test::of_type;

constexpr std::size_t kCardFiles = 2;
constexpr std::size_t kCardFileBytes = 16 * 1024;

// What lies below `root`, its own settings folder left out, as paths below it.
std::set<std::string> left_below_root(const fs::path& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) return found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".quivane") {
            it.disable_recursion_pending();
            continue;
        }
        found.insert(fs::relative(it->path(), root).native());
    }
    return found;
}

class DriveNames : public ::testing::Test {
protected:
    void SetUp() override {
        raid.emplace(volumes / "RAID", "size=256m");
        if (!raid->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << raid->why();
        shuttle.emplace(tmp / "shuttle.img", volumes / "SHUTTLE", 64, quivane::test::LoopDrive::Format::Exfat);
        if (!shuttle->mounted()) GTEST_SKIP() << "no exFAT drive here: " << shuttle->why();
        for (std::size_t i = 0; i < kCardFiles; ++i) {
            quivane::test::write_file(card / quivane::test::numbered_clip_name(i),
                                      quivane::test::numbered_clip_bytes(i, kCardFileBytes));
        }
    }
    void TearDown() override { close(); }

    // A context with a catalog of its own: each case is a card none has seen.
    void open(const std::string& name) {
        close();
        const std::string text =
            json{{"appSupportDir", (tmp / ("support-" + name)).native()}, {"volumesRoot", volumes.native()}}.dump();
        ctx = qv_context_create(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_NE(ctx, nullptr);
    }
    void close() {
        if (ctx == nullptr) return;
        qv_context_shutdown(ctx);
        qv_context_free(ctx);
        ctx = nullptr;
    }

    json plan_fields(const fs::path& destination, const std::optional<fs::path>& backup, const std::string& cam,
                     const std::string& card_name) const {
        json fields = {{"sourcePath", card.native()},
                       {"destinationRoot", destination.native()},
                       {"dateFolderOrganization",
                        {{"enabled", false}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}}},
                       {"projectId", destination.native()},
                       {"camId", "A"},
                       {"camName", cam},
                       {"cardId", "A001"},
                       {"cardSubfolder", card_name},
                       {"cardIdentity", {{"volumeUuid", "0A0B-A001"}, {"volumeName", "CARD_A"}}},
                       {"rememberCardsAutomatically", false},
                       {"filterPreset", "recognized-media"},
                       {"customExtensions", json::array()}};
        if (backup) fields["mirrorDestination"] = {{"displayName", "Backup"}, {"rootPath", backup->native()}};
        return fields;
    }

    // The plan of `fields`; null when it could not be had.
    json plan(const json& fields) {
        const BridgeReply previewed = bridge_call(qv_preview_source_json, ctx, {{"request", fields}});
        EXPECT_EQ(previewed.status, 0) << previewed.error;
        return previewed.status == 0 ? json::parse(previewed.data) : json();
    }
    // The events of a run of `fields` as the session `session`, its end last; none when it could not start.
    std::vector<json> run(json fields, const std::string& session) {
        fields["sessionId"] = session;
        fields["uiSlotId"] = "row-1";
        const BridgeReply started = bridge_call(qv_start_ingest_json, ctx, {{"request", fields}});
        EXPECT_EQ(started.status, 0) << started.error;
        if (started.status != 0) return {};
        std::vector<json> events = bridge_session_events(ctx, session);
        EXPECT_TRUE(!events.empty() && events.back()["type"] == "finished") << json(events).dump();
        return events;
    }

    quivane::test::TempDir tmp{"quivane-drive-names"};
    fs::path volumes = tmp / "volumes";
    fs::path card = volumes / "CARD_A";
    std::optional<quivane::test::TestMount> raid;
    std::optional<quivane::test::LoopDrive> shuttle;
    qv_context_t* ctx = nullptr;
};

TEST_F(DriveNames, ANameTheDriveCannotHoldIsPlannedAndRunAlikeAndLeavesNoFolder) {
    const std::string long_name(256, 'R');
    const struct Case {
        const char* label;
        std::string cam;
        std::string card_name;
        const char* reason;
        std::string said;  // in the plan's warning
        bool every_drive;  // no drive takes it: the tmpfs beside the exFAT drive refuses it too
    } cases[] = {
        {"colon", "Cam B", "A:001", "name_not_allowed", "the character \\\":\\\" is not allowed", false},
        {"question", "Cam B", "Roll?1", "name_not_allowed", "the character \\\"?\\\" is not allowed", false},
        {"star", "Cam B", "A*1", "name_not_allowed", "the character \\\"*\\\" is not allowed", false},
        {"camera", "Cam:B", "A001", "name_not_allowed", "the character \\\":\\\" is not allowed", false},
        {"long", "Cam B", long_name, "path_too_long", "at most 255)", true},
    };
    for (const bool as_backup : {false, true}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.label) + (as_backup ? "-backup" : "-primary");
            SCOPED_TRACE(label);
            open(label);
            const fs::path on_exfat = volumes / "SHUTTLE" / label;
            const fs::path on_tmpfs = volumes / "RAID" / label;
            const fs::path destination = as_backup ? on_tmpfs : on_exfat;
            const std::optional<fs::path> backup = as_backup ? std::optional(on_exfat) : std::nullopt;

            BridgeReply previewed = bridge_call(qv_preview_source_json, ctx,
                                                {{"request", plan_fields(destination, backup, c.cam, c.card_name)}});
            ASSERT_EQ(previewed.status, 0) << previewed.error;
            const json plan = json::parse(previewed.data);
            EXPECT_EQ(plan["filesNew"], kCardFiles) << plan.dump();
            const bool primary_refuses = !as_backup || c.every_drive;
            EXPECT_EQ(plan["filesNameRefused"], primary_refuses ? kCardFiles : 0) << plan.dump();
            EXPECT_EQ(plan["filesNameRefusedByBackup"], as_backup ? kCardFiles : 0) << plan.dump();
            const std::string warned = plan["warnings"].dump();
            EXPECT_NE(warned.find(c.reason), std::string::npos) << warned;
            EXPECT_NE(warned.find(c.said), std::string::npos) << warned;

            json request = plan_fields(destination, backup, c.cam, c.card_name);
            request["sessionId"] = label;
            request["uiSlotId"] = "row-1";
            BridgeReply started = bridge_call(qv_start_ingest_json, ctx, {{"request", request}});
            ASSERT_EQ(started.status, 0) << started.error;
            const std::vector<json> events = bridge_session_events(ctx, label);
            ASSERT_FALSE(events.empty());
            const json& finished = events.back();
            if (finished["type"] != "finished") {
                ADD_FAILURE() << "the run did not end as a run: " << finished.dump();
                continue;
            }

            // The files the plan said the drive refuses are exactly the ones the run could not place there, for
            // the reason the plan gave.
            std::vector<json> refused;
            for (const json& event : of_type(events, primary_refuses ? "failure" : "warning")) {
                if (event["reason"] == c.reason) refused.push_back(event);
            }
            EXPECT_EQ(refused.size(), kCardFiles) << json(events).dump();
            for (const json& event : refused) {
                const std::string message = event["message"];
                EXPECT_NE(message.find(c.reason == std::string("path_too_long") ? "a name of 256" : "not allowed"),
                          std::string::npos)
                    << message;
            }
            if (!primary_refuses) {
                // The primary copy is made and proven: only the backup lacks the files.
                EXPECT_EQ(finished["filesCopied"], kCardFiles) << finished.dump();
                EXPECT_EQ(finished["filesFailed"], 0) << finished.dump();
            } else {
                EXPECT_EQ(finished["status"], "failed") << finished.dump();
                EXPECT_EQ(finished["filesCopied"], 0) << finished.dump();
                EXPECT_EQ(finished["filesFailed"], kCardFiles) << finished.dump();
            }
            // Nothing the run made on a drive that refused the names is left there empty.
            EXPECT_EQ(left_below_root(on_exfat), std::set<std::string>{}) << label;
            if (primary_refuses) {
                EXPECT_EQ(left_below_root(destination), std::set<std::string>{}) << label;
            }
        }
    }
}

// exFAT counts a name's length in UTF-16 units, ext4 and tmpfs in bytes: a card name of 128 "é" (256 bytes) or of
// 86 "影" (258 bytes) is one the exFAT drive takes, planned and copied there, and one the tmpfs refuses, plan and
// run alike; a name of 256 units is refused on exFAT too, in its own units.
TEST_F(DriveNames, EachDriveCountsANamesLengthItsOwnWay) {
    std::string accents;
    for (int i = 0; i < 128; ++i)
        accents += "\u00e9";
    std::string shadows;
    for (int i = 0; i < 86; ++i)
        shadows += "\u5f71";
    const struct Case {
        const char* label;
        std::string card_name;
        bool exfat;
        const char* said;  // in the plan's warning, when the drive refuses it
    } cases[] = {
        {"accents-exfat", accents, true, nullptr},
        {"shadows-exfat", shadows, true, nullptr},
        {"accents-tmpfs", accents, false, "256 bytes, at most 255"},
        {"units-exfat", std::string(256, 'u'), true, "256 UTF-16 units, at most 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open(c.label);
        const fs::path destination = volumes / (c.exfat ? "SHUTTLE" : "RAID") / c.label;
        const json planned = plan(plan_fields(destination, {}, "Cam B", c.card_name));
        EXPECT_EQ(planned["filesNameRefused"], c.said ? kCardFiles : 0) << planned.dump();
        if (c.said) {
            EXPECT_NE(planned["warnings"].dump().find(c.said), std::string::npos) << planned.dump();
        }

        const std::vector<json> events = run(plan_fields(destination, {}, "Cam B", c.card_name), c.label);
        ASSERT_FALSE(events.empty());
        const json& finished = events.back();
        if (c.said) {
            EXPECT_EQ(finished["filesFailed"], kCardFiles) << finished.dump();
            for (const json& failure : of_type(events, "failure")) {
                EXPECT_EQ(failure["reason"], "path_too_long") << failure.dump();
                EXPECT_EQ(failure.value("drive", ""), "destination") << failure.dump();
                EXPECT_NE(failure["message"].get<std::string>().find(c.said), std::string::npos) << failure.dump();
            }
        } else {
            EXPECT_EQ(finished["status"], "completed") << finished.dump();
            EXPECT_EQ(finished["filesCopied"], kCardFiles) << finished.dump();
            EXPECT_TRUE(fs::is_directory(destination / "Cam B" / c.card_name));
        }
    }
}

// A path the safety backup's drive cannot take, below a backup root deep in its folders, where the destination takes
// it: said before Start as the backup's, and each backup copy the run cannot make fails for that reason, naming the
// backup's drive; the destination holds the card.
TEST_F(DriveNames, APathTooLongForTheBackupAloneIsSaidBeforeStartAndNamesTheBackup) {
    open("deep");
    fs::path backup = volumes / "RAID";
    while (backup.native().size() < 3850)
        backup /= std::string(100, 'd');
    const std::string card_name(220, 'c');
    const fs::path destination = volumes / "SHUTTLE" / "Job";
    ASSERT_LT(backup.native().size() + 60, std::size_t{4095});
    ASSERT_GT((backup / "Cam B" / card_name / quivane::test::numbered_clip_name(0)).native().size(), std::size_t{4095});

    const json planned = plan(plan_fields(destination, backup, "Cam B", card_name));
    EXPECT_EQ(planned["filesNameRefused"], 0) << planned.dump();
    EXPECT_EQ(planned["filesNameRefusedByBackup"], kCardFiles) << planned.dump();
    EXPECT_NE(planned["warnings"].dump().find("a path longer than the backup drive takes"), std::string::npos)
        << planned.dump();

    const std::vector<json> events = run(plan_fields(destination, backup, "Cam B", card_name), "deep");
    ASSERT_FALSE(events.empty());
    const json& finished = events.back();
    EXPECT_EQ(finished["filesCopied"], kCardFiles) << finished.dump();
    std::size_t refused = 0;
    for (const json& event : events) {
        if (event.value("reason", "") != "path_too_long") continue;
        ++refused;
        EXPECT_EQ(event.value("drive", ""), "backup") << event.dump();
    }
    EXPECT_EQ(refused, kCardFiles) << json(events).dump();
}

// A start the destination's free space refuses (a date folder, camera and card folder, and the backup's, made for
// it): the run is refused with its reason and leaves none of those folders behind, on either drive.
TEST_F(DriveNames, AStartRefusedForLackOfRoomLeavesNoFolderBehind) {
    quivane::test::TestMount tiny(volumes / "TINY", "size=16k");
    if (!tiny.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << tiny.why();
    open("full");
    const fs::path master = volumes / "TINY" / "Master";
    const fs::path backup = volumes / "RAID" / "Backup";
    json request = plan_fields(master, backup, "Cam A", "Card 3");
    request["dateFolderOrganization"] = {
        {"enabled", true}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}};
    request["sessionId"] = "full";
    request["uiSlotId"] = "row-1";
    BridgeReply started = bridge_call(qv_start_ingest_json, ctx, {{"request", request}});
    ASSERT_EQ(started.status, 0) << started.error;
    const std::vector<json> events = bridge_session_events(ctx, "full");
    ASSERT_FALSE(events.empty());
    const json& finished = events.back();
    ASSERT_EQ(finished["type"], "finished") << finished.dump();
    EXPECT_EQ(finished["status"], "failed") << finished.dump();
    EXPECT_EQ(finished["filesCopied"], 0) << finished.dump();
    const std::vector<json> failures = of_type(events, "failure");
    ASSERT_EQ(failures.size(), 1u) << json(events).dump();
    EXPECT_EQ(failures[0]["reason"], "dest_full");
    EXPECT_EQ(left_below_root(master), std::set<std::string>{});
    EXPECT_EQ(left_below_root(backup), std::set<std::string>{});
}

}  // namespace
