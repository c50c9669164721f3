// Preview plans of the card session model and the automatic start of cards recognised by marker, against a
// scripted bridge.
#include <QSignalSpy>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>

#include "app/card_session/row_presentation.hpp"
#include "tests/app/card_session/model_support.hpp"

namespace quivane::app::testing {
namespace {

// Records the starts the model asks for instead of starting sessions.
class StartWatchingModel final : public CardSessionModel {
public:
    using CardSessionModel::CardSessionModel;
    void startIngest(const std::string& rowId, bool allowPrimaryOnly) override {
        starts.emplace_back(rowId, allowPrimaryOnly);
    }
    std::vector<std::pair<std::string, bool>> starts;
};

bool previewAll(CardSessionModel& model, const std::optional<std::string>& preferred = std::nullopt) {
    bool finished = false;
    model.previewPlanner().previewRowsReadyForDestination(preferred, [&] { finished = true; });
    return QTest::qWaitFor([&] { return finished; }, 5000);
}

void giveDestination(CardSessionModel& model, const std::string& mountPath, const std::string& root) {
    model.updateRow(rowAt(model, mountPath).id, [&](CardRow& row) { model.setDestinationRoot(root, row, false); });
}

template <class Model = CardSessionModel>
Model& startedWith(ModelHarness& h, const std::vector<VolumeDevice>& cards) {
    h.bridge->on.listDevices.returns(cards);
    Model& model = h.make<Model>();
    EXPECT_TRUE(h.bootstrap());
    return model;
}

TEST(ModelPreviews, PreferredRowFirstAndOnlyRowsWaitingForAPlan) {
    ModelHarness h;
    std::vector<VolumeDevice> cards;
    for (const char* name : {"ONE", "TWO", "THREE", "COPYING", "VERIFYING", "EMPTY", "PLANNED", "DONE", "WARNING"}) {
        cards.push_back(sourceCard(std::string("/media/u/") + name, std::string("U-") + name));
    }
    CardSessionModel& model = startedWith(h, cards);
    // Nothing is previewed without a destination.
    EXPECT_TRUE(h.bridge->calls("previewSource").empty());
    for (const VolumeDevice& card : cards)
        giveDestination(model, card.mountPath, "/srv/dest");
    const auto setState = [&](const char* mount, CardRowState state) {
        model.updateRow(rowAt(model, mount).id, [&](CardRow& row) { row.state = state; });
    };
    setState("/media/u/COPYING", CardRowState::copying);
    setState("/media/u/VERIFYING", CardRowState::verifying);
    setState("/media/u/EMPTY", CardRowState::empty);
    setState("/media/u/DONE", CardRowState::done);
    setState("/media/u/WARNING", CardRowState::warning);
    model.updateRow(rowAt(model, "/media/u/PLANNED").id, [](CardRow& row) { row.plan = PlanPreview{}; });

    ASSERT_TRUE(previewAll(model, rowAt(model, "/media/u/TWO").id));
    EXPECT_EQ(previewedSources(*h.bridge), (std::vector<std::string>{"/media/u/TWO", "/media/u/ONE", "/media/u/THREE",
                                                                     "/media/u/DONE", "/media/u/WARNING"}));
    // A row with a plan is not asked about again.
    ASSERT_TRUE(previewAll(model));
    EXPECT_EQ(h.bridge->calls("previewSource").size(), 5u);
}

TEST(ModelPreviews, PlanMakesTheRowReady) {
    ModelHarness h;
    const PlanPreview plan{12, 3, 9, 0, 3000, 9000, {"/srv/dest/Cam A/Card 1"}, {}};
    h.bridge->on.previewSource.returns(plan);
    CardSessionModel& model = startedWith(h, {sourceCard("/media/u/CARD", "U-1")});
    giveDestination(model, "/media/u/CARD", "/srv/dest");
    std::vector<std::pair<CardRowState, QString>> seen;
    QObject::connect(&model, &CardSessionModel::footerStatusChanged,
                     [&] { seen.emplace_back(model.rows()[0].state, model.footerStatus()); });

    ASSERT_TRUE(previewAll(model));
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.state, CardRowState::ready);
    EXPECT_EQ(row.plan, plan);
    RowProgress expected;
    expected.filesTotal = 3;
    expected.bytesTotal = 3000;
    EXPECT_EQ(row.progress, expected);
    EXPECT_EQ(seen, (std::vector<std::pair<CardRowState, QString>>{{CardRowState::scanning, "Previewing CARD..."},
                                                                   {CardRowState::ready, "Ready"}}));
}

TEST(ModelPreviews, WithoutARequestTheRowWaitsForADestination) {
    ModelHarness h;
    CardSessionModel& unstarted = h.make();
    unstarted.previewPlanner().previewCard("no-row");
    EXPECT_EQ(unstarted.footerStatus(), "Choose a destination to preview");

    ModelHarness started;
    CardSessionModel& model = startedWith(started, {sourceCard("/media/u/CARD", "U-1")});
    giveDestination(model, "/media/u/CARD", "/srv/dest");
    model.updateRow(model.rows()[0].id, [](CardRow& row) {
        row.cardIdentity.reset();
        row.progress.etaSeconds = 40;
    });
    bool finished = false;
    model.previewPlanner().previewCard(model.rows()[0].id, [&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(model.rows()[0].state, CardRowState::detected);
    EXPECT_EQ(model.rows()[0].progress.etaSeconds, std::nullopt);
    EXPECT_EQ(model.footerStatus(), "Choose a destination to preview");
    EXPECT_TRUE(started.bridge->calls("previewSource").empty());
}

TEST(ModelPreviews, FailureIsSaidInTheWindowsWordsWithTheBridgesMessageBehind) {
    ModelHarness h;
    h.bridge->on.previewSource.fails(BridgeClientError::bridgeFailure("engine_error", "source missing"));
    VolumeDevice card = sourceCard("/media/u/CARD", "U-1");
    card.volumeName = "";
    CardSessionModel& model = startedWith(h, {card});
    model.updateRow(model.rows()[0].id, [](CardRow& row) { row.cardDisplayName = " "; });
    giveDestination(model, "/media/u/CARD", "/srv/dest");
    std::vector<QString> footers;
    QObject::connect(&model, &CardSessionModel::footerStatusChanged, [&] { footers.push_back(model.footerStatus()); });

    ASSERT_TRUE(previewAll(model));
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.state, CardRowState::warning);
    // In the window's words, with what to do; the engine's sentence only behind them.
    EXPECT_EQ(row.issueSummary, "Run stopped by an error: Try again");
    EXPECT_EQ(row.issueSummaryHelp, "Run stopped by an error: Try again\nsource missing");
    EXPECT_EQ(row.issueTone, IssueTone::failed);
    EXPECT_EQ(row.filesFailed, 0);
    EXPECT_EQ(row.plan, std::nullopt);
    EXPECT_EQ(model.bridgeMessage(), "Run stopped by an error: Try again\nsource missing");
    // Without a volume name or card label the footer names the row "-".
    EXPECT_EQ(footers, (std::vector<QString>{"Previewing -...", "Preview failed"}));
}

TEST(ModelPreviews, ReplyForAnEarlierDestinationIsDroppedAndTheRowPreviewedAgain) {
    ModelHarness h;
    // The first preview waits until the test lets it answer.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    int calls = 0;
    h.bridge->on.previewSource.answers([&](const PreviewRequest& request) -> BridgeResult<PlanPreview> {
        std::unique_lock lock(mutex);
        if (++calls == 1) released.wait(lock, [&] { return release; });
        return PlanPreview{1, request.destinationRoot == "/srv/new" ? 7 : 1, 0, 0, 10, 0, {}, {}};
    });
    h.defaults.stored = {{"QuivaneNativeRememberCardsAutomatically", true},
                         {"QuivaneNativeAutoImportRecognizedCards", true}};
    auto& model = startedWith<StartWatchingModel>(h, {recognizedCard("/media/u/CARD", "card-9")});
    giveDestination(model, "/media/u/CARD", "/srv/old");
    bool firstLoopDone = false;
    model.previewPlanner().previewRowsReadyForDestination(std::nullopt, [&] { firstLoopDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("previewSource").size() == 1; }, 5000));

    // The destination changes while the engine works on the old one.
    giveDestination(model, "/media/u/CARD", "/srv/new");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstLoopDone; }, 5000));
    EXPECT_EQ(model.rows()[0].destinationRoot, "/srv/new");
    ASSERT_TRUE(model.rows()[0].plan);
    EXPECT_EQ(model.rows()[0].plan->filesNew, 7);
    const auto previews = h.bridge->calls("previewSource");
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[1].arguments["request"]["destinationRoot"], "/srv/new");
    // Only the plan of the new destination could start the card.
    EXPECT_EQ(model.starts.size(), 1u);

    // The row now has the plan of its destination and is left alone.
    ASSERT_TRUE(previewAll(model));
    EXPECT_EQ(h.bridge->calls("previewSource").size(), 2u);
}

// A row listed for a round of previews is looked at again when its turn comes: a plan that arrived meanwhile (from a
// preview asked before the round) serves, and the row is not planned a second time.
TEST(ModelPreviews, ARowPlannedWhileItWaitedForItsTurnInARoundIsNotPlannedAgain) {
    ModelHarness h;
    // ONE's first preview waits until the test lets it answer; TWO's waits until ONE has its plan.
    std::mutex mutex;
    std::condition_variable changed;
    bool releaseOne = false;
    bool releaseTwo = false;
    h.bridge->on.previewSource.answers([&](const PreviewRequest& request) -> BridgeResult<PlanPreview> {
        std::unique_lock lock(mutex);
        if (request.sourcePath == "/media/u/ONE") changed.wait(lock, [&] { return releaseOne; });
        if (request.sourcePath == "/media/u/TWO") changed.wait(lock, [&] { return releaseTwo; });
        return PlanPreview{1, 1, 0, 0, 10, 0, {}, {}};
    });
    const auto release = [&](bool& which) {
        {
            std::lock_guard lock(mutex);
            which = true;
        }
        changed.notify_all();
    };
    CardSessionModel& model =
        startedWith(h, {sourceCard("/media/u/ONE", "U-ONE"), sourceCard("/media/u/TWO", "U-TWO")});
    giveDestination(model, "/media/u/ONE", "/srv/dest");
    bool firstDone = false;
    model.previewPlanner().previewRowsReadyForDestination(std::nullopt, [&] { firstDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("previewSource").size() == 1; }, 5000));

    // A second round with TWO first lists ONE too, still waiting for its plan.
    giveDestination(model, "/media/u/TWO", "/srv/dest");
    const std::string two = rowAt(model, "/media/u/TWO").id;
    bool secondDone = false;
    model.previewPlanner().previewRowsReadyForDestination(two, [&] { secondDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("previewSource").size() == 2; }, 5000));
    // ONE's plan arrives while TWO's preview is out; then TWO answers and the round comes to ONE.
    release(releaseOne);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowAt(model, "/media/u/ONE").plan.has_value(); }, 5000));
    release(releaseTwo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone && secondDone; }, 5000));
    std::vector<std::string> previewed;
    for (const auto& call : h.bridge->calls("previewSource"))
        previewed.push_back(call.arguments["request"]["sourcePath"]);
    EXPECT_EQ(previewed, (std::vector<std::string>{"/media/u/ONE", "/media/u/TWO"}));
}

TEST(ModelPreviews, ACardRecognisedAfterItWasPlannedIsPlannedAgainForTheRequestItsStartSends) {
    ModelHarness h;
    // After a restart the card is first listed without being recognised (the listing looked at another project);
    // the watch started again for the chosen destination recognises it by its marker.
    const VolumeDevice card = sourceCard("/media/u/CARD", "U-CARD", "fp-CARD");
    VolumeDevice recognised = card;
    recognised.recognizedCard = RecognizedCard{"cam-7", "Cam Q", "card-9", "Card 4", "marker"};
    h.volumes.addVolume("/media/u/CARD", "U-CARD", "CARD");
    h.defaults.stored = {{"QuivaneNativeRememberCardsAutomatically", true}};
    h.bridge->on.listDevices.returns({card});
    // The catalog holds all six files of the recognised card; a card it does not know is all new.
    h.bridge->on.previewSource.answers([](const PreviewRequest& request) -> BridgeResult<PlanPreview> {
        if (request.cardId == "card-9" && request.camName == "Cam Q" && request.cardSubfolder == "Card 4") {
            return PlanPreview{6, 0, 6, 0, 0, 1800, {}, {}};
        }
        return PlanPreview{6, 6, 0, 0, 1800, 0, {}, {}};
    });
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    h.bridge->pushEvent(deviceEvent(true, card));
    ASSERT_TRUE(awaitModelAtRest(*h.activity));
    h.chooser.choose("/srv/dest");
    model.chooseDestination(model.rows().at(0).id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 5000));
    ASSERT_EQ(model.rows().at(0).plan->filesNew, 6);

    h.bridge->pushEvent(deviceEvent(true, recognised));
    ASSERT_TRUE(awaitModelAtRest(*h.activity));
    const CardRow& row = model.rows().at(0);
    ASSERT_TRUE(row.recognizedCard);
    EXPECT_EQ(row.state, CardRowState::ready);
    ASSERT_TRUE(row.plan);
    EXPECT_EQ(row.plan->filesNew, 0);
    EXPECT_EQ(row.plan->filesAlreadyOffloaded, 6);
    EXPECT_EQ(row.progress.filesTotal, 0);
    // The plan shown is the answer to the request a start of the row sends.
    const auto previews = h.bridge->calls("previewSource");
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews.back().arguments["request"], model.makePreviewRequest(row)->toJson());
}

// Preview answers held until the test lets them go, in the order they were asked for; the n-th answer plans n new
// files. Whatever is still held when the test ends is let go.
class HeldPreviews {
public:
    explicit HeldPreviews(quivane::test::FakeBridge& bridge) {
        bridge.on.previewSource.answers([state = state_](const PreviewRequest&) -> BridgeResult<PlanPreview> {
            std::unique_lock lock(state->mutex);
            const int ticket = ++state->asked;
            state->changed.wait(lock, [&] { return ticket <= state->released; });
            return PlanPreview{10, ticket, 10 - ticket, 0, 100u * static_cast<unsigned>(ticket), 0, {}, {}};
        });
    }
    HeldPreviews(const HeldPreviews&) = delete;
    HeldPreviews& operator=(const HeldPreviews&) = delete;
    ~HeldPreviews() { releaseAll(); }

    void releaseFirst() { releaseUpTo(1); }
    void releaseAll() { releaseUpTo(std::numeric_limits<int>::max()); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int asked = 0;
        int released = 0;
    };
    void releaseUpTo(int ticket) {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = ticket;
        }
        state_->changed.notify_all();
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One card whose previews are held, up to the moment the device watch announces it again while it is previewed.
struct HeldPreviewCard : ModelHarness {
    VolumeDevice card = sourceCard("/media/u/CARD", "U-CARD");
    HeldPreviews previews{*bridge};
    std::string rowId;

    HeldPreviewCard() {
        volumes.addVolume("/media/u/CARD", "U-CARD", "CARD");
        bridge->on.listDevices.returns({card});
    }

    // Start-up and its watch's announcement of the card; then a destination is chosen, so the row is previewed (the
    // preview is held) and the watch, started again for the destination, announces the card as `again`.
    void previewedWhileAnnouncedAgain(const VolumeDevice& again) {
        make();
        ASSERT_TRUE(bootstrap());
        rowId = model->rows().at(0).id;
        bridge->pushEvent(deviceEvent(true, card));
        ASSERT_TRUE(awaitModelAtRest(*activity));
        chooser.choose("/srv/dest");
        model->chooseDestination(rowId);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->calls("previewSource").size() == 1; }, 5000));
        bridge->pushEvent(deviceEvent(true, again));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->eventsTaken(); }, 5000));
        // The preview the announcement asks for runs from the event loop once the announcement was applied.
        QCoreApplication::sendPostedEvents();
    }

    // Lets the first preview answer, then starts the ready row; the session id sent.
    std::string startAfterFirstPreview() {
        previews.releaseFirst();
        EXPECT_TRUE(QTest::qWaitFor([&] { return row().state == CardRowState::ready; }, 5000));
        model->startIngest(rowId, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->footerStatus() == "Ingest running"; }, 5000));
        const auto starts = bridge->calls("startIngest");
        return starts.empty() ? std::string() : starts.back().arguments["request"]["sessionId"].get<std::string>();
    }

    const CardRow& row() const { return model->rows().at(0); }
};

TEST(ModelPreviews, ACardAnnouncedAgainWhileItIsPreviewedIsPreviewedOnceAndStartedOnce) {
    HeldPreviewCard h;
    ASSERT_NO_FATAL_FAILURE(h.previewedWhileAnnouncedAgain(h.card));
    h.startAfterFirstPreview();
    h.previews.releaseAll();
    ASSERT_TRUE(awaitModelAtRest(*h.activity));
    EXPECT_EQ(h.bridge->calls("previewSource").size(), 1u);
    EXPECT_EQ(h.row().state, CardRowState::copying);

    h.model->startIngest(h.rowId, false);
    ASSERT_TRUE(awaitModelAtRest(*h.activity));
    EXPECT_EQ(h.bridge->calls("startIngest").size(), 1u);
}

TEST(ModelPreviews, AReplyArrivingAfterTheRowsCopyStartedOrEndedChangesNothing) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "copy ended" : "copy running");
        HeldPreviewCard h;
        // The second announcement knows the card's fingerprint as well: the row as it is now is previewed too.
        ASSERT_NO_FATAL_FAILURE(h.previewedWhileAnnouncedAgain(sourceCard("/media/u/CARD", "U-CARD", "fp-CARD")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->calls("previewSource").size() == 2; }, 5000));
        // A third one as the first: the first preview is of the row as it is again, and its answer makes it ready
        // while the second preview is still out.
        h.bridge->pushEvent(deviceEvent(true, h.card));
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.bridge->eventsTaken(); }, 5000));
        QCoreApplication::sendPostedEvents();
        const std::string session = h.startAfterFirstPreview();
        if (ended) {
            SessionFinishedEvent finished;
            finished.sessionId = session;
            finished.slotId = h.rowId;
            finished.runId = "RUN-1";
            finished.status = RunStatus::completed;
            h.bridge->pushEvent(EventEnvelope{"session", event::Finished{finished}});
            ASSERT_TRUE(QTest::qWaitFor([&] { return h.row().state == CardRowState::done; }, 5000));
        }
        const CardRow before = h.row();
        ASSERT_TRUE(before.plan);
        EXPECT_EQ(before.plan->filesNew, 1);

        h.previews.releaseAll();
        ASSERT_TRUE(awaitModelAtRest(*h.activity));
        EXPECT_EQ(h.row().state, before.state);
        EXPECT_EQ(h.row().plan, before.plan);
        EXPECT_EQ(h.row().progress, before.progress);
        if (!ended) {
            h.model->startIngest(h.rowId, false);
            ASSERT_TRUE(awaitModelAtRest(*h.activity));
            EXPECT_EQ(h.bridge->calls("startIngest").size(), 1u);
        }
    }
}

TEST(ModelAutoStart, MarkerCardWithNewFilesStartsOnce) {
    struct Case {
        const char* name;
        bool autoImport;
        std::string identityMethod;
        std::int64_t filesNew;
        bool folderSource;
        std::size_t starts;
    };
    const Case cases[] = {
        {"marker", true, "marker", 5, false, 1},           {"marker with uuid", true, "marker_uuid", 5, false, 1},
        {"nothing new", true, "marker", 0, false, 0},      {"fingerprint", true, "fingerprint", 5, false, 0},
        {"volume uuid", true, "volume_uuid", 5, false, 0}, {"auto-import off", false, "marker", 5, false, 0},
    };
    for (const Case& c : cases) {
        ModelHarness h;
        h.defaults.stored = {{"QuivaneNativeRememberCardsAutomatically", true},
                             {"QuivaneNativeAutoImportRecognizedCards", c.autoImport}};
        h.bridge->on.previewSource.returns(PlanPreview{5, c.filesNew, 0, 0, 500, 0, {}, {}});
        VolumeDevice card = recognizedCard("/media/u/CARD", "card-9");
        card.recognizedCard->identityMethod = c.identityMethod;
        auto& model = startedWith<StartWatchingModel>(h, {card});
        giveDestination(model, "/media/u/CARD", "/srv/dest");
        ASSERT_TRUE(previewAll(model)) << c.name;
        ASSERT_EQ(model.rows()[0].state, CardRowState::ready) << c.name;
        ASSERT_EQ(model.starts.size(), c.starts) << c.name;
        // A card with new files that would start by itself but for how it is known says why it waits.
        const bool withheld = c.autoImport && c.filesNew > 0 && c.starts == 0;
        EXPECT_EQ(model.rows()[0].autoStartWithheld, withheld) << c.name;
        EXPECT_EQ(centerNote(model.rows()[0], Language::English).has_value(), withheld) << c.name;
        if (c.starts == 0) continue;
        EXPECT_EQ(model.starts[0], std::make_pair(model.rows()[0].id, false)) << c.name;
        EXPECT_EQ(
            model.previewPlanner().autoStartedRecognitionKeys(),
            (std::set<AutoStartRecognitionKey>{{model.rows()[0].id, "/media/u/CARD", "card-9", c.identityMethod}}));

        // The same card in the same slot, previewed again, waits for the user.
        model.updateRow(model.rows()[0].id, [](CardRow& row) {
            row.plan.reset();
            row.state = CardRowState::detected;
        });
        ASSERT_TRUE(previewAll(model)) << c.name;
        EXPECT_EQ(model.rows()[0].state, CardRowState::ready);
        EXPECT_EQ(model.starts.size(), 1u) << c.name;
    }

    // Remembering cards off, or a row already starting, or a folder source: no start either.
    ModelHarness h;
    h.defaults.stored = {{"QuivaneNativeAutoImportRecognizedCards", true}};
    auto& model = h.make<StartWatchingModel>();
    EXPECT_FALSE(model.previewPlanner().autoStartsRecognizedCards());
    h.defaults.stored.insert("QuivaneNativeRememberCardsAutomatically", true);
    CardRow ready;
    ready.id = "r";
    ready.state = CardRowState::ready;
    ready.mountPath = "/media/u/CARD";
    ready.destinationRoot = "/srv/dest";
    ready.cardIdentity = CardIdentity{};
    ready.plan = PlanPreview{1, 1, 0, 0, 1, 0, {}, {}};
    ready.recognizedCard = RecognizedCard{"cam", "Cam A", "card", "Card 1", "marker"};
    EXPECT_TRUE(model.previewPlanner().shouldAutoStartRecognizedCard(ready));
    CardRow folder = ready;
    folder.isFolderSource = true;
    EXPECT_FALSE(model.previewPlanner().shouldAutoStartRecognizedCard(folder));
    CardRow unknown = ready;
    unknown.recognizedCard.reset();
    EXPECT_FALSE(model.previewPlanner().shouldAutoStartRecognizedCard(unknown));
}

}  // namespace
}  // namespace quivane::app::testing

namespace quivane::app::testing {
namespace {

// With a safety backup configured, the plan is asked with the backup a start would make (the drive found among the
// destination drives as the start finds it), so it says what the backup of the card lacks; without one, with none.
TEST(ModelPreviews, APlanAsksAboutTheSafetyBackupAStartWouldMake) {
    ModelHarness h;
    h.defaults.stored = {{"QuivaneNativeMirrorEnabled", true},
                         {"QuivaneNativeMirrorVolumeUuid", "BACKUP-UUID"},
                         {"QuivaneNativeMirrorDisplayName", "Shuttle"}};
    VolumeCandidate drive;
    drive.mountPath = "/media/u/SHUTTLE";
    drive.volumeName = "SHUTTLE";
    drive.volumeUuid = "BACKUP-UUID";
    drive.role = volumeRoleFromWord("destination");
    h.bridge->on.listDestinationCandidates.returns({drive});
    PlanPreview lacking{12, 0, 12, 0, 0, 9000, {}, {}};
    lacking.filesNeedingBackup = 5;
    h.bridge->on.previewSource.returns(lacking);
    CardSessionModel& model = startedWith(h, {sourceCard("/media/u/CARD", "U-1")});
    giveDestination(model, "/media/u/CARD", "/srv/Dest");

    ASSERT_TRUE(previewAll(model));
    const auto previews = h.bridge->calls("previewSource");
    ASSERT_EQ(previews.size(), 1u);
    const Json& asked = previews[0].arguments["request"]["mirrorDestination"];
    EXPECT_EQ(asked["rootPath"], "/media/u/SHUTTLE/Dest");
    EXPECT_EQ(asked["displayName"], "Shuttle");
    const CardRow& row = model.rows()[0];
    ASSERT_TRUE(row.plan);
    EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::English),
              QStringLiteral("5 of 12 still to back up · 12 already offloaded · 0 filtered"));

    ModelHarness off;
    off.bridge->on.previewSource.returns(PlanPreview{12, 0, 12, 0, 0, 9000, {}, {}});
    CardSessionModel& plain = startedWith(off, {sourceCard("/media/u/CARD", "U-1")});
    giveDestination(plain, "/media/u/CARD", "/srv/Dest");
    ASSERT_TRUE(previewAll(plain));
    ASSERT_EQ(off.bridge->calls("previewSource").size(), 1u);
    EXPECT_FALSE(off.bridge->calls("previewSource")[0].arguments["request"].contains("mirrorDestination"));
}

}  // namespace
}  // namespace quivane::app::testing
