#include "app/card_session/destination_volumes.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/base/localization.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/card_session/card_session_services.hpp"

namespace quivane::app {

namespace {

bool isRunningOrEmpty(CardRowState state) {
    return state == CardRowState::empty || state == CardRowState::copying || state == CardRowState::verifying;
}

// Whether `path` is `mountPoint` or lies below it, by text.
bool liesOn(const std::string& path, const std::string& mountPoint) {
    if (mountPoint.empty() || mountPoint == "/") return false;
    if (path == mountPoint) return true;
    const std::string prefix = mountPoint.ends_with('/') ? mountPoint : mountPoint + "/";
    return path.starts_with(prefix);
}

}  // namespace

QString destinationUnavailableText() {
    return localizedText("Destination not found — reconnect the drive and try again");
}

const DestinationVolumes::Note* DestinationVolumes::noteOf(std::uint64_t drive, const std::string& root) const {
    const auto note = notes_.find(drive);
    if (drive == 0 || note == notes_.end() || note->second.root != root) return nullptr;
    return &note->second;
}

DestinationVolumes::Note* DestinationVolumes::noteOf(std::uint64_t drive, const std::string& root) {
    return const_cast<Note*>(std::as_const(*this).noteOf(drive, root));
}

std::optional<std::string> DestinationVolumes::vacatedMountOf(std::uint64_t drive, const std::string& root) const {
    // The drive the engine named for the destination decides: the one that left, or one found there since.
    if (const Note* note = noteOf(drive, root)) {
        if (note->asking) return std::nullopt;
        if (note->drive) {
            const NotedDrive& noted = *note->drive;
            if (noted.left && vacated_.contains(LeftDrive{noted.mountPoint, noted.volumeUuid})) return noted.mountPoint;
            return std::nullopt;
        }
    }
    // A destination no answer named a drive for yet: a drive that left its mount point held it.
    for (const auto& [mountPoint, uuid] : vacated_) {
        if (liesOn(root, mountPoint)) return mountPoint;
    }
    return std::nullopt;
}

bool DestinationVolumes::isUnavailable(std::uint64_t drive, const std::optional<std::string>& root) const {
    return root && !root->empty() && vacatedMountOf(drive, *root).has_value();
}

DestinationVolumes::DestinationVolumes(QObject* context, const CardRows& rows, RunSessions& sessions, Hooks hooks)
    : context_(context), rows_(rows), sessions_(sessions), hooks_(std::move(hooks)) {}

std::uint64_t DestinationVolumes::remember(const std::string& root) {
    if (root.empty()) return 0;
    // A root on a mount point a drive left is asked about with that folder alone: whatever drive is mounted there
    // now is the one it is chosen on, and the folder left behind is no drive.
    const std::optional<std::string> vacated = vacatedMountOf(0, root);
    const std::uint64_t drive = nextNote_++;
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge ? hooks_.bridge() : nullptr;
    notes_.insert_or_assign(drive, Note{root, std::nullopt, bridge != nullptr});
    if (!bridge) return drive;
    // The drive is noted from the engine's answer at once, not only when a row or the status bar asks next: a setup
    // saved with no card row (its session destination alone) carries the drive it was chosen on too.
    DestinationDriveQuery query{root, std::nullopt, vacated, {}};
    runOffMainThread(
        context_, [bridge, query = std::move(query)] { return bridge->destinationDrive(query); },
        [this, root, drive, vacated](BridgeResult<DestinationDrive> answer) {
            // Noted while the note is still asking: until then, the folder a drive left counts for nothing.
            (void)noteDriveAnswer(drive, root, answer);
            Note* note = noteOf(drive, root);
            if (note == nullptr) return;
            note->asking = false;
            if (vacated) hooks_.availabilityChanged();
        });
    return drive;
}

DestinationDriveQuery DestinationVolumes::driveQuery(std::uint64_t drive, const std::string& root) const {
    return DestinationDriveQuery{root, notedVolumeUuid(drive, root), notedMountPoint(drive, root), {}};
}

bool DestinationVolumes::takeDriveAnswer(std::uint64_t drive, const std::string& root,
                                         const BridgeResult<DestinationDrive>& answer) {
    if (noteDriveAnswer(drive, root, answer)) return true;
    // The drive the root was noted on left without the unmount being heard (or before it was), or another one took
    // its folder: the same as hearing it leave now.
    if (const std::optional<std::string> mountPoint = notedMountPoint(drive, root)) {
        vacate(*mountPoint, noteOf(drive, root)->drive->volumeUuid);
    }
    return false;
}

bool DestinationVolumes::noteDriveAnswer(std::uint64_t drive, const std::string& root,
                                         const BridgeResult<DestinationDrive>& answer) {
    if (isUnavailable(drive, root)) return false;
    if (!answer || root.empty()) return true;
    if (!answer->driveMounted) return false;
    Note* note = noteOf(drive, root);
    if (note == nullptr || note->drive || !answer->mountPoint) return true;
    NotedDrive noted{*answer->mountPoint, answer->volumeUuid.value_or(std::string()), std::nullopt};
    if (root == noted.mountPoint) {
        noted.relativePath = std::string();
    } else if (liesOn(root, noted.mountPoint)) {
        noted.relativePath = root.substr(noted.mountPoint.size() + (noted.mountPoint.ends_with('/') ? 0 : 1));
    }
    note->drive = std::move(noted);
    return true;
}

std::optional<std::string> DestinationVolumes::notedVolumeUuid(std::uint64_t drive, const std::string& root) const {
    const Note* note = noteOf(drive, root);
    if (note == nullptr || !note->drive || note->drive->volumeUuid.empty()) return std::nullopt;
    return note->drive->volumeUuid;
}

std::optional<std::string> DestinationVolumes::notedMountPoint(std::uint64_t drive, const std::string& root) const {
    const Note* note = noteOf(drive, root);
    if (note == nullptr || !note->drive || note->drive->mountPoint.empty() || note->drive->mountPoint == "/") {
        return std::nullopt;
    }
    return note->drive->mountPoint;
}

void DestinationVolumes::markRowUnavailable(CardRow& row) {
    // A row whose run is still under way (its safety backup after "Safe to remove" too) is left to the run: its end
    // says what the drive's leaving did, and the row says nothing before it.
    if (isRunningOrEmpty(row.state) || row.isVerifyOnly || sessions_.runsSession(row.id)) return;
    if (row.runStarted && row.state == CardRowState::warning && row.issueSummary &&
        row.issueTone != IssueTone::warning) {
        row.plan.reset();
        return;
    }
    sessions_.stopPolling(row.id);
    sessions_.forgetTimeRemaining(row.id);
    row.plan.reset();
    row.progress = RowProgress{};
    row.currentFile.reset();
    row.filesFailed = 0;
    row.issueSummary = destinationUnavailableText().toStdString();
    row.issueSummaryHelp.reset();
    row.issueTone = IssueTone::warning;
    if (row.mountPath) row.state = CardRowState::warning;
}

void DestinationVolumes::markUnavailable(const std::string& mountPoint) { vacate(mountPoint, std::nullopt); }

void DestinationVolumes::vacate(const std::string& mountPoint, const std::optional<std::string>& uuid) {
    if (mountPoint.empty() || mountPoint == "/") return;
    bool onIt = isOn(hooks_.sessionDefaultDrive(), hooks_.sessionDefaultRoot(), mountPoint);
    for (const CardRow& row : rows_.rows())
        onIt = onIt || isOn(row.destinationDrive, row.destinationRoot, mountPoint);
    if (!onIt) return;

    bool added = false;
    bool noted = false;
    for (auto& [key, note] : notes_) {
        if (!note.drive || note.drive->mountPoint != mountPoint) continue;
        if (uuid && note.drive->volumeUuid != *uuid) continue;
        note.drive->left = true;
        noted = true;
        added = vacated_.insert(LeftDrive{mountPoint, note.drive->volumeUuid}).second || added;
    }
    // Destinations on it that no answer named a drive for yet: the drive there now is the one that left.
    if (!noted) added = vacated_.insert(LeftDrive{mountPoint, uuid.value_or(std::string())}).second || added;
    std::vector<CardRow> rows = rows_.rows();
    bool changed = false;
    for (CardRow& row : rows) {
        if (!isUnavailable(row.destinationDrive, row.destinationRoot)) continue;
        const CardRow before = row;
        markRowUnavailable(row);
        changed = changed || !(row == before);
    }
    if (changed) hooks_.setRows(std::move(rows));
    if (added) hooks_.availabilityChanged();
    // What the selected destination's folder holds now is the system disk's free space: none is shown.
    hooks_.refreshDestinationStatus();
}

void DestinationVolumes::followAfterRun(const std::string& rowId) {
    const CardRow* row = rows_.find(rowId);
    if (row == nullptr || !row->destinationRoot || row->destinationRoot->empty() || row->isVerifyOnly ||
        isRunningOrEmpty(row->state)) {
        return;
    }
    const std::string root = *row->destinationRoot;
    const std::uint64_t drive = row->destinationDrive;
    if (const std::optional<std::string> vacated = vacatedMountOf(drive, root)) return markUnavailable(*vacated);
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge ? hooks_.bridge() : nullptr;
    if (!bridge) return;
    runOffMainThread(
        context_, [bridge, query = driveQuery(drive, root)] { return bridge->destinationDrive(query); },
        [this, drive, root](BridgeResult<DestinationDrive> answer) { (void)takeDriveAnswer(drive, root, answer); });
}

bool DestinationVolumes::isOn(std::uint64_t drive, const std::optional<std::string>& root,
                              const std::string& mountPoint) const {
    if (!root || root->empty()) return false;
    if (liesOn(*root, mountPoint)) return true;
    const Note* note = noteOf(drive, *root);
    return note != nullptr && note->drive && note->drive->mountPoint == mountPoint;
}

namespace {

// Where each drive that left is now, as the engine finds it (drive that left -> its mount point now): back at its
// folder when the engine finds the drive of that UUID (or, without one, a drive) mounted there, else at the folder
// the engine says it moved to, else at the mount folder of the listed drive carrying its UUID. Blocks on the bridge:
// a worker's.
std::map<DestinationVolumes::LeftDrive, std::string> vacatedVolumesNow(
    BridgeOperations& bridge, const std::set<DestinationVolumes::LeftDrive>& vacated) {
    std::map<DestinationVolumes::LeftDrive, std::string> returned;
    std::optional<BridgeResult<std::vector<VolumeCandidate>>> listed;
    for (const auto& [mountPoint, uuid] : vacated) {
        const std::optional<std::string> named = uuid.empty() ? std::nullopt : std::optional(uuid);
        DestinationDriveQuery query{mountPoint, named, mountPoint, {}};
        // The mount point itself is asked about: where its drive is mounted now is where it moved to.
        if (named) query.rel = std::string();
        const BridgeResult<DestinationDrive> there = bridge.destinationDrive(query);
        if (there && there->driveMounted && there->mountPoint == mountPoint) {
            returned.emplace(DestinationVolumes::LeftDrive{mountPoint, uuid}, mountPoint);
            continue;
        }
        if (!named) continue;
        if (there && there->movedTo && !there->movedTo->empty()) {
            returned.emplace(DestinationVolumes::LeftDrive{mountPoint, uuid}, *there->movedTo);
            continue;
        }
        if (!listed) listed = bridge.listDestinationCandidates();
        if (!*listed) continue;
        const auto found = std::ranges::find_if(**listed, [&](const VolumeCandidate& candidate) {
            return candidate.volumeUuid && QString::fromStdString(*candidate.volumeUuid)
                                                   .compare(QString::fromStdString(uuid), Qt::CaseInsensitive) == 0;
        });
        if (found != (*listed)->end())
            returned.emplace(DestinationVolumes::LeftDrive{mountPoint, uuid}, found->mountPath);
    }
    return returned;
}

}  // namespace

void DestinationVolumes::recheck() {
    if (vacated_.empty() || !hooks_.bridge) return;
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge();
    if (!bridge) return;
    runOffMainThread(
        context_, [bridge, vacated = vacated_] { return vacatedVolumesNow(*bridge, vacated); },
        [this](std::map<LeftDrive, std::string> returned) { takeReturned(std::move(returned)); });
}

void DestinationVolumes::takeReturned(std::map<LeftDrive, std::string> returned) {
    // A drive found again meanwhile (by an earlier question) is no longer vacated.
    std::erase_if(returned, [&](const auto& entry) { return !vacated_.contains(entry.first); });
    if (returned.empty()) return;

    // The rows and the session default unavailable now; those whose drive is back lose the mark below.
    std::set<std::string> markedRowIds;
    for (const CardRow& row : rows_.rows()) {
        if (isUnavailable(row.destinationDrive, row.destinationRoot)) markedRowIds.insert(row.id);
    }
    // Where each destination is now (before -> now) for each note, and for a folder of no note, by its text.
    const auto movedBelow = [](const std::string& root, const std::string& before,
                               const std::string& now) -> std::optional<std::string> {
        if (!liesOn(root, before)) return std::nullopt;
        return now + root.substr(before.size());
    };
    std::map<std::uint64_t, std::pair<std::string, std::string>> movedNotes;
    for (auto& [key, note] : notes_) {
        if (!note.drive || !note.drive->left) continue;
        const auto back = returned.find(LeftDrive{note.drive->mountPoint, note.drive->volumeUuid});
        if (back == returned.end()) continue;
        const std::string& before = back->first.first;
        const std::string& now = back->second;
        std::optional<std::string> rootNow = movedBelow(note.root, before, now);
        if (!rootNow && note.drive->relativePath) {
            rootNow = note.drive->relativePath->empty() ? now : now + "/" + *note.drive->relativePath;
        }
        note.drive->left = false;
        note.drive->mountPoint = now;
        if (rootNow && *rootNow != note.root) {
            movedNotes.emplace(key, std::pair(note.root, *rootNow));
            note.root = *rootNow;
        }
    }
    for (const auto& [drive, now] : returned)
        vacated_.erase(drive);
    // A destination of no note lies on a mount point whose every drive that left is back.
    const auto movedByText = [&](const std::string& root) -> std::optional<std::string> {
        for (const auto& [drive, now] : returned) {
            const bool othersLeft =
                std::ranges::any_of(vacated_, [&](const LeftDrive& left) { return left.first == drive.first; });
            if (!othersLeft) {
                if (std::optional<std::string> moved = movedBelow(root, drive.first, now)) return moved;
            }
        }
        return std::nullopt;
    };
    const auto rootNow = [&](std::uint64_t drive, const std::string& root) -> std::optional<std::string> {
        if (const auto moved = movedNotes.find(drive); moved != movedNotes.end() && moved->second.first == root) {
            return moved->second.second;
        }
        if (noteOf(drive, root) != nullptr) return std::nullopt;
        return movedByText(root);
    };

    if (const std::optional<std::string>& sessionDefault = hooks_.sessionDefaultRoot()) {
        if (std::optional<std::string> now = rootNow(hooks_.sessionDefaultDrive(), *sessionDefault)) {
            hooks_.moveSessionDefaultRoot(*now);
        }
    }
    std::vector<CardRow> rows = rows_.rows();
    for (CardRow& row : rows) {
        if (!row.destinationRoot) continue;
        if (std::optional<std::string> now = rootNow(row.destinationDrive, *row.destinationRoot);
            now && *now != *row.destinationRoot) {
            hooks_.setDestinationRoot(*now, row, row.hasDestinationOverride, row.destinationDrive);
        }
        if (markedRowIds.contains(row.id) && !isUnavailable(row.destinationDrive, row.destinationRoot) &&
            !row.isVerifyOnly && !isRunningOrEmpty(row.state)) {
            row.issueSummary.reset();
            row.issueTone.reset();
            row.remedy = ReasonRemedy::none;
            if (row.mountPath) row.state = CardRowState::detected;
        }
    }
    hooks_.setRows(std::move(rows));
    hooks_.availabilityChanged();
    hooks_.refreshAfterDestinationChange();
}

}  // namespace quivane::app
