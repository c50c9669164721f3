// The run's hash lists in two parts (run_lists.hpp): the destination's on a thread of its own while the backup
// runs, the mirrors' after it. Calls the classic and ASC MHL list writers and the catalog's read-only connection.
#include "core/offload/run_lists.hpp"

#include <system_error>
#include <utility>

#include "core/catalog/pool.hpp"

namespace quivane::pipeline_detail {

RunLists::~RunLists() {
    if (destination_.valid()) destination_.wait();
}

RunLists::Part RunLists::write(sqlite::Connection& connection, const IngestResult& result, MhlRunLists lists,
                               const std::function<bool()>& stop, const asc_mhl::DestinationDriveGone& destination_gone,
                               const MhlDriveGone& root_gone) const {
    Part part;
    if (options_.asc_mhl_dit_mode) {
        part.warnings = asc_mhl::write_asc_mhl_generation_one_sidecar_warnings_for_ingest_result(
            asc_mhl::asc_mhl_ingest_catalog(catalog_, connection), result, stop, destination_gone, lists);
    } else {
        part.warnings = write_classic_mhl_lists_for_ingest_result(
            connection, catalog_.catalog_path, destination_root_, result,
            MhlRunCard{catalog_.project_id, catalog_.card_id}, stop, root_gone, lists, part.omissions);
    }
    return part;
}

void RunLists::start_destination(const IngestResult& result, bool destination_gone) {
    if (destination_gone || destination_.valid() || !catalog_.conn.connection().autocommit()) return;
    auto connection = open_catalog_connection_read_only(catalog_.catalog_path);
    if (!connection) return;
    try {
        destination_ =
            std::async(std::launch::async, [this, connection = std::move(*connection), run = result]() mutable {
                return write(connection, run, MhlRunLists::Destination, {}, {}, {});
            });
    } catch (const std::system_error&) {
        // No thread to be had: the destination's lists are written with the rest.
    }
}

std::vector<FileWarning> RunLists::finish(const IngestResult& result, const std::function<bool()>& stop,
                                          const asc_mhl::DestinationDriveGone& destination_gone,
                                          const MhlDriveGone& root_gone) {
    Part lists;
    MhlRunLists rest = MhlRunLists::Every;
    if (destination_.valid()) {
        lists = destination_.get();
        rest = MhlRunLists::Mirrors;
        const bool gone = options_.asc_mhl_dit_mode
                              ? destination_gone && destination_gone(catalog_.tier0_destination_id)
                              : root_gone && root_gone(destination_root_);
        if (gone) lists = {};
    }
    Part mirrors = write(catalog_.conn.connection(), result, rest, stop, destination_gone, root_gone);
    for (FileWarning& warning : mirrors.warnings)
        lists.warnings.push_back(std::move(warning));
    for (std::string& omitted : mirrors.omissions)
        lists.omissions.push_back(std::move(omitted));
    if (!options_.asc_mhl_dit_mode) {
        for (FileWarning& omitted :
             mhl_sidecar_warnings(destination_root_, std::vector<MhlSidecarResult>{}, lists.omissions)) {
            lists.warnings.push_back(std::move(omitted));
        }
    }
    return std::move(lists.warnings);
}

}  // namespace quivane::pipeline_detail
