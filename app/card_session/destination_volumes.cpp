#include "app/card_session/destination_volumes.hpp"

#include <algorithm>
#include <set>

#include "app/card_session/card_session_services.hpp"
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

std::optional<std::string> DestinationVolumes::vacatedMountOf(const std::string& root) const {
    for (const auto& [mountPoint, uuid] : vacatedMounts_) {
        if (liesOn(root, mountPoint)) return mountPoint;
        const auto seen = volumeByRoot_.find(root);
        if (seen != volumeByRoot_.end() && seen->second.mountPoint.toStdString() == mountPoint) {
            return mountPoint;
        }
    }
    return std::nullopt;
}

bool DestinationVolumes::isUnavailable(const std::optional<std::string>& root) const {
    return root && !root->empty() && vacatedMountOf(*root).has_value();
}

DestinationVolumes::DestinationVolumes(const CardRows& rows, RunSessions& sessions,
                                       const platform::VolumeFacts* volumeFacts, Hooks hooks)
    : rows_(rows), sessions_(sessions), volumeFacts_(volumeFacts), hooks_(std::move(hooks)) {}

void DestinationVolumes::remember(const std::string& root) {
    if (volumeFacts_ == nullptr || root.empty() || vacatedMountOf(root)) return;
    if (std::optional<platform::VolumeOfPath> volume = volumeFacts_->volumeOfPath(QString::fromStdString(root))) {
        volumeByRoot_.insert_or_assign(root, *volume);
    }
}

std::optional<std::string> DestinationVolumes::notedVolumeUuid(const std::string& root) const {
    const auto noted = volumeByRoot_.find(root);
    if (noted == volumeByRoot_.end() || noted->second.volumeUuid.isEmpty()) return std::nullopt;
    return noted->second.volumeUuid.toStdString();
}

std::optional<std::string> DestinationVolumes::notedMountPoint(const std::string& root) const {
    const auto noted = volumeByRoot_.find(root);
    if (noted == volumeByRoot_.end() || noted->second.mountPoint.isEmpty() ||
        noted->second.mountPoint == QLatin1String("/")) {
        return std::nullopt;
    }
    return noted->second.mountPoint.toStdString();
}

bool DestinationVolumes::mountIsGone(const std::string& root) {
    if (vacatedMountOf(root)) return true;
    if (volumeFacts_ == nullptr) return false;
    const auto seen = volumeByRoot_.find(root);
    if (seen == volumeByRoot_.end()) return false;
    const platform::VolumeOfPath noted = seen->second;
    if (noted.mountPoint.isEmpty() || noted.mountPoint == QLatin1String("/")) return false;
    // The mount point it was noted on still holds that volume (the same file system where its UUID is known).
    const std::optional<platform::VolumeOfPath> there = volumeFacts_->volumeOfPath(noted.mountPoint);
    if (there && there->mountPoint == noted.mountPoint &&
        (noted.volumeUuid.isEmpty() || there->volumeUuid == noted.volumeUuid)) {
        return false;
    }
    // The drive left without the unmount being heard (or before it was): the same as hearing it now.
    markUnavailable(noted.mountPoint.toStdString());
    return true;
}

void DestinationVolumes::markRowUnavailable(CardRow& row) {
    if (isRunningOrEmpty(row.state) || row.isVerifyOnly) return;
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
        if (volume.mountPoint.toStdString() == mountPoint && !volume.volumeUuid.isEmpty()) {
            uuid = volume.volumeUuid.toStdString();
            break;
        }
    }
    const bool added = vacatedMounts_.insert_or_assign(mountPoint, uuid).second;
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

bool DestinationVolumes::isOn(const std::optional<std::string>& root, const std::string& mountPoint) const {
    if (!root || root->empty()) return false;
    if (liesOn(*root, mountPoint)) return true;
    const auto seen = volumeByRoot_.find(*root);
    return seen != volumeByRoot_.end() && seen->second.mountPoint.toStdString() == mountPoint;
}

void DestinationVolumes::recheck() {
    if (vacatedMounts_.empty() || volumeFacts_ == nullptr) return;
    // Where each vacated volume is now: back at its mount point, or by its UUID at another one.
    std::map<std::string, std::string> returned;  // old mount point -> mount point now
    for (const auto& [mountPoint, uuid] : vacatedMounts_) {
        const std::optional<platform::VolumeOfPath> there =
            volumeFacts_->volumeOfPath(QString::fromStdString(mountPoint));
        const bool backAtItsPlace = there && there->mountPoint.toStdString() == mountPoint &&
                                    (uuid.empty() || there->volumeUuid.toStdString() == uuid);
        if (backAtItsPlace) {
            returned.emplace(mountPoint, mountPoint);
            continue;
        }
        if (uuid.empty()) continue;
        const QString now = volumeFacts_->mountPointOfVolume(QString::fromStdString(uuid));
        if (!now.isEmpty()) returned.emplace(mountPoint, now.toStdString());
    }
    if (returned.empty()) return;

    const auto moved = [&](const std::string& root) -> std::optional<std::string> {
        for (const auto& [before, now] : returned) {
            if (liesOn(root, before)) return now + root.substr(before.size());
            const auto seen = volumeByRoot_.find(root);
            if (seen != volumeByRoot_.end() && seen->second.mountPoint.toStdString() == before) {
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
        std::erase_if(volumeByRoot_,
                      [&](const auto& entry) { return entry.second.mountPoint.toStdString() == before; });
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
