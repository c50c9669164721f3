// The backup pass's queue: the next files foreseen from their metadata alone (nothing at their backup path, a
// source there at its size) and written ahead on the copy-ahead threads (copy_ahead.hpp), with never two copies in
// flight whose names fold to one. A file's turn takes what was written ahead only when it is the copy its decision
// asks for. One thread only: the pass's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/backup_outcomes.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/drive_record.hpp"

namespace quivane::backup_detail {

// A file of the pass, queued to the writing threads when its copy could be foreseen.
struct BackupSlot {
    std::size_t index = 0;
    std::optional<CopyRequest> request;
    std::shared_ptr<CopyAhead::Track> track;
    std::optional<fs::path> backup_path;  // counted in flight until its turn ends
};

class BackupQueue {
public:
    BackupQueue(const fs::path& source_root, const CopySettings& settings, const BackupTarget& target,
                const std::vector<VerifiedPrimaryFile>& verified, SessionRuntime& runtime, const DriveRecord& drive,
                std::size_t block_size, const BackupEnd& end)
        : source_root_(source_root),
          settings_(settings),
          target_(target),
          verified_(verified),
          end_(end),
          ahead_(
              runtime, block_size, [&drive] { return drive.gone(); }, CopyPacing::kWriters) {}
    ~BackupQueue() { ahead_.stop(); }
    BackupQueue(const BackupQueue&) = delete;
    BackupQueue& operator=(const BackupQueue&) = delete;

    // Foresees and writes ahead the next files, up to the files and bytes the writing threads may hold; nothing once
    // the drive has refused a copy for want of room.
    void write_ahead();
    // The next file in order, its bytes no longer counted ahead; nothing at the end.
    std::optional<BackupSlot> next();
    // The file's turn is over: its name is made and placed, and a file whose name folds to it may now be written.
    void turn_over(const BackupSlot& slot);
    // Gives up a file written ahead and waits until the writing thread has let go of it, so its temporary file is
    // gone before the same copy is made here.
    static void discard(BackupSlot& slot);
    // Nothing more is written ahead.
    void stop() { ahead_.stop(); }

private:
    std::optional<CopyRequest> foresee(const VerifiedPrimaryFile& file) const;

    const fs::path& source_root_;
    const CopySettings& settings_;
    const BackupTarget& target_;
    const std::vector<VerifiedPrimaryFile>& verified_;
    const BackupEnd& end_;
    CopyAhead ahead_;
    std::deque<BackupSlot> slots_;
    std::size_t next_to_plan_ = 0;
    FoldedPathsInFlight in_flight_paths_;  // the backup paths of the files planned and not yet through their turn
    std::uint64_t bytes_ahead_ = 0;
};

}  // namespace quivane::backup_detail
