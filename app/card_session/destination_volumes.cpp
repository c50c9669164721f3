#include "app/card_session/destination_volumes.hpp"

#include <algorithm>
#include <set>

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

std::optional<std::string> DestinationVolumes::vacatedMountOf(const std::string& root) const {
    if (asking_.contains(root)) return std::nullopt;
    // The drive the engine named for the root decides: the one that left, or one found there since.
    if (const auto seen = volumeByRoot_.find(root); seen != volumeByRoot_.end()) {
        if (seen->second.left && vacatedMounts_.contains(seen->second.mountPoint)) return seen->second.mountPoint;
        return std::nullopt;
    }
    // A root no answer named a drive for yet: the drive that left its mount point held it.
    for (const auto& [mountPoint, uuid] : vacatedMounts_) {
        if (liesOn(root, mountPoint)) return mountPoint;
    }
    return std::nullopt;
}

bool DestinationVolumes::isUnavailable(const std::optional<std::string>& root) const {
    return root && !root->empty() && vacatedMountOf(*root).has_value();
}

DestinationVolumes::DestinationVolumes(QObject* context, const CardRows& rows, RunSessions& sessions, Hooks hooks)
    : context_(context), rows_(rows), sessions_(sessions), hooks_(std::move(hooks)) {}

void DestinationVolumes::remember(const std::string& root) {
    if (root.empty()) return;
    // A root on a mount point whose drive left is asked about with that folder alone: whatever drive is mounted there
    // now is the one it is chosen on, and the folder left behind is no drive.
    const std::optional<std::string> vacated = vacatedMountOf(root);
    std::optional<NotedDrive> previous;
    if (const auto seen = volumeByRoot_.find(root); seen != volumeByRoot_.end()) previous = seen->second;
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge ? hooks_.bridge() : nullptr;
    if (!bridge) {
        if (!vacated) volumeByRoot_.erase(root);
        return;
    }
    volumeByRoot_.erase(root);
    asking_.insert(root);
    // The drive is noted from the engine's answer at once, not only when a row or the status bar asks next: a setup
    // saved with no card row (its session destination alone) carries the drive it was chosen on too.
    const std::uint64_t asked = ++rememberGeneration_[root];
    DestinationDriveQuery query{root, std::nullopt, vacated, {}};
    runOffMainThread(
        context_, [bridge, query = std::move(query)] { return bridge->destinationDrive(query); },
        [this, root, asked, vacated, previous](BridgeResult<DestinationDrive> answer) {
            // A later choice of the same folder asked again; its answer is the one that counts.
            if (rememberGeneration_[root] != asked) return;
            const bool noted = noteDriveAnswer(root, answer) && volumeByRoot_.contains(root);
            asking_.erase(root);
            // No drive where the one that left was: the root stays on the drive that left.
            if (vacated && !noted && previous) volumeByRoot_.insert_or_assign(root, *previous);
            if (vacated) hooks_.availabilityChanged();
        });
}

DestinationDriveQuery DestinationVolumes::driveQuery(const std::string& root) const {
    return DestinationDriveQuery{root, notedVolumeUuid(root), notedMountPoint(root), {}};
}

bool DestinationVolumes::takeDriveAnswer(const std::string& root, const BridgeResult<DestinationDrive>& answer) {
    if (noteDriveAnswer(root, answer)) return true;
    // The drive the root was noted on left without the unmount being heard (or before it was), or another one took
    // its folder: the same as hearing it leave now.
    if (const std::optional<std::string> mountPoint = notedMountPoint(root)) markUnavailable(*mountPoint);
    return false;
}

bool DestinationVolumes::noteDriveAnswer(const std::string& root, const BridgeResult<DestinationDrive>& answer) {
    if (isUnavailable(root)) return false;
    if (!answer || root.empty()) return true;
    if (!answer->driveMounted) return false;
    if (volumeByRoot_.contains(root) || vacatedMountOf(root) || !answer->mountPoint) return true;
    NotedDrive noted{*answer->mountPoint, answer->volumeUuid.value_or(std::string()), std::nullopt};
    if (root == noted.mountPoint) {
        noted.relativePath = std::string();
    } else if (liesOn(root, noted.mountPoint)) {
        noted.relativePath = root.substr(noted.mountPoint.size() + (noted.mountPoint.ends_with('/') ? 0 : 1));
    }
    volumeByRoot_.insert_or_assign(root, std::move(noted));
    return true;
}

std::optional<std::string> DestinationVolumes::notedVolumeUuid(const std::string& root) const {
    const auto noted = volumeByRoot_.find(root);
    if (noted == volumeByRoot_.end() || noted->second.volumeUuid.empty()) return std::nullopt;
    return noted->second.volumeUuid;
}

std::optional<std::string> DestinationVolumes::notedMountPoint(const std::string& root) const {
    const auto noted = volumeByRoot_.find(root);
    if (noted == volumeByRoot_.end() || noted->second.mountPoint.empty() || noted->second.mountPoint == "/") {
        return std::nullopt;
    }
    return noted->second.mountPoint;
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

void DestinationVolumes::markUnavailable(const std::string& mountPoint) {
    if (mountPoint.empty() || mountPoint == "/") return;
    bool onIt = isOn(hooks_.sessionDefaultRoot(), mountPoint);
    for (const CardRow& row : rows_.rows())
        onIt = onIt || isOn(row.destinationRoot, mountPoint);
    if (!onIt) return;

    std::string uuid;
    for (const auto& [root, volume] : volumeByRoot_) {
        if (volume.mountPoint == mountPoint && !volume.volumeUuid.empty()) {
            uuid = volume.volumeUuid;
            break;
        }
    }
    const bool added = vacatedMounts_.insert_or_assign(mountPoint, uuid).second;
    for (auto& [root, volume] : volumeByRoot_) {
        if (volume.mountPoint == mountPoint) volume.left = true;
    }
    std::vector<CardRow> rows = rows_.rows();
    bool changed = false;
    for (CardRow& row : rows) {
        if (!isUnavailable(row.destinationRoot)) continue;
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
    if (const std::optional<std::string> vacated = vacatedMountOf(root)) return markUnavailable(*vacated);
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge ? hooks_.bridge() : nullptr;
    if (!bridge) return;
    runOffMainThread(
        context_, [bridge, query = driveQuery(root)] { return bridge->destinationDrive(query); },
        [this, root](BridgeResult<DestinationDrive> answer) { (void)takeDriveAnswer(root, answer); });
}

bool DestinationVolumes::isOn(const std::optional<std::string>& root, const std::string& mountPoint) const {
    if (!root || root->empty()) return false;
    if (liesOn(*root, mountPoint)) return true;
    const auto seen = volumeByRoot_.find(*root);
    return seen != volumeByRoot_.end() && seen->second.mountPoint == mountPoint;
}

namespace {

// Where each vacated mount point's volume is now, as the engine finds it (old mount point -> mount point now): back at
// its place when the engine finds the drive of that UUID (or, without one, a drive) mounted there, else at the mount
// folder of the listed drive carrying its UUID. Blocks on the bridge: a worker's.
std::map<std::string, std::string> vacatedVolumesNow(BridgeOperations& bridge,
                                                     const std::map<std::string, std::string>& vacated) {
    std::map<std::string, std::string> returned;
    std::optional<BridgeResult<std::vector<VolumeCandidate>>> listed;
    for (const auto& [mountPoint, uuid] : vacated) {
        const BridgeResult<DestinationDrive> there = bridge.destinationDrive(
            DestinationDriveQuery{mountPoint, uuid.empty() ? std::nullopt : std::optional(uuid), mountPoint, {}});
        if (there && there->driveMounted && there->mountPoint == mountPoint) {
            returned.emplace(mountPoint, mountPoint);
            continue;
        }
        if (uuid.empty()) continue;
        if (!listed) listed = bridge.listDestinationCandidates();
        if (!*listed) continue;
        const auto found = std::ranges::find_if(**listed, [&](const VolumeCandidate& candidate) {
            return candidate.volumeUuid && QString::fromStdString(*candidate.volumeUuid)
                                                   .compare(QString::fromStdString(uuid), Qt::CaseInsensitive) == 0;
        });
        if (found != (*listed)->end()) returned.emplace(mountPoint, found->mountPath);
    }
    return returned;
}

}  // namespace

void DestinationVolumes::recheck() {
    if (vacatedMounts_.empty() || !hooks_.bridge) return;
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge();
    if (!bridge) return;
    runOffMainThread(
        context_, [bridge, vacated = vacatedMounts_] { return vacatedVolumesNow(*bridge, vacated); },
        [this](std::map<std::string, std::string> returned) { takeReturned(std::move(returned)); });
}

void DestinationVolumes::takeReturned(std::map<std::string, std::string> returned) {
    // A mount point found again meanwhile (by an earlier question) is no longer vacated.
    std::erase_if(returned, [&](const auto& entry) { return !vacatedMounts_.contains(entry.first); });
    if (returned.empty()) return;

    const auto moved = [&](const std::string& root) -> std::optional<std::string> {
        for (const auto& [before, now] : returned) {
            if (liesOn(root, before)) return now + root.substr(before.size());
            const auto seen = volumeByRoot_.find(root);
            if (seen != volumeByRoot_.end() && seen->second.mountPoint == before && seen->second.relativePath) {
                const std::string& relative = *seen->second.relativePath;
                return relative.empty() ? now : now + "/" + relative;
            }
        }
        return std::nullopt;
    };
    // Where each destination root is now, worked out before the notes of the old mount points are dropped.
    std::map<std::string, std::string> rootsNow;
    const auto noteMove = [&](const std::optional<std::string>& root) {
        if (!root || rootsNow.contains(*root)) return;
        if (std::optional<std::string> now = moved(*root)) rootsNow.emplace(*root, *now);
    };
    noteMove(hooks_.sessionDefaultRoot());
    // The rows marked unavailable are those whose destination lies on a vacated mount point; those whose volume is
    // back lose the mark below.
    std::set<std::string> markedRowIds;
    for (const CardRow& row : rows_.rows()) {
        noteMove(row.destinationRoot);
        if (isUnavailable(row.destinationRoot)) markedRowIds.insert(row.id);
    }
    for (const auto& [before, now] : returned) {
        vacatedMounts_.erase(before);
        std::erase_if(volumeByRoot_, [&](const auto& entry) { return entry.second.mountPoint == before; });
    }
    if (const std::optional<std::string>& sessionDefault = hooks_.sessionDefaultRoot();
        sessionDefault && rootsNow.contains(*sessionDefault)) {
        hooks_.moveSessionDefaultRoot(rootsNow.at(*sessionDefault));
    }
    std::vector<CardRow> rows = rows_.rows();
    for (CardRow& row : rows) {
        if (!row.destinationRoot) continue;
        if (const auto now = rootsNow.find(*row.destinationRoot);
            now != rootsNow.end() && now->second != *row.destinationRoot) {
            hooks_.setDestinationRoot(now->second, row, row.hasDestinationOverride);
        }
        if (markedRowIds.contains(row.id) && !isUnavailable(row.destinationRoot) && !row.isVerifyOnly &&
            !isRunningOrEmpty(row.state)) {
            row.issueSummary.reset();
            row.issueTone.reset();
            if (row.mountPath) row.state = CardRowState::detected;
        }
    }
    hooks_.setRows(std::move(rows));
    hooks_.availabilityChanged();
    hooks_.refreshAfterDestinationChange();
}

}  // namespace quivane::app
