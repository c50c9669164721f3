// Row ids, identity texts and generated camera names.
#include <gtest/gtest.h>

#include "app/card_session/row_identity.hpp"

namespace quivane::app {
namespace {

TEST(StableIdentifier, IsFnv1a64InLowerHexWithoutLeadingZeros) {
    EXPECT_EQ(stableIdentifier("card", "abc"), "card-e71fa2190541574b");
    EXPECT_EQ(stableIdentifier("card", ""), "card-cbf29ce484222325");
    EXPECT_EQ(stableIdentifier("cam", "a"), "cam-af63dc4c8601ec8c");
    // The UTF-8 bytes of "é" are hashed as unsigned bytes, and the hash's leading zero is not written.
    EXPECT_EQ(stableIdentifier("x", "\xc3\xa9"), "x-ac21707b7181e01");
}

std::vector<CardRow> rowsNamed(std::initializer_list<const char*> names) {
    std::vector<CardRow> rows;
    for (const char* name : names) {
        CardRow row;
        row.camName = name;
        rows.push_back(row);
    }
    return rows;
}

TEST(GeneratedCamNames, TakeTheFirstLetterNotInUse) {
    EXPECT_EQ(generatedCamName(0), "Cam A");
    EXPECT_EQ(generatedCamName(-3), "Cam A");
    EXPECT_EQ(generatedCamName(25), "Cam Z");
    EXPECT_EQ(generatedCamName(40), "Cam Z");

    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex({})), "Cam A");
    // A free letter before the ones in use is taken: no letter is skipped.
    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex(rowsNamed({"Cam A", "Cam C", "Cam D"}))), "Cam B");
    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex(rowsNamed({"Cam E", "Cam F"}))), "Cam A");
    // Names count case-insensitively and trimmed; other names take no letter.
    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex(rowsNamed({" cam a ", "A-Cam", "CAM B"}))), "Cam C");
    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex(rowsNamed({"Camera", "Cam  A"}))), "Cam A");

    std::vector<CardRow> many;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name = std::string("Cam ") + letter;
        many.push_back(rowsNamed({name.c_str()}).front());
    }
    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex(many)), "Cam Z");
    many.erase(many.begin() + 3);  // D leaves
    EXPECT_EQ(generatedCamName(nextGeneratedCamIndex(many)), "Cam D");
}

// A row of camera `cam` and card `card` as the model makes it for a card that appeared; `recognised` as the catalog
// gives it back, `started` once its run began.
CardRow namedRow(const char* cam, const char* card, bool recognised = false, bool started = false) {
    CardRow row;
    row.id = std::string(cam) + "/" + card + (recognised ? "/recognised" : "") + (started ? "/started" : "");
    row.camName = row.camDisplayName = cam;
    row.cardSubfolder = row.cardDisplayName = card;
    if (recognised) row.recognizedCard = RecognizedCard{"cam", cam, "card", card, "fingerprint"};
    row.runStarted = started;
    return row;
}

std::vector<std::string> cardNames(const std::vector<CardRow>& rows) {
    std::vector<std::string> names;
    for (const CardRow& row : rows)
        names.push_back(row.camName + "/" + row.cardSubfolder);
    return names;
}

// A generated card name is never one another row of its camera shows or the destination's catalog holds for it: a
// recognised or started row keeps its names, the first of the others keeps its own, a later one moves on.
TEST(GeneratedCardNames, NeverTakeANameInUseForTheirCamera) {
    EXPECT_TRUE(isGeneratedCardName("Card 12"));
    EXPECT_FALSE(isGeneratedCardName("Card 01"));
    EXPECT_FALSE(isGeneratedCardName("Card 1 (2)"));
    EXPECT_FALSE(isGeneratedCardName("A001"));
    EXPECT_EQ(nextGeneratedCardName({"Card 1", "Card 3"}), "Card 2");

    // A fresh card beside a recognised card of the same names, and one beside a started run.
    std::vector<CardRow> rows{
        namedRow("Cam B", "Card 1", true), namedRow("Cam B", "Card 1"), namedRow("Cam C", "Card 1", false, true),
        namedRow("Cam C", "Card 1"),       namedRow("Cam D", "Card 1"), namedRow("Cam D", "Card 1")};
    rows[5].state = CardRowState::ready;
    rows[5].plan = PlanPreview{};
    const std::vector<std::string> renamed = settleGeneratedCardNames(rows, {});
    EXPECT_EQ(cardNames(rows), (std::vector<std::string>{"Cam B/Card 1", "Cam B/Card 2", "Cam C/Card 1", "Cam C/Card 2",
                                                         "Cam D/Card 1", "Cam D/Card 2"}));
    EXPECT_EQ(renamed, (std::vector<std::string>{rows[1].id, rows[3].id, rows[5].id}));
    EXPECT_EQ(rows[5].plan, std::nullopt) << "its plan was made for the name it had";
    EXPECT_EQ(rows[5].state, CardRowState::detected);

    // Names the catalog holds for the camera; typed names and other cameras' names are left alone.
    std::vector<CardRow> more{namedRow("Cam A", "Card 1"), namedRow("Cam A", "A001"), namedRow("Cam E", "Card 1")};
    more[1].cardSubfolder = "Card 2";  // typed over: shown as A001, laid out as the last real name
    settleGeneratedCardNames(more, [](const CardRow& row) {
        return row.camName == "Cam A" ? std::set<std::string>{"Card 1", "Card 2", "Card 1 (2)"}
                                      : std::set<std::string>{};
    });
    EXPECT_EQ(cardNames(more), (std::vector<std::string>{"Cam A/Card 3", "Cam A/Card 2", "Cam E/Card 1"}));
}

VolumeDevice card(std::string mountPath, std::optional<std::string> uuid, std::optional<std::string> fingerprint,
                  std::optional<std::string> serial = std::nullopt) {
    VolumeDevice device;
    device.mountPath = std::move(mountPath);
    device.volumeName = "CARD";
    device.role = VolumeRole::sourceCard;
    device.classificationReason = "dcim";
    device.cardIdentity.volumeUuid = std::move(uuid);
    device.cardIdentity.fingerprint = std::move(fingerprint);
    device.cardIdentity.volumeSerial = std::move(serial);
    return device;
}

TEST(CardIdentity, TextPrefersCardIdThenUuidThenSerialThenFingerprintThenMountPath) {
    const std::vector<VolumeDevice> devices = {
        card("/m/A", "U1", "fa"),
        card("/m/B", "U1", "fb"),
        card("/m/C", "U2", "fc"),
        card("/m/D", std::nullopt, "fd", "S1"),
        card("/m/E", std::nullopt, "fe", "S1"),
        card("/m/F", std::nullopt, "ff"),
        card("/m/G", std::nullopt, std::nullopt),
    };
    const auto context = CardIdentityCollisionContext::ofDevices(devices);
    EXPECT_EQ(context.collidingVolumeUuids, std::set<std::string>{"U1"});
    EXPECT_EQ(context.collidingVolumeSerials, std::set<std::string>{"S1"});
    EXPECT_EQ(stableCardIdentity(devices[0], context), "U1:fa");
    EXPECT_EQ(stableCardIdentity(devices[1], context), "U1:fb");
    EXPECT_EQ(stableCardIdentity(devices[2], context), "U2");
    EXPECT_EQ(stableCardIdentity(devices[3], context), "S1:fd");
    EXPECT_EQ(stableCardIdentity(devices[5], context), "ff");
    EXPECT_EQ(stableCardIdentity(devices[6], context), "/m/G");

    // The volume's own UUID stands in for an identity without one.
    VolumeDevice volumeUuidOnly = card("/m/H", std::nullopt, std::nullopt);
    volumeUuidOnly.volumeUuid = "V9";
    EXPECT_EQ(stableCardIdentity(volumeUuidOnly, context), "V9");

    VolumeDevice recognized = devices[0];
    recognized.recognizedCard = RecognizedCard{"cam-1", "Cam Q", "card-77", "Card 3", "marker"};
    EXPECT_EQ(stableCardIdentity(recognized, context), "card-77");
}

TEST(CardIdentity, RecognizedCardMountedTwiceIsKnownByMountPath) {
    VolumeDevice first = card("/m/A", "U1", "fa");
    first.recognizedCard = RecognizedCard{"cam-1", "Cam Q", "card-77", "Card 3", "marker"};
    VolumeDevice second = first;
    second.mountPath = "/m/B";
    const auto context = CardIdentityCollisionContext::ofDevices(std::vector{first, second});
    EXPECT_TRUE(context.recognizedCardIdIsClaimedByDifferentMount("card-77", "/m/A"));
    EXPECT_EQ(mountedCardRowId(first, context), stableIdentifier("card", "/m/A"));
    EXPECT_EQ(mountedCardRowId(second, context), stableIdentifier("card", "/m/B"));

    const auto alone = CardIdentityCollisionContext::ofDevices(std::vector{first});
    EXPECT_FALSE(alone.recognizedCardIdIsClaimedByDifferentMount("card-77", "/m/A"));
    EXPECT_EQ(mountedCardRowId(first, alone), stableIdentifier("card", "card-77"));
    EXPECT_EQ(mountedCardRowId(first, alone, /*collides=*/true), stableIdentifier("card", "/m/A"));
}

TEST(CardIdentity, RecognizedCardKeepsNamesTheUserChanged) {
    const RecognizedCard first{"cam-1", "Cam Q", "card-77", "Card 3", "marker"};
    CardRow row;
    row.camName = "Cam A";
    row.camDisplayName = "Cam A";
    row.cardSubfolder = "Card 1";
    row.cardDisplayName = "Card 1";
    applyRecognizedCard(first, row);
    EXPECT_EQ(row.camName, "Cam Q");
    EXPECT_EQ(row.camDisplayName, "Cam Q");
    EXPECT_EQ(row.cardDisplayName, "Card 3");
    EXPECT_EQ(row.cardId, "card-77");
    EXPECT_EQ(row.identityMethod, "marker");

    row.camDisplayName = "A-Camera";  // renamed by the user
    const RecognizedCard second{"cam-2", "Cam R", "card-78", "Card 4", "fingerprint"};
    applyRecognizedCard(second, row);
    EXPECT_EQ(row.camId, "cam-1");
    EXPECT_EQ(row.camName, "Cam Q");
    EXPECT_EQ(row.camDisplayName, "A-Camera");
    EXPECT_EQ(row.cardSubfolder, "Card 4");
    EXPECT_EQ(row.cardId, "card-78");
}

// A row names a card once the engine recognised its card as that one or its run filed it there; a row that only
// proposes the id (a twin's id made from the same fingerprint) never keeps the recognition from the card itself, and
// is given an id of its own once the card is listed, or once the catalog is known to hold the id.
TEST(CardIdentity, OnlyARecognisedOrFiledRowNamesACard) {
    const RecognizedCard known{"cam-1", "Cam A", "card-k", "Card 1", "fingerprint"};
    const auto mounted = [](const std::string& path) {
        CardRow row;
        row.id = stableIdentifier("card", path);
        row.cardId = "card-k";
        row.mountPath = path;
        row.role = RowRole::sourceCard;
        row.state = CardRowState::ready;
        return row;
    };
    CardRow twin = mounted("/m/TWIN");
    CardRow recognised = mounted("/m/CARD");
    recognised.recognizedCard = known;
    CardRow filed = mounted("/m/FILED");
    filed.runStarted = true;
    EXPECT_EQ(namedCardId(twin), std::nullopt);
    EXPECT_EQ(namedCardId(recognised), "card-k");
    EXPECT_EQ(namedCardId(filed), "card-k");
    EXPECT_FALSE(recognizedCardCollidesWithConcurrentMountedRow(known, "/m/CARD", std::vector{twin}));
    EXPECT_TRUE(recognizedCardCollidesWithConcurrentMountedRow(known, "/m/OTHER", std::vector{recognised}));
    EXPECT_TRUE(recognizedCardCollidesWithConcurrentMountedRow(known, "/m/OTHER", std::vector{filed}));

    // Beside the recognised card the twin moves to an id of its own and loses the plan made for the old one.
    twin.plan = PlanPreview{};
    std::vector<CardRow> rows{twin, recognised};
    EXPECT_EQ(settleProposedCardIds(rows, {}), std::vector<std::string>{twin.id});
    EXPECT_NE(rows[0].cardId, "card-k");
    EXPECT_EQ(rows[0].state, CardRowState::detected);
    EXPECT_FALSE(rows[0].plan);
    EXPECT_EQ(rows[1].cardId, "card-k");
    const std::string moved = rows[0].cardId;
    EXPECT_TRUE(settleProposedCardIds(rows, {}).empty());
    EXPECT_EQ(rows[0].cardId, moved);

    // Alone, it moves off an id the catalog holds; a folder source keeps its folder's id.
    CardRow folder = mounted("/home/u/Footage");
    folder.role = RowRole::folderSource;
    folder.isFolderSource = true;
    rows = {mounted("/m/TWIN"), folder};
    EXPECT_EQ(settleProposedCardIds(rows, [](const CardRow&) { return std::set<std::string>{"card-k"}; }),
              std::vector<std::string>{rows[0].id});
    EXPECT_NE(rows[0].cardId, "card-k");
    EXPECT_EQ(rows[1].cardId, "card-k");
}

}  // namespace
}  // namespace quivane::app
