// The destinations of a project and the state of each catalogued file on each of them: the primary destination id,
// the destinations upsert and the destination-file-state upsert shared by the ingest, the backups and the
// catalog's own migration.
//
// The "_locked" writers expect the caller to hold the catalog write guard (core/catalog/pool.hpp) and run inside the
// caller's transaction when there is one. Their statement failures come back as the detailed catalog error with the
// caller's write context and the foreign-key probes of the statement; path and size conversions fail as Io before
// anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/destination_status.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

// One destinations row as written. Stored type is "local_volume" when `is_volume` is set, else "local_folder";
// enabled is always written as 1 and settings_json as "{}".
struct DestinationRecord {
    std::optional<std::int64_t> last_seen_at = std::nullopt;
    std::string id;
    std::string project_id;
    std::string display_name;
    std::filesystem::path root;  // stored as its canonical catalog text
    std::int64_t created_at = 0;
    std::uint32_t tier = 0;
    std::uint32_t priority = 0;
    bool is_volume = false;
};

// One destination_file_states row as written.
struct DestinationFileStateRecord {
    std::optional<std::int64_t> verified_at = std::nullopt;
    std::optional<std::int64_t> next_retry_at = std::nullopt;
    std::string project_id;
    std::string destination_id;
    std::filesystem::path dest_path;  // relative to the destination root
    std::string xxh64;                // 16 lower-case hexadecimal digits
    std::int64_t file_id = 0;
    std::uint64_t size = 0;
    std::int64_t attempts = 0;
    std::optional<std::string> last_error = std::nullopt;
    DestinationFileStatus status = DestinationFileStatus::Pending;
};

// The name every project's primary destination is recorded under; what is shown of it is its volume's name.
inline constexpr std::string_view kPrimaryDestinationPlaceholderName = "Tier 0 LocalFolder";

// "tier0-local-folder-" and the XXH64 (seed 0) of the project id's bytes as 16 lower-case hexadecimal digits.
std::string primary_destination_id_for_project(std::string_view project_id);

// Inserts or refreshes one destinations row (keyed by id). An existing row keeps created_at and its stable
// volume UUID, provider and account label. Probe on failure: project.
Status insert_or_update_destination_locked_with_context(sqlite::Connection& connection,
                                                        const std::filesystem::path& catalog_path,
                                                        const DestinationRecord& destination,
                                                        const CatalogWriteContext& context);

// Inserts or refreshes the state of one file on one destination (keyed by project, destination and file).
// Probes on failure: project, destination, file.
Status upsert_destination_file_state_locked_with_context(sqlite::Connection& connection,
                                                         const std::filesystem::path& catalog_path,
                                                         const DestinationFileStateRecord& state,
                                                         const CatalogWriteContext& context);

// The same for several states, in their order, in as few statements as the multi-row insert allows; the caller
// holds the guard and the transaction, which a failure leaves to be rolled back. Probes on failure: the first
// state's project and destination, and the file of each state the failed statement wrote.
Status upsert_destination_file_states_locked_with_context(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::span<const DestinationFileStateRecord> states,
                                                          const CatalogWriteContext& context);

// The same upsert as one statement under the catalog write guard, which it takes and releases itself.
Status upsert_destination_file_state_with_context(sqlite::Connection& connection,
                                                  const std::filesystem::path& catalog_path,
                                                  const DestinationFileStateRecord& state,
                                                  const CatalogWriteContext& context);

}  // namespace quivane
