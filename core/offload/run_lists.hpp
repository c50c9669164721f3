// The run's hash lists on its drives (pipeline_finish.cpp), in every format the run asks for. The destination's own
// may be written on a thread of their own while the safety backup runs: they read the catalog through a read-only
// connection of their own, which sees every copy the run verified there (all recorded before the card was announced
// safe to remove), and the run as it stood when the backup began. The backups' lists are written once the backup is
// over, on the session's connection. A run whose backup drive leaves then ends without waiting, after that, for a
// list of every copy on the destination.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "core/catalog/session.hpp"
#include "core/hash_list/writer.hpp"
#include "core/ingest/result.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane::pipeline_detail {

class RunLists {
public:
    RunLists(const std::filesystem::path& destination_root, const IngestOptions& options, CatalogDb& catalog)
        : destination_root_(destination_root), options_(options), catalog_(catalog) {}
    RunLists(const RunLists&) = delete;
    RunLists& operator=(const RunLists&) = delete;
    // Waits for the destination's lists if they are still being written.
    ~RunLists();

    // Starts the destination's lists from `result` as it is now (only what they need of it is taken along), unless
    // `destination_gone`, the session is inside a transaction (its reader would not see that work) or no thread or
    // connection can be had: they are then written with the rest.
    void start_destination(const IngestResult& result, bool destination_gone);

    // Every list's warnings: the destination's (waited for, or written now when they were not started), then the
    // backups', then each format's closing warnings (classic lists: one naming the zero-byte files left out). A
    // destination whose drive is gone by now keeps none of the warnings of lists started earlier, as it would get
    // no list now. `stop` and `gone` as the list writers take them.
    std::vector<FileWarning> finish(const IngestResult& result, const std::function<bool()>& stop,
                                    const HashListDrivesGone& gone);

private:
    // One writer for each format the run asks for, in format order, reading through `rows`; without ASC MHL, last
    // one that adds generations only to the card folders already holding an ASC MHL history.
    std::vector<std::unique_ptr<HashListWriter>> writers(HashListRows& rows) const;
    // Each writer's outcome of `part`, in the writers' order, written one after the other.
    std::vector<HashListOutcome> write(HashListRows& rows, const HashListRun& run, HashListPart part,
                                       const std::function<bool()>& stop, const HashListDrivesGone& gone) const;

    const std::filesystem::path& destination_root_;
    const IngestOptions& options_;
    CatalogDb& catalog_;
    std::future<std::vector<HashListOutcome>> destination_;
};

}  // namespace quivane::pipeline_detail
