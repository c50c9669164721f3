// The catalog side of one ingest: `CatalogDb::open` records the project, camera, card and a "running" run, the
// per-file methods (core/catalog/planning.cpp) plan every candidate against the catalog and record every verified
// copy, and `finish_run` writes the run's final counts and status.
//
// A `CatalogDb` holds one pooled connection of its catalog from open until it is destroyed; every catalog step of
// the ingest (planning, recording, the card marker, the mirrors, the hash lists, finishing) uses that connection
// and never takes a second one of the same pool. The write guard is held only inside each write transaction.
// Everything runs on the ingest's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/catalog_config.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/pool.hpp"
#include "core/ingest/camera.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

// The camera and card rows a (camera name, card folder) pair resolves to.
struct ResolvedCatalogCard {
    std::string cam_id;
    std::string card_id;
    bool operator==(const ResolvedCatalogCard&) const = default;
};

// The id of the camera row named `cam_name` in the project, if there is one. Catalog error on a failed query.
Result<std::optional<std::string>> find_catalog_camera_id(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::string_view project_id, std::string_view cam_name);

// The id of the card stored under (camera id, card folder) in the project, else `proposed_card_id`.
Result<std::string> resolve_catalog_card_id(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                            std::string_view project_id, std::string_view cam_id,
                                            std::string_view card_subfolder, std::string_view proposed_card_id);

// The camera and card an ingest with `config` would use, read without writing anything: the stored camera of that
// name (else the config's camera id), then the stored card of that folder under it (else the config's card id).
Result<ResolvedCatalogCard> resolve_catalog_card_read_only(sqlite::Connection& connection,
                                                           const std::filesystem::path& catalog_path,
                                                           std::string_view project_id, const CatalogConfig& config);

// "volume_uuid" when the identity has a volume UUID (even an empty one), else "volume_serial" when it has a serial,
// else "fingerprint".
std::string_view card_identity_method(const CardIdentity& identity);

// Inserts the "running" row of a new run (all counters 0, no finished_at, empty log path). The caller holds the
// catalog write guard and the transaction. Returns the SQLite error unchanged.
sqlite::SqlStatus insert_ingest_run_locked(sqlite::Connection& connection, std::string_view run_id,
                                           std::string_view project_id, std::string_view cam_id,
                                           std::string_view card_id, const std::optional<std::string>& cam_display,
                                           const std::optional<std::string>& card_display,
                                           const std::optional<std::string>& destination_volumes_json,
                                           const std::optional<std::string>& source_volume_json,
                                           std::int64_t started_at);

// ingest_runs.warnings_json of a result: NULL without warnings, else a compact array of
// {"relPath","reason","message"} objects in the result's order.
std::optional<std::string> run_warnings_json(const std::vector<FileWarning>& warnings);

// One verified copy to record: the card file, where its copy lies and the XXH64 both have.
struct CopiedFileRecord {
    CandidateFile candidate;
    std::filesystem::path destination_path;
    std::uint64_t xxh64 = 0;
};

// What `CatalogDb::plan_candidate` decides for one file: where it goes and whether it is already there, or the
// failure of that one file.
using CandidatePlanOutcome = std::expected<DestinationPlan, CopyError>;

// What an ingest opens its catalog session with: the run's catalog choice, its folders, the card's sampled camera,
// the layout it writes and the display snapshots it records.
struct CatalogRunSetup {
    CatalogConfig config{};
    std::filesystem::path source_root{};
    std::filesystem::path destination_root{};
    CameraAttributionSummary camera_summary{};
    std::vector<std::string> layout_directories{};
    std::filesystem::path date_folder{};  // relative; empty when date folders are off
    bool include_cam_folder = false;
    bool include_card_folder = false;
    bool dit_mode = false;
    std::optional<std::string> cam_display{};
    std::optional<std::string> card_display{};
    std::optional<std::string> destination_volumes_json{};
    std::optional<std::string> source_volume_json{};
    ClipMetadataMap clip_metadata{};  // relative path on the card -> clip metadata JSON
};

struct CatalogDb {
    PooledCatalogConnection conn;
    std::filesystem::path catalog_path;
    std::string project_id;  // canonical destination root as catalog text
    std::string run_id;
    std::string tier0_destination_id;
    std::string cam_id;  // the camera row actually used
    std::string cam_name;
    std::string card_id;  // the card row actually used
    std::string card_subfolder;
    std::filesystem::path date_folder;            // relative; empty when date folders are off
    std::vector<std::string> layout_directories;  // empty in DIT mode
    bool include_cam_folder = false;
    bool include_card_folder = false;
    bool dit_mode = false;
    bool remember_cards_automatically = false;
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_lens;
    bool multi_camera_mismatch = false;
    ClipMetadataMap clip_metadata;  // relative path on the card -> clip metadata JSON

    // Creates the catalog's folder if needed, takes a pooled connection and brings the schema up to date, then in
    // one transaction upserts the project (the canonical destination root), the camera (an existing row of that
    // name keeps its id), the card (an existing card of that folder under the camera is updated and used instead
    // of the proposed id) with its identity and merged camera attribution, and inserts the run with status
    // "running"; after the commit it upserts the project's tier-0 destination. Failures: Io for the folder and
    // paths, Catalog for reads, CatalogDetailed for writes; a failure inside the transaction leaves nothing, and a
    // failure of the tier-0 destination after it ends the committed run as failed.
    static Result<CatalogDb> open(CatalogRunSetup setup);

    // Writes the run's end: finished_at, status, the result's counters (bytes limited to the signed 64-bit range),
    // integrity issues and warnings. A run id that no longer exists updates nothing. CatalogDetailed on failure,
    // after which the run keeps its "running" row.
    Status finish_run(const IngestResult& result);

    // Finishes the run as failed with the counts `reached` holds, after a QuivaneError ended the ingest; an error
    // of this finish is ignored so the caller can return the first one.
    void finish_run_after_error(const IngestResult& reached);

    // --- per-file planning and recording (core/catalog/planning.cpp) ---

    // The newest catalogued copy of this file (same path, size, and modification key within 2 s) on this card.
    Result<std::optional<CatalogEntry>> lookup_file(const CandidateFile& candidate);

    // Where the candidate goes, as decided from the catalog and the destination (see planning.hpp). Warnings are
    // appended to `result`. An identical file at the laid-out path (or its collision name) that the catalog does
    // not point at, for a new file or a re-copy alike, is planned AlreadyIdentical with the hash both have (the
    // destination's read from the medium): the caller adopts it as this run's copy, recording it with
    // record_copied once its folder is synced. Planning records nothing. Without `compare` nothing is read: a file
    // at the laid-out path plans Occupied, to be planned again, comparing, at the file's turn.
    Result<CandidatePlanOutcome> plan_candidate(const std::filesystem::path& source_root,
                                                const std::filesystem::path& destination_root,
                                                const CandidateFile& candidate,
                                                const std::filesystem::path& source_file, IngestResult& result,
                                                bool compare = true);

    // destination root / date folder / included cam and card folders / the file's layout path.
    Result<std::filesystem::path> destination_path_for(const std::filesystem::path& destination_root,
                                                       const CandidateFile& candidate) const;

    // Records a verified copy: the file row and its verified tier-0 state (with `tier0_attempts` attempts), in one
    // transaction.
    Status record_copied(const CandidateFile& candidate, const std::filesystem::path& destination_root,
                         const std::filesystem::path& destination_path, std::uint64_t xxh64,
                         std::int64_t tier0_attempts = 1);
    // Records several verified copies in one transaction: all of them or, on failure, none.
    Status record_copied_batch(const std::filesystem::path& destination_root, std::span<const CopiedFileRecord> copies,
                               std::int64_t tier0_attempts = 1);

    // Writes clip metadata onto rows the catalog already has for these candidates; any failure undoes the whole
    // call silently.
    void refresh_clip_metadata_for_existing_files(const std::vector<CandidateFile>& candidates);

    // Sum of the sizes of the candidates this run will really copy: not catalogued, or whose catalogued copy is
    // missing or has another size (the preview's rule). Files whose recorded copy cannot be examined are not
    // counted (they fail without a copy).
    Result<std::uint64_t> bytes_to_copy(const std::filesystem::path& destination_root,
                                        const std::vector<CandidateFile>& candidates);
};

}  // namespace quivane
