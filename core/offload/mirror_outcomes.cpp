// What a mirror outcome is and becomes: a verified or incomplete outcome, its catalog row (a verified copy now with
// its attempts; a queued or failed one with its message and its next try five minutes ahead), and what it adds to
// the run's result. Calls nothing but the clock.

#include <iterator>
#include <limits>
#include <utility>

#include "core/base/time.hpp"
#include "core/base/text.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

namespace {

// A file that could not be mirrored now is due for another try this much later.
constexpr std::int64_t kMirrorRetryDelaySeconds = 300;

std::int64_t retry_time() {
    const std::int64_t now = now_unix_seconds();
    return now > std::numeric_limits<std::int64_t>::max() - kMirrorRetryDelaySeconds
               ? std::numeric_limits<std::int64_t>::max()
               : now + kMirrorRetryDelaySeconds;
}

}  // namespace

Settled incomplete(DestinationFileStatus status, MirrorCopySource source, fs::path relative, std::string message,
                   FileIssueReason reason, std::vector<FileWarning> warnings) {
    return Settled{status, source, std::move(relative), std::move(message), reason, 1, std::move(warnings)};
}

Settled incomplete(DestinationFileStatus status, MirrorCopySource source, fs::path relative, CopyError why,
                   std::vector<FileWarning> warnings) {
    return incomplete(status, source, std::move(relative), std::move(why.message), why.reason, std::move(warnings));
}

Settled verified(MirrorCopySource source, fs::path relative, std::int64_t attempts, std::vector<FileWarning> warnings) {
    return Settled{DestinationFileStatus::Verified, source,   std::move(relative), std::nullopt,
                   FileIssueReason::DestWriteError, attempts, std::move(warnings)};
}

DestinationFileStateRecord state_of(const CatalogDb& catalog, const std::string& destination_id,
                                    const VerifiedTier0File& file, const Settled& settled) {
    const bool done = settled.status == DestinationFileStatus::Verified;
    return DestinationFileStateRecord{
        .verified_at = done ? std::optional<std::int64_t>(now_unix_seconds()) : std::nullopt,
        .next_retry_at = done ? std::nullopt : std::optional<std::int64_t>(retry_time()),
        .project_id = catalog.project_id,
        .destination_id = destination_id,
        .dest_path = settled.relative,
        .xxh64 = xxh64_hex(file.xxh64),
        .file_id = file.entry.id,
        .size = file.candidate.size,
        .attempts = done ? settled.attempts : 1,
        .last_error = done ? std::nullopt : settled.message,
        .status = settled.status,
    };
}

void append_outcome(IngestResult& result, const DestinationSpec& spec, const std::string& destination_id,
                    const VerifiedTier0File& file, Settled&& settled) {
    result.warnings.insert(result.warnings.end(), std::make_move_iterator(settled.warnings.begin()),
                           std::make_move_iterator(settled.warnings.end()));
    if (settled.message) {
        result.warnings.push_back(FileWarning{file.candidate.relative_path, *settled.message, settled.reason});
    }
    result.destination_results.push_back(DestinationFileResult{destination_id, spec.root, std::move(settled.relative),
                                                               std::move(settled.message), spec.tier, spec.is_volume,
                                                               settled.source, settled.status});
}

}  // namespace quivane::mirror_detail
