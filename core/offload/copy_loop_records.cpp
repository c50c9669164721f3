// The copy loop's records and totals: a file counted as copied or adopted, its catalog record written through the
// run's catalog session (CopyRun), and an entry closed once its outcome is known. Calls the catalog session only
// through CopyRun.

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_io.hpp"
#include "core/offload/copy_loop_pass.hpp"

namespace quivane::copy_loop_detail {

// A file about to be copied, or failed, that the totals did not count (it was expected to be found copied
// already) joins them, with `bytes` of its size: its bytes and its end then never pass the totals.
void CopyLoop::count_as_copy(std::size_t index, std::uint64_t bytes) {
    if (in_totals_[index]) return;
    in_totals_[index] = true;
    run_.runtime.count_in(1, bytes, 1);
}

// A file found copied already: out of the totals when they counted it, and counted as checked.
void CopyLoop::count_as_checked(std::size_t index) {
    if (in_totals_[index]) {
        in_totals_[index] = false;
        run_.runtime.count_out(candidates_[index].size);
    }
    run_.runtime.check_file();
}

// The current file's kept announcements join the batch.
void CopyLoop::close_entry(std::size_t index, std::optional<Placed> placed) {
    if (!batch_.keeping()) return;
    const bool holds_copy = placed.has_value();
    batch_.add(Entry{index, batch_.take_current(), std::move(placed)}, holds_copy);
}

// What a verified and durable copy adds to the result, announced.
Status CopyLoop::copy_counted(const CandidateFile& candidate, const fs::path& source_file, const fs::path& destination,
                              const CopyOutcome& outcome) {
    IngestResult& result = run_.result;
    result.files_copied = saturating_add(result.files_copied, 1);
    result.bytes_copied = saturating_add(result.bytes_copied, candidate.size);
    result.files_retried = saturating_add(result.files_retried, outcome.retries);
    if (outcome.first_attempt_failed == FileIssueReason::ChecksumMismatch) {
        result.warnings.push_back(
            read_back_retried_warning(candidate.relative_path, path_display(run_.destination_root)));
        run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    if (outcome.integrity_warning) {
        result.integrity_issues.push_back(integrity_issue_from_warning(*outcome.integrity_warning));
        result.warnings.push_back(*outcome.integrity_warning);
        run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    if (auto escaped = escaped_name_warning(candidate.relative_path)) {
        result.warnings.push_back(std::move(*escaped));
        run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    if (outcome.read_back_through_cache && !read_back_through_cache_said_) {
        read_back_through_cache_said_ = true;
        result.warnings.push_back(read_back_through_cache_warning(run_.destination_root));
        run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    if (auto noted =
            collect_verified_tier0_file(run_.catalog, candidate, source_file, run_.destination_root, destination,
                                        run_.verified_tier0, run_.options.multi_destination.enabled);
        !noted) {
        return noted;
    }
    run_.runtime.finish_file();
    return {};
}

// What a file already on the destination adds to the result once it is this run's proven copy, announced.
Status CopyLoop::adopted_counted(const Placed& placed) {
    IngestResult& r = run_.result;
    r.files_skipped = saturating_add(r.files_skipped, 1);
    if (auto noted = collect_verified_tier0_file(run_.catalog, placed.record.candidate, placed.source_file,
                                                 run_.destination_root, placed.record.destination_path,
                                                 run_.verified_tier0, run_.options.multi_destination.enabled);
        !noted) {
        return noted;
    }
    count_as_checked(placed.index);
    return {};
}

}  // namespace quivane::copy_loop_detail
