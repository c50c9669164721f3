/*
 * Hands out process-wide transaction numbers from one relaxed atomic counter that starts at 1.
 */
#include "core/catalog/transaction_numbers.hpp"

#include <atomic>

namespace quivane {

std::uint64_t next_catalog_transaction_number() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quivane
