/*
 * Turns a run's warning details into display text: it groups them by reason code, picks a title
 * for each group and formats one line per detail. Titles come from the reason-word tables through
 * findReason; a drive reason is given a title naming the backup or destination drive when
 * warningDrive classifies every detail of a group the same way. localizedWarningDetail tries its
 * cases in a fixed order (full-drive figures, a hash list's system cause, a missing backup drive,
 * the path, the not-copied count) and stops at the first that applies. Each overload without a
 * Language forwards to the same function with interfaceLanguage().
 */
#include "app/bridge_client/report_warnings.hpp"

#include "app/base/display_format.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace quivane::app {

// Example: reasons A, B, A give the groups A with two details and count 2, then B with one detail
// and count 1. Here count always equals details.size().
std::vector<ReportWarningGroup> groupedReportWarnings(const std::vector<ReportWarningDetail>& details) {
    std::vector<ReportWarningGroup> groups;
    std::map<std::string, std::size_t, std::less<>> indexByReason;
    for (const ReportWarningDetail& detail : details) {
        // The index is stored before push_back, while groups.size() still equals the position the
        // new group is about to take.
        auto [it, isNew] = indexByReason.try_emplace(detail.reason, groups.size());
        if (isNew) groups.push_back({detail.reason, {}, 0});
        groups[it->second].details.push_back(detail);
        ++groups[it->second].count;
    }
    return groups;
}

QString localizedWarningReason(std::string_view reason) { return localizedWarningReason(reason, interfaceLanguage()); }

QString localizedWarningReason(std::string_view reason, Language language) {
    const WarningReasonTitle* found = findReason(reason);
    // A reason without an entry in the tables is returned as its own text, so an empty reason
    // gives an empty title.
    if (found == nullptr) return QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    return localizedText(found->title, language);
}

QString localizedWarningDetail(const ReportWarningDetail& detail) {
    return localizedWarningDetail(detail, interfaceLanguage());
}

namespace {

// path_too_long is not listed here, so warningDrive gives none for it and its group takes the
// reason's title; driveReasonTitle still names a role for it when a caller passes a drive.
bool isDriveReason(std::string_view reason) {
    return reason == "dest_full" || reason == "dest_disconnected" || reason == "dest_write_error" ||
           reason == "name_not_allowed" || reason == "dest_read_only";
}

// The title of a drive's reason by the drive's role (its key in the text tables).
std::optional<std::string_view> driveTitle(std::string_view reason, WarningDrive drive) {
    // A reason with no entry below also gives nothing, which sends warningGroupTitle back to the
    // reason's title.
    if (drive == WarningDrive::none) return std::nullopt;
    const bool backup = drive == WarningDrive::backup;
    if (reason == "dest_full") return backup ? "Backup drive full" : "Destination drive full";
    if (reason == "dest_disconnected") return backup ? "Backup drive disconnected" : "Destination drive disconnected";
    if (reason == "dest_write_error") return backup ? "Backup drive write error" : "Destination drive write error";
    if (reason == "dest_read_only") return backup ? "Backup drive read-only" : "Destination drive read-only";
    if (reason == "name_not_allowed") {
        return backup ? "Name the backup drive does not allow" : "Name the destination drive does not allow";
    }
    if (reason == "path_too_long") {
        return backup ? "Path too long for the backup drive" : "Path too long for the destination drive";
    }
    return std::nullopt;
}

// A backup drive that was not there, at the start or from some point of the run on: its warning names the backup's
// folder, and says what that left.
std::optional<QString> backupDriveGoneDetail(const ReportWarningDetail& detail, Language language) {
    // Only a dest_disconnected detail whose relPath starts with '/' qualifies; a card-relative
    // path fails the check and is shown as a plain path later.
    if (detail.reason != "dest_disconnected" || !detail.relPath.starts_with('/')) return std::nullopt;
    return localizedFormat("Files not backed up to %1$@: the drive was not connected",
                           {QString::fromStdString(detail.relPath)}, language);
}

}  // namespace

std::optional<QString> driveReasonTitle(std::string_view reason, WarningDrive drive, Language language) {
    const std::optional<std::string_view> title = driveTitle(reason, drive);
    if (!title) return std::nullopt;
    return localizedText(*title, language);
}

std::optional<QString> driveReasonTitle(std::string_view reason, WarningDrive drive) {
    return driveReasonTitle(reason, drive, interfaceLanguage());
}

WarningDrive warningDrive(const ReportWarningDetail& detail) {
    if (!isDriveReason(detail.reason)) return WarningDrive::none;
    // For a drive reason, an empty relPath means the destination drive and any non-empty one means
    // the backup drive, so "dest_full" with "" gives destination and with "/Volumes/B" gives
    // backup.
    return detail.relPath.empty() ? WarningDrive::destination : WarningDrive::backup;
}

QString warningGroupTitle(const ReportWarningGroup& group) { return warningGroupTitle(group, interfaceLanguage()); }

QString warningGroupTitle(const ReportWarningGroup& group, Language language) {
    if (!group.details.empty()) {
        const WarningDrive drive = warningDrive(group.details.front());
        // Example: a dest_full group with one destination detail and one backup detail is mixed,
        // so it gets the plain dest_full title instead of either role's.
        const bool oneDrive = std::ranges::all_of(
            group.details, [drive](const ReportWarningDetail& detail) { return warningDrive(detail) == drive; });
        if (oneDrive) {
            if (const auto title = driveReasonTitle(group.reason, drive, language)) return *title;
        }
    }
    return localizedWarningReason(group.reason, language);
}

QString driveRoomText(const DriveRoom& room, Language language) {
    const QString needed = formatByteCount(room.needed, language);
    // Without the free bytes, keptFreePercent is never shown, even when it is set.
    if (!room.free) return localizedFormat("%1$@ needed", {needed}, language);
    const QString free = formatByteCount(*room.free, language);
    if (room.keptFreePercent) {
        return localizedFormat("%1$@ needed with the %2$lld %% kept free, %3$@ free",
                               {needed, TextArg(static_cast<qint64>(*room.keptFreePercent)), free}, language);
    }
    return localizedFormat("%1$@ needed, %2$@ free", {needed, free}, language);
}

QString driveRoomText(const DriveRoom& room) { return driveRoomText(room, interfaceLanguage()); }

QString localizedWarningDetail(const ReportWarningDetail& detail, Language language) {
    const QString path = QString::fromStdString(detail.relPath);
    // A dest_full detail without neededBytes skips the figures and falls through to the cases
    // below.
    if (detail.reason == "dest_full" && detail.neededBytes) {
        const QString room =
            driveRoomText(DriveRoom{*detail.neededBytes, detail.freeBytes, detail.keptFreePercent}, language);
        // The warning that stopped the run also says what it left.
        if (detail.notCopied) {
            return room + QStringLiteral(" · ") +
                   localizedCount("%1$lld files not copied", *detail.notCopied, language);
        }
        return room;
    }
    // Why a hash list could not be written is the system's own answer (a read-only or full drive), which no words of
    // ours say: the list's folder, and in English the system's answer after it (the last part of the engine's
    // sentence), never the engine's own record of which destination and role it wrote for.
    if (detail.reason == "mhl_write_skipped" && language == Language::English && !path.isEmpty()) {
        const QString message = QString::fromStdString(detail.message);
        // The cause is whatever follows the last ": ". For example, "Could not write list:
        // Read-only file system" gives the path, then ": Read-only file system". A separator at
        // the very end fails the size check and falls through.
        const qsizetype cause = message.lastIndexOf(QStringLiteral(": "));
        if (cause >= 0 && cause + 2 < message.size()) return path + QStringLiteral(": ") + message.mid(cause + 2);
    }
    // Checked before the plain path, since the backup folder's relPath would otherwise be shown
    // bare.
    if (const std::optional<QString> gone = backupDriveGoneDetail(detail, language)) return *gone;
    if (!path.isEmpty()) return path;
    if (detail.notCopied) return localizedCount("%1$lld files not copied", *detail.notCopied, language);
    // Empty when no case applies, meaning the group's title says it all.
    return {};
}

QString localizedWarningMoreCount(std::int64_t count) { return localizedWarningMoreCount(count, interfaceLanguage()); }

QString localizedWarningMoreCount(std::int64_t count, Language language) {
    // A negative count is clamped to 0 before formatting, so -3 shows as "+0 more".
    return localizedFormat("+%1$lld more", {TextArg(std::max<std::int64_t>(count, 0))}, language);
}

}  // namespace quivane::app
