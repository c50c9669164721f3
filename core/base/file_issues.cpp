#include "core/base/file_issues.hpp"

#include <array>

#include "core/base/text.hpp"

namespace quivane {

namespace {
constexpr std::array<std::string_view, 20> kReasonNames = {
    "source_read_error",   "source_disconnected",   "dest_write_error",      "dest_disconnected",
    "missing_destination_file", "dest_full",        "checksum_mismatch",     "permission_denied",
    "path_too_long",       "name_collision_resolved", "dest_missing_recopied", "integrity_suspect",
    "marker_write_skipped", "mhl_write_skipped",    "mhl_zero_byte_omitted", "skipped_filtered",
    "skipped_already_copied", "cancelled_by_user",
    "read_back_through_cache", "name_not_allowed",
};
constexpr std::array<std::string_view, 4> kRunStatusNames = {"completed", "completed_with_warnings", "failed",
                                                             "cancelled"};
}  // namespace

std::string_view reason_name(FileIssueReason reason) { return kReasonNames.at(static_cast<std::size_t>(reason)); }

bool parse_reason(std::string_view name, FileIssueReason& out) {
    for (std::size_t i = 0; i < kReasonNames.size(); ++i) {
        if (kReasonNames[i] == name) {
            out = static_cast<FileIssueReason>(i);
            return true;
        }
    }
    return false;
}

std::string_view run_status_name(RunStatus status) {
    return kRunStatusNames.at(static_cast<std::size_t>(status));
}

bool parse_run_status(std::string_view name, RunStatus& out) {
    for (std::size_t i = 0; i < kRunStatusNames.size(); ++i) {
        if (kRunStatusNames[i] == name) {
            out = static_cast<RunStatus>(i);
            return true;
        }
    }
    return false;
}

bool is_fatal_reason(FileIssueReason reason) {
    return reason == FileIssueReason::SourceDisconnected || reason == FileIssueReason::DestDisconnected ||
           reason == FileIssueReason::DestFull;
}

FileIntegrityIssue integrity_issue_from_warning(const FileWarning& warning) {
    return FileIntegrityIssue{warning.path, warning.message, warning.reason};
}

namespace {

// A compact JSON array of {"<path_key>","reason","message"} objects, one per issue, in order.
template <class Issue>
std::string file_issue_list_json(const std::vector<Issue>& issues, std::string_view path_key) {
    std::string out = "[";
    bool first = true;
    for (const auto& issue : issues) {
        if (!first) out += ',';
        first = false;
        out += "{\"";
        out += path_key;
        out += "\":\"";
        push_json_string_content(out, escaped_name_text(issue.path.native()));
        out += "\",\"reason\":\"";
        out += reason_name(issue.reason);
        out += "\",\"message\":\"";
        push_json_string_content(out, issue.message);
        out += "\"}";
    }
    out += ']';
    return out;
}

}  // namespace

std::string integrity_issues_json(const std::vector<FileIntegrityIssue>& issues) {
    return file_issue_list_json(issues, "path");
}

std::string file_warnings_json(const std::vector<FileWarning>& warnings) {
    return file_issue_list_json(warnings, "relPath");
}

std::optional<FileWarning> escaped_name_warning(const std::filesystem::path& relative_path) {
    if (!name_needs_escaping(relative_path.native())) return std::nullopt;
    return FileWarning{relative_path,
                       "name is not plain UTF-8 text: copied with its exact bytes, and written as \"" +
                           escaped_name_text(relative_path.native()) + "\" in hash lists, reports and exports",
                       FileIssueReason::PathTooLong};
}

}  // namespace quivane
