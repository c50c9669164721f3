// Runs whose process went away while they ran. A run holds a lock for as long as its ingest runs (`hold_run_alive`);
// a "running" row whose lock nobody holds belongs to a process that ended without finishing it (killed, crashed, the
// machine restarted), and `end_interrupted_runs` ends it: status "cancelled", the copies it recorded counted and
// kept, and one warning saying that the application ended during the run and how many files it never copied. Two
// ingests of one process, or of two processes, each hold their own run's lock, so neither ends the other's live run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/platform/run_locks.hpp"

namespace quivane {

// The folder of a catalog's run locks: "<catalog file name>-runs" beside the catalog.
std::filesystem::path run_locks_folder(const std::filesystem::path& catalog_path);

// The message of the warning an interrupted run is ended with.
inline constexpr std::string_view kInterruptedRunMessage =
    "the application ended during the run; the copies it recorded are kept";

// Takes the lock that keeps `run_id` from being taken for interrupted, making the folder when missing. Io naming
// the lock's file when it cannot be made or taken (also when another holder has it, which a fresh run id never
// meets).
Result<std::unique_ptr<platform::RunLockHold>> hold_run_alive(const std::filesystem::path& catalog_path,
                                                              std::string_view run_id);

// Ends every "running" ingest run of the catalog whose lock nobody holds, each in a transaction of its own under the
// catalog write guard (which the caller must not hold): finished at its last recorded copy (else its start), status
// "cancelled", files_copied and bytes_copied from the copies it made and recorded (0 when it recorded none; a copy it
// found in place and adopted counts as found), files_skipped from the files it recorded as found already copied
// together with the card's files that earlier runs proved on its primary destination (recorded as found by it, as a
// run that finishes records them), and one warning with reason run_interrupted: "<n> file(s) not
// copied: " and the message above, n being the files it set out to copy (files_planned) less those two counts, or
// the message alone when that is 0 or the run kept no planned count. A run whose lock cannot be looked at is left as
// it is. Returns how many were ended; Catalog errors for the queries, CatalogDetailed for the writes.
Result<std::uint64_t> end_interrupted_runs(sqlite::Connection& connection, const std::filesystem::path& catalog_path);

}  // namespace quivane
