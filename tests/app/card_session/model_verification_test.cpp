// The card session model against a scripted bridge: the destinations the window copies to (whose runs the history
// lists as the current destination's) and verifying a past run's destination again.
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"

namespace quivane::app::testing {
namespace {

// Roots below a folder that does not exist: their project ids are their own text.
const std::string kOne = "/quivane-absent/one";
const std::string kTwo = "/quivane-absent/two";

IngestRunRow run(std::string id, std::int64_t startedAt, std::optional<std::string> projectId = kOne) {
    IngestRunRow row;
    row.id = std::move(id);
    row.startedAt = startedAt;
    row.projectId = std::move(projectId);
    row.camId = "cam-1";
    row.camName = "Cam A";
    row.cardId = "card-1";
    row.cardSubfolder = "A001";
    row.status = "completed";
    return row;
}

std::vector<Json> arguments(const quivane::test::FakeBridge& bridge, const std::string& operation) {
    std::vector<Json> result;
    for (const auto& call : bridge.calls(operation))
        result.push_back(call.arguments);
    return result;
}

// A started model with one card row on `cardRoot` and, for each of `folderRoots`, a folder source copying there.
CardSessionModel& withRows(ModelHarness& h, const std::optional<std::string>& cardRoot,
                           const std::vector<std::string>& folderRoots) {
    h.bridge->on.listDevices.returns({sourceCard("/media/u/CARD", "U-1", "fp-1")});
    CardSessionModel& model = h.make();
    EXPECT_TRUE(h.bootstrap());
    if (cardRoot) model.updateRow(model.rows()[0].id, [&](CardRow& row) { row.destinationRoot = cardRoot; });
    for (std::size_t i = 0; i < folderRoots.size(); ++i) {
        h.chooser.choose(QStringLiteral("/srv/source-%1").arg(i));
        model.addFolderSource();
        const std::string id = model.rows().back().id;
        model.updateRow(id, [&](CardRow& row) { row.destinationRoot = folderRoots[i]; });
    }
    // The previews of the folder sources (which read each destination's catalogued card names) are over.
    EXPECT_TRUE(awaitModelAtRest(*h.activity, 0));
    return model;
}

TEST(ModelDestinationRoots, TheCardRowsThenEveryFolderSourcesAsWritten) {
    ModelHarness h;
    // The card row and the first folder source copy to one folder, written two ways.
    CardSessionModel& model = withRows(h, kOne, {kOne + "/", kTwo});
    EXPECT_EQ(model.currentDestinationRoots(), (std::vector<std::string>{kOne, kOne + "/", kTwo}));
}

TEST(ModelDestinationRoots, TheSelectedDestinationComesBeforeTheSessionDefault) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, std::nullopt, {});
    // No card destination yet: the watch root, here the session default.
    h.chooser.choose(QString::fromStdString(kTwo));
    model.chooseSessionDefaultDestination();
    EXPECT_EQ(model.currentDestinationRoots(), std::vector<std::string>{kTwo});
    // With the first card row on another folder, that folder is the current destination.
    model.updateRow(model.rows()[0].id, [](CardRow& row) { row.destinationRoot = kOne; });
    EXPECT_EQ(model.watchDestinationRoot(), kTwo);
    EXPECT_EQ(model.currentDestinationRoots(), std::vector<std::string>{kOne});
}

TEST(ModelDestinationRoots, WithNothingChosenTheHomeFolder) {
    ModelHarness h;
    h.bridge->on.listDevices.returns({});
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    EXPECT_EQ(model.currentDestinationRoots(), std::vector<std::string>{QDir::homePath().toStdString()});
}

TEST(ModelVerification, WithoutABridgeAVerificationDoesNothing) {
    ModelHarness h;
    h.openFailure = BridgeClientError::contextCreateFailed();
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    const QString footer = model.footerStatus();
    model.verifyPastRunDestination(run("r", 1), RunReceiptDestination{"d", "Drive", 0, kOne, 1, 1});
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(model.footerStatus(), footer);
}

TEST(ModelVerification, AVerificationOfAVerificationRunDoesNothing) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {});
    IngestRunRow verifyRun = run("run-v", 1);
    verifyRun.kind = "verify";
    const QString footer = model.footerStatus();
    const std::size_t rows = model.rows().size();
    model.verifyPastRunDestination(verifyRun, RunReceiptDestination{"d", "Drive", 0, kOne, 1, 1});
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));
    EXPECT_EQ(model.rows().size(), rows);
    EXPECT_EQ(model.footerStatus(), footer);
    EXPECT_FALSE(model.hasIngestedThisSession());
    EXPECT_TRUE(h.bridge->calls("verifyRunDestination").empty());
}

TEST(ModelVerification, AVerificationIsANewRowWhoseSessionIdIsItsUuid) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {});
    const RunReceiptDestination destination{"dest-1", "Shuttle", 0, kTwo, 3, 3};
    model.verifyPastRunDestination(run("run-7", 1), destination);

    ASSERT_EQ(model.rows().size(), 2u);
    const CardRow row = model.rows()[1];
    const QRegularExpression shape(
        QStringLiteral("^verify-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(shape.match(QString::fromStdString(row.id)).hasMatch()) << row.id;
    CardRow expected = CardSessionModel::freshVerifyOnlyRow(run("run-7", 1), destination, row.id);
    EXPECT_EQ(row, expected);
    EXPECT_EQ(row.state, CardRowState::verifying);
    EXPECT_EQ(row.camDisplayName, "Cam A");
    EXPECT_EQ(row.cardDisplayName, "A001");
    EXPECT_EQ(row.destinationRoot, kTwo);
    EXPECT_EQ(row.volumeName, "Shuttle");
    EXPECT_EQ(row.role, RowRole::verifyDestination);
    EXPECT_TRUE(row.isVerifyOnly);
    EXPECT_TRUE(model.startingRowIds().contains(row.id));
    EXPECT_TRUE(model.hasIngestedThisSession());
    EXPECT_EQ(model.footerStatus(), "Starting verification...");
    // The verification row is not the selected destination: the card row's stays.
    EXPECT_EQ(model.selectedDestinationRoot(), kOne);

    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Verification running"; }, 5000));
    const std::string sessionId = row.id.substr(std::string("verify-").size());
    const Json request{{"sessionId", sessionId}, {"uiSlotId", row.id}, {"runId", "run-7"}, {"destinationRoot", kTwo}};
    EXPECT_EQ(arguments(*h.bridge, "verifyRunDestination"), (std::vector<Json>{Json{{"request", request}}}));
}

TEST(ModelVerification, AVerificationTheBridgeRefusesStaysAsAWarningRow) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {});
    struct Case {
        std::string code;
        std::string message;
        std::string summary;
    };
    // Said in the window's words by the refusal's own reason, the engine's sentence behind them.
    const std::vector<Case> cases{
        {"destination_not_found", "destination root not found: /quivane-absent/two",
         "Destination not found — reconnect the drive and try again"},
        {"run_not_found", "the run run-7 is not in the history",
         "Run not in the history: Open the history again and choose the run"},
    };
    for (const Case& c : cases) {
        h.bridge->on.verifyRunDestination.fails(BridgeClientError::bridgeFailure(c.code, c.message));
        model.verifyPastRunDestination(run("run-7", 1), RunReceiptDestination{"dest-1", "Shuttle", 0, kTwo, 3, 3});
        const std::string rowId = model.rows().back().id;
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Verification failed to start"; }, 5000));
        const CardRow& row = model.rows().back();
        EXPECT_EQ(row.id, rowId);
        EXPECT_EQ(row.state, CardRowState::warning);
        EXPECT_EQ(row.issueSummary, c.summary);
        EXPECT_EQ(row.issueSummaryHelp, c.summary + "\n" + c.message);
        EXPECT_EQ(row.issueTone, IssueTone::failed);
        EXPECT_EQ(model.bridgeMessage(), QString::fromStdString(c.summary + "\n" + c.message));
        EXPECT_FALSE(model.startingRowIds().contains(rowId));
        model.setFooterStatus(QString());
    }
}

}  // namespace
}  // namespace quivane::app::testing
