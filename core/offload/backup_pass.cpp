// The backup pass (backup_pass.hpp): its loop over the files, and how it ends for the files it did not settle: on a
// lost or full drive they fail at once as its loss, in one transaction with one warning naming the drive; after a
// cancel they go into the run's own record as not backed up, their state on the drive left as it was. Calls the
// catalog's backup records and the free-space probe.
#include "core/offload/backup_pass.hpp"

#include <algorithm>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/backup_records.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/drive_rules.hpp"

namespace quivane::backup_detail {

Status BackupPass::run() {
    for (;;) {
        queue_.write_ahead();
        auto slot = queue_.next();
        if (!slot) break;
        // The next files are queued while this one is read back.
        queue_.write_ahead();
        auto done = turn_.take(*slot);
        queue_.turn_over(*slot);
        if (end_.error) break;
        if (!done) {
            // The files before this one are recorded first, as they would have been.
            queue_.stop();
            batch_.flush();
            return done;
        }
        if (end_.gone || end_.cancelled) break;
        if (batch_.due()) {
            batch_.flush();
            if (end_.error) break;
        }
    }
    queue_.stop();
    if (end_.full && !end_.gone) end_.gone = end_.full;
    if (!end_.error) batch_.flush();
    if (!end_.error && end_.gone) fail_the_rest(*end_.gone);
    if (!end_.error && end_.cancelled) note_not_reached();
    if (end_.error) return std::unexpected(*end_.error);
    if (end_.cancelled) {
        record_stop(result_, verified_[*end_.cancelled].candidate.relative_path, cancelled_copy_error());
    }
    return {};
}

// Every file not yet settled fails as the backup drive's loss, written in one transaction, with one warning for
// all of them: once the drive is known gone, nothing more of it is looked at. A card of many thousands of files
// ends this way within moments of the drive leaving, so the rows are handed to the catalog one at a time through
// one record filled again for each, and each file's place on the backup drive is its place under the primary's root
// (the name the backup drive would have given it).
void BackupPass::fail_the_rest(const CopyError& gone) {
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < verified_.size(); ++i) {
        if (!batch_.settled(i)) rest.push_back(i);
    }
    if (rest.empty()) return;
    DestinationFileStateRecord row =
        state_of(catalog_, target_.id, verified_[rest.front()],
                 incomplete(DestinationFileStatus::Failed, BackupCopySource::Primary, fs::path(), gone));
    const auto fill = [&](std::size_t k) -> const DestinationFileStateRecord& {
        const VerifiedPrimaryFile& file = verified_[rest[k]];
        row.file_id = file.entry.id;
        row.size = file.candidate.size;
        row.dest_path = file.relative_destination_path;
        row.xxh64 = xxh64_hex(file.xxh64);
        return row;
    };
    if (auto written = write_backup_states(catalog_, rest.size(), fill); !written) {
        end_.error = written.error();
        return;
    }
    // "more" only after files of this backup that failed on their own: the rest are more of them.
    const bool failed_before = std::any_of(
        result_.destination_results.begin(), result_.destination_results.end(), [&](const DestinationFileResult& r) {
            return r.destination_id == target_.id && r.status == DestinationFileStatus::Failed;
        });
    result_.destination_results.reserve(result_.destination_results.size() + rest.size());
    for (const std::size_t i : rest) {
        batch_.mark_settled(i);
        result_.destination_results.push_back(DestinationFileResult{
            target_.id, target_.spec.root, verified_[i].relative_destination_path, gone.message, target_.spec.tier,
            target_.spec.is_volume, BackupCopySource::Primary, DestinationFileStatus::Failed});
    }
    if (gone.reason == FileIssueReason::DestFull) {
        // What the rest would have needed, and what the drive has: the user frees room or takes another drive.
        // Each file in whole allocation units of the backup's drive, as the plan counts it.
        const std::uint64_t unit = drive_allocation_unit(target_.spec.root);
        std::uint64_t needed = 0;
        for (const std::size_t i : rest)
            needed = saturating_add(needed, room_for_file(verified_[i].candidate.size, unit));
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
        runtime_.emit_new_warnings(std::span<const FileWarning>(&result_.warnings.back(), 1), target_.slot);
}

// The files a cancel left unsettled go into the run's own record as not backed up (pending there), so the run's
// receipt counts them against the backup; their state on the backup drive is left as it was.
void BackupPass::note_not_reached() {
    std::vector<DestinationFileStateRecord> states;
    for (std::size_t i = 0; i < verified_.size(); ++i) {
        if (batch_.settled(i)) continue;
        const VerifiedPrimaryFile& file = verified_[i];
        states.push_back(state_of(catalog_, target_.id, file,
                                  incomplete(DestinationFileStatus::Pending, BackupCopySource::Unavailable,
                                             file.relative_destination_path, cancelled_copy_error())));
    }
    if (auto written = write_backup_run_records(catalog_, states); !written) end_.error = written.error();
}

}  // namespace quivane::backup_detail
