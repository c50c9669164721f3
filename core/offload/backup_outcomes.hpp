// What one file's safety backup comes to, shared by the backup pass (backup_pass.hpp) and its collaborators: the
// drive the pass backs up to, an outcome decided and not yet recorded, where a copy comes from and goes, the outcome's
// catalog row and result, and the judgements a copy's outcome needs (BackupOutcomes). How the pass ends (BackupEnd)
// is set by the turn and the batch and read by everyone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/session.hpp"
#include "core/ingest/paths.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/backup_sources.hpp"
#include "core/offload/backups.hpp"
#include "core/platform/clock.hpp"

namespace quivane::backup_detail {

namespace fs = std::filesystem;
using platform::file_io;

struct BackupTarget {
    const BackupSpec& spec;
    const std::string& id;
    const std::string& primary_name;   // the primary destination's drive, as a warning names it
    RunDrive slot;                     // the run's event slot this drive's warnings are told under
    const DriveRecord& primary_drive;  // the primary destination's drive, recorded where the run made its root
};

// What became of one file on one backup drive, decided but not yet recorded.
struct Settled {
    DestinationFileStatus status = DestinationFileStatus::Failed;
    BackupCopySource source = BackupCopySource::Unavailable;
    fs::path relative;                   // under the backup root
    std::optional<std::string> message;  // why it is queued or failed
    // What kind of failure the message tells of, as the file's warning says it: a name the drive refuses, a full
    // drive, an I/O error, a source copy that changed; dest_disconnected only for a drive that is gone.
    FileIssueReason reason = FileIssueReason::DestWriteError;
    std::int64_t attempts = 0;          // of a verified copy
    std::vector<FileWarning> warnings;  // planning warnings, kept before the outcome's own
    // The run has said why already (a changed primary copy, said once as its integrity issue): the message is kept
    // with the file's state, and gives no warning of its own.
    bool said = false;
    // The source was the primary copy, and its bytes no longer hash to the file's checksum: the turn copies the file
    // again from the card (BackupTurn::mend_primary) or fails it for the run (refuse_changed_primary).
    bool primary_damaged = false;
};

Settled incomplete(DestinationFileStatus status, BackupCopySource source, fs::path relative, std::string message,
                   FileIssueReason reason, std::vector<FileWarning> warnings = {});
// The same for a failure told as a CopyError: its message and its reason.
Settled incomplete(DestinationFileStatus status, BackupCopySource source, fs::path relative, CopyError why,
                   std::vector<FileWarning> warnings = {});
Settled verified(BackupCopySource source, fs::path relative, std::int64_t attempts,
                 std::vector<FileWarning> warnings = {});

// The catalog row of an outcome: a verified copy now with its attempts; a queued or failed one with attempts 1, its
// message and its next try five minutes ahead.
DestinationFileStateRecord state_of(const CatalogDb& catalog, const std::string& destination_id,
                                    const VerifiedPrimaryFile& file, const Settled& settled);

// What an outcome adds to the run's result once its row is written: the planning warnings, a warning for a file not
// backed up with the outcome's own reason, and the destination result.
void append_outcome(IngestResult& result, const BackupSpec& spec, const std::string& destination_id,
                    const VerifiedPrimaryFile& file, Settled&& settled);

// A file that needs copying: from where, to where, and the planning warnings that count once the copy is made.
struct BackupCopy {
    BackupSource source;
    fs::path destination;
    fs::path backup_relative;  // the backup path under the root, as an outcome that is no copy names it
    std::vector<FileWarning> planning;
};

// A file already on the backup drive, proven from the medium to be the verified one (synced, its cached pages dropped,
// hashed): it becomes the backup drive's copy once its folder is synced and the backup drive is still there.
struct FoundCopy {
    fs::path path;
    fs::path relative;  // under the backup root
};

// How the pass ends: a record that could not be written (or a source that could not be read), the drive's loss (or
// its being full, at the ending), once seen, the first copy it refused for want of room, and the file in hand when a
// cancel ended the pass.
struct BackupEnd {
    std::optional<QuivaneError> error;
    std::optional<CopyError> gone;
    // The first copy the backup drive refused for want of room. Several copies are written at once, so the room it
    // lacked may have gone to copies of later files written beside it: those already written are still taken up in
    // their turn (read back, placed, recorded), every other file fails with the drive's fullness at the pass's ending.
    std::optional<CopyError> full;
    std::optional<std::size_t> cancelled;
};

// The judgements a copy's outcome needs, and the state they keep: which primary copies were found changed (said and
// marked once each) and whether the drive's read-back warning was given (once per pass).
class BackupOutcomes {
public:
    BackupOutcomes(CatalogDb& catalog, const BackupTarget& target, const std::vector<VerifiedPrimaryFile>& verified,
                   const DriveRecord& drive, IngestResult& result, SessionRuntime& runtime, BackupEnd& end)
        : catalog_(catalog),
          target_(target),
          verified_(verified),
          drive_(drive),
          result_(result),
          runtime_(runtime),
          end_(end),
          primary_changed_(verified.size(), false) {}

    // A primary copy whose bytes no longer hash to the checksum it was proven with, and that the card could not
    // replace (`why`, in words), is no copy of the card file any more: it is marked so in the catalog, and the file
    // fails for the run (counted failed in place of its primary count, a failure event, the card not safe to remove),
    // once for the run whichever backup pass found it. `reason` says whose fault it is: the copy's, the card being
    // gone (PrimaryCopyDamaged), or the card's file no longer matching its checksum (ChecksumMismatch).
    Status refuse_changed_primary(const VerifiedPrimaryFile& file, const std::string& why,
                                  FileIssueReason reason = FileIssueReason::ChecksumMismatch);
    // Records the primary copy of `file` as no longer verified (`why` its last error), before anything of it is moved:
    // what a crash leaves from then on is a file the catalog does not count.
    Status unverify_primary(const VerifiedPrimaryFile& file, const std::string& why);
    // The damaged primary copy of `file` was moved to `moved_to` (nothing: it was missing) and the file copied again
    // from the card and proven: its primary state is verified again, and the run says so once, as a repair
    // (dest_missing_recopied).
    Status primary_copied_again(const VerifiedPrimaryFile& file, const std::optional<fs::path>& moved_to);
    // "the copy on <primary drive> is damaged (<path>)", or "is missing" when nothing is at its name.
    std::string damaged_primary_words(const VerifiedPrimaryFile& file) const;
    // What lies at `backup_path` (a regular file, not the verified bytes) when it is the file's own copy the catalog
    // records on this backup: a copy proven damaged (by a verification, or by this pass's read of it). It is moved
    // aside on its drive into the backup's damaged-copies folder (core/ingest/damaged_copy.hpp), so the copy made
    // again takes the camera's name, and the run says where it went, once, as an integrity issue too. Returns the
    // file's warning: where the copy went, or why it stays (the copy made again then goes beside it under a collision
    // name, which this warning says); nothing when what lies there is not the file's recorded copy (another file's,
    // or one the catalog never recorded), for the collision planning to handle. Catalog errors end the pass.
    Result<std::optional<FileWarning>> set_damaged_copy_aside(const VerifiedPrimaryFile& file,
                                                              const fs::path& backup_path, const fs::path& relative);
    // The outcome of a copy that failed with `error` (a drive that left is settled apart, at the pass's ending).
    Result<Settled> failed_copy(const VerifiedPrimaryFile& file, BackupCopy&& copy, const CopyError& error);
    // A file that failed as its drive's loss (a driver that died answers every later look with "not connected",
    // before the pass's own look at the drive) is not settled on its own once the drive is confirmed gone: the pass
    // ends with that loss, and the file fails with the rest at the pass's ending, in one warning. True when it was.
    bool ends_with_drive_loss(const Settled& failed);
    // The outcome of a copy made and placed: verified with its attempts, or failed when its hash disagrees.
    Settled copied(const VerifiedPrimaryFile& file, BackupCopy&& copy, const CopyOutcome& outcome);

    // The outcome of a file whose source no longer hashes to the checksum it was proven with: a changed primary copy
    // is left to the turn (Settled::primary_damaged), without a warning of its own; a changed card file fails the
    // file with one warning saying so.
    Result<Settled> changed_source(const VerifiedPrimaryFile& file, BackupCopySource from, fs::path relative,
                                   std::vector<FileWarning> warnings);

    static std::string unproven_copy(const std::string& shown, const QuivaneError& error);

    // Moves the damaged primary copy of `file` aside on its drive (move_damaged_copy_aside), so the copy made again
    // from the card takes its name. Returns where it went; the CopyError when it stays.
    std::expected<fs::path, CopyError> set_damaged_primary_aside(const VerifiedPrimaryFile& file) const;

private:
    void take_out_of_primary_count(const VerifiedPrimaryFile& file);
    bool take_out_of_skipped(const VerifiedPrimaryFile& file);
    void count_as_copied_again(const VerifiedPrimaryFile& file);

    CatalogDb& catalog_;
    const BackupTarget& target_;
    const std::vector<VerifiedPrimaryFile>& verified_;
    const DriveRecord& drive_;
    IngestResult& result_;
    SessionRuntime& runtime_;
    BackupEnd& end_;
    std::vector<bool> primary_changed_;          // per verified file: its primary copy was found changed
    bool read_back_through_cache_said_ = false;  // the drive's warning, once per pass
    bool primary_through_cache_said_ = false;    // the primary drive's, once per pass
};

}  // namespace quivane::backup_detail
