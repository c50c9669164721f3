#include "app/bridge_client/report_warnings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

namespace quivane::app {

std::span<const WarningReasonTitle> warningReasonLocalizationKeys() {
    static constexpr std::array<WarningReasonTitle, 7> titles{{
        {"dest_disconnected", "Destination disconnected"},
        {"name_collision_resolved", "Name collision resolved"},
        {"dest_missing_recopied", "Missing at destination \u2014 recopied"},
        {"integrity_suspect", "File integrity suspect"},
        {"marker_write_skipped", "Card marker write skipped"},
        {"mhl_write_skipped", "ASC MHL write skipped"},
        {"mhl_zero_byte_omitted", "Zero-byte files omitted from classic MHL"},
    }};
    return titles;
}

namespace {

// Groups by reason in first-met order, keeping at most `kept` details of each.
class WarningGrouping {
public:
    explicit WarningGrouping(std::size_t kept) : kept_(kept) {}
    void add(ReportWarningDetail detail) {
        auto [it, isNew] = indexByReason_.try_emplace(detail.reason, groups_.size());
        if (isNew) groups_.push_back({detail.reason, {}, 0});
        ReportWarningGroup& group = groups_[it->second];
        ++group.count;
        if (group.details.size() < kept_) group.details.push_back(std::move(detail));
    }
    std::vector<ReportWarningGroup> take() { return std::move(groups_); }

private:
    std::size_t kept_;
    std::vector<ReportWarningGroup> groups_;
    std::map<std::string, std::size_t, std::less<>> indexByReason_;
};

// Reads a list of warning details event by event, so the whole document never stands in memory as a tree.
class WarningDetailsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit WarningDetailsReader(WarningGrouping& grouping) : grouping_(grouping) {}
    bool isList() const { return isList_; }

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool string(string_t& text) override { return value(&text); }
    bool key(string_t& name) override {
        if (depth_ == 2) field_ = fieldNamed(name);
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) return false;  // not a list: nothing to read
        if (depth_ == 1) detail_ = Fields{};
        if (depth_ == 2) clearField();  // a field holding an object is no text
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 1 && detail_.relPath && detail_.reason && detail_.message) {
            grouping_.add({std::move(*detail_.relPath), std::move(*detail_.reason), std::move(*detail_.message)});
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) isList_ = true;
        if (depth_ == 2) clearField();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        isList_ = false;
        return false;
    }

private:
    struct Fields {
        std::optional<std::string> relPath;
        std::optional<std::string> reason;
        std::optional<std::string> message;
    };
    std::optional<std::string>* fieldNamed(const std::string& name) {
        if (name == "relPath") return &detail_.relPath;
        if (name == "reason") return &detail_.reason;
        if (name == "message") return &detail_.message;
        return nullptr;
    }
    void clearField() {
        if (field_ != nullptr) field_->reset();
        field_ = nullptr;
    }
    // A scalar: a text fills the field it belongs to (a later field of the same name wins), anything else empties
    // it; at the top it means there is no list.
    bool value(std::string* text) {
        if (depth_ == 0) return false;
        if (depth_ == 2 && field_ != nullptr) {
            if (text != nullptr) {
                *field_ = std::move(*text);
            } else {
                field_->reset();
            }
        }
        field_ = nullptr;
        return true;
    }

    WarningGrouping& grouping_;
    int depth_ = 0;
    bool isList_ = false;
    Fields detail_;
    std::optional<std::string>* field_ = nullptr;
};

}  // namespace

std::vector<ReportWarningGroup> groupedReportWarnings(const std::vector<ReportWarningDetail>& details) {
    WarningGrouping grouping(std::numeric_limits<std::size_t>::max());
    for (const ReportWarningDetail& detail : details)
        grouping.add(detail);
    return grouping.take();
}

std::optional<std::vector<ReportWarningGroup>> summarizedReportWarnings(std::string_view warningDetailsJson,
                                                                        std::size_t kept) {
    WarningGrouping grouping(kept);
    WarningDetailsReader reader(grouping);
    const bool read = nlohmann::json::sax_parse(warningDetailsJson, &reader);
    if (!read || !reader.isList()) return std::nullopt;
    return grouping.take();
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
