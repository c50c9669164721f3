// The safety backup's records of its outcomes: each file's state on the backup (destination_file_states) with the
// run's own row of it (run_file_states), written for a batch of files in one transaction. The backup pass in
// core/offload decides the states; this is where they reach SQL.
//
// Writers take the catalog write guard themselves; failures are the detailed catalog write error naming the
// operation and the statement, with the connection's number and the transaction's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/session.hpp"

namespace quivane {

// How a backup state's upsert is named in a catalog write error.
inline constexpr std::string_view kStateUpsertStatement = "INSERT INTO destination_file_states(...) ON CONFLICT";

// Writes `states` to destination_file_states, each with the run's record of it, in one transaction: "mirrored" for a
// copy the run made (or tried to), "skipped" for one `found[i]` says the run found already on the backup (an empty
// `found` says none was). Nothing is written, and no guard taken, for no states.
Status write_backup_states(CatalogDb& catalog, std::span<const DestinationFileStateRecord> states,
                           const std::vector<bool>& found = {});

// The k-th of a batch of backup states, for a writer that takes them one at a time: the record it returns is read
// before the next is asked for, so one record may be filled again for every row. Each is a copy the run made or
// tried to make ("mirrored").
using BackupStateSource = std::function<const DestinationFileStateRecord&(std::size_t)>;

// As above for `count` states handed over one at a time: a batch of many thousands written without holding each
// row's record at once.
Status write_backup_states(CatalogDb& catalog, std::size_t count, const BackupStateSource& row);

// Writes the run's own "mirrored" record of `states` (as the run leaves them) in one transaction, leaving the
// files' states on the backup as they are. Nothing is written for no states.
Status write_backup_run_records(CatalogDb& catalog, std::span<const DestinationFileStateRecord> states);

// Marks the copy of the file `file_id` on the run's primary destination as no longer verified (state "failed", `why`
// its last error), as a verification that finds a copy damaged does: the card's next run moves it aside and copies
// the file again, and nothing counts it meanwhile. A copy whose state is not "verified" is left as it is; the run's
// own records are not changed.
Status mark_primary_copy_changed(CatalogDb& catalog, std::int64_t file_id, std::string_view why);

// What the catalog records of one file's copy on a backup: where it lies (under the backup root) and its state, and
// whether another file's state on the same backup names that path too.
struct RecordedBackupCopy {
    std::string dest_rel_path;
    std::string status;
    bool path_shared = false;  // another file's state on this backup records the same path
};

// The copy of `file_id` recorded on the backup `destination_id` of the run's project; none when the file has no state
// there. Catalog naming the catalog path on failure.
Result<std::optional<RecordedBackupCopy>> recorded_backup_copy(CatalogDb& catalog, std::string_view destination_id,
                                                               std::int64_t file_id);

// Inserts or refreshes the destinations row of one of the run's destinations (`record`, of the run's project) under
// the write guard, which the caller must not hold. CatalogDetailed on failure, naming the operation
// "ensure_backup_destination.upsert_destination".
Status record_run_destination(CatalogDb& catalog, const DestinationRecord& record);

// Writes the state of the copy the run made again on its primary destination (`state`: the card's file copied anew
// over one found changed) with the run's record of it as a copy it made ("copied"), in one transaction: the runs
// that recorded the earlier copy are then told by whom it was replaced, and the run counts it as its own copy.
// CatalogDetailed on failure, naming the transaction "record_primary_copied_again".
Status record_primary_copied_again(CatalogDb& catalog, const DestinationFileStateRecord& state);

// Writes the state of a copy on the run's primary destination (`state`) within the write transaction the caller
// holds. CatalogDetailed on failure, naming the operation
// "record_primary_verified_for_entry.upsert_destination_file_state".
Status record_primary_copy_state(CatalogDb& catalog, const DestinationFileStateRecord& state);

}  // namespace quivane
