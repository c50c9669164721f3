#include "app/card_session/card_row.hpp"

#include <QRegularExpression>
#include <QString>

#include "app/shell/display_helpers.hpp"

namespace quivane::app {

namespace {

// Trimmed of white space and line breaks, Unicode's included.
QString trimmedText(const std::string& text) { return QString::fromStdString(text).trimmed(); }

std::optional<QString> toQString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

}  // namespace

std::string badgeText(const NativeSlotRow& row) {
    static const QRegularExpression camPattern(QStringLiteral("^cam\\s+([a-z0-9])"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::UseUnicodePropertiesOption);
    const QString name = trimmedText(row.camName);
    const QRegularExpressionMatch match = camPattern.match(name);
    if (match.hasMatch()) return match.captured(1).toUpper().toStdString();
    if (name.isEmpty()) return "A";
    // The first character, a surrogate pair kept whole.
    const qsizetype length = name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate() ? 2 : 1;
    return name.left(length).toUpper().toStdString();
}

bool canStart(const NativeSlotRow& row) {
    if (row.isVerifyOnly || !row.mountPath || !row.destinationRoot || row.destinationRoot->empty() || !row.plan) {
        return false;
    }
    return row.state != SlotVisualState::empty && row.state != SlotVisualState::copying &&
           row.state != SlotVisualState::verifying;
}

bool mirrorIsActivelyInProgress(const NativeSlotRow& row) {
    if (row.mirrorFailedFiles != 0 || row.mirrorCompletionConfirmed) return false;
    if (row.mirrorState == "mirroring" || row.mirrorState == "queued") return true;
    return row.mirrorInProgressFiles > 0;
}

void clearSafetyBackupFigures(NativeSlotRow& row) {
    row.mirrorState.reset();
    row.mirrorVerifiedFiles = 0;
    row.mirrorTotalFiles = 0;
    row.mirrorFailedFiles = 0;
    row.mirrorInProgressFiles = 0;
    row.mirrorCompletionConfirmed = false;
}

std::string assignmentSnapshotDisplay(const std::string& label) {
    return trimmedText(label).isEmpty() ? std::string("-") : label;
}

std::optional<std::string> formattedCameraAttributionSubtitle(const std::optional<std::string>& model,
                                                              const std::optional<std::string>& serial) {
    const std::optional<QString> shownModel = displayCameraAttributionModel(toQString(model));
    const std::optional<QString> shownSerial = displayCameraAttributionSerial(toQString(model), toQString(serial));
    if (shownModel && shownSerial) return (*shownModel + QStringLiteral(" \u00B7 ") + *shownSerial).toStdString();
    if (shownModel) return shownModel->toStdString();
    if (shownSerial) return shownSerial->toStdString();
    return std::nullopt;
}

}  // namespace quivane::app
