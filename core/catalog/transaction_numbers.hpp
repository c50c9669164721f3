// Numbers that label the catalog's write transactions in error reports ("tx-<n>").
#pragma once

#include <cstdint>

namespace quivane {

// The next number of the process-wide transaction counter: 1 for the first caller, then 2, 3, ... Every write
// transaction of an ingest's catalog session (opening it, recording copies, recording the card marker, finishing
// the run) takes one. Thread-safe.
std::uint64_t next_catalog_transaction_number();

}  // namespace quivane
