// The per-file part of an ingest: every candidate planned, copied, proven, placed, recorded and announced, in card
// order, with the next files written ahead on a thread of their own (copy_ahead.hpp) and small copies made durable
// in batches (durable_batch.hpp). The safety backup's pass (backup_pass.hpp) keeps the same order.
//
// The proof's order. A copy counts (is recorded, counted, announced, listed, and lets the card be called safe) only
// when each of these held for it, in this order:
//   1. Its bytes are synced and read back from the medium under a temporary name before it is renamed to its final
//      name; a final name never holds a copy that is not proven (core/ingest/copy.hpp). A file found already on the
//      drive is itself synced and hashed from the medium before it is taken for this run's copy.
//   2. Its folder is synced before the catalog records it: a copy larger than one block syncs its folder as it is
//      placed, through the folder it was renamed in, and is looked up from the destination root only after that
//      sync; a small copy (or a file found on the drive) waits in a batch whose folders are each synced once, and
//      each folder held open that copies were renamed in is proven to be the one the root leads to after that sync.
//   3. The drive is looked at after the syncs and before the records: a copy read back and synced through a path
//      that no longer leads to the drive it was written to counts for nothing, and fails as the drive's loss.
//   4. A batch is recorded in one catalog transaction. A copy whose folder could not be synced is taken back from its
//      final name (a file found on the drive is never removed) and never recorded.
//   5. Events and counts are announced only after that transaction commits, in card order: a file's announcements
//      wait with it while a batch waits; a larger copy, a pause and a cancel first make the waiting batch durable.
//   6. A failure that ends the run ends the announcements at its file: nothing after it is announced, and a copy a
//      later file placed meanwhile is taken back. The copy loop counts the later files as not attempted; the backup
//      pass fails them with its drive's loss at once, or leaves them as they were after a cancel.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/backups.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane {

// The room the free-space preflight left on the destination for the files it counted as nothing until proven
// (their catalogued copies, or their card files, are read first): each one whose proof fails takes its room from
// `spare` before it is written, and fails as a full destination where there is none.
struct FreeRoom {
    std::optional<std::uint64_t> spare;  // free bytes beyond the planned copies; unset when free space is not known
    std::vector<bool> to_be_proven;      // per candidate
    std::uint64_t unit = 0;              // the drive's allocation unit: each file takes room_for_file
};

// The run's fixed inputs while it copies, shared by every candidate.
struct CopyRun {
    const std::filesystem::path& source;
    const std::filesystem::path& destination_root;
    const IngestOptions& options;
    SessionRuntime& runtime;
    CatalogDb* catalog;
    IngestResult& result;
    const DriveRecord& destination_drive;  // recorded where the run made or found the root
    const CopySettings& settings;
    const DitLayout& layout;
    std::vector<VerifiedPrimaryFile>& verified_primary;
    // Per candidate, whether the run's totals count it as a file to copy (else as one to check); missing entries
    // count as to copy.
    const std::vector<bool>& expected_copy;
    FreeRoom room{};
};

// Runs the loop over `candidates`. Every file ends in `run.result` (copied, skipped or failed, the ones after a stop
// as not attempted) with its events sent; a QuivaneError (a catalog that cannot be written) ends the loop with the
// counts reached. Files written ahead and not taken up are removed before it returns.
Status run_copy_loop(CopyRun& run, const std::vector<CandidateFile>& candidates);

}  // namespace quivane
