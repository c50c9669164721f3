#include "app/bridge_client/report_warnings.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace quivane::app {

std::span<const WarningReasonTitle> warningReasonLocalizationKeys() {
    static constexpr std::array<WarningReasonTitle, 12> titles{{
        {"dest_disconnected", "Destination disconnected"},
        {"dest_full", "Dest Full"},
        {"cancelled_by_user", "Cancelled"},
        {"name_collision_resolved", "Name collision resolved"},
        {"dest_missing_recopied", "Missing at destination \u2014 recopied"},
        {"integrity_suspect", "File integrity suspect"},
        {"marker_write_skipped", "Card marker write skipped"},
        {"mhl_write_skipped", "ASC MHL write skipped"},
        {"mhl_zero_byte_omitted", "Zero-byte files omitted from classic MHL"},
        {"name_escaped", "Name written in escaped form"},
        {"skipped_hidden", "Hidden files not copied"},
        {"read_back_through_cache", "Copies read back through the drive's cache"},
    }};
    return titles;
}

std::vector<ReportWarningGroup> groupedReportWarnings(const std::vector<ReportWarningDetail>& details) {
    std::vector<ReportWarningGroup> groups;
    std::map<std::string, std::size_t, std::less<>> indexByReason;
    for (const ReportWarningDetail& detail : details) {
        auto [it, isNew] = indexByReason.try_emplace(detail.reason, groups.size());
        if (isNew) groups.push_back({detail.reason, {}, 0});
        groups[it->second].details.push_back(detail);
        ++groups[it->second].count;
    }
    return groups;
}

QString localizedWarningReason(std::string_view reason) { return localizedWarningReason(reason, interfaceLanguage()); }

QString localizedWarningReason(std::string_view reason, Language language) {
    const auto titles = warningReasonLocalizationKeys();
    const auto it = std::ranges::find(titles, reason, &WarningReasonTitle::reason);
    if (it == titles.end()) return QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    return localizedText(it->title, language);
}

QString localizedWarningMoreCount(std::int64_t count) { return localizedWarningMoreCount(count, interfaceLanguage()); }

QString localizedWarningMoreCount(std::int64_t count, Language language) {
    return localizedFormat("+%1$lld more", {TextArg(std::max<std::int64_t>(count, 0))}, language);
}

}  // namespace quivane::app
