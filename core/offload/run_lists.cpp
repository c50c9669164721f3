// The run's hash lists in two parts (run_lists.hpp): the destination's on a thread of their own while the backup
// runs, the backups' after it. The one place that knows which writer makes which format.
#include "core/offload/run_lists.hpp"

#include <system_error>
#include <utility>

#include "core/asc_mhl/generation.hpp"
#include "core/mhl/hash_lists.hpp"

namespace quivane::pipeline_detail {

RunLists::~RunLists() {
    if (destination_.valid()) destination_.wait();
}

std::vector<std::unique_ptr<HashListWriter>> RunLists::writers(HashListRows& rows) const {
    std::vector<std::unique_ptr<HashListWriter>> made;
    for (const HashListFormat format : kHashListFormats) {
        if (!options_.hash_lists.contains(format)) continue;
        switch (format) {
            case HashListFormat::Mhl:
                made.push_back(
                    std::make_unique<MhlListWriter>(rows, MhlRunCard{catalog_.project_id, catalog_.card_id}));
                break;
            case HashListFormat::AscMhl:
                made.push_back(std::make_unique<asc_mhl::AscMhlWriter>(HashListCard::of(catalog_, rows)));
                break;
        }
    }
    // A card folder an earlier run gave an ASC MHL history keeps it whole whatever the run's formats are now: a file
    // added there unlisted would make the history fail to verify.
    if (!options_.hash_lists.contains(HashListFormat::AscMhl)) {
        made.push_back(std::make_unique<asc_mhl::AscMhlWriter>(HashListCard::of(catalog_, rows),
                                                               asc_mhl::AscMhlFolders::WithHistory));
    }
    return made;
}

std::vector<HashListOutcome> RunLists::write(HashListRows& rows, const HashListRun& run, HashListPart part,
                                             const std::function<bool()>& stop, const HashListDrivesGone& gone) const {
    std::vector<HashListOutcome> outcomes;
    for (const std::unique_ptr<HashListWriter>& writer : writers(rows))
        outcomes.push_back(writer->write(run, part, stop, gone));
    return outcomes;
}

void RunLists::start_destination(const IngestResult& result, bool destination_gone) {
    if (destination_gone || destination_.valid() || catalog_.in_transaction()) return;
    auto rows = HashListRows::open_read_only(catalog_.catalog_path);
    if (!rows) return;
    try {
        destination_ = std::async(
            std::launch::async,
            [this, rows = std::move(*rows), run = HashListRun::of_destination(destination_root_, result)]() mutable {
                return write(rows, run, HashListPart::Destination, {}, {});
            });
    } catch (const std::system_error&) {
        // No thread to be had: the destination's lists are written with the rest.
    }
}

std::vector<FileWarning> RunLists::finish(const IngestResult& result, const std::function<bool()>& stop,
                                          const HashListDrivesGone& gone) {
    const HashListRun run = HashListRun::of(destination_root_, result);
    HashListRows rows = catalog_.hash_list_rows();
    const std::vector<std::unique_ptr<HashListWriter>> writers = this->writers(rows);
    std::vector<HashListOutcome> lists(writers.size());
    HashListPart rest = HashListPart::Every;
    if (destination_.valid()) {
        std::vector<HashListOutcome> destination = destination_.get();
        rest = HashListPart::Backups;
        if (!gone.root_gone(destination_root_)) lists = std::move(destination);
    }
    for (std::size_t i = 0; i < writers.size(); ++i) {
        HashListOutcome backups = writers[i]->write(run, rest, stop, gone);
        for (FileWarning& warning : backups.warnings)
            lists[i].warnings.push_back(std::move(warning));
        for (std::string& omitted : backups.omitted)
            lists[i].omitted.push_back(std::move(omitted));
    }
    std::vector<FileWarning> warnings;
    for (HashListOutcome& list : lists) {
        for (FileWarning& warning : list.warnings)
            warnings.push_back(std::move(warning));
    }
    for (std::size_t i = 0; i < writers.size(); ++i) {
        for (FileWarning& closing : writers[i]->closing_warnings(run, lists[i].omitted))
            warnings.push_back(std::move(closing));
    }
    return warnings;
}

}  // namespace quivane::pipeline_detail
