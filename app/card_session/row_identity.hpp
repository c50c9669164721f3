// Row identities of mounted cards: the stable ids, which identity material identifies a card, the cards that share
// identity material, generated camera names, and how a reported volume refreshes the row it belongs to. All pure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/card_session/card_row.hpp"

namespace quivane::app {

// `prefix`, "-" and the 64-bit FNV-1a hash of the UTF-8 `value` in lower-case hexadecimal without leading zeros:
// ("card", "abc") gives "card-e71fa2190541574b". Row ids ("card") and camera ids ("cam") are made this way.
std::string stableIdentifier(std::string_view prefix, std::string_view value);

// The identity material of one mounted card, from the engine's report or from a row.
struct CardIdentitySnapshot {
    std::string mountPath;
    std::optional<std::string> recognizedCardId;
    std::optional<std::string> volumeUuid;  // the card identity's, else the volume's
    std::optional<std::string> volumeSerial;
    std::optional<std::string> fingerprint;

    static CardIdentitySnapshot of(const VolumeDevice& device);
};

// Which identity material several mounted cards share: recognised card ids by mount path, and the volume UUIDs and
// serial numbers that occur with more than one distinct fingerprint (so the bare UUID cannot tell the cards apart).
struct CardIdentityCollisionContext {
    std::map<std::string, std::set<std::string>> mountPathsByRecognizedCardId;
    std::set<std::string> collidingVolumeUuids;
    std::set<std::string> collidingVolumeSerials;

    CardIdentityCollisionContext() = default;
    explicit CardIdentityCollisionContext(std::span<const CardIdentitySnapshot> snapshots);
    static CardIdentityCollisionContext ofDevices(std::span<const VolumeDevice> devices);

    // Whether the recognised card `cardId` is also mounted at a path other than `mountPath`.
    bool recognizedCardIdIsClaimedByDifferentMount(const std::string& cardId, const std::string& mountPath) const;
};

// The text a mounted card's row id is hashed from: its recognised card id; else the volume UUID (the identity's,
// else the volume's) or failing that the volume serial, with ":" and the fingerprint appended when that key is
// shared by cards with different fingerprints; else the fingerprint; else the mount path.
std::string stableCardIdentity(const VolumeDevice& device, const CardIdentityCollisionContext& context);

// The row id of a mounted card: over its mount path when `collides` or when its recognised card is claimed by a
// different mount in `context`; otherwise over its identity text.
std::string mountedCardRowId(const VolumeDevice& device, const CardIdentityCollisionContext& context,
                             bool collides = false);

// The card a row names: the one the engine recognised its card as, or the one its run filed the card under; nothing
// for a row that only proposes an id for a card no one has recognised.
std::optional<std::string> namedCardId(const CardRow& row);

// Whether another non-empty row already names `card` (`namedCardId`) at a mount path other than `mountPath`. A row
// that only proposes the same id for its unrecognised card (a twin whose id was made from the same fingerprint)
// names no card and never keeps the engine's recognition from a card. False without a card or a mount path.
bool recognizedCardCollidesWithConcurrentMountedRow(const std::optional<RecognizedCard>& card,
                                                    const std::optional<std::string>& mountPath,
                                                    std::span<const CardRow> rows);

// Whether a non-empty card row (not a folder source) with id `rowId` is mounted at a path other than `mountPath`.
bool rowIdIsClaimedByDifferentMountedRow(const std::string& rowId, const std::string& mountPath,
                                         std::span<const CardRow> rows);

// The card row a report of `mountPath` belongs to: the first card row mounted there; else, unless a different
// mounted row holds `rowId`, the first card row with that id (a row whose card went away and came back elsewhere).
std::optional<std::size_t> mountedRowIndex(const std::string& mountPath, const std::string& rowId,
                                           std::span<const CardRow> rows);

// "Cam " and the letter A + index, the index clamped to A..Z.
std::string generatedCamName(std::int64_t rowIndex);

// The letter index for the next new row: the first letter, from A, that no row's "Cam X" name uses; Z when every
// letter is taken.
std::int64_t nextGeneratedCamIndex(std::span<const CardRow> rows);

// Whether `name` is a card name of the form the application generates: "Card " and a number.
bool isGeneratedCardName(std::string_view name);

// "Card " and the smallest number from 1 that names none of `used`.
std::string nextGeneratedCardName(const std::set<std::string>& used);

// The card names used for one camera beside the rows: those the destination's catalog holds for it.
using CataloguedCardNames = std::function<std::set<std::string>(const CardRow& row)>;

// Gives every row whose names were generated and that has not started (not recognised, names not typed over, not
// copying or done) a card name that no other row of its camera shows and the catalog does not hold for it: the first
// such row keeps its name, a later one, or one whose name a recognised or started row or the catalog now holds, takes
// `nextGeneratedCardName`. A ready row that is renamed loses its plan, made for the old name; one whose name was typed
// keeps it as `takenName`, so the row says why it changed. Returns the ids of the renamed rows, in order.
std::vector<std::string> settleGeneratedCardNames(std::vector<CardRow>& rows, const CataloguedCardNames& catalogued);

// The card ids the catalog holds at a row's destination, as its history lists them.
using CataloguedCardIds = std::function<std::set<std::string>(const CardRow& row)>;

// Gives every mounted card row whose card no one has recognised and whose run has not begun (it names no card) an id
// of its own when the one it proposes is the card another row names or one the catalog holds at its destination:
// such a row is another card, and two rows never name one card. A folder source keeps the id of its folder (the
// engine proves by its bytes whether it is the card catalogued under it). A ready row given a new id loses its plan,
// made for the old request. Returns the ids of the rows changed, in order.
std::vector<std::string> settleProposedCardIds(std::vector<CardRow>& rows, const CataloguedCardIds& catalogued);

// Takes the catalog's earlier assignment of the card, keeping a camera or card name the user changed.
void applyRecognizedCard(const RecognizedCard& card, CardRow& row);

// The row refreshed from a new report of its volume: new id (the card id follows when it was the id), the volume
// facts, and the recognised card applied or, when absent or `suppressRecognizedCard`, cleared. Plan, progress,
// state, issue and safety-backup fields are kept.
// `updated` (the row `before` as a device listing made it) keeps the card `before` was recognised as against its own
// destination (recognizedAgainst) while that is still its destination: the listing recognised the card against
// another destination's catalog.
void keepOwnDestinationRecognition(const CardRow& before, CardRow& updated);

CardRow updatingRow(const CardRow& row, const VolumeDevice& device, const std::string& rowId,
                    bool suppressRecognizedCard);

// A new row for a mounted card with id `rowId`, the camera name of `camIndex` and the session's default
// destination; the recognised card is applied unless `suppressRecognizedCard`.
CardRow freshMountedCardRow(const VolumeDevice& device, const std::string& rowId, std::int64_t camIndex,
                            const std::optional<std::string>& destinationRoot, bool suppressRecognizedCard);

}  // namespace quivane::app
