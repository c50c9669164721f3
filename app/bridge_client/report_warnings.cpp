#include "app/bridge_client/report_warnings.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace quivane::app {

namespace {

// The English title of each reason code that has one; the title is also the key its translations are found under.
const std::map<std::string, QString, std::less<>>& warningReasonTitles() {
    static const std::map<std::string, QString, std::less<>> titles = {
        {"dest_disconnected", QStringLiteral("Destination disconnected")},
        {"name_collision_resolved", QStringLiteral("Name collision resolved")},
        {"dest_missing_recopied", QStringLiteral("Missing at destination \u2014 recopied")},
        {"integrity_suspect", QStringLiteral("File integrity suspect")},
        {"marker_write_skipped", QStringLiteral("Card marker write skipped")},
        {"mhl_write_skipped", QStringLiteral("ASC MHL write skipped")},
        {"mhl_zero_byte_omitted", QStringLiteral("Zero-byte files omitted from classic MHL")},
    };
    return titles;
}

// Stand-in for the application's text lookup: the English key itself.
QString lookupText(const QString& key) { return key; }

}  // namespace

std::vector<ReportWarningGroup> groupedReportWarnings(const std::vector<ReportWarningDetail>& details) {
    std::vector<ReportWarningGroup> groups;
    std::map<std::string, std::size_t, std::less<>> indexByReason;
    for (const ReportWarningDetail& detail : details) {
        auto [it, isNew] = indexByReason.try_emplace(detail.reason, groups.size());
        if (isNew) groups.push_back({detail.reason, {}});
        groups[it->second].details.push_back(detail);
    }
    return groups;
}

QString localizedWarningReason(std::string_view reason) {
    const auto& titles = warningReasonTitles();
    const auto it = titles.find(reason);
    if (it == titles.end()) return QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    return lookupText(it->second);
}

QString localizedWarningMoreCount(std::int64_t count) {
    QString text = lookupText(QStringLiteral("+%1$lld more"));
    return text.replace(QStringLiteral("%1$lld"), QString::number(std::max<std::int64_t>(count, 0)));
}

}  // namespace quivane::app
