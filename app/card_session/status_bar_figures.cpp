/*
 * Works out the footer's figures from plain inputs: counts of rows by kind and state, the
 * destination's folder name and its free space, and the left-hand status text. Each function reads
 * only its arguments and returns a new value, so the model can call them whenever one of its
 * properties is read.
 */
#include "app/card_session/status_bar_figures.hpp"

#include <QStringList>
#include <algorithm>

#include "app/base/display_format.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

QString localizedSourceDetectionFooterStatus(std::int64_t count) {
    return localizedFormat(count == 1 ? "%1$lld source card detected" : "%1$lld source cards detected", {count});
}

QString destinationFolderLabel(const QString& root) {
    QString trimmed = root.trimmed();
    qsizetype begin = 0;
    qsizetype end = trimmed.size();
    // Leading and trailing slashes are stripped by index before splitting, so "/Volumes/Card/"
    // becomes "Volumes/Card" and gives "Card", while "///" leaves nothing and gives "--"; empty
    // inner pieces such as in "a//b" are skipped.
    while (begin < end && trimmed[begin] == u'/')
        ++begin;
    while (end > begin && trimmed[end - 1] == u'/')
        --end;
    trimmed = trimmed.mid(begin, end - begin);
    if (trimmed.isEmpty()) return QStringLiteral("--");
    return trimmed.split(u'/', Qt::SkipEmptyParts).constLast();
}

std::int64_t countSourceCardRows(std::span<const CardRow> rows) {
    return std::ranges::count_if(rows, [](const CardRow& row) { return !row.isFolderSource && !row.isVerifyOnly; });
}

RowStatusCounts statusBarCounts(std::span<const CardRow> rows) {
    RowStatusCounts counts;
    for (const CardRow& row : rows) {
        // One row may add to more than one count: a done row whose issue tone is failed adds to
        // both safe and failed.
        if (row.state == CardRowState::copying || row.state == CardRowState::verifying) ++counts.copying;
        if (!row.isVerifyOnly && row.state == CardRowState::done) ++counts.safe;
        if (row.issueTone == IssueTone::failed) ++counts.failed;
    }
    return counts;
}

QString statusBarFreeSpaceLabel(const std::optional<std::string>& selectedDestinationRoot,
                                const std::optional<std::string>& destinationStatusRoot,
                                std::optional<std::uint64_t> destinationFreeBytes) {
    // The optional comparison also fails when the status root is unset, so a figure read for an
    // earlier selection never shows against a new one.
    if (!selectedDestinationRoot || destinationStatusRoot != selectedDestinationRoot || !destinationFreeBytes) {
        return QStringLiteral("--");
    }
    return localizedFormat("%1$@ free", {formatByteCount(*destinationFreeBytes)});
}

QString statusBarLeftStatus(bool hasIngestedThisSession, const QString& footerStatus, bool footerCountsCards,
                            std::int64_t sourceCardRowCount) {
    if (hasIngestedThisSession) return footerCountsCards ? localizedText("Ready") : footerStatus;
    if (sourceCardRowCount > 0) return localizedSourceDetectionFooterStatus(sourceCardRowCount);
    return localizedText("No inserted card found");
}

}  // namespace quivane::app
