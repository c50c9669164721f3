// How a mirror pass ends for the files it did not settle: on a lost or full drive they fail at once as its loss, in
// one transaction with one warning naming the mirror; after a cancel they go into the run's own record as not backed
// up, their state on the mirror left as it was. Calls the catalog's mirror records and the free-space probe.

#include <utility>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/mirror_records.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

// Every file not yet settled fails as the mirror drive's loss, written in one transaction, with one warning for
// all of them: once the drive is known gone, nothing more of it is looked at.
void MirrorPass::fail_the_rest(const CopyError& gone) {
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < verified_.size(); ++i) {
        if (!settled_[i]) rest.push_back(i);
    }
    if (rest.empty()) return;
    std::vector<Settled> outcomes;
    std::vector<DestinationFileStateRecord> states;
    outcomes.reserve(rest.size());
    states.reserve(rest.size());
    for (const std::size_t i : rest) {
        const VerifiedTier0File& file = verified_[i];
        fs::path relative = file.relative_destination_path;
        if (auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path)) {
            relative = path_relative_to_root(*mirror_path, target_.spec.root);
        }
        outcomes.push_back(
            incomplete(DestinationFileStatus::Failed, MirrorCopySource::Primary, std::move(relative), gone.message));
        states.push_back(state_of(catalog_, target_.id, file, outcomes.back()));
    }
    if (auto written = write_mirror_states(catalog_, states); !written) {
        error_ = written.error();
        return;
    }
    for (std::size_t k = 0; k < rest.size(); ++k) {
        Settled& settled = outcomes[k];
        settled_[rest[k]] = true;
        result_.destination_results.push_back(DestinationFileResult{
            target_.id, target_.spec.root, std::move(settled.relative), std::move(settled.message), target_.spec.tier,
            target_.spec.is_volume, settled.source, settled.status});
    }
    if (gone.reason == FileIssueReason::DestFull) {
        // What the rest would have needed, and what the drive has: the user frees room or takes another drive.
        std::uint64_t needed = 0;
        for (const std::size_t i : rest)
            needed = saturating_add(needed, verified_[i].candidate.size);
        auto free_bytes = available_space_bytes(target_.spec.root);
        const std::string free_text = free_bytes && *free_bytes ? byte_size_text(**free_bytes) : "unknown";
        result_.warnings.push_back(FileWarning{target_.spec.root,
                                               std::to_string(rest.size()) + " file(s) were not copied to " +
                                                   target_.spec.display_name +
                                                   ": the drive is full: " + byte_size_text(needed) + " needed, " +
                                                   free_text + " free (" + gone.message + ")",
                                               FileIssueReason::DestFull});
    } else {
        result_.warnings.push_back(FileWarning{target_.spec.root,
                                               std::to_string(rest.size()) + " more file(s) were not copied to " +
                                                   target_.spec.display_name + ": " + gone.message,
                                               FileIssueReason::DestDisconnected});
    }
    if (runtime_.sink()) runtime_.emit_new_warnings(std::span<const FileWarning>(&result_.warnings.back(), 1));
}

// The files a cancel left unsettled go into the run's own record as not backed up (pending there), so the run's
// receipt counts them against the backup; their state on the mirror is left as it was.
void MirrorPass::note_not_reached() {
    std::vector<DestinationFileStateRecord> states;
    for (std::size_t i = 0; i < verified_.size(); ++i) {
        if (settled_[i]) continue;
        const VerifiedTier0File& file = verified_[i];
        fs::path relative = file.relative_destination_path;
        if (auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path)) {
            relative = path_relative_to_root(*mirror_path, target_.spec.root);
        }
        DestinationFileStateRecord state =
            state_of(catalog_, target_.id, file,
                     incomplete(DestinationFileStatus::Pending, MirrorCopySource::Unavailable, std::move(relative),
                                cancelled_copy_error().message));
        states.push_back(std::move(state));
    }
    if (auto written = write_mirror_run_records(catalog_, states); !written) error_ = written.error();
}

}  // namespace quivane::mirror_detail
