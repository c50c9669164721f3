// The seam between a run and its hash lists: what the list step knows of the run and its card, and the one
// interface every format's writer offers. The run's list step (core/offload/run_lists) makes one writer for each
// format the run asks for and calls them in turn; a format never looks at another one's lists.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_issues.hpp"
#include "core/catalog/hash_list_rows.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

struct CatalogDb;

// Which of a run's lists a call writes: all of them; the destination's own alone (written while the run's safety
// backup goes on, from the run as it stood when the backup began); or every other one (once the backup is over).
enum class HashListPart { Every, Destination, Backups };

// What a run's lists need of its result: where it copied, into which date folder, and which safety-backup roots it
// worked on. Much smaller than the result, so the destination's lists can take it to a thread of their own.
struct HashListRun {
    // A destination of the safety backup the run has results for.
    struct Backup {
        std::string destination_id;
        std::filesystem::path root;  // as the results name it
        bool copied = false;         // the backup made a copy there (not only found one)
        bool operator==(const Backup&) const = default;
    };

    std::filesystem::path destination_root;
    std::string date_folder;             // relative; empty when date folders are off
    bool copied_to_destination = false;  // the run placed new copies on the destination
    std::vector<Backup> backups;         // by destination id, then root; empty for the destination's own lists

    // The whole run, its backups included.
    static HashListRun of(const std::filesystem::path& destination_root, const IngestResult& result);
    // The destination's own part of the run, without looking at its backups' results.
    static HashListRun of_destination(const std::filesystem::path& destination_root, const IngestResult& result);
};

// Whether the drive of a destination was seen gone, by its id or by its root (the destination root, or a backup
// root as the results name it): nothing is listed, or written, beneath the mount point a drive left. An empty test
// says no drive left.
struct HashListDrivesGone {
    std::function<bool(std::string_view destination_id)> by_id;
    std::function<bool(const std::filesystem::path& root)> by_root;

    bool id_gone(std::string_view destination_id) const { return by_id && by_id(destination_id); }
    bool root_gone(const std::filesystem::path& root) const { return by_root && by_root(root); }
};

// The card whose lists are written, as the run's catalog session holds it, and the catalog rows the lists are
// read from (through the session's connection, or a read-only one of the same catalog).
struct HashListCard {
    HashListRows& rows;
    std::string project_id;
    std::string primary_destination_id;
    std::string card_id;
    std::string cam_name;        // the camera folder
    std::string card_subfolder;  // the card folder; also the name part of list file names
    std::filesystem::path date_folder;
    bool include_cam_folder = true;
    bool include_card_folder = true;

    // The session's card, its rows read through `rows`.
    static HashListCard of(const CatalogDb& catalog, HashListRows& rows);
};

// What one call of a writer leaves: its warnings, and the zero-byte copies it left out of its lists (for one
// warning once every part is written).
struct HashListOutcome {
    std::vector<FileWarning> warnings;
    std::vector<std::string> omitted;
};

// One format's lists of a run. A writer reads the catalog through the rows its card names, on the calling thread.
class HashListWriter {
public:
    virtual ~HashListWriter() = default;

    // Writes the lists `part` names for `run`, whatever the run's end (a cancelled or failed run's verified copies
    // are listed too); a destination whose drive `gone` says left gets none. A `stop` that answers true (asked
    // before every list after the first, and before every one of the Backups part) leaves the rest unwritten.
    // Each list is tried on its own: one that cannot be written is a warning naming it. Never fails.
    virtual HashListOutcome write(const HashListRun& run, HashListPart part, const std::function<bool()>& stop,
                                  const HashListDrivesGone& gone) = 0;

    // The warnings said once every part is written, from the copies the parts left out; none by default.
    virtual std::vector<FileWarning> closing_warnings(const HashListRun& run,
                                                      const std::vector<std::string>& omitted) const {
        (void)run;
        (void)omitted;
        return {};
    }
};

}  // namespace quivane
