#include "app/history/run_display.hpp"

#include "app/base/path_text.hpp"
#include "app/bridge_client/report_warnings.hpp"

#include <QStringList>

#include <algorithm>
#include <array>
#include <limits>

namespace quivane::app {

namespace {

std::int64_t notNegative(std::int64_t value) { return value < 0 ? 0 : value; }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// The run statuses a summary names; every reason code reads as its warning title (localizedWarningReason).
constexpr std::array kIssueReasons{
    IssueReasonLabel{"failed", "Failed"},
    IssueReasonLabel{"completed_with_warnings", "Completed With Warnings"},
    IssueReasonLabel{"cancelled", "Cancelled"},
};

}  // namespace

HistoryRunTone historyRunTone(const QString& status) {
    if (status == u"completed") return HistoryRunTone::completed;
    if (status == u"completed_with_warnings") return HistoryRunTone::completedWithWarnings;
    if (status == u"failed") return HistoryRunTone::failed;
    return HistoryRunTone::neutral;
}

std::optional<HistoryFailureCount> historyFailureCount(const QString& status, std::int64_t filesCopied,
                                                       std::int64_t filesSkipped, std::int64_t filesFailed,
                                                       std::int64_t filesNotCopied) {
    if (status != u"failed") return std::nullopt;
    const std::int64_t failed = notNegative(filesFailed);
    const std::int64_t notCopied = notNegative(filesNotCopied);
    const std::int64_t total = saturatingAdd(
        saturatingAdd(saturatingAdd(notNegative(filesCopied), notNegative(filesSkipped)), failed), notCopied);
    return HistoryFailureCount{failed, total, notCopied};
}

QString sourceGoneText(bool folderSource) {
    return localizedText(folderSource ? "Source folder gone during copy" : "Card removed during copy");
}

QString sourceGoneText(bool folderSource, std::int64_t notCopied) {
    return localizedCount(folderSource ? "Source folder gone during copy - %1$lld files not copied"
                                       : "Card removed during copy - %1$lld files not copied",
                          notCopied);
}

QString titleizeCode(const QString& code) {
    QStringList pieces = code.split(u'_', Qt::SkipEmptyParts);
    for (QString& piece : pieces) {
        // Upper-casing may turn one character into several (ß -> SS); keep the rest exactly as it was.
        piece = piece.left(1).toUpper() + piece.mid(1);
    }
    return pieces.join(u' ');
}

std::span<const IssueReasonLabel> issueReasonLocalizationKeys() { return kIssueReasons; }

QString localizedIssueReason(const QString& code, Language language) {
    const QByteArray word = code.toUtf8();
    const std::string_view reason(word.constData(), static_cast<std::size_t>(word.size()));
    if (std::ranges::find(warningReasonLocalizationKeys(), reason, &WarningReasonTitle::reason) !=
        warningReasonLocalizationKeys().end()) {
        return localizedWarningReason(reason, language);
    }
    for (const IssueReasonLabel& entry : kIssueReasons) {
        if (code == QLatin1String(entry.code)) return localizedText(entry.label, language);
    }
    const QByteArray titled = titleizeCode(code).toUtf8();
    return localizedText(std::string_view(titled.constData(), static_cast<std::size_t>(titled.size())), language);
}

QString localizedIssueReason(const QString& code) { return localizedIssueReason(code, interfaceLanguage()); }

namespace {

// The characters a drive refuses in a name (exFAT, FAT and NTFS), each with its name: a lone quote or colon in a line
// of text is easily missed.
struct RefusedCharacterName {
    char character;
    std::string_view name;
};
constexpr std::array<RefusedCharacterName, 8> kRefusedCharacterNames{{
    {'"', "double quote"},
    {'*', "asterisk"},
    {':', "colon"},
    {'<', "less-than sign"},
    {'>', "greater-than sign"},
    {'?', "question mark"},
    {'\\', "backslash"},
    {'|', "vertical bar"},
}};

// What in a name the drive refused: the character shown in quotes that cannot be taken for it, and named.
QString refusedCharacterWords(const std::string& character, Language language) {
    if (character.size() == 1) {
        const auto byte = static_cast<unsigned char>(character.front());
        if (byte < 0x20 || byte == 0x7f) {
            return localizedFormat("a control character (%1$@)",
                                   {escapedControlCharacters(QString::fromLatin1(character.data(), 1))}, language);
        }
        const auto named =
            std::ranges::find(kRefusedCharacterNames, character.front(), &RefusedCharacterName::character);
        if (named != kRefusedCharacterNames.end()) {
            return localizedFormat("the character “%1$@” (%2$@)",
                                   {QString::fromLatin1(character.data(), 1), localizedText(named->name, language)},
                                   language);
        }
    }
    return localizedFormat("the character “%1$@”", {escapedControlCharacters(QString::fromStdString(character))},
                           language);
}

}  // namespace

QString fileIssueWords(const FileIntegrityIssue& issue) { return fileIssueWords(issue, interfaceLanguage()); }

QString fileIssueWords(const FileIntegrityIssue& issue, Language language) {
    const QString title = localizedIssueReason(QString::fromStdString(issue.reason), language);
    if (issue.reason == "name_not_allowed" && issue.refusedCharacter && !issue.refusedCharacter->empty()) {
        return localizedFormat("%1$@: %2$@", {title, refusedCharacterWords(*issue.refusedCharacter, language)},
                               language);
    }
    return title;
}

}  // namespace quivane::app
