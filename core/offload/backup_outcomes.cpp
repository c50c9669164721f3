// What a backup outcome is and becomes (backup_outcomes.hpp): a verified or incomplete outcome, its catalog row (a
// verified copy now with its attempts; a queued or failed one with its message and its next try five minutes ahead),
// what it adds to the run's result, and the judgements a copy's outcome needs. Calls the clock, the copy path's
// hashing and the catalog's backup records.
#include "core/offload/backup_outcomes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "core/base/time.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/paths.hpp"
#include "core/catalog/backup_records.hpp"
#include "core/catalog/planning.hpp"
#include "core/ingest/damaged_copy.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/offload/backup_outcomes.hpp"

namespace quivane::backup_detail {

namespace {

// A file that could not be backed up now is due for another try this much later.
constexpr std::int64_t kBackupRetryDelaySeconds = 300;

std::int64_t retry_time() {
    const std::int64_t now = now_unix_seconds();
    return now > std::numeric_limits<std::int64_t>::max() - kBackupRetryDelaySeconds
               ? std::numeric_limits<std::int64_t>::max()
               : now + kBackupRetryDelaySeconds;
}

// Whether nothing can be found at `path` any more.
bool source_vanished(const fs::path& path) {
    auto st = file_io().stat(path);
    return !st && st.error() == ENOENT;
}

}  // namespace

Settled incomplete(DestinationFileStatus status, BackupCopySource source, fs::path relative, std::string message,
                   FileIssueReason reason, std::vector<FileWarning> warnings) {
    return Settled{status, source, std::move(relative), std::move(message), reason, 1, std::move(warnings)};
}

Settled incomplete(DestinationFileStatus status, BackupCopySource source, fs::path relative, CopyError why,
                   std::vector<FileWarning> warnings) {
    return incomplete(status, source, std::move(relative), std::move(why.message), why.reason, std::move(warnings));
}

Settled verified(BackupCopySource source, fs::path relative, std::int64_t attempts, std::vector<FileWarning> warnings) {
    return Settled{DestinationFileStatus::Verified, source,   std::move(relative), std::nullopt,
                   FileIssueReason::DestWriteError, attempts, std::move(warnings)};
}

DestinationFileStateRecord state_of(const CatalogDb& catalog, const std::string& destination_id,
                                    const VerifiedPrimaryFile& file, const Settled& settled) {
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

void append_outcome(IngestResult& result, const BackupSpec& spec, const std::string& destination_id,
                    const VerifiedPrimaryFile& file, Settled&& settled) {
    result.warnings.insert(result.warnings.end(), std::make_move_iterator(settled.warnings.begin()),
                           std::make_move_iterator(settled.warnings.end()));
    if (settled.message && !settled.said) {
        result.warnings.push_back(FileWarning{file.candidate.relative_path, *settled.message, settled.reason});
    }
    result.destination_results.push_back(DestinationFileResult{destination_id, spec.root, std::move(settled.relative),
                                                               std::move(settled.message), spec.tier, spec.is_volume,
                                                               settled.source, settled.status});
}

// A primary copy whose bytes no longer hash to the checksum it was proven with (a failing drive, a tool writing into
// it) is no copy of the card file any more. The backup pass copies it again from the card when it can
// (BackupTurn::mend_primary); when it cannot (the card is gone, its file changed, the copy failed), the file fails for
// the run: the card holds its only good copy, so the card is not safe to remove and the run does not end as if it
// were. The copy is no longer counted verified (the card's next run moves it aside and copies the file again onto
// the primary, and then the backup, as for a copy a verification found damaged). Said once for the run, whichever
// backup pass found it, as a failure naming the drive and the file, counted among the failed files in place of the
// count the primary pass gave it.
Status BackupOutcomes::refuse_changed_primary(const VerifiedPrimaryFile& file, const std::string& why,
                                              FileIssueReason reason) {
    const auto index = static_cast<std::size_t>(&file - verified_.data());
    if (primary_changed_[index]) return {};
    primary_changed_[index] = true;
    const bool said_by_another_pass =
        std::any_of(result_.failures.begin(), result_.failures.end(), [&](const FileFailure& failure) {
            return (failure.reason == FileIssueReason::ChecksumMismatch ||
                    failure.reason == FileIssueReason::PrimaryCopyDamaged) &&
                   failure.path == file.candidate.relative_path;
        });
    if (said_by_another_pass) return {};
    if (auto marked = mark_primary_copy_changed(catalog_, file.entry.id, why); !marked) return marked;
    take_out_of_primary_count(file);
    record_failure(result_, file.candidate.relative_path, CopyError{why, reason});
    result_.lost_destination_copies.emplace_back(file.candidate.relative_path);
    result_.source_safe_to_remove = false;
    runtime_.emit_failure(result_.failures.back());
    return {};
}

// The file was counted by the primary pass as found verified (skipped) or as copied: a file that fails is counted
// as failed only, so the counts still add up to the card.
void BackupOutcomes::take_out_of_primary_count(const VerifiedPrimaryFile& file) {
    if (take_out_of_skipped(file)) return;
    if (result_.files_copied > 0) {
        --result_.files_copied;
        result_.bytes_copied -= std::min(result_.bytes_copied, file.candidate.size);
    }
}

// Takes the file out of those the primary pass found verified; false when it was not one of them.
bool BackupOutcomes::take_out_of_skipped(const VerifiedPrimaryFile& file) {
    auto key = catalog_file_key(file.candidate);
    if (!key) return false;
    auto& skipped = catalog_.skipped_files;
    const auto found = std::find_if(skipped.begin(), skipped.end(), [&](const CatalogFileKey& k) {
        return k.src_rel_path == key->src_rel_path && k.size == key->size && k.mtime_unix == key->mtime_unix;
    });
    if (found == skipped.end()) return false;
    skipped.erase(found);
    if (result_.files_skipped > 0) --result_.files_skipped;
    return true;
}

// The file was counted by the primary pass as found verified (skipped): the run copied it again from the card, so it
// is the run's copy, counted as copied.
void BackupOutcomes::count_as_copied_again(const VerifiedPrimaryFile& file) {
    if (!take_out_of_skipped(file)) return;
    result_.files_copied = saturating_add(result_.files_copied, 1);
    result_.bytes_copied = saturating_add(result_.bytes_copied, file.candidate.size);
}

std::string BackupOutcomes::damaged_primary_words(const VerifiedPrimaryFile& file) const {
    auto there = platform::lstat_beneath(file.destination_root, file.destination_path);
    const bool missing = !there && there.error() == ENOENT;
    return "the copy on " + target_.primary_name + (missing ? " is missing (" : " is damaged (") +
           path_display(file.destination_path) + ")";
}

Status BackupOutcomes::unverify_primary(const VerifiedPrimaryFile& file, const std::string& why) {
    return mark_primary_copy_changed(catalog_, file.entry.id, why);
}

std::expected<fs::path, CopyError> BackupOutcomes::set_damaged_primary_aside(const VerifiedPrimaryFile& file) const {
    return move_damaged_copy_aside(file.destination_root, file.destination_path, catalog_.date_folder);
}

Status BackupOutcomes::primary_copied_again(const VerifiedPrimaryFile& file, const std::optional<fs::path>& moved_to) {
    const DestinationFileStateRecord state{
        .verified_at = now_unix_seconds(),
        .next_retry_at = std::nullopt,
        .project_id = catalog_.project_id,
        .destination_id = catalog_.primary_destination_id,
        .dest_path = fs::path(file.entry.dest_rel_path),
        .xxh64 = file.entry.xxh64,
        .file_id = file.entry.id,
        .size = file.candidate.size,
        .attempts = 1,
        .last_error = std::nullopt,
        .status = DestinationFileStatus::Verified,
    };
    if (auto recorded = record_primary_copied_again(catalog_, state); !recorded) return recorded;
    count_as_copied_again(file);
    const std::string what = moved_to
                                 ? " no longer matched its checksum; damaged copy moved to " + path_display(*moved_to)
                                 : std::string(" was missing");
    FileWarning warning{file.candidate.relative_path,
                        "the copy on " + target_.primary_name + what + "; copied again from the card and verified " +
                            path_display(file.destination_path),
                        FileIssueReason::DestMissingRecopied};
    result_.integrity_issues.push_back(FileIntegrityIssue{warning.path, warning.message, warning.reason});
    result_.warnings.push_back(std::move(warning));
    runtime_.emit_new_warnings(std::span<const FileWarning>(&result_.warnings.back(), 1));
    return {};
}

Result<std::optional<FileWarning>> BackupOutcomes::set_damaged_copy_aside(const VerifiedPrimaryFile& file,
                                                                          const fs::path& backup_path,
                                                                          const fs::path& relative) {
    auto recorded = recorded_backup_copy(catalog_, target_.id, file.entry.id);
    if (!recorded) return std::unexpected(recorded.error());
    // Only the file's own recorded copy is known to be a copy of it gone bad; a path another file's state names is
    // that file's copy, and is left where it is.
    if (!*recorded || (*recorded)->path_shared || (*recorded)->dest_rel_path != relative_path_catalog_text(relative)) {
        return std::optional<FileWarning>();
    }
    const std::string how = (*recorded)->status == destination_file_status_name(DestinationFileStatus::Failed)
                                ? " failed verification"
                                : " no longer matches its checksum";
    const std::string copy = "the copy on " + target_.spec.display_name + how;
    auto moved = move_damaged_copy_aside(target_.spec.root, backup_path, catalog_.date_folder);
    if (!moved) {
        return FileWarning{file.candidate.relative_path,
                           copy + " and could not be moved aside (" + moved.error().message +
                               "); backing it up again beside it " + path_display(backup_path),
                           FileIssueReason::DestMissingRecopied};
    }
    FileWarning warning{
        file.candidate.relative_path,
        copy + "; damaged copy moved to " + path_display(*moved) + "; backing it up again " + path_display(backup_path),
        FileIssueReason::DestMissingRecopied};
    result_.integrity_issues.push_back(FileIntegrityIssue{warning.path, warning.message, warning.reason});
    return warning;
}

std::string BackupOutcomes::unproven_copy(const std::string& shown, const QuivaneError& error) {
    return "mirror copy found for " + shown + " could not be proven: " + error.display();
}

Result<Settled> BackupOutcomes::changed_source(const VerifiedPrimaryFile& file, BackupCopySource from,
                                               fs::path relative, std::vector<FileWarning> warnings) {
    if (from == BackupCopySource::Primary) {
        // Settled by the turn: the primary copy made again from the card, or the file failed for the run.
        Settled settled = incomplete(DestinationFileStatus::Failed, from, std::move(relative),
                                     damaged_primary_words(file) + "; not backed up", FileIssueReason::ChecksumMismatch,
                                     std::move(warnings));
        settled.said = true;
        settled.primary_damaged = true;
        return settled;
    }
    return incomplete(DestinationFileStatus::Failed, from, std::move(relative),
                      "the card's file no longer matches the checksum it was copied with: " +
                          path_display(file.source_path) + "; not backed up",
                      FileIssueReason::ChecksumMismatch, std::move(warnings));
}

// The outcome of a copy that failed with `error` (a drive that left is settled apart, at the pass's ending). The
// source is hashed on its own: a changed source fails the file as such; one that can no longer be read (its
// drive left) is left to the copy's own failure; another read failure ends the pass.
Result<Settled> BackupOutcomes::failed_copy(const VerifiedPrimaryFile& file, BackupCopy&& copy,
                                            const CopyError& error) {
    {
        auto intact = source_still_matches(*copy.source.path, file.xxh64);
        if (!intact) {
            if (!source_vanished(*copy.source.path)) return std::unexpected(intact.error());
        } else if (!*intact) {
            return changed_source(file, copy.source.from, std::move(copy.backup_relative), std::move(copy.planning));
        }
    }
    const bool source_unreadable =
        error.reason == FileIssueReason::SourceReadError || error.reason == FileIssueReason::SourceDisconnected;
    CopyError why = error;
    // A drive that is still there is not disconnected: a name or folder it lost meanwhile is an error of this file.
    if (why.reason == FileIssueReason::DestDisconnected && !drive_.gone()) why.reason = FileIssueReason::DestWriteError;
    return incomplete(source_unreadable ? DestinationFileStatus::Queued : DestinationFileStatus::Failed,
                      copy.source.from, std::move(copy.backup_relative), std::move(why), std::move(copy.planning));
}

bool BackupOutcomes::ends_with_drive_loss(const Settled& failed) {
    if (failed.status == DestinationFileStatus::Verified || failed.reason != FileIssueReason::DestDisconnected)
        return false;
    if (!end_.gone) end_.gone = drive_.gone();
    return end_.gone.has_value();
}

Settled BackupOutcomes::copied(const VerifiedPrimaryFile& file, BackupCopy&& copy, const CopyOutcome& outcome) {
    if (outcome.hash != file.xxh64) {
        cleanup_failed_outputs(copy.destination);
        return incomplete(DestinationFileStatus::Failed, copy.source.from, std::move(copy.backup_relative),
                          "the copy made on " + target_.spec.display_name + " of " +
                              path_display(file.relative_destination_path) +
                              " does not hash to the card file's checksum",
                          FileIssueReason::ChecksumMismatch, std::move(copy.planning));
    }
    const std::int64_t attempts = static_cast<std::int64_t>(
        std::min<std::uint64_t>(saturating_add(outcome.retries, 1), std::numeric_limits<std::int64_t>::max()));
    if (outcome.first_attempt_failed == FileIssueReason::ChecksumMismatch) {
        copy.planning.push_back(read_back_retried_warning(file.candidate.relative_path, target_.spec.display_name));
    }
    if (outcome.read_back_through_cache && !read_back_through_cache_said_) {
        read_back_through_cache_said_ = true;
        copy.planning.push_back(read_back_through_cache_warning(target_.spec.root));
    }
    // The primary copies the backup was made from may have come from its driver's cache, not its medium: said once
    // for the drive, also where the run's own read-backs there said it already.
    if (outcome.source_read_through_cache && !primary_through_cache_said_) {
        primary_through_cache_said_ = true;
        FileWarning through_cache = read_back_through_cache_warning(file.destination_root);
        if (std::find(result_.warnings.begin(), result_.warnings.end(), through_cache) == result_.warnings.end()) {
            copy.planning.push_back(std::move(through_cache));
        }
    }
    return verified(copy.source.from, path_relative_to_root(copy.destination, target_.spec.root), attempts,
                    std::move(copy.planning));
}

}  // namespace quivane::backup_detail
