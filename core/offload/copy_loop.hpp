// The per-file part of an ingest: every candidate planned, copied, proven, placed, recorded and announced, in card
// order, with the next files written ahead on a thread of their own (copy_ahead.hpp) and small copies made durable
// in batches.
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
#include "core/offload/mirrors.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane {

// The room the free-space preflight left on the destination for the files it counted as nothing until proven
// (their catalogued copies, or their card files, are read first): each one whose proof fails takes its room from
// `spare` before it is written, and fails as a full destination where there is none.
struct FreeRoom {
    std::optional<std::uint64_t> spare;  // free bytes beyond the planned copies; unset when free space is not known
    std::vector<bool> to_be_proven;      // per candidate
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
    std::vector<VerifiedTier0File>& verified_tier0;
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
