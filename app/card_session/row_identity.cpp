/*
 * Works out the ids that tie a mounted volume to a card row, and the camera and card names a new
 * row is given. A collision context is built from snapshots of every mounted device. It records
 * which volume keys are shared by volumes with different fingerprints and which mount paths each
 * recognised card id is seen on. The row-id functions consult it so that two mounts never merge
 * into one row. The settle functions run over all rows afterwards and move generated names or
 * proposed ids that clash. A ready row that is changed goes back to detected so its plan is made
 * again.
 */
#include "app/card_session/row_identity.hpp"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace quivane::app {

namespace {

// Keys that occur with two or more distinct values, over the pairs where both are present.
std::set<std::string> collidingKeys(
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& pairs) {
    // Example: uuid "U" seen with fingerprints f1 and f2 collides; "U" seen twice with f1 does
    // not. Pairs missing either part are not counted.
    std::map<std::string, std::set<std::string>> valuesByKey;
    for (const auto& [key, value] : pairs) {
        if (key && value) valuesByKey[*key].insert(*value);
    }
    std::set<std::string> colliding;
    for (const auto& [key, values] : valuesByKey) {
        if (values.size() >= 2) colliding.insert(key);
    }
    return colliding;
}

// Empty is the only unoccupied state; every other state, finished ones included, keeps a row in
// the comparisons below.
bool isCardRowOccupied(const CardRow& row) { return row.state != CardRowState::empty; }

}  // namespace

std::string stableIdentifier(std::string_view prefix, std::string_view value) {
    // Hashes every byte of `value` into 64 bits by xor and multiply, so the same text always gives
    // the same id across runs and restarts.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : value) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char hex[17];
    // The hex is unpadded and lowercase; at most 16 digits plus the terminator fit the 17-byte
    // buffer.
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
    return std::string(prefix) + "-" + hex;
}

CardIdentitySnapshot CardIdentitySnapshot::of(const VolumeDevice& device) {
    CardIdentitySnapshot snapshot;
    snapshot.mountPath = device.mountPath;
    if (device.recognizedCard) snapshot.recognizedCardId = device.recognizedCard->cardId;
    // The card's own uuid is preferred and the volume's uuid is the fallback, the same choice
    // stableCardIdentity makes, so collisions are counted on the key it will use.
    snapshot.volumeUuid = device.cardIdentity.volumeUuid ? device.cardIdentity.volumeUuid : device.volumeUuid;
    snapshot.volumeSerial = device.cardIdentity.volumeSerial;
    snapshot.fingerprint = device.cardIdentity.fingerprint;
    return snapshot;
}

CardIdentityCollisionContext::CardIdentityCollisionContext(std::span<const CardIdentitySnapshot> snapshots) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> uuidPairs;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> serialPairs;
    for (const CardIdentitySnapshot& snapshot : snapshots) {
        if (snapshot.recognizedCardId) {
            // One recognised card id may gather several mount paths when the same card appears on
            // two mounts at once.
            mountPathsByRecognizedCardId[*snapshot.recognizedCardId].insert(snapshot.mountPath);
        }
        uuidPairs.emplace_back(snapshot.volumeUuid, snapshot.fingerprint);
        serialPairs.emplace_back(snapshot.volumeSerial, snapshot.fingerprint);
    }
    collidingVolumeUuids = collidingKeys(uuidPairs);
    collidingVolumeSerials = collidingKeys(serialPairs);
}

CardIdentityCollisionContext CardIdentityCollisionContext::ofDevices(std::span<const VolumeDevice> devices) {
    std::vector<CardIdentitySnapshot> snapshots;
    snapshots.reserve(devices.size());
    for (const VolumeDevice& device : devices)
        snapshots.push_back(CardIdentitySnapshot::of(device));
    return CardIdentityCollisionContext(snapshots);
}

bool CardIdentityCollisionContext::recognizedCardIdIsClaimedByDifferentMount(const std::string& cardId,
                                                                             const std::string& mountPath) const {
    const auto entry = mountPathsByRecognizedCardId.find(cardId);
    if (entry == mountPathsByRecognizedCardId.end()) return false;
    // Unknown ids and ids seen only at `mountPath` give false; any other mount path holding the id
    // gives true.
    return std::ranges::any_of(entry->second, [&](const std::string& path) { return path != mountPath; });
}

// Preference order: the recognised card id, then a uuid (the card's, else the volume's), then the
// serial, then the fingerprint, and finally the mount path.
std::string stableCardIdentity(const VolumeDevice& device, const CardIdentityCollisionContext& context) {
    if (device.recognizedCard) return device.recognizedCard->cardId;
    const CardIdentity& identity = device.cardIdentity;
    std::optional<std::string> key = identity.volumeUuid ? identity.volumeUuid : device.volumeUuid;
    const std::set<std::string>* colliding = &context.collidingVolumeUuids;
    if (!key && identity.volumeSerial) {
        key = identity.volumeSerial;
        colliding = &context.collidingVolumeSerials;
    }
    if (!key) return identity.fingerprint ? *identity.fingerprint : device.mountPath;
    // A key shared by volumes with different fingerprints becomes, for example, "U:f1". With no
    // fingerprint of its own the bare key is kept, even though it collides.
    if (colliding->contains(*key) && identity.fingerprint) return *key + ":" + *identity.fingerprint;
    return *key;
}

std::string mountedCardRowId(const VolumeDevice& device, const CardIdentityCollisionContext& context, bool collides) {
    const bool claimed = device.recognizedCard && context.recognizedCardIdIsClaimedByDifferentMount(
                                                      device.recognizedCard->cardId, device.mountPath);
    // When the card looks shared with another mount, the id comes from the mount path, which keeps
    // the two rows apart. Otherwise the id follows the card across remounts.
    if (collides || claimed) return stableIdentifier("card", device.mountPath);
    return stableIdentifier("card", stableCardIdentity(device, context));
}

std::optional<std::string> namedCardId(const CardRow& row) {
    // A recognised card names the row, and a started run fixes its card id. Otherwise the row's
    // card id is only proposed and may still move.
    if (row.recognizedCard) return row.recognizedCard->cardId;
    if (row.runStarted) return row.cardId;
    return std::nullopt;
}

bool recognizedCardCollidesWithConcurrentMountedRow(const std::optional<RecognizedCard>& card,
                                                    const std::optional<std::string>& mountPath,
                                                    std::span<const CardRow> rows) {
    if (!card || !mountPath) return false;
    // True when another occupied row, mounted elsewhere, already names the same card.
    return std::ranges::any_of(rows, [&](const CardRow& row) {
        return isCardRowOccupied(row) && namedCardId(row) == card->cardId && row.mountPath &&
               *row.mountPath != *mountPath;
    });
}

bool rowIdIsClaimedByDifferentMountedRow(const std::string& rowId, const std::string& mountPath,
                                         std::span<const CardRow> rows) {
    return std::ranges::any_of(rows, [&](const CardRow& row) {
        return isCardRowOccupied(row) && !row.isFolderSource && row.id == rowId && row.mountPath &&
               *row.mountPath != mountPath;
    });
}

std::optional<std::size_t> mountedRowIndex(const std::string& mountPath, const std::string& rowId,
                                           std::span<const CardRow> rows) {
    // A mounted (non-folder) row at the same mount path wins first. Only then is the id tried, and
    // not when a row at another mount path already holds that id.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].isFolderSource && rows[i].mountPath == mountPath) return i;
    }
    if (rowIdIsClaimedByDifferentMountedRow(rowId, mountPath, rows)) return std::nullopt;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].isFolderSource && rows[i].id == rowId) return i;
    }
    return std::nullopt;
}

std::string generatedCamName(std::int64_t rowIndex) {
    // Indexes outside 0 to 25 are clamped, so every index gives "Cam A" to "Cam Z".
    const std::int64_t index = std::clamp<std::int64_t>(rowIndex, 0, 25);
    return std::string("Cam ") + static_cast<char>('A' + index);
}

std::int64_t nextGeneratedCamIndex(std::span<const CardRow> rows) {
    std::set<std::int64_t> used;
    for (const CardRow& row : rows) {
        const QString name = QString::fromStdString(row.camName).trimmed();
        // Only a trimmed name of exactly five characters like "cam x" counts, in any case.
        // Example: rows "Cam A" and "cam c" use 0 and 2, so index 1 ("Cam B") is next.
        if (name.size() != 5 || !name.startsWith(QStringLiteral("cam "), Qt::CaseInsensitive)) continue;
        const QChar letter = name.back().toUpper();
        if (letter >= u'A' && letter <= u'Z') used.insert(letter.unicode() - u'A');
    }
    // The first letter no row uses: a camera whose card went away leaves its letter to the next new card.
    std::int64_t index = 0;
    while (used.contains(index)) {
        ++index;
        // With all 26 letters used, "Cam Z" is reused.
        if (index == 26) return 25;
    }
    return index;
}

namespace {

constexpr std::string_view kGeneratedCardPrefix = "Card ";

// A row that still carries the names it was given when it appeared, and whose run has not begun.
bool hasMovableGeneratedNames(const CardRow& row) {
    // Only rows not yet copying or further along may have their generated names moved.
    const bool waiting =
        row.state == CardRowState::detected || row.state == CardRowState::scanning || row.state == CardRowState::ready;
    return waiting && !row.runStarted && !row.isVerifyOnly && !row.recognizedCard &&
           row.camDisplayName == row.camName && row.cardDisplayName == row.cardSubfolder &&
           isGeneratedCardName(row.cardSubfolder);
}

}  // namespace

bool isGeneratedCardName(std::string_view name) {
    // Example: "Card 3" counts as generated; "Card 03", "Card " and "card 3" do not, since the
    // prefix check is case-sensitive.
    if (!name.starts_with(kGeneratedCardPrefix)) return false;
    const std::string_view number = name.substr(kGeneratedCardPrefix.size());
    return !number.empty() && number.front() != '0' &&
           std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

std::string nextGeneratedCardName(const std::set<std::string>& used) {
    // The smallest number from 1 whose name is not in `used`.
    for (std::int64_t n = 1;; ++n) {
        std::string name = std::string(kGeneratedCardPrefix) + std::to_string(n);
        if (!used.contains(name)) return name;
    }
}

std::vector<std::string> settleGeneratedCardNames(std::vector<CardRow>& rows, const CataloguedCardNames& catalogued) {
    std::vector<std::string> renamed;
    if (std::ranges::none_of(rows, hasMovableGeneratedNames)) return renamed;
    // Names held by rows that keep theirs (recognised, started, typed), by camera.
    std::map<std::string, std::set<std::string>> held;
    // Names of rows that keep theirs are collected per camera first, so a movable row always
    // yields to them whatever the row order.
    for (const CardRow& row : rows) {
        if (!hasMovableGeneratedNames(row)) held[row.camName].insert(row.cardSubfolder);
    }
    for (CardRow& row : rows) {
        if (!hasMovableGeneratedNames(row)) continue;
        // A copy, so the catalogue names merged for this row do not spread to other rows of the
        // camera.
        std::set<std::string> used = held[row.camName];
        if (catalogued) used.merge(catalogued(row));
        if (used.contains(row.cardSubfolder)) {
            // A typed name that is replaced is remembered in `takenName`, and the row no longer
            // counts as typed.
            if (row.cardNameTyped) row.takenName = row.cardSubfolder;
            row.cardNameTyped = false;
            row.cardSubfolder = nextGeneratedCardName(used);
            row.cardDisplayName = row.cardSubfolder;
            // The plan of a ready row was made for the old subfolder; back to detected, it is
            // previewed again. A scanning row keeps its state.
            if (row.state == CardRowState::ready) {
                row.plan.reset();
                row.progress = RowProgress{};
                row.state = CardRowState::detected;
            }
            renamed.push_back(row.id);
        }
        // Each movable row's final name is held, changed or not, so later rows of the same camera
        // avoid it. Example: two movable "Card 1" rows under Cam A end up as "Card 1" and "Card
        // 2".
        held[row.camName].insert(row.cardSubfolder);
    }
    return renamed;
}

namespace {

// A mounted card row that names no card yet: the id it proposes may still change.
bool proposesCardId(const CardRow& row) {
    return row.role == RowRole::sourceCard && !row.isFolderSource && !row.isVerifyOnly && row.mountPath &&
           isCardRowOccupied(row) && !namedCardId(row);
}

}  // namespace

std::vector<std::string> settleProposedCardIds(std::vector<CardRow>& rows, const CataloguedCardIds& catalogued) {
    std::vector<std::string> changed;
    std::set<std::string> named;
    for (const CardRow& row : rows) {
        // Ids named by any row, recognised or started, are never proposed by another.
        if (const std::optional<std::string> id = namedCardId(row)) named.insert(*id);
    }
    // Ids proposed by the rows so far: two unrecognised rows never propose one id either.
    std::set<std::string> proposed;
    for (CardRow& row : rows) {
        if (!proposesCardId(row)) continue;
        std::set<std::string> taken = named;
        if (catalogued) taken.merge(catalogued(row));
        taken.insert(proposed.begin(), proposed.end());
        // A clash with a named, catalogued or earlier proposed id gives an id made from the mount
        // path. If that one is taken too, ":2", ":3" and so on are appended until an id is free.
        if (taken.contains(row.cardId)) {
            // Made from the card's mount path, so it does not move again while the card stays.
            std::string id = stableIdentifier("card", "unrecognised:" + *row.mountPath);
            for (int n = 2; taken.contains(id); ++n)
                id = stableIdentifier("card", "unrecognised:" + *row.mountPath + ":" + std::to_string(n));
            row.cardId = std::move(id);
            if (row.state == CardRowState::ready) {
                row.plan.reset();
                row.progress = RowProgress{};
                row.state = CardRowState::detected;
            }
            changed.push_back(row.id);
        }
        // The kept or new id joins the proposed ids, so later rows in the order avoid it.
        proposed.insert(row.cardId);
    }
    return changed;
}

void applyRecognizedCard(const RecognizedCard& card, CardRow& row) {
    // Names count as custom only when the row already had a recognised card and its display name
    // differs. The first recognition therefore always replaces the generated names.
    const bool customCamera = row.recognizedCard && row.camDisplayName != row.camName;
    const bool customCard = row.recognizedCard && row.cardDisplayName != row.cardSubfolder;
    row.recognizedCard = card;
    row.cardId = card.cardId;
    if (!customCamera) {
        row.camId = card.camId;
        row.camName = card.camName;
        row.camDisplayName = card.camName;
    }
    if (!customCard) {
        row.cardSubfolder = card.cardSubfolder;
        row.cardDisplayName = card.cardSubfolder;
    }
    row.identityMethod = card.identityMethod;
}

void keepOwnDestinationRecognition(const CardRow& before, CardRow& updated) {
    // Recognition survives only when it was made against the very destination root the updated row
    // now has. Otherwise `updated` is left as it is.
    if (!before.recognizedCard || !before.recognizedAgainst || before.recognizedAgainst != updated.destinationRoot) {
        return;
    }
    updated.recognizedCard = before.recognizedCard;
    updated.recognizedAgainst = before.recognizedAgainst;
    updated.identityMethod = before.identityMethod;
    updated.cardId = before.cardId;
    updated.camId = before.camId;
    updated.camName = before.camName;
    updated.camDisplayName = before.camDisplayName;
    updated.cardSubfolder = before.cardSubfolder;
    updated.cardDisplayName = before.cardDisplayName;
}

namespace {

void takeVolumeFacts(CardRow& row, const VolumeDevice& device) {
    row.mountPath = device.mountPath;
    row.volumeName = device.volumeName;
    row.filesystem = device.filesystem;
    row.volumeUuid = device.volumeUuid;
    // Only a volume the engine calls a source card becomes a row of its own.
    row.role = device.role == VolumeRole::sourceCard ? std::optional(RowRole::sourceCard) : std::nullopt;
    row.classificationReason = device.classificationReason;
    row.cardIdentity = device.cardIdentity;
}

}  // namespace

CardRow updatingRow(const CardRow& row, const VolumeDevice& device, const std::string& rowId,
                    bool suppressRecognizedCard) {
    CardRow updated = row;
    // The card id follows the new row id only while it was the old row id, that is, while it was
    // still derived from the row.
    if (!row.recognizedCard && row.cardId == row.id) updated.cardId = rowId;
    updated.id = rowId;
    takeVolumeFacts(updated, device);
    // Suppression drops recognition even when the device reports a card, so the row keeps its own
    // or generated names.
    if (!device.recognizedCard || suppressRecognizedCard) {
        updated.identityMethod.reset();
        updated.recognizedCard.reset();
    } else {
        applyRecognizedCard(*device.recognizedCard, updated);
    }
    return updated;
}

CardRow freshMountedCardRow(const VolumeDevice& device, const std::string& rowId, std::int64_t camIndex,
                            const std::optional<std::string>& destinationRoot, bool suppressRecognizedCard) {
    CardRow row;
    row.id = rowId;
    row.state = CardRowState::detected;
    // The camera id is derived from the generated name, so equal letters give equal ids.
    row.camName = generatedCamName(camIndex);
    row.camId = stableIdentifier("cam", row.camName);
    row.cardId = rowId;
    // Every fresh row starts as "Card 1"; settleGeneratedCardNames later moves it if another row
    // or the catalogue already holds that name.
    row.cardSubfolder = "Card 1";
    row.camDisplayName = row.camName;
    row.cardDisplayName = "Card 1";
    row.destinationRoot = destinationRoot;
    takeVolumeFacts(row, device);
    // A recognised card overrides the generated names, and the card id set from the row id above.
    if (device.recognizedCard && !suppressRecognizedCard) applyRecognizedCard(*device.recognizedCard, row);
    return row;
}

}  // namespace quivane::app
