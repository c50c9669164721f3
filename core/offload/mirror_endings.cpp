// How a mirror pass ends for the files it did not settle: on a lost or full drive they fail at once as its loss, in
// one transaction with one warning naming the mirror; after a cancel they go into the run's own record as not backed
// up, their state on the mirror left as it was. Calls the catalog's mirror records and the free-space probe.

#include <algorithm>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/mirror_records.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

// Every file not yet settled fails as the mirror drive's loss, written in one transaction, with one warning for
// all of them: once the drive is known gone, nothing more of it is looked at. A card of many thousands of files
// ends this way within moments of the drive leaving, so the rows are handed to the catalog one at a time through
// one record filled again for each, and each file's place on the mirror is its place under the primary's root (the
// name the mirror would have given it).
void MirrorPass::fail_the_rest(const CopyError& gone) {
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < verified_.size(); ++i) {
        if (!settled_[i]) rest.push_back(i);
    }
    if (rest.empty()) return;
    DestinationFileStateRecord row =
        state_of(catalog_, target_.id, verified_[rest.front()],
                 incomplete(DestinationFileStatus::Failed, MirrorCopySource::Primary, fs::path(), gone));
    const auto fill = [&](std::size_t k) -> const DestinationFileStateRecord& {
        const VerifiedTier0File& file = verified_[rest[k]];
        row.file_id = file.entry.id;
        row.size = file.candidate.size;
        row.dest_path = file.relative_destination_path;
        row.xxh64 = xxh64_hex(file.xxh64);
        return row;
    };
    if (auto written = write_mirror_states(catalog_, rest.size(), fill); !written) {
        error_ = written.error();
        return;
    }
    // "more" only after files of this backup that failed on their own: the rest are more of them.
    const bool failed_before = std::any_of(
        result_.destination_results.begin(), result_.destination_results.end(), [&](const DestinationFileResult& r) {
            return r.destination_id == target_.id && r.status == DestinationFileStatus::Failed;
        });
    result_.destination_results.reserve(result_.destination_results.size() + rest.size());
    for (const std::size_t i : rest) {
        settled_[i] = true;
        result_.destination_results.push_back(DestinationFileResult{
            target_.id, target_.spec.root, verified_[i].relative_destination_path, gone.message, target_.spec.tier,
            target_.spec.is_volume, MirrorCopySource::Primary, DestinationFileStatus::Failed});
    }
    if (gone.reason == FileIssueReason::DestFull) {
        // What the rest would have needed, and what the drive has: the user frees room or takes another drive.
        std::uint64_t needed = 0;
        for (const std::size_t i : rest)
            needed = saturating_add(needed, verified_[i].candidate.size);
        auto free_bytes = available_space_bytes(target_.spec.root);
        const std::string free_text = free_bytes && *free_bytes ? byte_size_text(**free_bytes) : "unknown";
        result_.warnings.push_back(
            FileWarning{target_.spec.root,
                        std::to_string(rest.size()) + " file(s) were not copied to " + target_.spec.display_name +
                            ": the drive is full: " + byte_size_text(needed) + " needed, " + free_text + " free (" +
                            gone.message + ")",
                        FileIssueReason::DestFull, DriveRoom{needed, free_bytes ? *free_bytes : std::nullopt}});
    } else {
        result_.warnings.push_back(
            FileWarning{target_.spec.root,
                        std::to_string(rest.size()) + (failed_before ? " more file(s)" : " file(s)") +
                            " were not copied to " + target_.spec.display_name + ": " + gone.message,
                        FileIssueReason::DestDisconnected});
    }
    if (runtime_.sink())
        runtime_.emit_new_warnings(std::span<const FileWarning>(&result_.warnings.back(), 1), RunDrive::Backup);
}

// The files a cancel left unsettled go into the run's own record as not backed up (pending there), so the run's
// receipt counts them against the backup; their state on the mirror is left as it was.
void MirrorPass::note_not_reached() {
    std::vector<DestinationFileStateRecord> states;
    for (std::size_t i = 0; i < verified_.size(); ++i) {
        if (settled_[i]) continue;
        const VerifiedTier0File& file = verified_[i];
        states.push_back(state_of(catalog_, target_.id, file,
                                  incomplete(DestinationFileStatus::Pending, MirrorCopySource::Unavailable,
                                             file.relative_destination_path, cancelled_copy_error())));
    }
    if (auto written = write_mirror_run_records(catalog_, states); !written) error_ = written.error();
}

}  // namespace quivane::mirror_detail
