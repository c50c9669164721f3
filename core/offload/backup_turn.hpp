// One file's turn in the backup pass: what the file needs (nothing, the verified copy found on the drive, or a copy
// from the primary copy or the card), the copy taken up from the writing threads (its progress replayed, with a
// pause and cancel point before each block) or made here, and the outcome it settles to, decided as a copy made then
// would decide it. A lost or full drive ends the turn and leaves the rest to the pass's ending. Owns the read-back
// buffer and the writer of the copies made here. One thread only: the pass's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "core/ingest/copy.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/backup_batch.hpp"
#include "core/offload/backup_outcomes.hpp"
#include "core/offload/backup_queue.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/drive_record.hpp"

namespace quivane::backup_detail {

class BackupTurn {
public:
    BackupTurn(const fs::path& source_root, const CopySettings& settings, const BackupTarget& target,
               const std::vector<VerifiedPrimaryFile>& verified, const DriveRecord& drive, SessionRuntime& runtime,
               std::size_t block_size, BackupBatch& batch, BackupOutcomes& outcomes, BackupEnd& end)
        : source_root_(source_root),
          settings_(settings),
          target_(target),
          verified_(verified),
          drive_(drive),
          runtime_(runtime),
          block_size_(block_size),
          batch_(batch),
          outcomes_(outcomes),
          end_(end),
          retry_writer_(block_size) {}
    BackupTurn(const BackupTurn&) = delete;
    BackupTurn& operator=(const BackupTurn&) = delete;

    // The file's turn: decided, then settled at once, kept for the batch, or copied and settled by how the copy
    // went. A lost or full drive, a cancel or a failed record is left in BackupEnd; the error ends the pass.
    Status take(BackupSlot& slot);

private:
    // Reports a copy's progress through the batch's announcements and pause point.
    class Progress final : public CopyProgress {
    public:
        explicit Progress(BackupTurn& turn) : turn_(turn) {}
        std::expected<void, CopyError> cooperate() override { return turn_.batch_.cooperate(); }
        void advance_bytes(std::uint64_t n) override {
            turn_.batch_.announce([&runtime = turn_.runtime_, n] {
                runtime.advance_bytes(n);
                return Status{};
            });
        }
        void transition(SessionState state) override {
            turn_.batch_.announce([&runtime = turn_.runtime_, state] {
                runtime.transition(state);
                return Status{};
            });
        }
        std::optional<CopyError> destination_gone() override { return turn_.drive_.gone(); }

    private:
        BackupTurn& turn_;
    };

    // Reports the copy made again onto the primary: its pause and cancel points only, so the backup pass's progress
    // counts the file once. Nothing is left on a primary drive that has left (the path would lead onto the disk
    // beneath its mount point).
    class PrimaryProgress final : public CopyProgress {
    public:
        explicit PrimaryProgress(BackupTurn& turn) : turn_(turn) {}
        std::expected<void, CopyError> cooperate() override { return turn_.batch_.cooperate(); }
        void advance_bytes(std::uint64_t) override {}
        void transition(SessionState) override {}
        std::optional<CopyError> destination_gone() override { return turn_.target_.primary_drive.gone(); }

    private:
        BackupTurn& turn_;
    };

    // An outcome whose source, the primary copy, proved damaged, with the announcements of the attempt that found it.
    struct DamagedPrimary {
        Settled settled;
        std::vector<Announcement> ops;
    };

    // The file's turn once; an outcome of a damaged primary copy is handed out in `damaged`, not announced.
    Status take_once(BackupSlot& slot, std::optional<DamagedPrimary>& damaged);
    // A primary copy found damaged while the card is there is copied again from the card (the damaged copy moved
    // aside) and proven, and its state is verified again: true. Otherwise (the card gone, its file changed, the copy
    // failed) the file fails for the run (BackupOutcomes::refuse_changed_primary) and `settled` keeps the words why:
    // false. Catalog errors end the pass.
    Result<bool> mend_primary(const VerifiedPrimaryFile& file, Settled& settled);
    Result<std::variant<Settled, FoundCopy, BackupCopy>> decide(const VerifiedPrimaryFile& file);
    // Why the backup drive cannot hold a copy at `backup_path` (`relative` below its root): the copy's own question
    // (copy_path_refused), asked before anything there is looked at. The drive's rules are asked once.
    std::optional<CopyError> refused_by_drive(const fs::path& backup_path, const fs::path& relative);
    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track);
    bool stopped_without_cancel(const std::expected<WrittenCopy, AttemptFailure>& written) const;
    std::expected<CopyOutcome, AttemptFailure> copy_here(const CopyRequest& request, CopyProgress& progress,
                                                         bool sync_folder);
    std::expected<CopyOutcome, AttemptFailure> take_up(BackupSlot& slot, const CopyRequest& request, Progress& progress,
                                                       bool sync_folder);

    const fs::path& source_root_;
    const CopySettings& settings_;
    const BackupTarget& target_;
    const std::vector<VerifiedPrimaryFile>& verified_;
    const DriveRecord& drive_;
    SessionRuntime& runtime_;
    const std::size_t block_size_;
    BackupBatch& batch_;
    BackupOutcomes& outcomes_;
    BackupEnd& end_;
    CopyWriter retry_writer_;  // the read-back buffer, and the copies made here
    struct DriveNames {
        platform::NameRules rules;
        std::size_t name_max = 0;
    };
    std::optional<DriveNames> drive_names_;
};

}  // namespace quivane::backup_detail
