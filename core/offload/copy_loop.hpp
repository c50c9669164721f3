// The per-file part of an ingest: every candidate planned, copied, proven, placed, recorded and announced, in card
// order, with the next files written ahead on a thread of their own (copy_ahead.hpp) and small copies made durable
// in batches.
#pragma once

#include <sys/types.h>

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
#include "core/offload/mirrors.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane {

// The destination root as it was when the run began. When its drive is unmounted mid-run (Linux then removes the
// mount folder), creating the copy's folders again would quietly put every later copy on the system disk and report
// it verified; the loop checks before each copy that the root still sits on the same, attached device. A root that is
// not there yet (a mirror folder the first copy makes) is watched through the nearest folder above it: while the
// root is still missing, that folder must be where it was; once made, the root must be on that folder's device.
class DestinationMount {
public:
    explicit DestinationMount(std::filesystem::path root);
    // Why the destination can no longer be written, or nothing while it is where it was.
    std::optional<CopyError> gone() const;

private:
    std::filesystem::path root_;
    std::filesystem::path anchor_;  // the root, or the nearest folder above it that was there at the start
    std::optional<dev_t> device_;
};

// The run's fixed inputs while it copies, shared by every candidate.
struct CopyRun {
    const std::filesystem::path& source;
    const std::filesystem::path& destination_root;
    const IngestOptions& options;
    SessionRuntime& runtime;
    CatalogDb* catalog;
    IngestResult& result;
    const DestinationMount& destination_mount;
    const CopySettings& settings;
    const DitLayout& layout;
    std::vector<VerifiedTier0File>& verified_tier0;
};

// Runs the loop over `candidates`. Every file ends in `run.result` (copied, skipped or failed, the ones after a stop
// as not attempted) with its events sent; a QuivaneError (a catalog that cannot be written) ends the loop with the
// counts reached. Files written ahead and not taken up are removed before it returns.
Status run_copy_loop(CopyRun& run, const std::vector<CandidateFile>& candidates);

}  // namespace quivane
