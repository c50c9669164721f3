/*
 * Turns one history row, its receipt and its copy notes into the texts, colours and small choices
 * the list shows. Every function here reads only its arguments, the interface language and the
 * palette, and none keeps state between calls. The timestamp functions feed the copy notes, and
 * formatDuration feeds the row's duration text. historyRunTone picks one tone per status, which
 * each of the three colour functions maps to its own colour. historyDestinationUsed is also the
 * filter that historyVerifyDestinationChoice applies before it counts the destinations.
 */
#include "app/history/history_format.hpp"

#include "app/history/run_display.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <ctime>
#include <limits>

namespace quivane::app {

QString historyTimestamp(std::int64_t unixSeconds) {
    // The system's local time as the C library keeps it: a list of thousands of runs formats each start once per
    // load, and a time zone object per call costs far more.
    const std::time_t instant = static_cast<std::time_t>(unixSeconds);
    // Filled by localtime_r with the system zone's offset and daylight saving for this instant.
    std::tm local{};
    // When the C library cannot convert the instant, QDateTime formats it instead, with the same
    // pattern and the same local time.
    if (localtime_r(&instant, &local) == nullptr) {
        return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    char text[64];
    // tm_year counts years from 1900 and tm_mon months from 0, hence the +1900 and +1; %04d and
    // %02d pad with zeros, so a minute of 5 prints as "05".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    // The buffer holds only ASCII digits, hyphens, a space and a colon, so reading it as Latin-1
    // gives the same text; snprintf ends it within the 64 bytes.
    return QString::fromLatin1(text);
}

QString historyTimestamp(std::int64_t unixSeconds, const QTimeZone& zone) {
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(unixSeconds, zone);
    // QDateTime::toString with a format writes ASCII digits whatever the locale.
    return instant.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString historyCounts(const IngestRunRow& row) {
    // A verify-only run has no copy counts; an unknown verified count reads as 0.
    if (row.kind == "verify") {
        return localizedFormat("verified %1$lld · failed %2$lld", {row.filesVerified.value_or(0), row.filesFailed});
    }
    // A run that backed up files it did not copy (a start that completes a backup) says first what it wrote there.
    const QString backedUp = row.filesBackedUp > 0
                                 ? localizedFormat("backed up %1$lld", {row.filesBackedUp}) + QStringLiteral(" · ")
                                 : QString();
    // The longer line with "not copied" appears only for a positive count; zero or a negative
    // count takes the five-count line below.
    if (row.filesNotCopied > 0) {
        // A stopped run's files it never attempted: said apart from the failures.
        return backedUp + localizedFormat(
                              "copied %1$lld · skipped %2$lld · filtered %3$lld · failed %4$lld · not copied %5$lld · "
                              "warnings %6$lld",
                              {row.filesCopied, row.filesSkipped, row.filesFiltered, row.filesFailed,
                               row.filesNotCopied, row.warnings});
    }
    return backedUp +
           localizedFormat("copied %1$lld · skipped %2$lld · filtered %3$lld · failed %4$lld · warnings %5$lld",
                           {row.filesCopied, row.filesSkipped, row.filesFiltered, row.filesFailed, row.warnings});
}

std::uint64_t historyBytesWritten(std::int64_t filesCopied, std::uint64_t bytesCopied, std::int64_t filesBackedUp,
                                  std::uint64_t bytesBackedUp) {
    // Example: filesCopied 0 and filesBackedUp 3 gives bytesBackedUp; filesCopied 2 gives
    // bytesCopied whatever was backed up. A negative filesCopied also counts as nothing copied.
    return filesCopied <= 0 && filesBackedUp > 0 ? bytesBackedUp : bytesCopied;
}

QString historyCountsInShort(const IngestRunRow& row) {
    // A verify-only run's line is reused whole.
    if (row.kind == "verify") return historyCounts(row);
    QStringList parts;
    if (row.filesBackedUp > 0) parts.append(localizedFormat("backed up %1$lld", {row.filesBackedUp}));
    // "copied" is added even at zero; the lambda below drops only counts equal to zero, so a
    // negative count is still shown.
    parts.append(localizedFormat("copied %1$lld", {row.filesCopied}));
    const auto add = [&parts](const char* text, std::int64_t count) {
        if (count != 0) parts.append(localizedFormat(text, {count}));
    };
    add("skipped %1$lld", row.filesSkipped);
    add("filtered %1$lld", row.filesFiltered);
    add("failed %1$lld", row.filesFailed);
    add("not copied %1$lld", row.filesNotCopied);
    add("warnings %1$lld", row.warnings);
    return parts.join(QStringLiteral(" · "));
}

namespace {

QString copyNoteText(const RunCopyNote& note, const QString& destinationName, const QString& foundAt,
                     const std::optional<QString>& replacedAt) {
    // Any finding other than this one is worded as a damaged copy.
    const bool missing = note.finding == "missing_destination_file";
    const QString path = QString::fromStdString(note.relPath);
    // A later run of the card that found the copy changed made it again itself.
    if (replacedAt && note.replacedByRunId == note.verificationRunId) {
        // This wording ignores `missing` and leaves out the verification time: the third slot
        // takes the replacement time.
        return localizedFormat("%1$@ on %2$@: copy found damaged and replaced by the run of %3$@",
                               {path, destinationName, *replacedAt});
    }
    // A replacement by another run adds a fourth slot after the verification time.
    if (replacedAt) {
        return localizedFormat(missing ? "%1$@ on %2$@: copy found missing by a verification on %3$@; replaced by "
                                         "the run of %4$@"
                                       : "%1$@ on %2$@: copy found damaged by a verification on %3$@; replaced by "
                                         "the run of %4$@",
                               {path, destinationName, foundAt, *replacedAt});
    }
    return localizedFormat(missing ? "%1$@ on %2$@: copy found missing by a verification on %3$@"
                                   : "%1$@ on %2$@: copy found damaged by a verification on %3$@",
                           {path, destinationName, foundAt});
}

}  // namespace

QString historyCopyNoteText(const RunCopyNote& note, const QString& destinationName) {
    std::optional<QString> replaced;
    // Both times go through the system-zone historyTimestamp; the overload below differs only in
    // formatting them in `zone`.
    if (note.replacedAt) replaced = historyTimestamp(*note.replacedAt);
    return copyNoteText(note, destinationName, historyTimestamp(note.foundAt), replaced);
}

QString historyCopyNoteText(const RunCopyNote& note, const QString& destinationName, const QTimeZone& zone) {
    std::optional<QString> replaced;
    if (note.replacedAt) replaced = historyTimestamp(*note.replacedAt, zone);
    return copyNoteText(note, destinationName, historyTimestamp(note.foundAt, zone), replaced);
}

QString formatDuration(std::uint64_t seconds) { return formatDuration(seconds, interfaceLanguage()); }

QString formatDuration(std::uint64_t seconds, Language language) {
    // Past the largest signed count the hours saturate; no run lasts that long.
    const auto count = [](std::uint64_t value) {
        return static_cast<qint64>(std::min<std::uint64_t>(value, std::numeric_limits<qint64>::max()));
    };
    if (seconds < 60) return localizedFormat("%1$llds", {count(seconds)}, language);
    // Example: 303 seconds gives 5 minutes and 303 % 60 = 3 seconds, "5m 3s".
    if (seconds < 3600) return localizedFormat("%1$lldm %2$llds", {count(seconds / 60), count(seconds % 60)}, language);
    // Example: 3900 seconds gives 3900 / 3600 = 1 hour and (3900 / 60) % 60 = 5 minutes, "1h 5m";
    // leftover seconds are dropped.
    return localizedFormat("%1$lldh %2$lldm", {count(seconds / 3600), count((seconds / 60) % 60)}, language);
}

QString historyDurationText(const IngestRunRow& row) {
    // The cast below follows this check, so only a known count of zero or more reaches
    // formatDuration.
    if (!row.durationSeconds || *row.durationSeconds < 0) return QStringLiteral("--");
    return formatDuration(static_cast<std::uint64_t>(*row.durationSeconds));
}

QString historyStatusLabel(const QString& status) {
    if (status == QLatin1String("running")) return localizedText("running");
    if (status == QLatin1String("completed")) return localizedText("completed");
    if (status == QLatin1String("completed_with_warnings")) return localizedText("completed with warnings");
    if (status == QLatin1String("failed")) return localizedText("failed");
    if (status == QLatin1String("cancelled")) return localizedText("cancelled");
    // An unknown status is shown unlocalised, its underscores as spaces: "partly_done" reads
    // "partly done".
    QString words = status;
    return words.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString historyStatusLabel(const IngestRunRow& row) {
    // Only this pair of status and stop reason is renamed; any other cancelled run reads
    // "cancelled".
    if (row.status == "cancelled" && row.stopReason == "run_interrupted") return localizedText("application ended");
    return historyStatusLabel(QString::fromStdString(row.status));
}

namespace {

QColor withOpacity(QColor colour, float opacity) {
    // Scales the colour's own alpha rather than replacing it: an alpha of 0.5 at 0.2 becomes 0.1.
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

}  // namespace

QColor historyStatusBackground(const QString& status) {
    // The neutral tone breaks out of the switch to the fallback after it, as would any value the
    // cases do not name.
    switch (historyRunTone(status)) {
        case HistoryRunTone::completed:
            return withOpacity(palette::appPositiveColor(), 0.2f);
        case HistoryRunTone::completedWithWarnings:
            return withOpacity(QColor::fromRgbF(0.56f, 0.45f, 0.08f), 0.36f);
        case HistoryRunTone::failed:
            return withOpacity(QColor::fromRgbF(0.62f, 0.12f, 0.12f), 0.36f);
        case HistoryRunTone::neutral:
            break;
    }
    return palette::whiteAt(0.08f);
}

QColor historyStatusForeground(const QString& status) {
    switch (historyRunTone(status)) {
        case HistoryRunTone::completed:
            return palette::runStatusCompletedColor();
        case HistoryRunTone::completedWithWarnings:
            return palette::runStatusWarningsColor();
        case HistoryRunTone::failed:
            return palette::runStatusFailedColor();
        case HistoryRunTone::neutral:
            break;
    }
    return palette::runStatusNeutralColor();
}

QColor historyRowBackground(const QString& status) {
    switch (historyRunTone(status)) {
        case HistoryRunTone::completed:
            return QColor::fromRgbF(0.10f, 0.15f, 0.12f);
        case HistoryRunTone::completedWithWarnings:
            return QColor::fromRgbF(0.16f, 0.15f, 0.09f);
        case HistoryRunTone::failed:
            return QColor::fromRgbF(0.17f, 0.10f, 0.11f);
        case HistoryRunTone::neutral:
            break;
    }
    return palette::rowSurfaceColor();
}

QString historyPathLastComponent(const QString& path) {
    if (path.isEmpty()) return {};
    qsizetype end = path.size();
    // Trailing slashes are dropped, but never the first character: "/Volumes/A/Shoot//" ends at
    // "Shoot" and "///" leaves "/".
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/")) return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // A path without a slash is its own last component: "Shoot" stays "Shoot".
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString historyDestinationFolderName(const IngestRunRow& row) {
    // A verify run without a drive name falls through to the project path like any other run.
    if (row.kind == "verify" && row.verifiedDestination && !row.verifiedDestination->empty()) {
        return QString::fromStdString(*row.verifiedDestination);
    }
    if (!row.projectPath || row.projectPath->empty()) return QStringLiteral("\u2014");
    return historyPathLastComponent(QString::fromStdString(*row.projectPath));
}

bool historyDestinationUsed(const RunReceiptDestination& destination) { return destination.total > 0; }

HistoryVerifyDestinationChoice historyVerifyDestinationChoice(const IngestRunRow& row,
                                                              const std::vector<RunReceiptDestination>* destinations) {
    using Kind = HistoryVerifyDestinationChoice::Kind;
    // A verify-only or running run, and a run whose destinations are not known yet (null), get the
    // default unavailable choice.
    if (row.kind == "verify" || row.status == "running") return {};
    if (destinations == nullptr) return {};
    // A backup the run never began holds none of its files: there is nothing of the run there to verify.
    std::vector<RunReceiptDestination> used;
    // copy_if keeps the receipt's order, which the submenu shows as it stands.
    std::ranges::copy_if(*destinations, std::back_inserter(used), [](const RunReceiptDestination& destination) {
        return historyDestinationUsed(destination) && !destination.notStarted;
    });
    if (used.empty()) return {};
    if (used.size() == 1) return {Kind::direct, std::move(used)};
    return {Kind::submenu, std::move(used)};
}

namespace {

// The project key of a run: its catalog project id, else its destination folder; none when it has neither.
const std::optional<std::string>& projectKey(const IngestRunRow& row) {
    // Returns a reference to one of the row's own members; a row with a projectId never compares
    // by path. Two absent keys compare equal, as std::optional does.
    return row.projectId ? row.projectId : row.projectPath;
}

}  // namespace

HistoryRunningTotal historyRunningTotal(const IngestRunRow& row, const std::vector<IngestRunRow>& rows) {
    // Negative counts are clamped to zero here and in the sum.
    const std::int64_t own = std::max<std::int64_t>(row.filesCopied, 0);
    std::vector<const IngestRunRow*> matching;
    for (const IngestRunRow& candidate : rows) {
        if (candidate.cardId == row.cardId && projectKey(candidate) == projectKey(row)) matching.push_back(&candidate);
    }
    // Equal start times are ordered by id, so the total does not depend on the order of `rows`.
    std::ranges::stable_sort(matching, [](const IngestRunRow* a, const IngestRunRow* b) {
        if (a->startedAt != b->startedAt) return a->startedAt < b->startedAt;
        return a->id < b->id;
    });
    std::int64_t sum = 0;
    // Sums up to and including the row itself. Example: earlier runs with 5 and -2 and this row
    // with 3 give {3, 5 + 0 + 3 = 8}.
    for (const IngestRunRow* run : matching) {
        sum += std::max<std::int64_t>(run->filesCopied, 0);
        if (run->id == row.id) return {own, sum};
    }
    // Reached only when the row's id is not among the matches.
    return {own, own};
}

QString historyReceiptRunningTotalText(const RunReceipt& receipt, const HistoryRunningTotal& runningTotal) {
    const std::int64_t n = std::max<std::int64_t>(receipt.newCopied, 0);
    // Example: 12 new files give "12/12".
    const QString base = QStringLiteral("%1/%1").arg(n);
    // The engine counts the card's files, each once: a copy made again (a damaged one replaced) is no new file of
    // the card, which the runs' own counts would add up as one.
    const std::int64_t cumulative = receipt.cardFilesCopied > 0 ? receipt.cardFilesCopied : runningTotal.cumulativeNew;
    // Example: 12 new files and a cumulative count of 40 give "12/12 · total 40/40"; a cumulative
    // count of 12 or less gives "12/12" alone.
    if (n >= cumulative) return base;
    return localizedFormat("%1$@ · total %2$lld/%2$lld", {base, cumulative});
}

}  // namespace quivane::app
