#include "app/history/run_display.hpp"

#include <QStringList>

#include <array>
#include <limits>

namespace quivane::app {

namespace {

std::int64_t notNegative(std::int64_t value) { return value < 0 ? 0 : value; }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

constexpr std::array kIssueReasons{
    IssueReasonLabel{"source_read_error", "Source Read Error"},
    IssueReasonLabel{"source_disconnected", "Card removed during copy"},
    IssueReasonLabel{"dest_write_error", "Dest Write Error"},
    IssueReasonLabel{"dest_disconnected", "Dest Disconnected"},
    IssueReasonLabel{"missing_destination_file", "File Missing"},
    IssueReasonLabel{"dest_full", "Dest Full"},
    IssueReasonLabel{"checksum_mismatch", "Checksum Mismatch"},
    IssueReasonLabel{"permission_denied", "Permission Denied"},
    IssueReasonLabel{"path_too_long", "Path Too Long"},
    IssueReasonLabel{"name_collision_resolved", "Name Collision Resolved"},
    IssueReasonLabel{"dest_missing_recopied", "Copy missing or damaged \u2014 copied again"},
    IssueReasonLabel{"marker_write_skipped", "Marker Write Skipped"},
    IssueReasonLabel{"mhl_write_skipped", "Mhl Write Skipped"},
    IssueReasonLabel{"mhl_zero_byte_omitted", "Zero-byte files omitted from MHL"},
    IssueReasonLabel{"integrity_suspect", "Integrity check failed"},
    IssueReasonLabel{"skipped_filtered", "Skipped Filtered"},
    IssueReasonLabel{"skipped_already_copied", "Skipped Already Copied"},
    IssueReasonLabel{"cancelled_by_user", "Cancelled By User"},
    IssueReasonLabel{"name_escaped", "Name written in escaped form"},
    IssueReasonLabel{"skipped_hidden", "Hidden files not copied"},
    IssueReasonLabel{"run_interrupted", "Application ended during the run"},
    IssueReasonLabel{"engine_error", "Run stopped by an error"},
    IssueReasonLabel{"read_back_through_cache", "Copies read back through the drive's cache"},
    IssueReasonLabel{"name_not_allowed", "Name the drive does not allow"},
    IssueReasonLabel{"read_back_retried", "Read back differed, written again"},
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
    for (const IssueReasonLabel& entry : kIssueReasons) {
        if (code == QLatin1String(entry.code)) return localizedText(entry.label, language);
    }
    const QByteArray titled = titleizeCode(code).toUtf8();
    return localizedText(std::string_view(titled.constData(), static_cast<std::size_t>(titled.size())), language);
}

QString localizedIssueReason(const QString& code) { return localizedIssueReason(code, interfaceLanguage()); }

}  // namespace quivane::app
