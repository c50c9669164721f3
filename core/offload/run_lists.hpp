// The run's hash lists on its drives (pipeline_finish.cpp). The destination's own may be written on a thread of its
// own while the safety backup runs: it reads the catalog through a read-only connection of its own, which sees
// every copy the run verified there (all recorded before the card was announced safe to remove), and the run as it
// stood when the backup began. The mirrors' lists are written once the backup is over, on the session's
// connection. A run whose backup drive leaves then ends without waiting, after that, for a list of every copy on
// the destination.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/asc_mhl/generation.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/result.hpp"
#include "core/mhl/sidecars.hpp"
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

    // Starts the destination's lists from `result` as it is now, unless `destination_gone`, the session is inside a
    // transaction (its reader would not see that work) or no thread or connection can be had: they are then written
    // with the rest.
    void start_destination(const IngestResult& result, bool destination_gone);

    // Every list's warnings: the destination's (waited for, or written now when they were not started), then the
    // mirrors', then (classic lists) one naming the zero-byte files left out of them. A destination whose drive is
    // gone by now keeps none of the warnings of lists started earlier, as it would get no list now. `stop`,
    // `destination_gone` (by destination id) and `root_gone` (by root) as the list writers take them.
    std::vector<FileWarning> finish(const IngestResult& result, const std::function<bool()>& stop,
                                    const asc_mhl::DestinationDriveGone& destination_gone,
                                    const MhlDriveGone& root_gone);

private:
    struct Part {
        std::vector<FileWarning> warnings;
        std::vector<std::string> omissions;  // zero-byte copies left out of classic lists
    };
    Part write(sqlite::Connection& connection, const IngestResult& result, MhlRunLists lists,
               const std::function<bool()>& stop, const asc_mhl::DestinationDriveGone& destination_gone,
               const MhlDriveGone& root_gone) const;

    const std::filesystem::path& destination_root_;
    const IngestOptions& options_;
    CatalogDb& catalog_;
    std::future<Part> destination_;
};

}  // namespace quivane::pipeline_detail
