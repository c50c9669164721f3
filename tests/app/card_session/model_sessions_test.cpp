// Starting sessions and following them through their events, against a scripted bridge and a clock that moves only
// when the test advances it.
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

#include "tests/app/card_session/model_support.hpp"
#include "app/base/localization.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/card_session_rows.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/card_session/ui/destination_column_view.hpp"
#include "app/history/history_format.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_clock.hpp"
#include "tests/app/support/interface_language.hpp"

namespace quivane::app::testing {
namespace {

using namespace std::chrono_literals;

SessionProgress progressOf(const std::string& session, const std::string& row, std::int64_t filesDone,
                           std::uint64_t bytesDone, const char* state = "copying") {
    SessionProgress p;
    p.sessionId = session;
    p.slotId = row;
    p.state = state;
    p.filesTotal = 12;
    p.filesDone = filesDone;
    p.bytesTotal = 1200;
    p.bytesDone = bytesDone;
    p.currentFile = "DCIM/IMG_" + std::to_string(filesDone) + ".JPG";
    return p;
}

EventEnvelope sessionEvent(EventPayload payload) { return EventEnvelope{"session", std::move(payload)}; }

struct Sessions : ModelHarness {
    app::test::FakeClock fakeClock;
    std::string rowId;

    Sessions() {
        clock = &fakeClock;
        volumes.addVolume("/media/u/CARD", "U-CARD", "CARD");
        bridge->on.listDevices.returns({sourceCard("/media/u/CARD", "U-CARD")});
    }

    // One card row, ready with a plan of 12 files scanned and 3 new.
    CardSessionModel& ready() {
        make();
        EXPECT_TRUE(bootstrap());
        rowId = model->rows().at(0).id;
        readyOn("/srv/dest", 3);
        return *model;
    }
    const CardRow& row() const { return model->rows().at(0); }
    // The row ready on `root`, with a plan of 12 files scanned and `filesNew` new.
    void readyOn(const std::string& root, std::int64_t filesNew = 12) {
        model->updateRow(rowId, [&](CardRow& row) {
            model->setDestinationRoot(root, row, false);
            PlanPreview plan;
            plan.filesScanned = 12;
            plan.filesNew = filesNew;
            plan.bytesToCopy = 1200;
            row.plan = plan;
            row.state = CardRowState::ready;
        });
    }

    // Starts the row and waits for the bridge's answer; the session id sent.
    std::string start() {
        const std::size_t before = bridge->calls("startIngest").size();
        model->startIngest(rowId, false);
        // The footer says it in the interface language.
        const QString starting = localizedText("Starting ingest...");
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->footerStatus() != starting; }, 5000));
        const auto calls = bridge->calls("startIngest");
        if (calls.size() != before + 1) return {};
        return calls.back().arguments["request"]["sessionId"].get<std::string>();
    }
    // Sends events through the drain and waits until all of them were applied.
    void send(std::initializer_list<EventPayload> payloads) {
        for (const EventPayload& payload : payloads)
            bridge->pushEvent(sessionEvent(payload));
        EXPECT_TRUE(QTest::qWaitFor([&] { return bridge->eventsTaken(); }, 5000));
    }
};

// The copy under way writes to the drive its row shows: another destination chosen for that row, or a project's
// destination, leaves the row on it.
TEST(ModelStart, ARunningRowKeepsItsDestination) {
    Sessions h;
    CardSessionModel& model = h.ready();
    ASSERT_FALSE(h.start().empty());
    h.chooser.choose("/srv/other");
    model.chooseDestination(h.rowId);
    EXPECT_EQ(h.row().destinationRoot, "/srv/dest");
    model.applyProjectPrimaryDestination("/srv/project");
    EXPECT_EQ(h.row().destinationRoot, "/srv/dest");
    EXPECT_EQ(h.row().state, CardRowState::copying);
}

TEST(ModelStart, TheRequestCarriesTheRowAndTheSettingsAndTheRowStartsCopying) {
    Sessions h;
    CardSessionModel& model = h.ready();
    // The engine names the project a run at the destination is filed under.
    DestinationStatus status;
    status.projectId = "project of /srv/dest";
    h.bridge->on.destinationStatus.returns(status);
    const std::string first = h.start();
    EXPECT_EQ(model.footerStatus(), "Ingest running");
    const Json request = h.bridge->calls("startIngest").at(0).arguments["request"];
    EXPECT_EQ(request["projectId"], "project of /srv/dest");
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(QString::fromStdString(first))
                    .hasMatch())
        << first;
    EXPECT_EQ(request["uiSlotId"], h.rowId);
    EXPECT_EQ(request["sourcePath"], "/media/u/CARD");
    EXPECT_EQ(request["destinationRoot"], "/srv/dest");
    EXPECT_FALSE(request.contains("mirrorDestination") && !request["mirrorDestination"].is_null());
    ASSERT_EQ(request["destinationVolumes"].size(), 1u);
    EXPECT_EQ(request["destinationVolumes"][0]["role"], "primary");
    EXPECT_EQ(request["sourceVolume"]["rootPath"], "/media/u/CARD");
    EXPECT_EQ(request["sourceVolume"]["volumeName"], "CARD");
    EXPECT_EQ(request["ascMhlDitModeEnabled"], false);
    EXPECT_EQ(request["copyCameraSidecarFiles"], true);

    // Copying, with no count until the engine gives the run's own (the plan may be an older one's).
    EXPECT_EQ(h.row().state, CardRowState::copying);
    EXPECT_EQ(h.row().progress, RowProgress{});
    EXPECT_EQ(centerDetail(h.row(), h.row().destinationRoot, Language::English), QStringLiteral("Starting ingest..."));
    EXPECT_TRUE(model.startingRowIds().contains(h.rowId));
    EXPECT_TRUE(model.hasIngestedThisSession());

    // Every request gets a session id of its own.
    const auto again = model.makeStartRequest(h.row(), false);
    ASSERT_TRUE(again && std::holds_alternative<StartIngestRequest>(*again));
    EXPECT_NE(std::get<StartIngestRequest>(*again).sessionId, first);
    // A copying row does not start again.
    model.startIngest(h.rowId, false);
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));
    EXPECT_EQ(h.bridge->calls("startIngest").size(), 1u);
}

TEST(ModelStart, AMissingSafetyBackupDriveAsksFirstAndEitherAnswerIsKept) {
    Sessions h;
    h.defaults.setValue(settings::keys::BackupEnabled, true);
    h.defaults.setValue(settings::keys::BackupVolumeUuid, QStringLiteral("U-BACKUP"));
    h.defaults.setValue(settings::keys::BackupDisplayName, QStringLiteral("Backup"));
    CardSessionModel& model = h.ready();

    model.startIngest(h.rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.backupUnavailablePrompt().has_value(); }, 5000));
    EXPECT_EQ(model.backupUnavailablePrompt()->rowID, h.rowId);
    EXPECT_EQ(model.backupUnavailablePrompt()->displayName, "Backup");
    EXPECT_EQ(model.footerStatus(), "Mirror unavailable");
    EXPECT_EQ(h.row().state, CardRowState::ready);
    model.cancelBackupUnavailableStart();
    EXPECT_FALSE(model.backupUnavailablePrompt());
    EXPECT_EQ(model.footerStatus(), "Start cancelled");
    EXPECT_TRUE(h.bridge->calls("startIngest").empty());

    model.startIngest(h.rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.backupUnavailablePrompt().has_value(); }, 5000));
    model.turnOffSafetyBackupFromUnavailablePrompt(h.rowId);
    EXPECT_FALSE(model.backupUnavailablePrompt());
    EXPECT_EQ(h.defaults.value(settings::keys::BackupEnabled), QVariant(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest running"; }, 5000));
    const Json request = h.bridge->calls("startIngest").at(0).arguments["request"];
    EXPECT_TRUE(!request.contains("mirrorDestination") || request["mirrorDestination"].is_null());
    EXPECT_EQ(request["destinationVolumes"].size(), 1u);
}

TEST(ModelStart, AFailedStartLeavesNoBookkeepingAndShowsTheError) {
    Sessions h;
    h.bridge->on.startIngest.fails(BridgeClientError::bridgeFailure("session_exists", "slot is busy"));
    CardSessionModel& model = h.ready();
    const std::string session = h.start();
    EXPECT_EQ(model.footerStatus(), "Start failed");
    // In the window's words (a code it does not know is the engine's error), the engine's sentence behind them.
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("Run stopped by an error: Try again\nslot is busy"));
    EXPECT_EQ(h.row().state, CardRowState::warning);
    EXPECT_EQ(h.row().issueSummary, "Run stopped by an error: Try again");
    EXPECT_EQ(h.row().issueTone, IssueTone::failed);
    EXPECT_TRUE(model.startingRowIds().empty());
    // The session is not the row's: its events change nothing.
    const std::vector<CardRow> before = model.rows();
    h.send({event::StateChanged{progressOf(session, h.rowId, 4, 400)}});
    EXPECT_EQ(model.rows(), before);
}

TEST(ModelStart, ASuccessArrivingAfterTheSessionEndedLeavesTheFooterAlone) {
    Sessions h;
    CardSessionModel& model = h.ready();
    // The session fails and its event is applied before the start call returns.
    h.bridge->on.startIngest.answers([&](const StartIngestRequest& request) -> BridgeResult<void> {
        h.bridge->pushEvent(
            sessionEvent(event::Failure{{request.sessionId, request.uiSlotId, "engine_error", "", "no space"}}));
        // This runs on the start's background thread; the main thread applies the event meanwhile.
        while (!h.bridge->eventsTaken())
            std::this_thread::sleep_for(1ms);
        return {};
    });
    h.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest failed"; }, 5000));
    // The start call has returned and its success has been handed to the model.
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));
    EXPECT_EQ(model.footerStatus(), "Ingest failed");
}

TEST(ModelAssignment, LeadingBlanksGoAndBlankNamesChangeOnlyTheDisplayNames) {
    Sessions h;
    CardSessionModel& model = h.ready();
    model.updateAssignment(h.rowId, "  Cam Z ", "\tReel 2");
    EXPECT_EQ(h.row().camDisplayName, "Cam Z ");
    EXPECT_EQ(h.row().camName, "Cam Z ");
    EXPECT_EQ(h.row().camId, stableIdentifier("cam", "Cam Z "));
    EXPECT_EQ(h.row().cardDisplayName, "Reel 2");
    EXPECT_EQ(h.row().cardSubfolder, "Reel 2");
    EXPECT_EQ(model.footerStatus(), "Assignment updated");

    model.updateAssignment(h.rowId, "   ", "");
    EXPECT_EQ(h.row().camDisplayName, "");
    EXPECT_EQ(h.row().cardDisplayName, "");
    EXPECT_EQ(h.row().camName, "Cam Z ");
    EXPECT_EQ(h.row().camId, stableIdentifier("cam", "Cam Z "));
    EXPECT_EQ(h.row().cardSubfolder, "Reel 2");

    h.start();
    const CardRow copying = h.row();
    model.updateAssignment(h.rowId, "Other", "Other");
    EXPECT_EQ(h.row(), copying);
}

TEST(ModelSessionEvents, OnlyTheRowsOwnSessionChangesItAndPerFileFailuresKeepItRunning) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    const std::vector<CardRow> before = model.rows();
    h.send({event::StateChanged{progressOf("0000-OTHER", h.rowId, 5, 500)},
            event::Warning{{"0000-OTHER", h.rowId, "source_read_error", "a", "x"}}});
    EXPECT_EQ(model.rows(), before);

    h.send({event::Warning{{s, h.rowId, "name_collision_resolved", "DCIM/A.JPG", "renamed to A_1.JPG"}}});
    EXPECT_EQ(h.row().state, CardRowState::copying);
    // The row says what happened to which file in its own words; the engine's message is behind it.
    EXPECT_EQ(h.row().issueSummary, "Name collision resolved: DCIM/A.JPG");
    EXPECT_EQ(h.row().issueSummaryHelp, "Name collision resolved: renamed to A_1.JPG");
    EXPECT_EQ(h.row().issueTone, IssueTone::warning);

    h.send({event::Failure{{s, h.rowId, "checksum_mismatch", "DCIM/B.JPG", "hash differs"}}});
    EXPECT_EQ(h.row().state, CardRowState::copying);
    EXPECT_EQ(h.row().issueSummary, "Checksum mismatch: DCIM/B.JPG");
    EXPECT_EQ(h.row().issueSummaryHelp, "Checksum mismatch: hash differs");
    EXPECT_EQ(h.row().issueTone, IssueTone::warning);
    EXPECT_EQ(h.row().filesFailed, 1);
    EXPECT_EQ(h.row().currentFile, "DCIM/B.JPG");
    EXPECT_EQ(model.footerStatus(), "Ingest running");

    h.send({event::Finished{finishedOf(s, h.rowId, "completed_with_warnings", 1, 1)}});
    EXPECT_EQ(h.row().state, CardRowState::warning);
    EXPECT_EQ(h.row().issueSummary, "Completed With Warnings: 1 failed / 1 warnings");
    EXPECT_EQ(h.row().filesFailed, 1);
    EXPECT_EQ(model.footerStatus(), "Ingest needs attention");
    EXPECT_EQ(model.historyRefreshSequence(), 1);
    EXPECT_TRUE(model.startingRowIds().empty());
}

TEST(ModelSessionEvents, AFailureWithoutAFileEndsTheSession) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    h.send({event::Failure{{s, h.rowId, "dest_full", "", "no space left"}}});
    EXPECT_EQ(h.row().state, CardRowState::warning);
    EXPECT_EQ(h.row().issueSummary, "Destination drive full");
    EXPECT_EQ(h.row().issueSummaryHelp, "Destination drive full\nno space left");
    EXPECT_EQ(h.row().issueTone, IssueTone::failed);
    EXPECT_EQ(model.footerStatus(), "Ingest failed");
    EXPECT_EQ(model.historyRefreshSequence(), 0);
    EXPECT_TRUE(model.startingRowIds().empty());
    // The session is over: its later events change nothing, and the row can start again.
    const std::vector<CardRow> after = model.rows();
    h.send({event::Finished{finishedOf(s, h.rowId, "failed", 12)}});
    EXPECT_EQ(model.rows()[0].state, after[0].state);
    EXPECT_EQ(model.historyRefreshSequence(), 0);
}

// A run the engine refuses before any file (its destination's drive is not there) fails no file: the row says the
// refusal's own reason, not a count of no failures.
TEST(ModelSessionEvents, ARunRefusedBeforeAnyFileSaysWhyOnTheRow) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    h.send({event::Failure{{s, h.rowId, "dest_disconnected", "/media/RAID_A",
                            "failed to write /media/RAID_A: the drive /media/RAID_A is not mounted"}}});
    h.send({event::Finished{finishedOf(s, h.rowId, "failed")}});
    EXPECT_EQ(h.row().state, CardRowState::warning);
    // In the row's words, naming the drive's role; the engine's message is behind it, without OS text on the row.
    EXPECT_EQ(h.row().issueSummary, "Destination drive disconnected");
    EXPECT_EQ(h.row().issueSummaryHelp,
              "Destination drive disconnected\nfailed to write /media/RAID_A: the drive /media/RAID_A is not mounted");
    EXPECT_EQ(h.row().issueTone, IssueTone::failed);
    EXPECT_EQ(h.row().filesFailed, 0);
    EXPECT_EQ(model.footerStatus(), "Ingest needs attention");
}

// A drive's fault is said on the row in the interface language, naming the drive the engine says it concerns (the
// destination or the safety backup) and a full drive's figures, never the system's words. The tooltip says the same
// words first, the engine's sentence on the line below them.
TEST(ModelSessionEvents, ADriveFaultIsSaidInTheRowsWordsNamingTheDrivesRole) {
    struct Case {
        const char* reason;
        std::optional<std::string> drive;
        const char* path;
        const char* message;
        std::optional<std::uint64_t> needed;
        std::optional<std::uint64_t> free;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"dest_full", "backup", "/media/SHUTTLE",
         "30 file(s) were not copied to SHUTTLE: the drive is full: 90 MB needed, 66.9 MB free (No space left)",
         90'000'000, 66'900'000, "Backup drive full: 90 MB needed, 66.9 MB free",
         "備份硬碟已滿：需要 90 MB，可用 66.9 MB"},
        {"dest_full", "destination", "/media/RAID", "destination preflight failed: 90 MB needed, 66.9 MB\nfree",
         90'000'000, 66'900'000, "Destination drive full: 90 MB needed, 66.9 MB free",
         "目的地硬碟已滿：需要 90 MB，可用 66.9 MB"},
        {"dest_disconnected", "backup", "/media/SHUTTLE",
         "12 file(s) were not copied to SHUTTLE: failed to write: Transport endpoint is not connected", std::nullopt,
         std::nullopt, "Backup drive disconnected", "備份硬碟已中斷連線"},
        {"dest_write_error", "destination", "DCIM/A001.MP4",
         "failed to write /media/RAID/A001.MP4.qvpart: Invalid or incomplete multibyte or wide character", std::nullopt,
         std::nullopt, "Destination drive write error: DCIM/A001.MP4", "目的地硬碟寫入錯誤：DCIM/A001.MP4"},
        {"name_not_allowed", "backup", "DCIM/A:B.MP4",
         "name not allowed on this drive (the character \":\" is not allowed): /media/SHUTTLE/DCIM/A:B.MP4",
         std::nullopt, std::nullopt, "Name the backup drive does not allow: DCIM/A:B.MP4",
         "備份硬碟不允許的名稱：DCIM/A:B.MP4"},
        {"path_too_long", "destination", "DCIM/A001.MP4",
         "name too long for this drive (256 bytes, at most 255): /media/RAID/DCIM/A001.MP4", std::nullopt, std::nullopt,
         "Path too long for the destination drive: DCIM/A001.MP4", "對目的地硬碟而言路徑太長：DCIM/A001.MP4"},
        {"path_too_long", "backup", "DCIM/A001.MP4",
         "name too long for this drive (256 UTF-16 units, at most 255): /media/SHUTTLE/DCIM/A001.MP4", std::nullopt,
         std::nullopt, "Path too long for the backup drive: DCIM/A001.MP4", "對備份硬碟而言路徑太長：DCIM/A001.MP4"},
    };
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        app::test::InterfaceLanguageScope scope(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.reason) + " " + c.drive.value_or("-"));
            Sessions h;
            h.ready();
            const std::string s = h.start();
            h.send({event::Warning{{s, h.rowId, c.reason, c.path, c.message, c.drive, c.needed, c.free}}});
            const std::string words = language == Language::English ? c.english : c.chinese;
            EXPECT_EQ(h.row().issueSummary, words);
            EXPECT_EQ(h.row().issueSummaryHelp, words + "\n" + c.message);
        }
        // A path on the card too long to read names no drive, and is said as the card's.
        Sessions h;
        h.ready();
        const std::string s = h.start();
        h.send({event::Failure{{s, h.rowId, "path_too_long", "DCIM/DEEP", "could not be read: File name too long"}}});
        EXPECT_EQ(h.row().issueSummary,
                  language == Language::English ? "Path too long: DCIM/DEEP" : "路徑太長：DCIM/DEEP");
    }
}

// A start refused because the same card is already being offloaded to that destination (by this window or another
// one) is a refusal in its own words, with what to do, never the engine's error.
TEST(ModelSessionEvents, ACardAlreadyBeingOffloadedIsARefusalInItsOwnWords) {
    const std::string message =
        "this card is already being offloaded to /media/RAID/Job by another Quivane: start it again once that run "
        "has ended";
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        app::test::InterfaceLanguageScope scope(language);
        Sessions h;
        h.ready();
        const std::string s = h.start();
        h.send({event::Failure{{s, h.rowId, "card_in_use", "", message}}});
        const std::string line =
            language == Language::English
                ? "Card already being offloaded to this destination: Start this card again once that run has ended"
                : "此記憶卡正在拷貝到這個目的地：請在該工作結束後再次開始此記憶卡";
        EXPECT_EQ(h.row().issueSummary, line);
        EXPECT_EQ(h.row().issueSummaryHelp, line + "\n" + message);
        EXPECT_EQ(h.row().issueTone, IssueTone::failed);
        EXPECT_EQ(h.row().state, CardRowState::warning);
    }
}

TEST(ModelSessionEvents, FinishedOutcomes) {
    struct Case {
        const char* name;
        bool safeFirst;
        SessionFinishedEvent (*make)(const std::string&, const std::string&);
        CardRowState state;
        std::optional<std::string> summary;
        std::optional<IssueTone> tone;
        std::int64_t filesFailed;
        const char* footer;
    };
    const Case cases[] = {
        {"completed", false, [](auto& s, auto& r) { return finishedOf(s, r, "completed"); }, CardRowState::done,
         std::nullopt, std::nullopt, 0, "Ingest complete"},
        {"failed with 3 files", false, [](auto& s, auto& r) { return finishedOf(s, r, "failed", 3); },
         CardRowState::warning, "Failed: 3 failed / 0 warnings", IssueTone::failed, 3, "Ingest needs attention"},
        {"failed files after safe to remove", true,
         [](auto& s, auto& r) { return finishedOf(s, r, "completed_with_warnings", 1); }, CardRowState::done,
         "Completed With Warnings: 1 failed / 0 warnings", IssueTone::warning, 1, "Ingest complete"},
        {"blank second camera", false,
         [](auto& s, auto& r) {
             SessionFinishedEvent f = finishedOf(s, r, "completed");
             f.secondCameraModel = " \n";
             return f;
         },
         CardRowState::done, std::nullopt, std::nullopt, 0, "Ingest complete"},
        {"second camera", false,
         [](auto& s, auto& r) {
             SessionFinishedEvent f = finishedOf(s, r, "completed");
             f.secondCameraModel = "ILCE-7SM3";
             return f;
         },
         CardRowState::done, "2 cameras detected on this card", IssueTone::info, 0, "Ingest complete"},
        {"two warnings", false, [](auto& s, auto& r) { return finishedOf(s, r, "completed_with_warnings", 0, 2); },
         CardRowState::done, "2 warnings logged", IssueTone::warning, 0, "Ingest complete"},
        // A status this version does not know: not a success, and named as the engine sent it.
        {"unknown status", false, [](auto& s, auto& r) { return finishedOf(s, r, "interrupted", 0, 1); },
         CardRowState::warning, "Interrupted: 0 failed / 1 warnings", IssueTone::cancelled, 0,
         "Ingest needs attention"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sessions h;
        CardSessionModel& model = h.ready();
        const std::string s = h.start();
        // Safety-backup figures already reported: a run that is not good clears them.
        model.updateRow(h.rowId, [](CardRow& row) { row.backupTotalFiles = 9; });
        if (c.safeFirst) {
            h.send({event::SourceSafeToRemove{{s, h.rowId, 12, 1200}}});
            EXPECT_EQ(h.row().state, CardRowState::done);
            EXPECT_EQ(h.row().progress.percent, 100);
            EXPECT_EQ(h.row().verifiedFiles, 12);
            EXPECT_EQ(model.footerStatus(), "Safe to remove");
        }
        h.send({event::Finished{c.make(s, h.rowId)}});
        EXPECT_EQ(h.row().state, c.state);
        EXPECT_EQ(h.row().issueSummary, c.summary);
        EXPECT_EQ(h.row().issueTone, c.tone);
        EXPECT_EQ(h.row().filesFailed, c.filesFailed);
        EXPECT_EQ(h.row().backupTotalFiles, c.state == CardRowState::done ? 9 : 0);
        EXPECT_EQ(model.footerStatus(), c.footer);
        EXPECT_EQ(model.historyRefreshSequence(), 1);
        EXPECT_TRUE(model.startingRowIds().empty());
    }
}

// Names changed for collisions (two recorders writing the same names) touch no copy and no proof: every file is
// verified under its new name, so the card ends safe to remove, its warnings a note (tone info). A warning that
// does touch the proof (a card file that could not be read), or warnings counted that were never reported, keep the
// warning.
TEST(ModelSessionEvents, WarningsThatLeaveEveryProofIntactKeepTheCardSafeToRemove) {
    struct Case {
        const char* name;
        std::vector<const char*> reported;
        std::int64_t counted;
        IssueTone tone;
    };
    const Case cases[] = {
        {"collisions only",
         {"name_collision_resolved", "name_collision_resolved", "name_collision_resolved"},
         3,
         IssueTone::info},
        {"a recopied file and the marker", {"dest_missing_recopied", "marker_write_skipped"}, 2, IssueTone::info},
        {"a read error", {"name_collision_resolved", "source_read_error"}, 2, IssueTone::warning},
        {"more counted than reported", {"name_collision_resolved"}, 2, IssueTone::warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sessions h;
        CardSessionModel& model = h.ready();
        const std::string s = h.start();
        for (const char* reason : c.reported) {
            h.send({event::Warning{{s, h.rowId, reason, "DCIM/A.JPG", "renamed to A_1.JPG"}}});
        }
        h.send({event::Finished{finishedOf(s, h.rowId, "completed_with_warnings", 0, c.counted)}});
        EXPECT_EQ(h.row().state, CardRowState::done);
        EXPECT_EQ(h.row().issueSummary, QStringLiteral("%1 warnings logged").arg(c.counted).toStdString());
        EXPECT_EQ(h.row().issueTone, c.tone);
        EXPECT_EQ(model.footerStatus(), "Ingest complete");
    }
    // The tally is the session's: the next run of the row starts without it.
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string first = h.start();
    h.send({event::Warning{{first, h.rowId, "name_collision_resolved", "DCIM/A.JPG", "renamed"}},
            event::Finished{finishedOf(first, h.rowId, "completed_with_warnings", 0, 1)}});
    EXPECT_EQ(h.row().issueTone, IssueTone::info);
    model.updateRow(h.rowId, [](CardRow& row) { row.state = CardRowState::ready; });
    const std::string second = h.start();
    h.send({event::Finished{finishedOf(second, h.rowId, "completed_with_warnings", 0, 1)}});
    EXPECT_EQ(h.row().issueTone, IssueTone::warning);
}

// A hash list a drive could not be given leaves every copy proven and the card safe to remove, but not silently: the
// row says the list is missing and that the card's next start writes it, with the engine's why behind it.
TEST(ModelSessionEvents, AHashListNotWrittenIsSaidBesideSafeToRemove) {
    const std::string why = "mhl_write_skipped: ASC MHL generation skipped for destination_id=d role=tier0: failed";
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    h.send({event::SourceSafeToRemove{{s, h.rowId, 5, 500}}});
    h.send({event::Warning{{s, h.rowId, "name_collision_resolved", "DCIM/A.JPG", "renamed to A_1.JPG"}},
            event::Warning{{s, h.rowId, "mhl_write_skipped", "/media/u/SHUTTLE/A-Cam/A001/ascmhl", why}},
            event::Finished{finishedOf(s, h.rowId, "completed_with_warnings", 0, 2)}});
    EXPECT_EQ(h.row().state, CardRowState::done);
    EXPECT_EQ(h.row().issueSummary, "Hash list missing - the card's next start writes it");
    EXPECT_EQ(h.row().issueSummaryHelp, "Hash list missing - the card's next start writes it: " + why);
    EXPECT_EQ(h.row().issueTone, IssueTone::warning);
    EXPECT_EQ(model.footerStatus(), "Ingest complete");

    // The next run of the card writes the list: its row says nothing of it.
    model.updateRow(h.rowId, [](CardRow& row) { row.state = CardRowState::ready; });
    const std::string next = h.start();
    h.send({event::Finished{finishedOf(next, h.rowId, "completed", 0, 0)}});
    EXPECT_EQ(h.row().issueSummary, std::nullopt);
}

// A card pulled out during the copy: every file left fails for that one reason. The row says once that the card was
// removed, keeps the first message behind it (its tooltip), and ends with how many files were not copied, rather
// than thousands of read errors. Whether the window heard the unmount first or the engine found the card gone (and
// the window heard of it after the run's end).
TEST(ModelSessionEvents, APulledCardSaysOnceThatItWasRemoved) {
    for (const bool unmountHeard : {true, false}) {
        SCOPED_TRACE(unmountHeard ? "unmount heard" : "engine found it gone");
        Sessions h;
        CardSessionModel& model = h.ready();
        const std::string s = h.start();
        h.send({event::StateChanged{progressOf(s, h.rowId, 4, 400)}});
        if (unmountHeard) {
            h.unmounts.announce("/media/u/CARD");
            ASSERT_TRUE(QTest::qWaitFor([&] { return !h.row().mountPath; }, 5000));
            EXPECT_EQ(h.row().issueSummary, "Card removed during copy");
            EXPECT_EQ(h.row().issueTone, IssueTone::failed);
        }
        const char* reason = unmountHeard ? "source_read_error" : "source_disconnected";
        for (int i = 5; i <= 12; ++i) {
            const std::string file = "DCIM/IMG_" + std::to_string(i) + ".JPG";
            h.send({event::Failure{
                {s, h.rowId, reason, file, "failed to read /media/u/CARD/" + file + ": No such file or directory"}}});
        }
        const std::string firstMessage =
            unmountHeard
                ? "Source volume was unmounted during ingest: /media/u/CARD"
                : "Card removed during copy: failed to read /media/u/CARD/DCIM/IMG_5.JPG: No such file or directory";
        EXPECT_EQ(h.row().issueSummary, "Card removed during copy");
        EXPECT_EQ(h.row().issueSummaryHelp, firstMessage);
        EXPECT_EQ(h.row().issueTone, IssueTone::failed);

        h.send({event::Finished{finishedOf(s, h.rowId, "failed", 8)}});
        EXPECT_EQ(h.row().state, CardRowState::warning);
        EXPECT_EQ(h.row().issueSummary, "Card removed during copy - failed 8");
        EXPECT_EQ(h.row().issueSummaryHelp, firstMessage);
        EXPECT_EQ(h.row().issueTone, IssueTone::failed);
        EXPECT_EQ(h.row().filesFailed, 8);
        EXPECT_EQ(model.statusBarCounts().failed, 1);
        EXPECT_EQ(model.footerStatus(), "Ingest needs attention");
        if (!unmountHeard) {
            // The window hears of the unmount only now: the row stays and says the same.
            h.unmounts.announce("/media/u/CARD");
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty() || !h.row().mountPath; }, 5000));
            ASSERT_EQ(model.rows().size(), 1u);
            EXPECT_EQ(h.row().state, CardRowState::warning);
            EXPECT_EQ(h.row().issueSummary, "Card removed during copy - failed 8");
            EXPECT_EQ(model.footerStatus(), "Ingest needs attention");
        }
    }
    // A folder source whose folder went away says so in its own words.
    Sessions h;
    h.ready();
    const std::string s = h.start();
    h.model->updateRow(h.rowId, [](CardRow& row) { row.isFolderSource = true; });
    h.send({event::Failure{{s, h.rowId, "source_disconnected", "A.MOV", "gone"}},
            event::Finished{finishedOf(s, h.rowId, "failed", 1)}});
    EXPECT_EQ(h.row().issueSummary, "Source folder gone during copy - failed 1");
}

// A new run's tooltip is its own: the message behind an earlier run's issue does not stay behind an issue-free row.
// Where the pull lands decides how the engine counts the card's files left: each failed alone, or the one in hand
// failed and the rest never attempted. Either way the row says what the run left in the words and numbers its
// history row counts them by: one "not copied" number, the same everywhere.
TEST(ModelSessionEvents, APulledCardCountsEveryFileItLeftWhereverThePullLanded) {
    struct Case {
        const char* name;
        std::int64_t failed;
        std::int64_t notCopied;
        const char* summary;
    };
    for (const Case& c :
         {Case{"each file failed", 8, 0, "Card removed during copy - failed 8"},
          Case{"one failed, the rest never attempted", 1, 7, "Card removed during copy - failed 1 · not copied 7"}}) {
        SCOPED_TRACE(c.name);
        Sessions h;
        h.ready();
        const std::string s = h.start();
        h.send({event::StateChanged{progressOf(s, h.rowId, 4, 400)}});
        h.send({event::Failure{{s, h.rowId, "source_disconnected", "DCIM/IMG_5.JPG", "gone"}}});
        SessionFinishedEvent finished = finishedOf(s, h.rowId, "failed", c.failed);
        finished.filesCopied = 4;
        finished.filesNotCopied = c.notCopied;
        h.send({event::Finished{finished}});
        EXPECT_EQ(h.row().issueSummary, c.summary);
        EXPECT_EQ(h.row().issueTone, IssueTone::failed);
        IngestRunRow history;
        history.filesCopied = 4;
        history.filesFailed = c.failed;
        history.filesNotCopied = c.notCopied;
        const std::string counts = historyCounts(history).toStdString();
        const std::string left = std::string(c.summary).substr(std::string("Card removed during copy - ").size());
        EXPECT_NE(counts.find(left), std::string::npos) << counts;
    }
}

// A card pulled during its run keeps its row, with what the run left; put back once the run is over, the row plans
// the card again as it is now rather than keeping the old failure and no plan.
TEST(ModelSessionEvents, APulledCardPutBackAfterItsRunPlansAgain) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    h.send({event::StateChanged{progressOf(s, h.rowId, 4, 400)}});
    h.unmounts.announce("/media/u/CARD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.row().mountPath; }, 5000));
    SessionFinishedEvent finished = finishedOf(s, h.rowId, "failed", 1);
    finished.filesCopied = 4;
    finished.filesNotCopied = 7;
    h.send({event::Failure{{s, h.rowId, "source_disconnected", "DCIM/IMG_5.JPG", "gone"}}, event::Finished{finished}});
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(h.row().issueSummary, "Card removed during copy - failed 1 · not copied 7");

    h.bridge->on.previewSource.returns(PlanPreview{12, 8, 4, 0, 800, 400, {}, {}});
    h.bridge->pushEvent(deviceEvent(true, sourceCard("/media/u/CARD", "U-CARD")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.row().state == CardRowState::ready; }, 5000))
        << h.row().issueSummary.value_or("");
    ASSERT_EQ(model.rows().size(), 1u);
    ASSERT_TRUE(h.row().plan.has_value());
    EXPECT_EQ(h.row().plan->filesNew, 8);
    EXPECT_FALSE(h.row().issueSummary.has_value());
    EXPECT_EQ(h.row().progress.filesTotal, 8);
}

// A damaged copy a verification found, replaced by the returning card's run: every file is on the drive and
// verified, so the row is done and safe to remove, the repair a note beside it, in either language.
TEST(ModelSessionEvents, AReplacedDamagedCopyIsANoteBesideSafeToRemove) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    const std::string message =
        "catalog destination failed verification; damaged copy moved to "
        "/srv/dest/.quivane/damaged/2026-12-14/A-Cam/MVI_0010.MOV; re-copying "
        "/srv/dest/A-Cam/MVI_0010.MOV";
    h.send({event::Warning{{s, h.rowId, "dest_missing_recopied", "MVI_0010.MOV", message}}});
    SessionFinishedEvent finished = finishedOf(s, h.rowId, "completed_with_warnings", 0, 1);
    finished.filesCopied = 1;
    finished.integrityIssues = {FileIntegrityIssue{"MVI_0010.MOV", "dest_missing_recopied", message}};
    h.send({event::Finished{finished}});
    EXPECT_EQ(h.row().state, CardRowState::done);
    EXPECT_EQ(h.row().issueTone, IssueTone::info);
    EXPECT_EQ(h.row().issueSummary, "1 damaged copy replaced");
    EXPECT_EQ(centerTitle(h.row(), Language::English), "Done");
    EXPECT_TRUE(centerDetail(h.row(), h.row().destinationRoot, Language::English).startsWith("Safe to remove - "))
        << centerDetail(h.row(), h.row().destinationRoot, Language::English).toStdString();
    EXPECT_EQ(centerNote(h.row()), std::optional<QString>("1 damaged copy replaced"));
    EXPECT_EQ(model.footerStatus(), "Ingest complete");
    EXPECT_EQ(localizedCount("%1$lld damaged copies replaced", 1, Language::TraditionalChinese),
              QString::fromUtf8("已替換 1 份損壞的拷貝"));
}

// The engine's end state may reach the window in a slice of its own, before the "finished" event that carries the
// run's counts: no slice ever shows the row done with a count it does not have.
TEST(ModelSessionEvents, AFinishedRowNeverShowsACountOfZeroItDoesNotHave) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    std::vector<std::int64_t> doneCounts;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        if (h.row().state == CardRowState::done) doneCounts.push_back(h.row().verifiedFiles);
    });
    h.send({event::StateChanged{progressOf(s, h.rowId, 12, 1200, "finalizing")}});
    h.send({event::StateChanged{progressOf(s, h.rowId, 12, 1200, "completed")}});
    EXPECT_NE(h.row().state, CardRowState::done);
    EXPECT_NE(centerDetail(h.row(), h.row().destinationRoot, Language::English),
              "Safe to remove - 0 files already verified");
    h.send({event::Finished{finishedOf(s, h.rowId, "completed")}});
    EXPECT_EQ(h.row().state, CardRowState::done);
    EXPECT_EQ(h.row().verifiedFiles, 12);
    ASSERT_FALSE(doneCounts.empty());
    for (const std::int64_t count : doneCounts)
        EXPECT_EQ(count, 12);
}

TEST(ModelSessionEvents, ANewRunStartsWithoutTheLastRunsMessage) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string first = h.start();
    h.send({event::Failure{{first, h.rowId, "dest_full", "", "no space left"}}});
    ASSERT_TRUE(h.row().issueSummaryHelp);
    model.updateRow(h.rowId, [](CardRow& row) { row.state = CardRowState::ready; });
    const std::string second = h.start();
    EXPECT_FALSE(h.row().issueSummaryHelp);
    h.send({event::Finished{finishedOf(second, h.rowId, "completed")}});
    EXPECT_FALSE(h.row().issueSummaryHelp);
    EXPECT_FALSE(h.row().issueSummary);
}

TEST(ModelSessionEvents, ACardAnnouncedAgainAfterItsRunMarkedItKeepsItsRowUntilTheRunEnds) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    // The device watch announces the card once more while it is copied (a watch restarted for a destination), and by
    // then the run has marked it: the catalog knows it, which would give its row another id.
    h.bridge->pushEvent(deviceEvent(true, recognizedCard("/media/u/CARD", "card-9")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.bridge->eventsTaken(); }, 5000));
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(h.row().id, h.rowId);
    EXPECT_EQ(h.row().state, CardRowState::copying);

    h.send({event::SourceSafeToRemove{{s, h.rowId, 12, 1200}}, event::Finished{finishedOf(s, h.rowId, "completed")}});
    EXPECT_EQ(h.row().id, h.rowId);
    EXPECT_EQ(h.row().state, CardRowState::done);
    EXPECT_EQ(h.row().verifiedFiles, 12);
    EXPECT_EQ(model.footerStatus(), "Ingest complete");

    // With the run over, the next announcement gives the row the recognised card's id.
    h.bridge->pushEvent(deviceEvent(true, recognizedCard("/media/u/CARD", "card-9")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.bridge->eventsTaken(); }, 5000));
    EXPECT_EQ(h.row().id, cardId("card-9"));
    EXPECT_EQ(h.row().state, CardRowState::done);
}

TEST(ModelSessionEvents, EjectIsEnabledWhenTheWindowHearsThatARunWithoutSafetyBackupEnded) {
    struct Case {
        const char* name;
        EventPayload (*end)(const std::string&, const std::string&);
    };
    const Case cases[] = {
        {"done", [](auto& s, auto& r) -> EventPayload { return event::Finished{finishedOf(s, r, "completed")}; }},
        {"warnings",
         [](auto& s, auto& r) -> EventPayload {
             return event::Finished{finishedOf(s, r, "completed_with_warnings", 0, 2)};
         }},
        {"failed run", [](auto& s, auto& r) -> EventPayload { return event::Finished{finishedOf(s, r, "failed", 3)}; }},
        {"failure",
         [](auto& s, auto& r) -> EventPayload {
             return event::Failure{{s, r, "dest_full", "", "no space left"}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sessions h;
        CardSessionModel& model = h.ready();
        const std::string s = h.start();
        h.send({event::StateChanged{progressOf(s, h.rowId, 1, 100)}});
        ASSERT_FALSE(model.canEject(h.rowId));
        // What the window reads each time it is told to redraw the rows.
        std::vector<bool> seen;
        const auto record = [&] { seen.push_back(model.canEject(h.rowId)); };
        QObject::connect(&model, &CardSessionModel::rowsChanged, &model, record);
        QObject::connect(&model, &CardSessionModel::startingRowIdsChanged, &model, record);
        h.send({c.end(s, h.rowId)});
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen.back());
        EXPECT_TRUE(model.canEject(h.rowId));
    }
}

TEST(ModelProgress, ABatchAppliesItsNewestValueOnceAndOtherEventsApplyItFirst) {
    Sessions h;
    CardSessionModel& model = h.ready();
    const std::string s = h.start();
    QSignalSpy rowsChanged(&model, &CardSessionModel::rowsChanged);
    QSignalSpy rowChanged(&model.cardRows(), &CardRows::rowChanged);

    // The drain takes both in one batch or in two: the row is written once for each batch at most, announced by
    // its id, and no timer of the model's own is left behind.
    h.send({event::Progress{progressOf(s, h.rowId, 1, 100)}, event::Progress{progressOf(s, h.rowId, 2, 200)}});
    EXPECT_GE(rowsChanged.count(), 1);
    EXPECT_LE(rowsChanged.count(), 2);
    ASSERT_EQ(rowChanged.count(), rowsChanged.count());
    for (const QList<QVariant>& announced : rowChanged)
        EXPECT_EQ(announced.at(0).value<std::string>(), h.rowId);
    EXPECT_EQ(h.fakeClock.pendingCalls(), 0);
    EXPECT_EQ(h.row().progress.filesDone, 2);
    EXPECT_DOUBLE_EQ(h.row().progress.percent, 200.0 / 1200 * 100);
    EXPECT_EQ(h.row().currentFile, "DCIM/IMG_2.JPG");

    // The same value again changes nothing visible: no write.
    const qsizetype written = rowsChanged.count();
    h.send({event::Progress{progressOf(s, h.rowId, 2, 200)}});
    EXPECT_EQ(rowsChanged.count(), written);

    // A warning, a state change or a device event applies the buffered value first, with no flush left behind.
    h.send({event::Progress{progressOf(s, h.rowId, 3, 300)},
            event::Warning{{s, h.rowId, "source_read_error", "a", "slow"}}});
    EXPECT_EQ(h.row().progress.filesDone, 3);
    h.send({event::Progress{progressOf(s, h.rowId, 4, 400)},
            event::StateChanged{progressOf(s, h.rowId, 4, 400, "verifying")}});
    EXPECT_EQ(h.row().state, CardRowState::verifying);
    h.send({event::Progress{progressOf(s, h.rowId, 5, 500)}});
    VolumeDevice drive = sourceCard("/media/u/DRIVE", "U-D");
    drive.role = VolumeRole::destinationCandidate;
    h.bridge->pushEvent(deviceEvent(true, drive));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->eventsTaken(); }, 5000));
    EXPECT_EQ(h.row().progress.filesDone, 5);
    EXPECT_EQ(h.fakeClock.pendingCalls(), 0);

    // A card already safe to remove keeps its figures under later progress.
    h.send({event::SourceSafeToRemove{{s, h.rowId, 12, 1200}}});
    const RowProgress safe = h.row().progress;
    h.send({event::StateChanged{progressOf(s, h.rowId, 6, 600)}});
    EXPECT_EQ(h.row().state, CardRowState::done);
    EXPECT_EQ(h.row().progress, safe);
    EXPECT_EQ(h.row().currentFile, std::nullopt);
}

TEST(ModelSessionEvents, TheEndOfASessionAsHeardAndTold) {
    struct Case {
        const char* name;
        bool safeFirst;
        std::optional<SessionFinishedEvent (*)(const std::string&, const std::string&)> finish;  // else a failure
        QStringList sounds;
        const char* body;
    };
    const Case cases[] = {
        {"good run",
         false,
         [](auto& s, auto& r) { return finishedOf(s, r, "completed"); },
         {"Glass"},
         "Offload complete \u2014 12 files verified"},
        {"failed on a safe card",
         true,
         [](auto& s, auto& r) { return finishedOf(s, r, "failed", 2); },
         {"Glass"},
         "Offload needs attention"},
        {"failed run",
         false,
         [](auto& s, auto& r) { return finishedOf(s, r, "failed", 2); },
         {"Basso"},
         "Offload needs attention"},
        {"ending failure", false, std::nullopt, {}, "Ingest failed"},
    };
    for (const Case& c : cases) {
        Sessions h;
        h.focus.frontmost = false;
        h.notifications.status = platform::NotificationAuthorization::Authorized;
        CardSessionModel& model = h.ready();
        const std::string s = h.start();
        if (c.safeFirst) h.send({event::SourceSafeToRemove{{s, h.rowId, 12, 1200}}});
        if (c.finish) {
            h.send({event::Finished{(*c.finish)(s, h.rowId)}});
        } else {
            h.send({event::Failure{{s, h.rowId, "engine_error", "", "gone"}}});
        }
        EXPECT_EQ(h.sounds.played, c.sounds) << c.name;
        ASSERT_EQ(h.notifications.posted.size(), 1) << c.name;
        EXPECT_EQ(h.notifications.posted[0].body, QString::fromUtf8(c.body)) << c.name;
        EXPECT_EQ(h.notifications.posted[0].title, completionNotificationTitle(model.rows()[0])) << c.name;
    }

    // A start that fails says nothing and plays nothing.
    Sessions failed;
    failed.focus.frontmost = false;
    failed.bridge->on.startIngest.fails(BridgeClientError::bridgeFailure("session_exists", "slot is busy"));
    failed.ready();
    failed.start();
    EXPECT_TRUE(failed.sounds.played.isEmpty());
    EXPECT_EQ(failed.notifications.requestCount, 0);
}

}  // namespace
}  // namespace quivane::app::testing

namespace quivane::app::testing {
namespace {

// The run files the card under other names than the row was started with (its card came back under its own names,
// or another card holds those): the row takes them, so the name it shows is the folder its files go to and a later
// start sends the card the run filed. A blank name, which leaves its folder out, stays blank.
TEST(ModelSessionEvents, TheRowTakesTheNamesTheRunFilesTheCardUnder) {
    Sessions h;
    CardSessionModel& model = h.ready();
    ASSERT_EQ(h.row().cardDisplayName, "Card 1");
    const std::string s = h.start();
    h.send({event::CardFiled{{s, h.rowId, "cam-7", "Cam A", "card-77", "Card 1 (2)"}}});
    EXPECT_EQ(h.row().cardSubfolder, "Card 1 (2)");
    EXPECT_EQ(h.row().cardDisplayName, "Card 1 (2)");
    EXPECT_EQ(h.row().cardId, "card-77");
    EXPECT_EQ(h.row().camId, "cam-7");
    EXPECT_EQ(h.row().camDisplayName, "Cam A");

    // Another session's word leaves the row alone.
    h.send({event::CardFiled{{"other-session", h.rowId, "cam-8", "Cam B", "card-88", "Card 9"}}});
    EXPECT_EQ(h.row().cardSubfolder, "Card 1 (2)");
    h.send({event::SourceSafeToRemove{{s, h.rowId, 12, 1200}}, event::Finished{finishedOf(s, h.rowId, "completed")}});
    EXPECT_EQ(model.footerStatus(), "Ingest complete");
    EXPECT_EQ(h.row().cardDisplayName, "Card 1 (2)");

    Sessions blank;
    blank.ready();
    blank.model->updateRow(blank.rowId, [](CardRow& row) { row.camDisplayName = " "; });
    const std::string b = blank.start();
    blank.send({event::CardFiled{{b, blank.rowId, "cam-9", "Cam Q", "card-99", "Card 4"}}});
    EXPECT_EQ(blank.row().camName, "Cam Q");
    EXPECT_EQ(blank.row().camDisplayName, " ");
    EXPECT_EQ(blank.row().cardDisplayName, "Card 4");
}

// A destination drive pulled during the run is left to the run; once the run has ended, its row's Start waits for
// the drive (the run's own words stay on the row) and comes back with it.
TEST(ModelSessionEvents, ARowsStartFollowsItsDestinationDriveGoneDuringTheRun) {
    Sessions h;
    h.volumes.addVolume("/media/u/RAID", "U-RAID", "RAID");
    CardSessionModel& model = h.ready();
    h.readyOn("/media/u/RAID/Shoot");
    CardSessionRows rows(model);
    CardRowListView list;
    list.setModel(&rows);
    list.resize(980, 200);
    const auto startEnabled = [&] { return list.rowView(h.rowId)->startSlot()->button()->isEnabled(); };
    ASSERT_TRUE(startEnabled());

    const std::string s = h.start();
    ASSERT_FALSE(s.empty());
    h.volumes.removeVolume("/media/u/RAID");
    h.unmounts.announce("/media/u/RAID");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDestinationUnavailable(); }, 5000));
    EXPECT_EQ(h.row().state, CardRowState::copying);
    h.send({event::Failure{{s, h.rowId, "dest_disconnected", "/media/u/RAID/Shoot",
                            "failed to write /media/u/RAID/Shoot: No such device"}}});
    h.send({event::Finished{finishedOf(s, h.rowId, "failed")}});
    EXPECT_EQ(h.row().state, CardRowState::warning);
    EXPECT_EQ(h.row().issueSummary, "Destination drive disconnected");
    EXPECT_FALSE(canStart(h.row()));
    EXPECT_FALSE(startEnabled());

    h.volumes.addVolume("/media/u/RAID", "U-RAID", "RAID");
    h.unmounts.announceMounted("/media/u/RAID");
    EXPECT_TRUE(QTest::qWaitFor(startEnabled, 5000));
}

// Every row's backup line says when the safety backup's drive is not mounted, from the moment the system says it
// went, and names it alone again once it is back.
TEST(ModelSessionEvents, EveryBackupLineFollowsTheBackupDrive) {
    Sessions h;
    h.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorEnabled"), true);
    h.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorVolumeUuid"), QStringLiteral("U-SHUT"));
    h.defaults.stored.insert(QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("SHUT"));
    VolumeCandidate shuttle;
    shuttle.mountPath = "/media/u/SHUT";
    shuttle.volumeName = "SHUT";
    shuttle.volumeUuid = "U-SHUT";
    shuttle.role = volumeRoleFromWord("destination");
    h.bridge->on.listDestinationCandidates.returns({shuttle});
    CardSessionModel& model = h.ready();
    CardSessionRows rows(model);
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        app::test::InterfaceLanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        CardRowListView list;
        list.setModel(&rows);
        list.resize(980, 200);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        const BackupDestinationLine* line = list.rowView(h.rowId)->destination()->backupLine();
        ASSERT_FALSE(line->isHidden());
        EXPECT_EQ(line->driveLabel()->text(), "SHUT");

        h.bridge->on.listDestinationCandidates.returns({});
        h.unmounts.announce("/media/u/SHUT");
        const QString gone =
            language == Language::English ? QStringLiteral("SHUT · not connected") : QStringLiteral("SHUT · 未連接");
        EXPECT_TRUE(QTest::qWaitFor([&] { return line->driveLabel()->text() == gone; }, 5000))
            << line->driveLabel()->text().toStdString();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(line->driveLabel()->shownText(), gone);
        EXPECT_EQ(
            line->toolTip(),
            localizedFormat("The safety backup drive %1$@ is not connected: nothing is backed up to it until it is",
                            {QStringLiteral("SHUT")}));

        h.bridge->on.listDestinationCandidates.returns({shuttle});
        h.unmounts.announceMounted("/media/u/SHUT");
        EXPECT_TRUE(QTest::qWaitFor([&] { return line->driveLabel()->text() == "SHUT"; }, 5000))
            << line->driveLabel()->text().toStdString();
    }
}

// A card still in its reader, its row done and "Safe to remove", then a verification of its destination: one that
// finds a copy of the card damaged takes the word back on the card's own row, says why, and leaves Start to make the
// copy again; one that finds every copy whole leaves the row as it was. In both languages.
TEST(ModelSessionEvents, AVerificationThatFindsACopyOfACardDamagedTakesBackItsSafeToRemove) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        for (const std::int64_t failed : {std::int64_t{1}, std::int64_t{0}}) {
            app::test::InterfaceLanguageScope scope(language);
            SCOPED_TRACE(std::string(language == Language::English ? "English" : "Chinese") + ", failed " +
                         std::to_string(failed));
            Sessions h;
            CardSessionModel& model = h.ready();
            const std::string s = h.start();
            h.send({event::SourceSafeToRemove{{s, h.rowId, 3, 300}},
                    event::Finished{finishedOf(s, h.rowId, "completed")}});
            ASSERT_EQ(h.row().state, CardRowState::done);
            const QString safe = localizedText("Safe to remove", language);
            ASSERT_TRUE(centerDetail(h.row(), h.row().destinationRoot, language).contains(safe));

            IngestRunRow past;
            past.id = "run-1";
            past.startedAt = 1;
            past.cardId = h.row().cardId;
            past.cardSubfolder = h.row().cardSubfolder;
            past.status = "completed";
            model.verifyPastRunDestination(past, RunReceiptDestination{"dest-1", "RAID", 0, "/srv/dest", 7, 7});
            const std::string verifyRowId = model.rows().back().id;
            ASSERT_NE(verifyRowId, h.rowId);
            ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("verifyRunDestination").size() == 1; }, 5000));
            SessionFinishedEvent finished = finishedOf(verifyRowId.substr(std::string("verify-").size()), verifyRowId,
                                                       failed ? "failed" : "completed");
            finished.filesFailed = failed;
            finished.filesVerified = 7 - failed;
            h.send({event::Finished{finished}});
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model.startingRowIds().contains(verifyRowId); }, 5000));

            const CardRow& row = h.row();
            const QString detail = centerDetail(row, row.destinationRoot, language);
            if (failed == 0) {
                EXPECT_EQ(row.state, CardRowState::done);
                EXPECT_TRUE(detail.contains(safe)) << detail.toStdString();
                continue;
            }
            EXPECT_EQ(row.state, CardRowState::warning);
            EXPECT_NE(centerTitle(row, language), localizedText("Done", language));
            EXPECT_FALSE(detail.contains(safe)) << detail.toStdString();
            EXPECT_EQ(detail, localizedText("A copy failed verification - press Start to copy it again", language));
            EXPECT_TRUE(canStart(row));
        }
    }
}

// The primary's drive pulled while the run backs the card up, after "Safe to remove": the window hears the drive go
// before the engine's word. The row says nothing of its own meanwhile (no "Destination not found" on a done row at
// 0 %) and goes straight to what the run says happened.
TEST(ModelSessionEvents, ADestinationPulledDuringTheBackupIsSaidByTheRunAlone) {
    Sessions h;
    h.volumes.addVolume("/media/u/RAID", "U-RAID", "RAID");
    CardSessionModel& model = h.ready();
    h.readyOn("/media/u/RAID/Shoot");
    const std::string s = h.start();
    ASSERT_FALSE(s.empty());
    h.send({event::SourceSafeToRemove{{s, h.rowId, 12, 1200}}});
    ASSERT_EQ(h.row().state, CardRowState::done);

    h.volumes.removeVolume("/media/u/RAID");
    h.unmounts.announce("/media/u/RAID");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDestinationUnavailable(); }, 5000));
    EXPECT_NE(h.row().issueSummary,
              localizedText("Destination not found — reconnect the drive and try again").toStdString());
    EXPECT_EQ(h.row().progress.percent, 100);

    h.send({event::Failure{{s, h.rowId, "dest_disconnected", "/media/u/RAID/Shoot",
                            "failed to write /media/u/RAID/Shoot: No such device"}}});
    EXPECT_EQ(h.row().state, CardRowState::warning);
    EXPECT_EQ(h.row().issueSummary, "Destination drive disconnected");
    h.send({event::Finished{finishedOf(s, h.rowId, "failed")}});
    EXPECT_EQ(h.row().state, CardRowState::warning);
    EXPECT_EQ(h.row().issueSummary, "Destination drive disconnected");
}

}  // namespace
}  // namespace quivane::app::testing
