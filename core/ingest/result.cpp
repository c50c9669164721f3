#include "core/ingest/result.hpp"

#include <algorithm>

#include "core/base/saturating.hpp"

namespace quivane {

DestinationSpec DestinationSpec::local_mirror(const std::filesystem::path& root, std::uint32_t index) {
    DestinationSpec spec;
    spec.root = root;
    spec.tier = index == UINT32_MAX ? UINT32_MAX : index + 1;
    spec.priority = index;
    spec.is_volume = false;
    spec.display_name = "Local mirror " + std::to_string(spec.tier);
    return spec;
}

void record_failure(IngestResult& result, const std::filesystem::path& path, const CopyError& error) {
    result.files_failed = saturating_add(result.files_failed, 1);
    if (error.reason == FileIssueReason::SourceReadError) {
        result.integrity_issues.push_back(FileIntegrityIssue{path, error.message, error.reason});
    }
    result.failures.push_back(FileFailure{path, error.message, error.reason});
}

void account_remaining_failures(IngestResult& result, const std::vector<CandidateFile>& remaining,
                                FileIssueReason reason, const std::string& message) {
    const CopyError error{"not attempted after fatal failure: " + message, reason};
    for (const auto& candidate : remaining) record_failure(result, candidate.relative_path, error);
}

IngestResult preflight_dest_full_result(const std::vector<CandidateFile>& candidates, std::uint64_t files_scanned,
                                        std::uint64_t files_filtered, std::uint64_t orphan_partials_removed,
                                        std::uint64_t available_bytes, std::uint64_t planned_bytes,
                                        const std::string& date_folder) {
    IngestResult result;
    result.status = RunStatus::Failed;
    const std::string message = "destination preflight failed: planned=" + std::to_string(planned_bytes) +
                                " available=" + std::to_string(available_bytes);
    result.failures.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        result.failures.push_back(FileFailure{candidate.relative_path, message, FileIssueReason::DestFull});
    }
    result.files_failed = candidates.size();
    result.files_scanned = files_scanned;
    result.files_filtered = files_filtered;
    result.orphan_partials_removed = orphan_partials_removed;
    result.date_folder = date_folder;
    return result;
}

void update_result_status(IngestResult& result) {
    const auto any = [&](auto pred) { return std::any_of(result.failures.begin(), result.failures.end(), pred); };
    if (any([](const FileFailure& f) { return is_fatal_reason(f.reason); })) {
        result.status = RunStatus::Failed;
    } else if (any([](const FileFailure& f) { return f.reason == FileIssueReason::CancelledByUser; })) {
        result.status = RunStatus::Cancelled;
    } else if (result.files_failed > 0) {
        result.status = RunStatus::Failed;
    } else if (!result.warnings.empty()) {
        result.status = RunStatus::CompletedWithWarnings;
    } else {
        result.status = RunStatus::Completed;
    }
}

}  // namespace quivane
