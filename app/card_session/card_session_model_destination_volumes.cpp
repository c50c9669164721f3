// Destinations whose drive went away. Linux leaves the empty mount folder behind when a drive is unmounted, so a
// destination on it still looks like a folder, on the system disk now: nothing may be written there. The rows and
// the session default on a vacated mount point stop being ready until the same volume is back, at its old mount
// point or, found by its volume UUID, at a new one.
#include <algorithm>
#include <set>

#include "app/card_session/card_session_model.hpp"
#include "app/base/localization.hpp"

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

std::optional<std::string> CardSessionModel::vacatedMountOf(const std::string& root) const {
    for (const auto& [mountPoint, uuid] : vacatedDestinationMounts_) {
        if (liesOn(root, mountPoint)) return mountPoint;
        const auto seen = destinationVolumeByRoot_.find(root);
        if (seen != destinationVolumeByRoot_.end() && seen->second.mountPoint.toStdString() == mountPoint) {
            return mountPoint;
        }
    }
    return std::nullopt;
}

bool CardSessionModel::destinationIsUnavailable(const std::optional<std::string>& root) const {
    return root && !root->empty() && vacatedMountOf(*root).has_value();
}

bool CardSessionModel::selectedDestinationUnavailable() const {
    if (destinationIsUnavailable(selectedDestinationRoot())) return true;
    return destinationIsUnavailable(sessionDefaultDestinationRoot_);
}

void CardSessionModel::rememberDestinationVolume(const std::string& root) {
    if (services_.volumeFacts == nullptr || root.empty() || vacatedMountOf(root)) return;
    if (std::optional<platform::VolumeOfPath> volume =
            services_.volumeFacts->volumeOfPath(QString::fromStdString(root))) {
        destinationVolumeByRoot_.insert_or_assign(root, *volume);
    }
}

bool CardSessionModel::destinationMountIsGone(const std::string& root) {
    if (vacatedMountOf(root)) return true;
    if (services_.volumeFacts == nullptr) return false;
    const auto seen = destinationVolumeByRoot_.find(root);
    if (seen == destinationVolumeByRoot_.end()) return false;
    const platform::VolumeOfPath noted = seen->second;
    if (noted.mountPoint.isEmpty() || noted.mountPoint == QLatin1String("/")) return false;
    // The mount point it was noted on still holds that volume (the same file system where its UUID is known).
    const std::optional<platform::VolumeOfPath> there = services_.volumeFacts->volumeOfPath(noted.mountPoint);
    if (there && there->mountPoint == noted.mountPoint &&
        (noted.volumeUuid.isEmpty() || there->volumeUuid == noted.volumeUuid)) {
        return false;
    }
    // The drive left without the unmount being heard (or before it was): the same as hearing it now.
    markDestinationsUnavailable(noted.mountPoint.toStdString());
    return true;
}

void CardSessionModel::markRowDestinationUnavailable(CardRow& row) {
    if (isRunningOrEmpty(row.state) || row.isVerifyOnly) return;
    runSessions_.stopPolling(row.id);
    runSessions_.forgetTimeRemaining(row.id);
    row.plan.reset();
    row.progress = RowProgress{};
    row.currentFile.reset();
    row.filesFailed = 0;
    row.issueSummary = destinationUnavailableText().toStdString();
    row.issueSummaryHelp.reset();
    row.issueTone = IssueTone::warning;
    if (row.mountPath) row.state = CardRowState::warning;
}

void CardSessionModel::markDestinationsUnavailable(const std::string& mountPoint) {
    if (mountPoint.empty() || mountPoint == "/") return;
    bool onIt = destinationIsOn(sessionDefaultDestinationRoot_, mountPoint);
    for (const CardRow& row : cardRows_.rows())
        onIt = onIt || destinationIsOn(row.destinationRoot, mountPoint);
    if (!onIt) return;

    std::string uuid;
    for (const auto& [root, volume] : destinationVolumeByRoot_) {
        if (volume.mountPoint.toStdString() == mountPoint && !volume.volumeUuid.isEmpty()) {
            uuid = volume.volumeUuid.toStdString();
            break;
        }
    }
    const bool added = vacatedDestinationMounts_.insert_or_assign(mountPoint, uuid).second;
    std::vector<CardRow> rows = cardRows_.rows();
    bool changed = false;
    for (CardRow& row : rows) {
        if (!destinationIsUnavailable(row.destinationRoot)) continue;
        const CardRow before = row;
        markRowDestinationUnavailable(row);
        changed = changed || !(row == before);
    }
    if (changed) setRows(std::move(rows));
    if (added) emit destinationAvailabilityChanged();
    // What the selected destination's folder holds now is the system disk's free space: none is shown.
    refreshSelectedDestinationStatus();
}

bool CardSessionModel::destinationIsOn(const std::optional<std::string>& root, const std::string& mountPoint) const {
    if (!root || root->empty()) return false;
    if (liesOn(*root, mountPoint)) return true;
    const auto seen = destinationVolumeByRoot_.find(*root);
    return seen != destinationVolumeByRoot_.end() && seen->second.mountPoint.toStdString() == mountPoint;
}

void CardSessionModel::recheckVacatedDestinations() {
    if (vacatedDestinationMounts_.empty() || services_.volumeFacts == nullptr) return;
    // Where each vacated volume is now: back at its mount point, or by its UUID at another one.
    std::map<std::string, std::string> returned;  // old mount point -> mount point now
    for (const auto& [mountPoint, uuid] : vacatedDestinationMounts_) {
        const std::optional<platform::VolumeOfPath> there =
            services_.volumeFacts->volumeOfPath(QString::fromStdString(mountPoint));
        const bool backAtItsPlace = there && there->mountPoint.toStdString() == mountPoint &&
                                    (uuid.empty() || there->volumeUuid.toStdString() == uuid);
        if (backAtItsPlace) {
            returned.emplace(mountPoint, mountPoint);
            continue;
        }
        if (uuid.empty()) continue;
        const QString now = services_.volumeFacts->mountPointOfVolume(QString::fromStdString(uuid));
        if (!now.isEmpty()) returned.emplace(mountPoint, now.toStdString());
    }
    if (returned.empty()) return;

    const auto moved = [&](const std::string& root) -> std::optional<std::string> {
        for (const auto& [before, now] : returned) {
            if (liesOn(root, before)) return now + root.substr(before.size());
            const auto seen = destinationVolumeByRoot_.find(root);
            if (seen != destinationVolumeByRoot_.end() && seen->second.mountPoint.toStdString() == before) {
                const std::string relative = seen->second.relativePath.toStdString();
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
    noteMove(sessionDefaultDestinationRoot_);
    // The rows marked unavailable are those whose destination lies on a vacated mount point; those whose volume is
    // back lose the mark below.
    std::set<std::string> markedRowIds;
    for (const CardRow& row : cardRows_.rows()) {
        noteMove(row.destinationRoot);
        if (destinationIsUnavailable(row.destinationRoot)) markedRowIds.insert(row.id);
    }
    for (const auto& [before, now] : returned) {
        vacatedDestinationMounts_.erase(before);
        std::erase_if(destinationVolumeByRoot_,
                      [&](const auto& entry) { return entry.second.mountPoint.toStdString() == before; });
    }
    if (sessionDefaultDestinationRoot_ && rootsNow.contains(*sessionDefaultDestinationRoot_)) {
        sessionDefaultDestinationRoot_ = rootsNow.at(*sessionDefaultDestinationRoot_);
    }
    std::vector<CardRow> rows = cardRows_.rows();
    for (CardRow& row : rows) {
        if (!row.destinationRoot) continue;
        if (const auto now = rootsNow.find(*row.destinationRoot);
            now != rootsNow.end() && now->second != *row.destinationRoot) {
            setDestinationRoot(now->second, row, row.hasDestinationOverride);
        }
        if (markedRowIds.contains(row.id) && !destinationIsUnavailable(row.destinationRoot) && !row.isVerifyOnly &&
            !isRunningOrEmpty(row.state)) {
            row.issueSummary.reset();
            row.issueTone.reset();
            if (row.mountPath) row.state = CardRowState::detected;
        }
    }
    setRows(std::move(rows));
    emit destinationAvailabilityChanged();
    refreshAfterDestinationChange(true, std::nullopt, {});
}

}  // namespace quivane::app
