// The copy loop's counts (copy_counts.hpp). Calls the run's session and, for the verified primary files, the safety
// backup's collection (backups.hpp) through CopyRun.
#include "core/offload/copy_counts.hpp"

#include <span>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"

namespace quivane::copy_loop_detail {

namespace fs = std::filesystem;

// Starts from the run's expected_copy flags; resize adds true for candidates past its end, so a
// missing entry counts as a file to copy, and any surplus flags are dropped.
CopyCounts::CopyCounts(CopyRun& run, const std::vector<CandidateFile>& candidates)
    : run_(run), candidates_(candidates), in_totals_(run.expected_copy) {
    in_totals_.resize(candidates.size(), true);
}

// Joins the totals at most once per file: the flag makes a second call for the same index a no-op,
// so its count and bytes are never added twice.
void CopyCounts::join_totals(std::size_t index, std::uint64_t bytes) {
    if (in_totals_[index]) return;
    in_totals_[index] = true;
    run_.runtime.count_in(1, bytes, 1);
}

// Clearing the flag before count_out means a second call never subtracts the file's size again;
// check_file still runs on every call.
void CopyCounts::count_checked(std::size_t index) {
    if (in_totals_[index]) {
        in_totals_[index] = false;
        run_.runtime.count_out(candidates_[index].size);
    }
    run_.runtime.check_file();
}

// The file joins the totals with 0 bytes, so a failed file that was expected to be checked still
// counts as one file and one end. The failure is then recorded, emitted from the back of the
// failures list and counted done.
void CopyCounts::fail(std::size_t index, const CopyError& error) {
    join_totals(index, 0);
    record_failure(run_.result, candidates_[index].relative_path, error);
    run_.runtime.emit_failure(run_.result.failures.back());
    run_.runtime.finish_file();
}

// Each warning is pushed and then emitted on its own as a one-element span over the vector's last
// element, so only the new warning reaches the session.
Status CopyCounts::add_copied(const CandidateFile& candidate, const fs::path& source_file, const fs::path& destination,
                              const CopyOutcome& outcome, BatchRow row) {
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
    // The read-back-through-cache warning is given once per run; later copies with the same
    // outcome add nothing.
    if (outcome.read_back_through_cache && !read_back_through_cache_said_) {
        read_back_through_cache_said_ = true;
        result.warnings.push_back(read_back_through_cache_warning(run_.destination_root));
        run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
    }
    // When collect fails, the error is returned before finish_file, so the file is not counted
    // done.
    if (auto noted = collect(candidate, source_file, destination, std::move(row)); !noted) return noted;
    run_.runtime.finish_file();
    return {};
}

// A file found on the destination counts as skipped. It leaves the totals through count_checked
// only after collect succeeds.
Status CopyCounts::add_adopted(std::size_t index, const fs::path& source_file, const fs::path& destination,
                               BatchRow row) {
    IngestResult& r = run_.result;
    r.files_skipped = saturating_add(r.files_skipped, 1);
    if (auto noted = collect(candidates_[index], source_file, destination, std::move(row)); !noted) return noted;
    count_checked(index);
    return {};
}

Status CopyCounts::add_recorded(std::size_t index, const fs::path& source_file, const fs::path& destination,
                                BatchRow row) {
    const CandidateFile& candidate = candidates_[index];
    IngestResult& r = run_.result;
    r.files_skipped = saturating_add(r.files_skipped, 1);
    // Without a catalog the skip is not noted, and the primary state below is still handled.
    if (run_.catalog) {
        if (auto noted = run_.catalog->note_skipped(candidate); !noted) return noted;
    }
    // A batch row means the batch already wrote the primary state, so the file is only collected.
    // Without one, the state is written and recorded here.
    if (auto noted =
            row ? collect(candidate, source_file, destination, std::move(row))
                : record_verified_primary_file(run_.catalog, candidate, source_file, run_.destination_root, destination,
                                               run_.verified_primary, run_.options.safety_backups.enabled);
        !noted) {
        return noted;
    }
    count_checked(index);
    return {};
}

// An outer-set row, even one holding no CatalogEntry, is used as the batch found it. An unset row
// is looked up through the catalog now.
Status CopyCounts::collect(const CandidateFile& candidate, const fs::path& source_file, const fs::path& destination,
                           BatchRow row) {
    const bool enabled = run_.options.safety_backups.enabled;
    if (row) {
        return add_verified_primary_file(std::move(*row), candidate, source_file, run_.destination_root, destination,
                                         run_.verified_primary, enabled);
    }
    return collect_verified_primary_file(run_.catalog, candidate, source_file, run_.destination_root, destination,
                                         run_.verified_primary, enabled);
}

}  // namespace quivane::copy_loop_detail
