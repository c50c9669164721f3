// The copy loop's counts: what each file adds to the run's totals and to its result once it is proven, announced
// through the run's session, and the verified primary files collected for the safety backup. Owns which files the
// totals count as to copy and the run's one read-back warning. One thread only: the loop's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/catalog/planning.hpp"
#include "core/ingest/copy.hpp"
#include "core/offload/copy_loop.hpp"

namespace quivane::copy_loop_detail {

// A file's catalog row as its batch looked it up once recorded (a run with a safety backup: CatalogDb::PrimaryFiles),
// or nothing when the batch looked up none: it is looked up as the file is counted.
using BatchRow = std::optional<std::optional<CatalogEntry>>;

class CopyCounts {
public:
    CopyCounts(CopyRun& run, const std::vector<CandidateFile>& candidates);

    // A file about to be copied, or failed, that the totals did not count (it was expected to be found copied
    // already) joins them, with `bytes` of its size: its bytes and its end then never pass the totals.
    void join_totals(std::size_t index, std::uint64_t bytes);
    // A file found copied already: out of the totals when they counted it, and counted as checked.
    void count_checked(std::size_t index);
    // A failed file: in the totals, recorded as failed, told to the sink and counted done.
    void fail(std::size_t index, const CopyError& error);

    // What a verified and durable copy adds to the result, announced.
    Status add_copied(const CandidateFile& candidate, const std::filesystem::path& source_file,
                      const std::filesystem::path& destination, const CopyOutcome& outcome, BatchRow row = {});
    // What a file found on the destination adds once it is this run's proven copy, announced.
    Status add_adopted(std::size_t index, const std::filesystem::path& source_file,
                       const std::filesystem::path& destination, BatchRow row = {});
    // What a file the catalog records as copied and proven adds, announced. Its primary state is written here
    // unless its batch wrote it (`row`).
    Status add_recorded(std::size_t index, const std::filesystem::path& source_file,
                        const std::filesystem::path& destination, BatchRow row = {});

    // The attempts a copy's primary state is recorded with: a run with a safety backup records its verified primary
    // files with none, as it does files it found already copied, and their record is then the copy's own.
    std::int64_t primary_attempts() const { return run_.options.safety_backups.enabled ? 0 : 1; }

private:
    // Appends a verified primary file for the safety backup, with its row from the batch or looked up now.
    Status collect(const CandidateFile& candidate, const std::filesystem::path& source_file,
                   const std::filesystem::path& destination, BatchRow row);

    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    // Whether the run's totals count each candidate as a file to copy (else as one to check).
    std::vector<bool> in_totals_;
    bool read_back_through_cache_said_ = false;  // the drive's warning, once per run
};

}  // namespace quivane::copy_loop_detail
