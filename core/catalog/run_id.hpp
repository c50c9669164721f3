// Identifiers of catalog runs.
#pragma once

#include <string>

namespace quivane {

// "run-<wall clock in nanoseconds since the epoch>-<process id>-<n>", where n comes from one process-wide counter
// that starts at 1 and is taken before the clock is read, so two runs of one process never share an id even within
// the same nanosecond. A clock before the epoch gives 0. Thread-safe.
std::string next_ingest_run_id();

}  // namespace quivane
