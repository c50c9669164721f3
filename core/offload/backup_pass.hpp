// The safety backup of the verified files onto one drive: the pass over the files in order, made of its queue (the
// next files written ahead, backup_queue.hpp), each file's turn (backup_turn.hpp) and the batch that makes small
// copies durable (backup_batch.hpp), sharing the outcomes' judgements and how the pass ends (backup_outcomes.hpp).
// Each file's outcome is decided at its turn exactly as a copy made then would decide it; the file written ahead is
// taken up only when it is the copy that decision asks for. The pass keeps the order written at the head of
// copy_loop.hpp. It calls the copy path (core/ingest/copy.hpp), the copy-ahead threads, the drive record and the
// catalog's backup records (core/catalog/backup_records.hpp); it runs no SQL of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/offload/backup_batch.hpp"
#include "core/offload/backup_outcomes.hpp"
#include "core/offload/backup_queue.hpp"
#include "core/offload/backup_turn.hpp"

namespace quivane::backup_detail {

class BackupPass {
public:
    BackupPass(const fs::path& source_root, const CopySettings& settings, CatalogDb& catalog,
               const BackupTarget& target, const std::vector<VerifiedPrimaryFile>& verified, const DriveRecord& drive,
               IngestResult& result, SessionRuntime& runtime)
        : catalog_(catalog),
          target_(target),
          verified_(verified),
          result_(result),
          runtime_(runtime),
          drive_(drive),
          outcomes_(catalog, target, verified, drive_, result, runtime, end_),
          queue_(source_root, settings, target, verified, runtime, drive_, block_size(settings), end_),
          batch_(catalog, target, verified, drive_, result, runtime, outcomes_, end_),
          turn_(source_root, settings, target, verified, drive_, runtime, block_size(settings), batch_, outcomes_,
                end_) {}
    BackupPass(const BackupPass&) = delete;
    BackupPass& operator=(const BackupPass&) = delete;

    // Every file's turn in order, then the pass's ending for the files a lost or full drive, or a cancel, left.
    Status run();

    // Whether a cancel ended the pass; the files after it were left as they were.
    bool cancelled() const { return end_.cancelled.has_value(); }

private:
    static std::size_t block_size(const CopySettings& settings) {
        return std::max<std::size_t>(settings.copy_buffer_size, 1);
    }

    void fail_the_rest(const CopyError& gone);
    void note_not_reached();

    CatalogDb& catalog_;
    const BackupTarget& target_;
    const std::vector<VerifiedPrimaryFile>& verified_;
    IngestResult& result_;
    SessionRuntime& runtime_;
    const DriveRecord drive_;  // recorded where the run made the backup root
    BackupEnd end_;
    BackupOutcomes outcomes_;
    BackupQueue queue_;
    BackupBatch batch_;
    BackupTurn turn_;
};

}  // namespace quivane::backup_detail
