// Which row a reported card gets: the initial device list, cards mounted and unmounted later, and volumes the
// system reports unmounted.
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"

namespace quivane::app::testing {
namespace {

CardRow folderRow(const std::string& path) {
    CardRow row;
    row.id = stableIdentifier("card", "folder:" + path);
    row.mountPath = path;
    row.isFolderSource = true;
    row.role = RowRole::folderSource;
    row.camName = "Cam F";
    return row;
}

CardRow verifyRow() {
    CardRow row;
    row.id = "verify-0f8fad5b-d9cb-469f-a165-70867728950e";
    row.isVerifyOnly = true;
    row.role = RowRole::verifyDestination;
    row.state = CardRowState::verifying;
    row.camName = "Cam V";
    return row;
}

// Seeds the model with rows that only other parts of the model make (folder sources, verifications).
void seed(ModelHarness& h, std::vector<CardRow> rows) {
    for (CardRow& row : rows) {
        // A mounted card makes the row, which is then rewritten in place.
        VolumeDevice placeholder = sourceCard("/seed/" + row.id, "seed-" + row.id);
        h.model->upsertMountedDevice(placeholder);
        const std::string placeholderId = cardId("seed-" + row.id);
        h.model->updateRow(placeholderId, [&](CardRow& r) { r = row; });
    }
}

TEST(ModelIdentities, InitialListTable) {
    const struct {
        const char* what;
        std::vector<VolumeDevice> devices;
        std::vector<std::string> ids;
        std::vector<std::string> camNames;
    } cases[] = {
        {"a UUID shared by two fingerprints: UUID and fingerprint",
         {sourceCard("/m/A", "U", "fa"), sourceCard("/m/B", "U", "fb")},
         {cardId("U:fa"), cardId("U:fb")},
         {"Cam A", "Cam B"}},
        {"a lone card with that UUID: the bare UUID", {sourceCard("/m/A", "U", "fa")}, {cardId("U")}, {"Cam A"}},
        {"no identity material: the mount path", {sourceCard("/m/A")}, {cardId("/m/A")}, {"Cam A"}},
        {"the same identity twice adds no second row",
         {sourceCard("/m/A", "U"), sourceCard("/m/B", "U")},
         {cardId("U")},
         {"Cam A"}},
        {"a recognised card at two paths: each known by its path",
         {recognizedCard("/m/A", "card-9"), recognizedCard("/m/B", "card-9")},
         {cardId("/m/A"), cardId("/m/B")},
         {"Cam Q", "Cam A"}},  // the second is not given the card the first row holds; A is free
        {"volumes other than source cards make no rows",
         {[] {
              VolumeDevice drive = sourceCard("/m/DRIVE", "UD");
              drive.role = VolumeRole::destinationCandidate;
              return drive;
          }(),
          sourceCard("/m/A", "UA")},
         {cardId("UA")},
         {"Cam A"}},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        CardSessionModel& model = h.make();
        model.applyInitialDeviceList(c.devices);
        EXPECT_EQ(h.rowIds(), c.ids) << c.what;
        std::vector<std::string> names;
        for (const CardRow& row : model.rows())
            names.push_back(row.camName);
        EXPECT_EQ(names, c.camNames) << c.what;
    }
}

TEST(ModelIdentities, NewRowValuesOfAMountedCard) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    VolumeDevice device = sourceCard("/m/A", "UA", "fa");
    device.volumeUuid = "VOL-A";
    model.applyInitialDeviceList({device});
    ASSERT_EQ(model.rows().size(), 1u);
    const CardRow& row = model.rows().front();
    CardRow expected;
    expected.id = cardId("UA");
    expected.state = CardRowState::detected;
    expected.camId = stableIdentifier("cam", "Cam A");
    expected.camName = "Cam A";
    expected.cardId = expected.id;
    expected.cardSubfolder = "Card 1";
    expected.camDisplayName = "Cam A";
    expected.cardDisplayName = "Card 1";
    expected.mountPath = "/m/A";
    expected.volumeName = "A";
    expected.filesystem = "exfat";
    expected.volumeUuid = "VOL-A";
    expected.role = RowRole::sourceCard;
    expected.classificationReason = "camera folder structure";
    expected.cardIdentity = device.cardIdentity;
    EXPECT_EQ(row, expected);
    EXPECT_EQ(model.footerStatus(), "1 source card detected");

    // A recognised card takes the catalog's assignment.
    model.applyInitialDeviceList({recognizedCard("/m/B", "card-9")});
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(model.rows().front().camName, "Cam Q");
    EXPECT_EQ(model.rows().front().cardSubfolder, "Card 4");
    EXPECT_EQ(model.rows().front().cardId, "card-9");
    EXPECT_EQ(model.rows().front().identityMethod, "marker");
}

TEST(ModelIdentities, ASecondCardWithTheSameUuidMountedLaterLeavesTheFirstRowsId) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    model.applyInitialDeviceList({sourceCard("/m/A", "U", "fa")});
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("U")}));
    model.upsertMountedDevice(sourceCard("/m/B", "U", "fb"));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("U"), cardId("U:fb")}));
    EXPECT_EQ(model.rows()[1].camName, "Cam B");
    // The watch announcing the first card again refreshes its row in place.
    model.upsertMountedDevice(sourceCard("/m/A", "U", "fa"));
    EXPECT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[0].mountPath, "/m/A");
}

TEST(ModelIdentities, ARecognisedCardHeldAtAnotherPathGetsAMountPathIdAndNoAssignment) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    model.applyInitialDeviceList({recognizedCard("/m/A", "card-9")});
    model.upsertMountedDevice(recognizedCard("/m/B", "card-9"));
    ASSERT_EQ(model.rows().size(), 2u);
    const CardRow& second = model.rows()[1];
    EXPECT_EQ(second.id, cardId("/m/B"));
    EXPECT_EQ(second.recognizedCard, std::nullopt);
    EXPECT_EQ(second.camName, "Cam A");  // the first row's camera is Cam Q
    EXPECT_EQ(second.cardId, cardId("/m/B"));
    EXPECT_EQ(model.rows()[0].cardId, "card-9");  // the first row keeps the card
}

TEST(ModelIdentities, AListWithoutCardsKeepsFolderAndVerifyRows) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    model.applyInitialDeviceList({sourceCard("/m/A", "UA")});
    seed(h, {folderRow("/home/u/Footage"), verifyRow()});
    ASSERT_EQ(model.rows().size(), 3u);
    model.applyInitialDeviceList({});
    EXPECT_EQ(h.rowIds(),
              (std::vector<std::string>{stableIdentifier("card", "folder:/home/u/Footage"), verifyRow().id}));
    EXPECT_EQ(model.footerStatus(), "No inserted card found");
    EXPECT_EQ(model.statusBarLeftStatus(), "No inserted card found");
}

TEST(ModelIdentities, ARowWhoseCardWentAwayIsMatchedByIdAtItsNewPath) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    model.applyInitialDeviceList({sourceCard("/m/A", "UA"), sourceCard("/m/B", "UB")});
    const std::string idA = cardId("UA");
    model.updateRow(idA, [](CardRow& row) {
        row.mountPath.reset();  // the card went away while its session ran
        row.camDisplayName = "Main unit";
        row.plan = PlanPreview{12, 10, 2, 0, 1000, 200, {"Cam A/Card 1"}, {}};
    });
    const CardRow before = model.rows()[0];

    // Back at another path, through the initial list...
    model.applyInitialDeviceList({sourceCard("/m/A2", "UA"), sourceCard("/m/B", "UB")});
    ASSERT_EQ(h.rowIds(), (std::vector<std::string>{idA, cardId("UB")}));
    EXPECT_EQ(model.rows()[0].mountPath, "/m/A2");
    EXPECT_EQ(model.rows()[0].camName, before.camName);
    EXPECT_EQ(model.rows()[0].camDisplayName, "Main unit");
    EXPECT_EQ(model.rows()[0].plan, before.plan);

    // ...and through a mounted event. No run holds the row any more: it keeps its names and plans the card again
    // as it is now.
    model.updateRow(idA, [](CardRow& row) { row.mountPath.reset(); });
    model.upsertMountedDevice(sourceCard("/m/A3", "UA"));
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[0].mountPath, "/m/A3");
    EXPECT_EQ(model.rows()[0].camDisplayName, "Main unit");
    EXPECT_FALSE(model.rows()[0].plan.has_value());
    EXPECT_EQ(model.rows()[0].state, CardRowState::detected);
}

// Two cards with the same volume UUID and no fingerprint yield one identity text.
TEST(ModelIdentities, TwoCardsWithOneIdentityNeverShareARowIdOrEachOthersRemoval) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    model.applyInitialDeviceList({sourceCard("/m/A", "U")});
    model.upsertMountedDevice(sourceCard("/m/B", "U"));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("U"), cardId("/m/B")}));
    // Announced again, the second card keeps its own id.
    model.upsertMountedDevice(sourceCard("/m/B", "U"));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("U"), cardId("/m/B")}));

    // The second card going away takes only its own row.
    model.removeUnmountedDevice(sourceCard("/m/B", "U"));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("U")}));
    EXPECT_EQ(model.rows()[0].mountPath, "/m/A");
    EXPECT_EQ(model.footerStatus(), "1 source card detected");

    model.removeUnmountedDevice(sourceCard("/m/A", "U"));
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(model.footerStatus(), "No inserted card found");
}

TEST(ModelIdentities, AnUnmountedVolumeTakesTheRowsAtItsPathOnly) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    model.applyInitialDeviceList({sourceCard("/m/A", "UA"), sourceCard("/m/B", "UB")});
    seed(h, {folderRow("/m/A")});  // a folder source is removed by its id only, never by a path
    ASSERT_EQ(model.rows().size(), 3u);
    const QString footer = model.footerStatus();

    h.unmounts.announce(QStringLiteral("/m/elsewhere"));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rows().size(), 3u);
    EXPECT_EQ(model.footerStatus(), footer);

    h.unmounts.announce(QStringLiteral("/m/A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 2; }, 2000));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("UB"), stableIdentifier("card", "folder:/m/A")}));
    EXPECT_EQ(model.footerStatus(), "1 source card detected");
}

}  // namespace
}  // namespace quivane::app::testing
