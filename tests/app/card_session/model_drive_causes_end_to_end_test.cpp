// What a drive can refuse, said by the card's row in the interface language before Start and after the run, under
// the real bridge: a safety backup on the destination's own drive, a read-only backup drive, a read-only destination
// and a destination without room for the card. Each cause is said by its own words, never as a write error; the
// engine's sentence stays behind them in the tooltip. Drives are real tmpfs mounts under a temporary volumes folder
// where the test may mount (root); otherwise the tests are skipped.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "app/base/display_format.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/run_display.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/settings/application_bridge.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

constexpr Language kLanguages[] = {Language::English, Language::TraditionalChinese};

// The model over the real bridge with the system's own volume facts, a card of four photos under `volumes`, and the
// safety backup set to the drive at `backupDrive` when one is given.
struct DriveScene {
    quivane::test::TempDir temp{"quivane-drive-causes"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path volumes = temp / "volumes";
    std::shared_ptr<BridgeActivity> activity = std::make_shared<BridgeActivity>();
    app::test::FakeDefaultsStore defaults{
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}}};
    platform::LinuxMountTable mountTable{QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/dev/disk/by-uuid")};
    platform::LinuxVolumeFacts volumeFacts{mountTable};
    app::test::FakeFolderChooser chooser;
    std::optional<CardSessionModel> model;
    std::uint64_t cardBytes = 0;

    DriveScene() { cardBytes = writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 4, 1000); }

    void backupTo(const fs::path& drive) {
        defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorEnabled"), true);
        defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorRootPath"), QString::fromStdString(drive.string()));
        defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("SPARE"));
    }

    // Opens the model and plans the card for `destination`; the card's row, ready.
    const CardRow* planFor(const fs::path& destination) {
        CardSessionServices s;
        s.bridgeFactory = observedBridgeFactory(applicationBridgeFactory(defaults), activity);
        s.defaults = &defaults;
        s.volumeFacts = &volumeFacts;
        s.folderChooser = &chooser;
        model.emplace(std::move(s));
        if (!bootstrapped(*model) || model->rows().size() != 1) return nullptr;
        chooser.choose(QString::fromStdString(destination.string()));
        model->chooseDestination(model->rows()[0].id);
        if (!QTest::qWaitFor([&] { return model->rows()[0].state == CardRowState::ready; }, 10000)) return nullptr;
        if (!awaitModelAtRest(*activity)) return nullptr;
        return &model->rows()[0];
    }

    // Starts the row's run and waits until the run has ended: its row needs attention, or its card is safe to remove
    // and the safety backup's status says what the backup lacks.
    const CardRow& run() {
        model->startIngest(model->rows()[0].id, false);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const CardRow& row = model->rows()[0];
                return row.state == CardRowState::warning ||
                       (row.state == CardRowState::done && row.backupNotCopiedFiles > 0);
            },
            30000))
            << model->footerStatus().toStdString() << " " << model->rows()[0].issueSummary.value_or("");
        return model->rows()[0];
    }

    // The receipt of the destination's one run, with its warnings, and its history row.
    std::pair<RunReceipt, IngestRunRow> receiptOf(const fs::path& destination) {
        const BridgeResult<std::shared_ptr<BridgeOperations>> bridge = applicationBridgeFactory(defaults)();
        EXPECT_TRUE(bridge);
        if (!bridge) return {};
        const BridgeResult<DestinationStatus> status = (*bridge)->destinationStatus(destination.string());
        EXPECT_TRUE(status && status->projectId);
        if (!status || !status->projectId) return {};
        const BridgeResult<std::vector<IngestRunRow>> runs = (*bridge)->listIngestRuns(*status->projectId);
        EXPECT_TRUE(runs && runs->size() == 1u);
        if (!runs || runs->size() != 1u) return {};
        const BridgeResult<RunReceipt> receipt = (*bridge)->runReceipt(*status->projectId, (*runs)[0].id, true);
        EXPECT_TRUE(receipt);
        if (!receipt) return {};
        return {*receipt, (*runs)[0]};
    }
};

// A tmpfs drive remounted read-only.
bool makeReadOnly(const fs::path& drive) {
    return ::mount(nullptr, drive.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// A safety backup the run will leave out (on the destination's own drive, or on a read-only drive): the plan says so
// before Start and stays ready, and the row says the backup's cause after the run, "Backup incomplete" once.
TEST(ModelDriveCausesEndToEnd, ABackupTheRunLeavesOutIsSaidByItsCauseBeforeAndAfterStart) {
    struct Case {
        const char* name;
        bool sameDrive;
        const char* plan;    // the plan's first part
        const char* reason;  // the row's words after the run
    };
    const Case cases[] = {
        {"on the destination's drive", true, "No backup: it is on the destination's drive",
         "backup_on_destination_drive"},
        {"read-only", false, "No backup: the backup drive is read-only", "dest_read_only"},
    };
    for (const Case& c : cases) {
        for (const Language language : kLanguages) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " en" : " zh"));
            const app::test::InterfaceLanguageScope scope(language);
            DriveScene scene;
            const fs::path raid = scene.volumes / "RAID";
            const fs::path spare = scene.volumes / "SPARE";
            quivane::test::TestMount raidDrive(raid);
            quivane::test::TestMount spareDrive(spare);
            if (!raidDrive.mounted() || !spareDrive.mounted()) GTEST_SKIP() << "no tmpfs: " << raidDrive.why();
            if (!c.sameDrive) {
                ASSERT_TRUE(makeReadOnly(spare)) << std::strerror(errno);
            }
            scene.backupTo(c.sameDrive ? raid : spare);

            const CardRow* planned = scene.planFor(raid / "Jobs" / "Shoot");
            ASSERT_NE(planned, nullptr);
            EXPECT_EQ(centerTitle(*planned), localizedText("Ready"));
            EXPECT_TRUE(centerDetail(*planned, planned->destinationRoot)
                            .startsWith(localizedText(c.plan) + QStringLiteral(" · ") +
                                        localizedFormat("%1$lld new · %2$@", {4, formatByteCount(scene.cardBytes)})))
                << centerDetail(*planned, planned->destinationRoot).toStdString();

            const CardRow& row = scene.run();
            EXPECT_EQ(row.state, CardRowState::done);
            const QString cause =
                driveReasonTitle(c.reason, WarningDrive::backup).value_or(localizedWarningReason(c.reason));
            EXPECT_EQ(centerTitle(row), localizedText("Backup incomplete"));
            EXPECT_EQ(centerDetail(row, row.destinationRoot),
                      cause + QStringLiteral(" · ") + localizedFormat("%1$lld of %2$lld backed up", {0, 4}));
            // The engine's sentence stays behind the words, in the tooltip.
            EXPECT_TRUE(detailTooltip(row).contains(QStringLiteral("safety backup unavailable, copying without it")))
                << detailTooltip(row).toStdString();
            EXPECT_FALSE(centerDetail(row, row.destinationRoot).contains(localizedText("Destination write error")));
        }
    }
}

// A destination a start would refuse before it copies: a read-only one, or one without room for the card with the
// share a run keeps free. The plan is not "Ready" and says why; the run ends saying the same, a full drive with the
// bytes needed and free on its row, its history row and its receipt.
TEST(ModelDriveCausesEndToEnd, ADestinationTheRunCannotWriteIsSaidByItsCauseBeforeAndAfterStart) {
    for (const Language language : kLanguages) {
        SCOPED_TRACE(language == Language::English ? "en" : "zh");
        const app::test::InterfaceLanguageScope scope(language);
        {
            DriveScene scene;
            const fs::path raid = scene.volumes / "RAID";
            quivane::test::TestMount raidDrive(raid);
            if (!raidDrive.mounted()) GTEST_SKIP() << "no tmpfs: " << raidDrive.why();
            fs::create_directories(raid / "Shoot");
            ASSERT_TRUE(makeReadOnly(raid)) << std::strerror(errno);
            const QString readOnly = localizedText("Destination drive read-only");

            const CardRow* planned = scene.planFor(raid / "Shoot");
            ASSERT_NE(planned, nullptr);
            EXPECT_EQ(centerTitle(*planned), readOnly);
            EXPECT_NE(centerTitle(*planned), localizedText("Ready"));

            const CardRow& row = scene.run();
            EXPECT_EQ(row.state, CardRowState::warning);
            // What the refusal left, as a full drive's says it.
            EXPECT_EQ(centerDetail(row, row.destinationRoot),
                      localizedFormat("%1$@ - %2$@", {readOnly, localizedFormat("not copied %1$lld", {4})}));
            EXPECT_TRUE(detailTooltip(row).endsWith(QStringLiteral("the destination drive is read-only")))
                << detailTooltip(row).toStdString();
        }
        {
            DriveScene scene;
            const std::uint64_t needed = writeJpegs(scene.volumes / "CARD" / "DCIM" / "100TEST", 4, 1'000'000);
            const fs::path tiny = scene.volumes / "TINY";
            quivane::test::TestMount tinyDrive(tiny, "size=8m");
            if (!tinyDrive.mounted()) GTEST_SKIP() << "no tmpfs: " << tinyDrive.why();

            const CardRow* planned = scene.planFor(tiny / "Shoot");
            ASSERT_NE(planned, nullptr);
            EXPECT_EQ(centerTitle(*planned), localizedText("Destination drive full"));
            ASSERT_TRUE(planned->plan && planned->plan->destinationShortOfRoom);
            const DriveRoom room = *planned->plan->destinationShortOfRoom;
            // The room the card needs: its bytes, the share kept free and what the run writes before its first
            // copy; more than is free, by what is short. The run, History and the receipt say the plan's figures.
            EXPECT_GE(room.needed, needed + needed / 50);
            EXPECT_GT(room.needed, room.free.value_or(0));
            EXPECT_EQ(room.keptFreePercent, 2);
            const QString figures = localizedFormat(
                "%1$@ needed with the %2$lld %% kept free, %3$@ free",
                {formatByteCount(room.needed), TextArg(qint64{2}), formatByteCount(room.free.value_or(0))});
            EXPECT_TRUE(centerDetail(*planned, planned->destinationRoot).startsWith(figures + QStringLiteral(" · ")))
                << centerDetail(*planned, planned->destinationRoot).toStdString();

            const CardRow& row = scene.run();
            EXPECT_EQ(row.state, CardRowState::warning);
            const QString headline = localizedFormat(
                "%1$@ - %2$@", {localizedFormat("%1$@: %2$@", {localizedText("Destination drive full"), figures}),
                                localizedFormat("not copied %1$lld", {4})});
            EXPECT_EQ(centerDetail(row, row.destinationRoot), headline);

            const auto [receipt, history] = scene.receiptOf(tiny / "Shoot");
            EXPECT_EQ(runStopHeadline(history.stopReason, false, RunFileCounts::of(history), history.stopRoom),
                      headline);
            const HistoryReceiptContent content = historyReceiptContent(receipt, {});
            ASSERT_TRUE(content.headline);
            EXPECT_EQ(content.headline->text, headline);
            ASSERT_EQ(content.warnings.size(), 1u);
            ASSERT_EQ(content.warnings[0].details.size(), 1u);
            EXPECT_EQ(content.warnings[0].details[0],
                      localizedFormat(
                          "• %@", {figures + QStringLiteral(" · ") + localizedCount("%1$lld files not copied", 4)}));
        }
    }
}

// The destination's drive turned read-only by the system under the run, as ext4 does when it finds an error on a
// failing drive, once the run has written its first copy there: the run stops there, and its cause is said as the
// destination drive read-only with what it left, in the interface language, alike on the row and its tooltip, the
// history row and the receipt; never as a write error, nor with the hash list the drive could not take in its place.
TEST(ModelDriveCausesEndToEnd, ADestinationTurnedReadOnlyDuringTheRunIsSaidByThatCause) {
    for (const Language language : kLanguages) {
        SCOPED_TRACE(language == Language::English ? "en" : "zh");
        const app::test::InterfaceLanguageScope scope(language);
        DriveScene scene;
        writeJpegs(scene.volumes / "CARD" / "DCIM" / "100TEST", 30, 2000);
        const fs::path raid = scene.volumes / "RAID";
        quivane::test::LoopDrive drive(scene.temp / "raid.img", raid);
        if (!drive.mounted()) GTEST_SKIP() << drive.why();
        const fs::path trigger = fs::path("/sys/fs/ext4") / fs::path(drive.device()).filename() / "trigger_fs_error";
        if (!fs::exists(trigger)) GTEST_SKIP() << "this kernel cannot be asked for a file-system error";
        ASSERT_EQ(::mount(nullptr, raid.c_str(), nullptr, MS_REMOUNT, "errors=remount-ro"), 0) << std::strerror(errno);
        const fs::path destination = raid / "Shoot";
        ASSERT_NE(scene.planFor(destination), nullptr);

        std::atomic<bool> turned{false};
        std::atomic<bool> stop{false};
        std::thread watcher([&] {
            // The first copy the run writes on the drive.
            const auto written = [&] {
                std::error_code ec;
                for (fs::recursive_directory_iterator it(raid, ec); !ec && it != fs::recursive_directory_iterator();
                     it.increment(ec)) {
                    const fs::path name = it->path().filename();
                    if (name == ".quivane" || name == "lost+found") {
                        it.disable_recursion_pending();
                    } else if (it->is_regular_file(ec)) {
                        return true;
                    }
                }
                return false;
            };
            while (!stop && !written())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (stop) return;
            std::ofstream(trigger) << "1";
            turned = true;
        });
        const CardRow& row = scene.run();
        stop = true;
        watcher.join();
        ASSERT_TRUE(turned);

        const QString readOnly = localizedText("Destination drive read-only");
        const QString detail = centerDetail(row, row.destinationRoot);
        EXPECT_EQ(row.state, CardRowState::warning);
        EXPECT_TRUE(detail.startsWith(readOnly + QStringLiteral(" - "))) << detail.toStdString();
        EXPECT_TRUE(detailTooltip(row).startsWith(readOnly)) << detailTooltip(row).toStdString();
        EXPECT_FALSE(detailTooltip(row).contains(localizedWarningReason("mhl_write_skipped")))
            << detailTooltip(row).toStdString();
        const auto [receipt, history] = scene.receiptOf(destination);
        EXPECT_EQ(runStopHeadline(history.stopReason, false, RunFileCounts::of(history), history.stopRoom), detail);
        const HistoryReceiptContent content = historyReceiptContent(receipt, {});
        ASSERT_TRUE(content.headline);
        EXPECT_EQ(content.headline->text, detail);
    }
}

}  // namespace
}  // namespace quivane::app::testing
