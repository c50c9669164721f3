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
#include <memory>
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
#include "core/platform/run_locks.hpp"
#include "core/ingest/camera.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

// The camera and card rows an ingest with a given config would use; `new_card` when the card is none of the stored
// ones (nothing of the catalog counts as already offloaded for it).
struct ResolvedCatalogCard {
    std::string cam_id;
    std::string card_id;
    bool new_card = false;
    bool operator==(const ResolvedCatalogCard&) const = default;
};

// The id of the camera row named `cam_name` in the project, if there is one. Catalog error on a failed query.
Result<std::optional<std::string>> find_catalog_camera_id(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::string_view project_id, std::string_view cam_name);

// What a stored card row holds to tell one card from another.
struct StoredCardEvidence {
    std::string id;
    std::string cam_id;
    std::string card_subfolder;
    std::optional<std::string> marker_uuid;
    std::optional<std::string> volume_uuid;
    std::optional<std::string> volume_serial;
    std::optional<std::string> fingerprint;
};

// How an inserted card was found to be a stored one, strongest first; None when it is not (or cannot be told).
enum class CardEvidenceMatch : std::uint8_t { Marker, VolumeUuid, VolumeSerial, Fingerprint, None };

// Whether the inserted card (this project's marker UUID found on it, if any, and the identity its request carries)
// is the stored card. A stored marker decides alone: the card must carry it. Otherwise a marker of this project
// that names some card row (`marker_names_a_card`) means another card; then the first kind of evidence both sides
// have (volume UUID, volume serial, fingerprint; empty texts count as none) decides by equality. With nothing to
// compare the card is not taken for the stored one.
CardEvidenceMatch match_card_evidence(const StoredCardEvidence& stored, const std::optional<std::string>& marker_uuid,
                                      bool marker_names_a_card, const CardIdentity& identity);

// The UUID of the marker at `source_root` when it belongs to `project_id`; none without one, for another project's
// marker, and when the marker cannot be read (the card is then judged by its other evidence).
std::optional<std::string> card_marker_of_project(const std::filesystem::path& source_root,
                                                  std::string_view project_id);

// The card row an ingest uses, and how it is written.
struct CatalogCardChoice {
    std::string card_id;
    std::string stored_subfolder;  // the folder name written with the row when its names are set
    bool keep_names = false;       // the row keeps its camera and folder names; only its identity is refreshed
    bool new_card = false;         // none of the stored cards: a row of its own
};

// Chooses among the stored cards of the project under the config's camera (`cam_id`) and card folder name (or a
// name "<folder> (<n>)" given beside it, below) and the card of its proposed id: the one the evidence shows this
// card to be (`match_card_evidence`; the strongest match, then the proposed id, then the card holding the names,
// then the latest seen). The card of the proposed id takes the config's names unless another card holds them.
// Without a match the card is new: the proposed id, else "<proposed>-<n>" for the first free n >= 2; the config's
// folder name, else "<folder> (<n>)" for the first free n >= 2 under the camera (a card row's names are unique), so
// the stored card's row is never rewritten. Catalog error on a failed query. Reads only.
Result<CatalogCardChoice> choose_catalog_card(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                              std::string_view project_id, std::string_view cam_id,
                                              const CatalogConfig& config,
                                              const std::optional<std::string>& marker_uuid);

// The camera and card an ingest with `config` of the card at `source_root` would use, read without writing
// anything: the stored camera of that name (else the config's camera id), then `choose_catalog_card`.
Result<ResolvedCatalogCard> resolve_catalog_card_read_only(sqlite::Connection& connection,
                                                           const std::filesystem::path& catalog_path,
                                                           std::string_view project_id, const CatalogConfig& config,
                                                           const std::filesystem::path& source_root);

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
    // Held from before the run's row is written until the session goes: while it is held, no other session (of this
    // process or another) takes the run for one left running by a process that is gone.
    std::unique_ptr<platform::RunLockHold> alive;

    // Creates the catalog's folder if needed, takes a pooled connection and brings the schema up to date, ends the
    // runs left running by processes that are gone (end_interrupted_runs, best effort), takes the new run's lock, then
    // in one transaction upserts the project (the canonical destination root), the camera (an existing row of that name
    // keeps its id), the card (the stored card `choose_catalog_card` finds it to be, by the marker at the source root
    // and the config's identity, is updated and used; another card gets a row of its own) with its identity and merged
    // camera attribution, and inserts the run with status "running"; after the commit it upserts the project's tier-0
    // destination. Failures: Io for the folder and paths, Catalog for reads, CatalogDetailed for writes; a failure
    // inside the transaction leaves nothing, and a failure of the tier-0 destination after it ends the committed run as
    // failed.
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
