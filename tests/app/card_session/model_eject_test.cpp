// Cards ejected from the window, folder sources and finished verifications removed, and what a removal leaves of
// rows whose session still runs.
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"
#include "tests/app/card_session/session_bookkeeping.hpp"

namespace quivane::app {
namespace {

using Peer = CardSessionModelTestPeer;
using testing::ModelHarness;
using testing::recognizedCard;
using testing::sourceCard;

// Records each row id passed to startIngest instead of starting an ingest, so a test can count how
// often the model started one by itself; the bool argument is ignored.
class StartWatchingModel final : public CardSessionModel {
public:
    using CardSessionModel::CardSessionModel;
    void startIngest(const std::string& rowId, bool) override { starts.push_back(rowId); }
    std::vector<std::string> starts;
};

class Eject : public ::testing::Test {
protected:
    // Boots the harness with the given cards as the bridge's listDevices reply and keeps a pointer
    // to the model it made, so the row helpers below work only after start. Model defaults to
    // CardSessionModel; a subclass such as StartWatchingModel comes back as its own type, so its
    // extra members stay reachable.
    template <class Model = CardSessionModel>
    Model& start(std::vector<VolumeDevice> cards) {
        h.bridge->on.listDevices.returns(cards);
        Model& made = h.make<Model>();
        EXPECT_TRUE(h.bootstrap());
        model = &made;
        return made;
    }
    // Linear search of the current rows by mount path; returns null once no row has that path, for
    // instance after the card's row was dropped.
    const CardRow* rowAt(const std::string& mountPath) const {
        for (const CardRow& row : model->rows()) {
            if (row.mountPath == mountPath) return &row;
        }
        return nullptr;
    }
    // Dereferences rowAt without a check, so it may only be called for a path that still has a
    // row.
    std::string idAt(const std::string& mountPath) const { return rowAt(mountPath)->id; }
    // eject may finish later, so this waits up to 5000 ms for the set of ejecting row ids to empty
    // and returns false on timeout; callers assert on it before reading rows.
    bool ejectAndWait(const std::string& rowId) {
        model->eject(rowId);
        return QTest::qWaitFor([&] { return model->ejectingRowIds().empty(); }, 5000);
    }
    // Builds the row through the model itself rather than by hand, so it carries whatever the
    // model sets for a folder source.
    CardRow folderRow(const std::string& path) const { return model->freshFolderSourceRow(path, 0); }
    // A hand-made verification row already done, added through the peer rather than through a
    // device.
    CardRow verifyRow(const std::string& id) const {
        CardRow row;
        row.id = id;
        row.role = RowRole::verifyDestination;
        row.isVerifyOnly = true;
        row.state = CardRowState::done;
        return row;
    }

    ModelHarness h;
    CardSessionModel* model = nullptr;
};

TEST_F(Eject, CanEjectTable) {
    start({sourceCard("/m/A", "UA")});
    const std::string id = idAt("/m/A");
    const struct {
        CardRowState state;
        bool ejectable;
    } states[] = {
        {CardRowState::detected, true}, {CardRowState::scanning, true},   {CardRowState::ready, true},
        {CardRowState::done, true},     {CardRowState::warning, true},    {CardRowState::empty, false},
        {CardRowState::copying, false}, {CardRowState::verifying, false},
    };
    // Every state is applied to the same row in turn; the state's integer value is printed on a
    // mismatch so the failing entry can be found.
    for (const auto& c : states) {
        model->updateRow(id, [&](CardRow& row) { row.state = c.state; });
        EXPECT_EQ(model->canEject(id), c.ejectable) << static_cast<int>(c.state);
    }
    // An unknown id is never ejectable.
    EXPECT_FALSE(model->canEject("no-such-row"));

    // A running session: a card once it is safe to remove, whatever its state; never a folder.
    model->updateRow(id, [](CardRow& row) { row.state = CardRowState::copying; });
    // With a session running, a copying card cannot be ejected until the peer marks it safe;
    // clearing its mount path then blocks it again, as nothing mounted is left to eject.
    Peer::runSession(*model, id);
    EXPECT_FALSE(model->canEject(id));
    Peer::markSafeToRemove(*model, id);
    EXPECT_TRUE(model->canEject(id));
    model->updateRow(id, [](CardRow& row) { row.mountPath.reset(); });
    EXPECT_FALSE(model->canEject(id));

    Peer::addRow(*model, folderRow("/footage/day1"));
    // The added folder row is taken as the last row of the list.
    const std::string folder = model->rows().back().id;
    EXPECT_TRUE(model->canEject(folder));
    Peer::runSession(*model, folder, "session-2", true);
    EXPECT_FALSE(model->canEject(folder));
}

TEST_F(Eject, ACardPulledDuringItsRunComesBackToItsOwnRowOnceTheCatalogKnowsIt) {
    start({sourceCard("/m/A", "UA", "fpA")});
    const std::string id = idAt("/m/A");
    // Any plan will do; it is set only so the test can check it comes back unchanged with the
    // returning card.
    const PlanPreview plan{12, 10, 2, 0, 1000, 200, {"Cam A/Card 1"}, {}};
    model->updateRow(id, [&](CardRow& row) {
        row.plan = plan;
        row.state = CardRowState::copying;
    });
    Peer::runSession(*model, id);
    // The row stays, with its mount path cleared, because its session is still running.
    model->removeUnmountedVolume("/m/A");
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_EQ(model->rows()[0].mountPath, std::nullopt);

    // The run taught the catalog the card: it comes back recognised, at another path, and takes its row over.
    VolumeDevice back = sourceCard("/m/A2", "UA", "fpA");
    // The returning device keeps the volume and fingerprint values and now carries a recognition,
    // so the row keeps its id and plan, takes the new path and takes its card id from the
    // recognition.
    back.recognizedCard = RecognizedCard{"cam-7", "Cam Q", "CARD-7", "Card 4", "marker"};
    model->upsertMountedDevice(back);
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_EQ(model->rows()[0].id, id);
    EXPECT_EQ(model->rows()[0].mountPath, "/m/A2");
    EXPECT_EQ(model->rows()[0].plan, plan);
    EXPECT_EQ(model->rows()[0].cardId, "CARD-7");
    // Its interrupted run's bookkeeping stays with it under the same id.
    EXPECT_TRUE(Peer::hasSession(*model, id));
}

TEST_F(Eject, AKeptRowNoCardMatchesAnyMoreCanBeRemovedOnceItsSessionIsOver) {
    start({sourceCard("/m/A", "UA", "fpA")});
    const std::string id = idAt("/m/A");
    model->updateRow(id, [](CardRow& row) { row.state = CardRowState::copying; });
    Peer::runSession(*model, id);
    model->removeUnmountedVolume("/m/A");
    // Another card arrives; the kept row stays, and cannot go while its session runs.
    model->upsertMountedDevice(sourceCard("/m/B", "UB", "fpB"));
    ASSERT_EQ(model->rows().size(), 2u);
    EXPECT_FALSE(model->canEject(id));
    EXPECT_EQ(model->statusBarCounts().failed, 1);

    Peer::endSession(*model, id);
    EXPECT_TRUE(model->canEject(id));
    // The bridge call count is taken here so that any eject call made for the unmounted row would
    // show up.
    const std::size_t callsBefore = h.bridge->calls().size();
    model->eject(id);
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_EQ(model->rows()[0].mountPath, "/m/B");
    EXPECT_EQ(model->statusBarCounts().failed, 0);
    EXPECT_EQ(h.bridge->calls().size(), callsBefore);  // nothing was mounted: no eject call
    EXPECT_EQ(model->footerStatus(), "1 source card detected");
}

TEST_F(Eject, ACardWithoutASessionGoesAndOneRunningPastSafeStaysDone) {
    start({sourceCard("/m/A", "UA"), sourceCard("/m/B", "UB")});
    // A card without a session is ejected through the bridge with its mount path, and its row is
    // dropped.
    ASSERT_TRUE(ejectAndWait(idAt("/m/A")));
    EXPECT_EQ(h.bridge->calls("ejectVolume").size(), 1u);
    EXPECT_EQ(h.bridge->calls("ejectVolume")[0].arguments["mountPath"], "/m/A");
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_EQ(model->footerStatus(), "Ejected /m/A");

    const std::string id = idAt("/m/B");
    model->updateRow(id, [](CardRow& row) {
        row.state = CardRowState::done;
        row.currentFile = "C0001.MP4";
    });
    // The same call as for a finished session elsewhere; here the row is expected to stay, still
    // done, losing only its mount path, current file and issue summary.
    Peer::runSession(*model, id, "session-1", true);
    ASSERT_TRUE(ejectAndWait(id));
    ASSERT_EQ(model->rows().size(), 1u);
    const CardRow& row = model->rows().front();
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.state, CardRowState::done);
    EXPECT_FALSE(row.mountPath);
    EXPECT_FALSE(row.currentFile);
    EXPECT_FALSE(row.issueSummary);
    EXPECT_TRUE(Peer::hasSession(*model, id));  // its session goes on in the engine
    EXPECT_EQ(model->footerStatus(), "Ejected /m/B");
}

// The row says the eject failed in its own words, the engine's message (with what the system said) behind it.
TEST_F(Eject, AFailedEjectKeepsTheRowInItsWordsWithTheEnginesMessageBehind) {
    start({sourceCard("/m/A", "UA")});
    // The bridge eject fails with a code and a message; the row's help text joins them as "code:
    // message", giving "eject_failed: device is busy", and the model's bridge message shows the
    // same text.
    h.bridge->on.ejectVolume.fails(BridgeClientError::bridgeFailure("eject_failed", "device is busy"));
    ASSERT_TRUE(ejectAndWait(idAt("/m/A")));
    ASSERT_EQ(model->rows().size(), 1u);
    const CardRow& row = model->rows().front();
    EXPECT_EQ(row.state, CardRowState::warning);
    EXPECT_EQ(row.issueTone, IssueTone::failed);
    EXPECT_EQ(row.issueSummary, "Eject failed");
    ASSERT_TRUE(row.issueSummaryHelp);
    EXPECT_EQ(*row.issueSummaryHelp, "eject_failed: device is busy");
    EXPECT_EQ(model->bridgeMessage(), QString::fromStdString(*row.issueSummaryHelp));
    EXPECT_EQ(model->footerStatus(), "Eject failed");
    // The failed eject leaves the mount path in place.
    EXPECT_EQ(row.mountPath, "/m/A");
}

TEST_F(Eject, AnUnmountBeforeTheCardWasSafeInterruptsTheRow) {
    start({sourceCard("/m/A", "UA")});
    const std::string id = idAt("/m/A");
    // The row is copying and queued for backup when its session starts, and it is never marked
    // safe before the unmount.
    model->updateRow(id, [](CardRow& row) {
        row.state = CardRowState::copying;
        row.backupState = BackupState::queued;
    });
    Peer::runSession(*model, id);
    model->removeUnmountedVolume("/m/A");
    ASSERT_EQ(model->rows().size(), 1u);
    const CardRow& row = model->rows().front();
    EXPECT_EQ(row.state, CardRowState::warning);
    EXPECT_EQ(row.issueTone, IssueTone::failed);
    EXPECT_EQ(row.issueSummary, "Card removed during copy");
    EXPECT_EQ(row.issueSummaryHelp, "Source volume was unmounted during ingest: /m/A");
    // Unmounting before the card was safe clears the mount path and the backup state and words the
    // issue with the path; with no mount path the row cannot be ejected.
    EXPECT_FALSE(row.mountPath);
    EXPECT_FALSE(row.backupState);
    EXPECT_FALSE(model->canEject(id));
    EXPECT_EQ(model->footerStatus(), "Source removed during ingest");
}

TEST_F(Eject, FolderSourcesAndFinishedVerificationsAreRemovedByTheirId) {
    start({sourceCard("/m/A", "UA")});
    Peer::addRow(*model, folderRow("/footage/day1"));
    const std::string folder = model->rows().back().id;
    Peer::runSession(*model, folder);
    // removeFolderSource does nothing while the folder's session runs; clearLifecycleState ends
    // it, after which the same call drops the row.
    model->removeFolderSource(folder);
    EXPECT_EQ(model->rows().size(), 2u);  // refused while its session runs

    model->clearLifecycleState(folder);
    model->removeFolderSource(folder);
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_EQ(model->footerStatus(), "1 source card detected");
    // Passing a card's id does nothing, because only folder sources are removed this way.
    model->removeFolderSource(idAt("/m/A"));  // a card is not a folder source
    EXPECT_EQ(model->rows().size(), 1u);

    Peer::addRow(*model, verifyRow("verify-1"));
    Peer::runSession(*model, "verify-1", "session-3");
    // removeVerifyOnlyRow reports whether it removed anything: false while the session runs, false
    // for a card row, true once, then false again once the row is gone.
    EXPECT_FALSE(model->removeVerifyOnlyRow("verify-1"));
    model->clearLifecycleState("verify-1");
    EXPECT_FALSE(model->removeVerifyOnlyRow(idAt("/m/A")));
    EXPECT_TRUE(model->removeVerifyOnlyRow("verify-1"));
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_FALSE(model->removeVerifyOnlyRow("verify-1"));
}

TEST_F(Eject, FooterAfterARemoval) {
    start({sourceCard("/m/A", "UA"), sourceCard("/m/B", "UB")});
    const struct {
        const char* name;
        RowRemovalOutcome outcome;
        std::size_t rowsLeft;
        const char* footer;
    } cases[] = {
        {"interrupted first", {1, 1, 1}, 2, "Source removed during ingest"},
        {"then finished", {1, 0, 1}, 2, "Safe to remove"},
        {"mounted cards left", {1, 0, 0}, 2, "2 source cards detected"},
        {"no row left", {1, 0, 0}, 0, "No inserted card found"},
    };
    // The cases run in order on the same model. Per this table, a nonzero second field reports an
    // interruption, otherwise a nonzero third field reports safe to remove, otherwise the footer
    // counts the remaining cards; only the last case first removes both card rows by mount path,
    // leaving none.
    for (const auto& c : cases) {
        if (c.rowsLeft == 0) {
            model->removeRows(std::nullopt, "/m/A", "");
            model->removeRows(std::nullopt, "/m/B", "");
        }
        model->updateFooterAfterRemoval(c.outcome);
        EXPECT_EQ(model->footerStatus(), c.footer) << c.name;
    }
}

TEST_F(Eject, AnEjectedRecognisedCardStartsAutomaticallyAgainWhenItReturns) {
    // Both settings are on, so a recognised card whose preview has a destination starts its ingest
    // by itself.
    h.defaults.stored = {{"QuivaneNativeRememberCardsAutomatically", true},
                         {"QuivaneNativeAutoImportRecognizedCards", true}};
    h.bridge->on.previewSource.returns(PlanPreview{5, 5, 0, 0, 500, 0, {}, {}});
    const VolumeDevice card = recognizedCard("/media/u/CARD", "card-9");
    auto& watching = start<StartWatchingModel>({card});
    // Gives the card's row a destination, then runs the preview for rows ready for a destination
    // and waits up to 5000 ms for its completion callback.
    const auto previewed = [&] {
        const std::string id = idAt("/media/u/CARD");
        watching.updateRow(id, [&](CardRow& row) { watching.setDestinationRoot("/srv/dest", row, false); });
        bool finished = false;
        watching.previewPlanner().previewRowsReadyForDestination(std::nullopt, [&] { finished = true; });
        return QTest::qWaitFor([&] { return finished; }, 5000);
    };
    ASSERT_TRUE(previewed());
    ASSERT_EQ(watching.starts.size(), 1u);

    ASSERT_TRUE(ejectAndWait(idAt("/media/u/CARD")));
    EXPECT_TRUE(watching.rows().empty());
    // Ejecting clears the row and the record of what was auto-started, so the same card inserted
    // again counts as new and is started a second time, taking the start count from one to two.
    EXPECT_TRUE(watching.previewPlanner().autoStartedRecognitionKeys().empty());
    watching.upsertMountedDevice(card);
    ASSERT_TRUE(previewed());
    EXPECT_EQ(watching.starts.size(), 2u);
}

}  // namespace
}  // namespace quivane::app
