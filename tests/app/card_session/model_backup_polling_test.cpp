// Following a row's safety backup: when status calls go out, what each reply does to the row, and every way the
// polling stops.
#include <gtest/gtest.h>

#include <future>

#include "app/card_session/row_presentation.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/card_session/session_bookkeeping.hpp"
#include "tests/app/support/fake_clock.hpp"

namespace quivane::app {
namespace {

using namespace std::chrono_literals;
using Peer = CardSessionModelTestPeer;
using testing::ModelHarness;
using testing::sourceCard;

// Builds a reply from a state word through backupStateFromWord; every count not passed keeps its
// default.
BackupStatus status(std::string state, std::int64_t total, std::int64_t verified) {
    BackupStatus s;
    s.state = backupStateFromWord(state);
    s.totalFiles = total;
    s.verifiedFiles = verified;
    return s;
}

// Each test starts with one bootstrapped card row that has a destination, a card id and a session
// carrying a backup destination, so there is a backup to follow. Pauses between polls pass only
// when the fake clock is advanced.
class BackupPolling : public ::testing::Test {
protected:
    BackupPolling() {
        // The fake clock is assigned before h.make() builds the model.
        h.clock = &clock;
        model = &h.make();
        EXPECT_TRUE(h.bootstrap());
        model->upsertMountedDevice(sourceCard("/m/A", "UA"));
        rowId = model->rows().front().id;
        model->updateRow(rowId, [](CardRow& row) {
            row.destinationRoot = "/dest";
            row.cardId = "card-1";
        });
        Peer::runSession(*model, rowId, "session-1", false,
                         BackupDestination{"Backup", "/backup/dest", "UB", std::nullopt});
    }
    // Counts "mirrorStatus" calls, which is the bridge call behind each backup status request.
    std::size_t statusCalls() const { return h.bridge->calls("mirrorStatus").size(); }
    const CardRow& row() const { return model->rows().front(); }
    bool waitForState(BackupState state) {
        return QTest::qWaitFor([&] { return row().backupState == state; }, 5000);
    }
    // Lets the status calls under way end and their replies reach the model, without moving the fake clock.
    void settle() const { EXPECT_TRUE(testing::awaitModelAtRest(*h.activity, 0)); }

    app::test::FakeClock clock;
    ModelHarness h;
    CardSessionModel* model = nullptr;
    std::string rowId;
};

TEST_F(BackupPolling, TheRequestNamesTheRowsProjectDestinationCardAndBackup) {
    // The request is assembled from the row's destination root and card id and from the backup
    // destination set in the constructor.
    const std::optional<BackupStatusRequest> request = model->makeBackupStatusRequest(rowId);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->projectId, "");  // the engine asks the destination root's own project
    EXPECT_EQ(request->destinationRoot, "/dest");
    EXPECT_EQ(request->cardId, "card-1");
    EXPECT_EQ(request->backupRoot, "/backup/dest");
    EXPECT_EQ(request->displayName, "Backup");
    // An unknown row id gives no request, and neither does a row without a destination root.
    EXPECT_FALSE(model->makeBackupStatusRequest("no-such-row"));
    model->updateRow(rowId, [](CardRow& r) { r.destinationRoot.reset(); });
    EXPECT_FALSE(model->makeBackupStatusRequest(rowId));
}

TEST_F(BackupPolling, FirstCallAtOnceTheNextOneSecondAfterTheReplyNeverTwoAtOnce) {
    h.bridge->on.backupStatus.returns(status("mirroring", 10, 2));
    model->startBackupPollingIfNeeded(rowId);
    // The row is marked queued as soon as polling starts, before any reply has arrived.
    EXPECT_EQ(row().backupState, BackupState::queued);  // before the first reply
    model->startBackupPollingIfNeeded(rowId);           // a second start adds no task
    ASSERT_TRUE(waitForState(BackupState::backingUp));
    EXPECT_EQ(row().backupVerifiedFiles, 2);
    EXPECT_EQ(row().backupTotalFiles, 10);
    settle();
    EXPECT_EQ(statusCalls(), 1u);

    // The one-second pause is counted from the reply. At 999 ms no second call has gone out; 1 ms
    // more reaches 1000 ms and sends it.
    clock.advance(999ms);
    settle();
    EXPECT_EQ(statusCalls(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusCalls() == 2; }, 5000));
    settle();
    // After the second reply exactly one pause is scheduled again, so polling keeps going.
    EXPECT_EQ(clock.pendingCalls(), 1);
    EXPECT_TRUE(Peer::isPolling(*model, rowId));
}

TEST_F(BackupPolling, RepliesThatEndOrContinueThePolling) {
    BackupStatus confirmed = status("done", 10, 10);
    confirmed.pendingFiles = 3;  // waiting files do not hold a finished backup back
    BackupStatus failedFile = status("mirroring", 10, 4);
    failedFile.failedFiles = 1;
    // The offload ended before its backup reached every file: nothing more comes until the card's next offload.
    BackupStatus leftIncomplete = status("queued", 10, 4);
    leftIncomplete.notCopiedFiles = 6;
    // Files still being copied while others were not: the backup is still going on.
    BackupStatus stillCopying = leftIncomplete;
    stillCopying.pendingFiles = 1;
    stillCopying.notCopiedFiles = 5;
    // Each case gives a reply and whether it confirms the backup and whether it keeps polling.
    // Only a "done" reply with all files verified confirms. "Done" with no files, "mirroring", and
    // files still pending keep polling, while a failed file, a "failed" state, or files left
    // uncopied with none pending stop it.
    const struct {
        const char* name;
        BackupStatus reply;
        bool confirmed;
        bool polling;
    } cases[] = {
        {"done and all verified", confirmed, true, false},
        {"done with no files", status("done", 0, 0), false, true},
        {"one failed file", failedFile, false, false},
        {"failed", status("failed", 10, 3), false, false},
        {"mirroring", status("mirroring", 10, 5), false, true},
        {"left incomplete", leftIncomplete, false, false},
        {"incomplete but still copying", stillCopying, false, true},
    };
    for (const auto& c : cases) {
        model->updateRow(rowId, [](CardRow& r) { r.backupState.reset(); });
        // The previous case's clearLifecycleState and runSession left the row without a backup, so
        // a fresh backup is set for each case.
        Peer::setBackup(*model, rowId, BackupDestination{"Backup", "/backup/dest", "UB", std::nullopt});
        h.bridge->on.backupStatus.returns(c.reply);
        model->startBackupPollingIfNeeded(rowId);
        // The wait also compares notCopiedFiles, because two of the cases reply with the same
        // queued state.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return row().backupState == c.reply.state && row().backupNotCopiedFiles == c.reply.notCopiedFiles; },
            5000))
            << c.name;
        EXPECT_EQ(row().backupCompletionConfirmed, c.confirmed) << c.name;
        EXPECT_EQ(row().backupFailedFiles, c.reply.failedFiles) << c.name;
        EXPECT_EQ(Peer::isPolling(*model, rowId), c.polling) << c.name;
        EXPECT_EQ(Peer::followsBackup(*model, rowId), c.polling) << c.name;
        // A stopped polling leaves no pending pause; a running one is stopped here for the next case.
        settle();
        EXPECT_EQ(clock.pendingCalls(), c.polling ? 1 : 0) << c.name;
        // Clearing the row and rerunning its session stops any polling still running, so no pause
        // carries over into the next case.
        model->clearLifecycleState(rowId);
        Peer::runSession(*model, rowId);
        EXPECT_EQ(clock.pendingCalls(), 0) << c.name;
    }
}

// A backup confirmed complete, then a verification of a run on that drive that proves a copy damaged: the row asks for
// the backup's status again and takes "mirrored" back.
TEST_F(BackupPolling, AVerificationOnTheBackupDriveTakesBackACompletedBackup) {
    h.bridge->on.backupStatus.returns(status("done", 10, 10));
    model->startBackupPollingIfNeeded(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row().backupCompletionConfirmed; }, 5000));
    settle();
    EXPECT_FALSE(Peer::isPolling(*model, rowId));
    // The confirmed backup shows as " · mirrored" in the row's suffix.
    EXPECT_EQ(backupSuffix(row(), Language::English), " · mirrored");

    BackupStatus damaged = status("failed", 10, 9);
    damaged.failedFiles = 1;
    h.bridge->on.backupStatus.returns(damaged);
    IngestRunRow past;
    past.id = "run-1";
    past.startedAt = 1;
    past.projectId = "/dest";
    past.cardId = "card-1";
    past.cardSubfolder = "A001";
    past.status = "completed";
    // The verification runs on a new row appended after the card row; the card's row is what must
    // pick up the damage.
    model->verifyPastRunDestination(past, RunReceiptDestination{"dest-b", "Backup", 1, "/backup/dest", 10, 10});
    const std::string verifyRowId = model->rows().back().id;
    ASSERT_NE(verifyRowId, rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("verifyRunDestination").size() == 1; }, 5000));
    settle();
    SessionFinishedEvent finished;
    // The session id is the verify row's id without its "verify-" prefix; for example,
    // "verify-abc" gives "abc".
    finished.sessionId = verifyRowId.substr(std::string("verify-").size());
    finished.slotId = verifyRowId;
    finished.runId = "verify-run";
    finished.status = runStatusFromWord("failed");
    finished.filesFailed = 1;
    finished.filesVerified = 9;
    // A failed finish with one damaged file makes the card row ask for its backup status again,
    // and this time it gets the damaged reply.
    h.bridge->pushEvent(EventEnvelope{"session", event::Finished{finished}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return row().backupState == BackupState::failed; }, 5000));
    EXPECT_FALSE(row().backupCompletionConfirmed);
    EXPECT_EQ(row().backupFailedFiles, 1);
    // The suffix now counts the 9 verified files out of 10 instead of saying mirrored.
    EXPECT_EQ(backupSuffix(row(), Language::English), " · 9 of 10 backed up");
}

TEST_F(BackupPolling, AFailedCallEndsThePollingAndForgetsTheBackup) {
    h.bridge->on.backupStatus.fails(BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
    model->startBackupPollingIfNeeded(rowId);
    ASSERT_TRUE(waitForState(BackupState::failed));
    EXPECT_FALSE(row().backupCompletionConfirmed);
    EXPECT_FALSE(Peer::isPolling(*model, rowId));
    EXPECT_FALSE(Peer::followsBackup(*model, rowId));
    ASSERT_TRUE(model->bridgeMessage());
    EXPECT_TRUE(model->bridgeMessage()->contains("catalog is locked")) << model->bridgeMessage()->toStdString();
    // Five seconds later there is still only one call, since the failure left no pause behind.
    clock.advance(5s);
    settle();
    EXPECT_EQ(statusCalls(), 1u);
}

TEST_F(BackupPolling, AReplyForAnEarlierDestinationIsDroppedAndARowWithoutABackupStops) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The reply blocks on the shared future, so the call stays outstanding while the row's
    // destination changes under it.
    h.bridge->on.backupStatus.answers([released](const BackupStatusRequest&) -> BridgeResult<BackupStatus> {
        released.wait();
        return status("done", 4, 4);
    });
    model->startBackupPollingIfNeeded(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusCalls() == 1; }, 5000));
    model->updateRow(rowId, [](CardRow& r) { r.destinationRoot = "/other"; });
    release.set_value();
    settle();
    // The reply meant for "/dest" is dropped, leaving the row queued and unconfirmed, yet the next
    // pause is still scheduled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingCalls() == 1; }, 5000));
    EXPECT_EQ(row().backupState, BackupState::queued);
    EXPECT_FALSE(row().backupCompletionConfirmed);

    // The next poll finds no request once the row's destination is gone: it stops without a call.
    model->updateRow(rowId, [](CardRow& r) { r.destinationRoot.reset(); });
    // When the pause ends there is no request to build, so polling stops without making a second
    // call.
    clock.advance(1s);
    settle();
    EXPECT_FALSE(Peer::isPolling(*model, rowId));
    EXPECT_EQ(statusCalls(), 1u);
}

TEST_F(BackupPolling, NothingStartsWithoutABackupToFollow) {
    // Clearing the lifecycle state removes the backup, so starting has nothing to follow and
    // leaves backupState unset.
    model->clearLifecycleState(rowId);
    model->startBackupPollingIfNeeded(rowId);
    EXPECT_FALSE(row().backupState);
    EXPECT_FALSE(Peer::isPolling(*model, rowId));
}

}  // namespace
}  // namespace quivane::app
