// The catalog side of one ingest: `CatalogDb::open` records the project, camera, card and a "running" run, the
// per-file methods (core/catalog/planning.cpp) plan every candidate against the catalog and record every verified
// copy, and `finish_run` writes the run's final counts and status.
//
// A `CatalogDb` holds one pooled connection of its catalog from open until it is destroyed; every catalog step of
// the ingest (planning, recording, the card marker, the backups, the hash lists, finishing) uses that connection
// and never takes a second one of the same pool. The write guard is held only inside each write transaction.
// Everything runs on the ingest's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/catalog_config.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/cards.hpp"
#include "core/catalog/hash_list_rows.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/recorded_copies.hpp"
#include "core/platform/run_locks.hpp"
#include "core/ingest/camera.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

// The camera and card rows an ingest with a given config would use; `new_card` when the card is none of the stored
// ones (nothing of the catalog counts as already offloaded for it). `proof` says how the stored card is known.
struct ResolvedCatalogCard {
    std::string cam_id;
    std::string card_id;
    bool new_card = false;
    CardProof proof = CardProof::Weak;
    std::string cam_name;        // the camera folder name the card would be laid out under
    std::string card_subfolder;  // the card folder name
    // A card taken for a stored one on weak evidence, whose files the run reads before it skips them: the card folder
    // name the run gives it instead when they show it is another card (a twin). Empty for any other card.
    std::string other_card_subfolder{};
    bool operator==(const ResolvedCatalogCard&) const = default;
};

// The id of the camera row named `cam_name` in the project, if there is one. Catalog error on a failed query.
Result<std::optional<std::string>> find_catalog_camera_id(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::string_view project_id, std::string_view cam_name);

// What a stored card row holds to tell one card from another, with the names it is laid out under.
struct StoredCardEvidence {
    std::string id;
    std::string cam_id;
    std::string card_subfolder;
    std::optional<std::string> marker_uuid;
    std::optional<std::string> volume_uuid;
    std::optional<std::string> volume_serial;
    std::optional<std::string> fingerprint;
    std::string cam_name;
};

// How a stored card stands against the inserted card's evidence. Marker, VolumeUuid and VolumeSerial prove it is
// the stored card; Weak means nothing contradicts it but nothing proves it either (a fingerprint, equal or not, or
// the names alone), so only the card's bytes can tell; Different means the evidence says it is another card.
enum class CardEvidenceMatch : std::uint8_t { Marker, VolumeUuid, VolumeSerial, Weak, Different };

// Whether the inserted card (this project's marker UUID found on it, if any, and the identity its request carries)
// is the stored card. A volume UUID or serial both sides have and that differs makes it another card, whatever else
// agrees. The stored card's own marker on it proves it when the stored card's volume UUID or serial is the card's
// own too, else (the row holds none, or the card shows none) it is Weak; another marker of this project on it, or (for
// a stored card without a marker) a marker naming some other card row (`marker_names_a_card`), makes it another card; a
// marked stored card whose marker the card lacks is Weak. A stored card without a marker is proven by an equal volume
// UUID, then an equal volume serial; anything else is Weak. Empty texts count as none.
CardEvidenceMatch match_card_evidence(const StoredCardEvidence& stored, const std::optional<std::string>& marker_uuid,
                                      bool marker_names_a_card, const CardIdentity& identity);

// How the inserted card's evidence (this project's marker UUID found on it, its identity) stands against the stored
// card `card_id` of the project (`match_card_evidence`); none for a card id with no row. Catalog error on a failed
// query. Reads only.
Result<std::optional<CardEvidenceMatch>> stored_card_evidence_match(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id,
    std::string_view card_id, const std::optional<std::string>& marker_uuid, const CardIdentity& identity);

// The UUID of the marker at `source_root` when it belongs to `project_id`; none without one, for another project's
// marker, and when the marker cannot be read (the card is then judged by its other evidence).
std::optional<std::string> card_marker_of_project(const std::filesystem::path& source_root,
                                                  std::string_view project_id);

// Tells whether the inserted card is, by its bytes, the stored card of the given id, which its evidence names
// (`evidence` Strong: confirm_named_card_by_content, where Different makes it another card) or only matches weakly
// (Weak: prove_card_by_content, or a quicker look; a prover that reads nothing answers Unfinished). A verdict known
// already may be given again.
using CardContentProver = std::function<Result<ContentProof>(const std::string& card_id, CardProof evidence)>;

// Whether the folder a card filed as `cam_name` / `card_subfolder` would go into already holds another card's files
// on one of the run's drives (laid out there by a run with another catalog). Empty: no drive is looked at.
using CardFolderTaken = std::function<bool(const std::string& cam_name, const std::string& card_subfolder)>;

// The card row an ingest uses, how it is written and the names the run lays out and records under.
struct CatalogCardChoice {
    std::string card_id;
    std::string cam_id;          // the camera of the card row
    std::string cam_name;        // camera folder name
    std::string card_subfolder;  // card folder name, also the name part of its hash lists
    bool keep_names = false;     // the row keeps its camera and folder names; only its identity is refreshed
    bool new_card = false;       // none of the stored cards: a row of its own
    CardProof proof = CardProof::Weak;
    bool proof_unfinished = false;  // taken for a weakly matched card whose bytes were not all compared
    StoredCardEvidence stored{};    // the stored card's row as it was (empty for a new card)
};

// Chooses among the stored cards of the project under the config's camera (`cam_id`) and card folder name (or a
// name "<folder> (<n>)" given beside it, below) and the card of its proposed id: the one the evidence proves this
// card to be (`match_card_evidence`; the strongest proof, then the proposed id, then the card holding the names,
// then the latest seen) unless `prove` finds the card's files contradict it (such a card is passed over as another
// card); failing that, the first weakly matched one (same order) that `prove` finds by the card's
// bytes (a prover that stops early leaves the card taken for that one, `proof_unfinished`); failing that, the weakly
// matched card of the proposed id when it has no catalogued file at all (`proof_unfinished`: the card listed as
// that card, whose earlier attempt recorded nothing, goes on as it). A card proven by its
// marker, volume UUID or serial under its proposed id takes the config's names unless another card holds them;
// every other stored card keeps its names, so a card returning under other names stays in its folder. Without a
// proof the card is new: the proposed id, else "<proposed>-<n>" for the first free n >= 2; the config's folder
// name, else "<folder> (<n>)" for the first free n >= 2 under the camera (a card row's names are unique), so the
// stored card's row and folder are never taken. A card filed afresh (new, or the card of its proposed id whose
// earlier attempt recorded nothing) is never filed into a folder `folder_taken` finds another card's files in: it
// takes the next free "<folder> (<n>)" instead, so a card a run's hold refused is not filed into the folder of the
// run that held it. Catalog errors and those of `prove` are returned. Reads only.
Result<CatalogCardChoice> choose_catalog_card(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                              std::string_view project_id, std::string_view cam_id,
                                              const CatalogConfig& config,
                                              const std::optional<std::string>& marker_uuid,
                                              const CardContentProver& prove, const CardFolderTaken& folder_taken = {});

// The camera and card an ingest with `config` of the card at `source_root` (its files `candidates`) would use, read
// without writing anything: the stored camera of that name (else the config's camera id), then `choose_catalog_card`
// taking a weakly matched card for the one its bytes would have to prove, once one of its files
// (`sample_card_by_content`, a card file read at most once for each stored card looked at) does not show it to be
// another card.
Result<ResolvedCatalogCard> resolve_catalog_card_read_only(sqlite::Connection& connection,
                                                           const std::filesystem::path& catalog_path,
                                                           std::string_view project_id, const CatalogConfig& config,
                                                           const std::filesystem::path& source_root,
                                                           std::span<const CandidateFile> candidates,
                                                           const CardFolderTaken& folder_taken = {});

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

// Keeps with the run the codec it read in its clips' sidecars (nothing to write without one). The caller holds the
// catalog write guard and the transaction. Returns the SQLite error unchanged.
sqlite::SqlStatus record_run_sidecar_codec_locked(sqlite::Connection& connection, std::string_view run_id,
                                                  const std::optional<std::string>& sidecar_codec);

// ingest_runs.warnings_json of a result: NULL without warnings, else a compact array of
// {"relPath","reason","message"} objects in the result's order.
std::optional<std::string> run_warnings_json(const std::vector<FileWarning>& warnings);

// One verified copy to record: the card file, where its copy lies and the XXH64 both have. `adopted`: the copy was
// found on the destination (an identical file the catalog did not point at), not written by the run.
struct CopiedFileRecord {
    CandidateFile candidate;
    std::filesystem::path destination_path;
    std::uint64_t xxh64 = 0;
    bool adopted = false;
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
    bool keep_card_layout = false;
    std::optional<std::string> cam_display{};
    std::optional<std::string> card_display{};
    std::optional<std::string> destination_volumes_json{};
    std::optional<std::string> source_volume_json{};
    ClipMetadataMap clip_metadata{};  // relative path on the card -> clip metadata JSON
    // The card's files, read to prove a weakly matched card by its bytes; `keep_going` is asked before each read
    // (a pause waits there, a cancel stops the proof).
    std::span<const CandidateFile> candidates{};
    std::function<bool()> keep_going{};
    // Asked of a card filed afresh (choose_catalog_card): whether its folder holds another card's files.
    CardFolderTaken card_folder_taken{};
};

// How far below its drive's mount point a destination root lies, as a run found it (destination_drive.hpp).
struct DestinationMount {
    std::filesystem::path root;
    std::uint32_t depth = 0;
    // The identity of the drive holding the root (platform::drive_identity), when one can be read.
    std::optional<std::string> identity = std::nullopt;
};

// What a run sets out to do with its candidates, one entry per candidate in order, from one look at each one's
// catalogued copy (`catalogued_file_skip`):
// - `expected`: whether the run expects to copy it (true) or to find it copied already (false: it may be skipped, or
//   a read usually proves the copy). The run's progress counts the first in its totals and the second as files to
//   check. Files whose recorded copy cannot be examined count as to copy.
// - `bytes`: the sum of the sizes of those the run will write for certain (those it copies). A file whose catalogued
//   copy (or card file) is still to be read counts as nothing, as a copy that proves equal writes nothing; such
//   files are marked in `to_be_proven`, for the run to find room for each one whose proof fails. Files whose
//   recorded copy cannot be examined are not counted (they fail without a copy).
struct CatalogCopiesAhead {
    std::uint64_t bytes = 0;
    std::vector<bool> to_be_proven;
    std::vector<bool> expected;
    std::vector<bool> to_write;  // per candidate, whether `bytes` counts it
};

class CardCopyPlanner;

// Texts sorted by their bytes, each once, in one buffer: a card's paths without a string object each.
class SortedTexts {
public:
    SortedTexts() = default;
    // `texts` in any order, repeats and all.
    explicit SortedTexts(std::vector<std::string> texts);
    bool contains(std::string_view text) const;

private:
    std::string_view at(std::size_t i) const {
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size();
        return std::string_view(bytes_).substr(starts_[i], end - starts_[i]);
    }

    std::string bytes_;
    std::vector<std::size_t> starts_;
};

struct CatalogDb {
    PooledCatalogConnection conn;
    std::filesystem::path catalog_path;
    std::string project_id;  // the project the destination root's runs are filed under (destination_drive.hpp)
    std::string run_id;
    std::string primary_destination_id;
    std::string cam_id;  // the camera row actually used
    std::string cam_name;
    std::string card_id;                          // the card row actually used
    std::string card_subfolder;                   // the card row's folder name: the card's folder and hash-list name
    std::filesystem::path date_folder;            // relative; empty when date folders are off
    std::vector<std::string> layout_directories;  // empty with the card's own layout
    bool include_cam_folder = false;
    bool include_card_folder = false;
    bool keep_card_layout = false;
    bool remember_cards_automatically = false;
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_lens;
    bool multi_camera_mismatch = false;
    ClipMetadataMap clip_metadata;  // relative path on the card -> clip metadata JSON
    // How the card is known to be its card row, and the card files read to prove it: a catalogued copy counts for
    // this card only as `catalogued_file_skip` says.
    CardProof card_proof = CardProof::Weak;
    CardFileHashes card_file_hashes;
    // The card's catalogued copies, read once when the run first looks one up (check_file).
    std::optional<CatalogCardCopies> card_copies;
    // The folder plan_candidate lays the card's files under, with the destination root and layout it was built for:
    // a run's files share it, so it is built once and not once per file. Planning's own (the run's thread).
    struct PlannedFolder {
        std::string destination_root;
        std::string date_folder;
        std::string cam_name;
        std::string card_subfolder;
        bool include_cam_folder = false;
        bool include_card_folder = false;
        Result<std::filesystem::path> folder;
    };
    std::optional<PlannedFolder> planned_folder{};
    // The names the primary destination records copies at where this run's files may be planned, read with the
    // card's copies, with the names this run gives its files (planning's own, the run's thread).
    std::optional<RecordedNames> recorded_names{};
    // Held from before the run's row is written until the session goes: while it is held, no other session (of this
    // process or another) takes the run for one left running by a process that is gone.
    std::unique_ptr<platform::RunLockHold> alive;
    // Since when the drive found at the destination root has been the one noted there: copies recorded since then
    // count without being read; nothing when the drive could not be identified (destination_drive.hpp).
    std::optional<std::int64_t> drive_copies_since;
    // Files the run found already offloaded, recorded as its own (core/catalog/run_records.hpp) when it finishes.
    std::vector<CatalogFileKey> skipped_files{};
    // The files the run set out to copy (its candidates), as kept with its row (ingest_runs.files_planned).
    std::uint64_t files_planned = 0;
    // The card's files by their catalog paths, sorted and each once: a catalogued copy recorded under a name the card
    // no longer holds is the copy of the card file that took its place (record_copied).
    SortedTexts card_paths{};

    // Creates the catalog's folder if needed, takes a pooled connection and brings the schema up to date, ends the
    // runs left running by processes that are gone (end_interrupted_runs, best effort), then in one transaction
    // upserts the project (destination_project_id: the root's own, else the one its drive, mounted at another folder,
    // was noted for; its folder noted as the root), the camera (an existing row of that name keeps its id),
    // the card (the stored card `choose_catalog_card` finds it to be, by the marker at the source root, the config's
    // identity and, before the transaction and without the write guard, the bytes of the setup's candidates, is
    // updated and used; another card gets a row of its own) with its identity (a stored volume UUID, serial or
    // fingerprint the request lacks is kept; a card not proven to the end keeps its stored identity) and merged
    // camera attribution, and inserts the run with status "running" (its display names are the names the run lays
    // out under when those differ from the config's), its lock taken just before; after the commit it upserts the
    // project's primary destination and notes the drive found at its root (an existing root gets its drive identifier
    // written when it has none). Failures: Io for the folder and paths, Catalog for reads, CatalogDetailed for
    // writes; a failure inside the transaction leaves nothing, and a failure of the primary destination after it ends
    // the committed run as failed.
    static Result<CatalogDb> open(CatalogRunSetup setup);

    // Notes where each root's drive is mounted (how far below its mount point the root lies), keyed by the root's
    // canonical form, in one transaction. CatalogDetailed on failure.
    Status note_destination_mounts(std::span<const DestinationMount> mounts);

    // Records the card's camera facts, read while the run copied (a run opens its session with none, so the card's
    // row keeps what it held): merged with the facts this session took from the card's row
    // (camera_attribution_for_write), written to that row with the run's sidecar codec in one transaction, and kept
    // in this session's camera fields. Nothing is written when nothing changes. CatalogDetailed on failure.
    Status record_camera_attribution(const CameraAttributionSummary& summary);

    // Writes the run's end: finished_at, status, the result's counters (bytes limited to the signed 64-bit range),
    // integrity issues and warnings, and the run's record of the files it found already offloaded
    // (`note_skipped`). A run id that no longer exists updates nothing. CatalogDetailed on failure, after which the
    // run keeps its "running" row.
    Status finish_run(const IngestResult& result);

    // Finishes the run as failed with the counts `reached` holds, after `why` ended the ingest, and keeps that error
    // as the run's reason: a warning with reason engine_error, "<n> file(s) not copied: <why>" for the files it set
    // out to copy and did not copy, skip or fail. An error of this finish is ignored so the caller can return the
    // first one.
    void finish_run_after_error(const IngestResult& reached, const QuivaneError& why);

    // --- per-file planning and recording (core/catalog/planning.cpp) ---

    // The newest catalogued copy of this file (same path, size, and modification key within 2 s) on this card.
    Result<std::optional<CatalogEntry>> lookup_file(const CandidateFile& candidate);

    // check_catalog_file for this run's card, from the card's copies (read on the first call).
    Result<CatalogFileCheck> check_file(const std::filesystem::path& destination_root, const CandidateFile& candidate);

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
    // The planner of this run's files into `destination_root` over the card's copies and the names the root records
    // copies at (read now unless held already), which plan_candidate uses. It must not outlive the session.
    Result<CardCopyPlanner> copy_planner(const std::filesystem::path& destination_root);
    // Reads the card's catalogued copies unless they are held. Catalog error.
    Status load_card_copies();
    // Lets go of what planning the run's files held in memory once the copy loop is over (the card's copies with
    // every row the run recorded, the names recorded where its files may go): a card of many files holds them by
    // the file. Whatever asks for them again reads them anew from the catalog.
    void release_planning();

    // Compares a catalogued copy on a drive not known to hold it with the card's file: the copy read from the medium
    // against the card file's XXH64 this run has read already (the card is read once), else prove_identical_copy.
    // The shared XXH64 when both match, nothing when they differ; a file that cannot be read is an error of its side.
    std::expected<std::optional<std::uint64_t>, CopyError> prove_catalogued_copy(
        const std::filesystem::path& source_root, const std::filesystem::path& source_file,
        const CandidateFile& candidate, const std::filesystem::path& recorded_copy) const;

    // destination root / date folder / included cam and card folders / the file's layout path.
    Result<std::filesystem::path> destination_path_for(const std::filesystem::path& destination_root,
                                                       const CandidateFile& candidate) const;
    // The same through `planned_folder`, the folder built once for the root.
    Result<std::filesystem::path> planned_destination_path(const std::filesystem::path& destination_root,
                                                           const CandidateFile& candidate);

    // Notes a file found already offloaded at its catalogued copy on the primary destination, for the run's own
    // record of its files; written by finish_run. Io when the candidate has no catalog key.
    Status note_skipped(const CandidateFile& candidate);

    // Records a verified copy: the file row, its verified primary state (with `primary_attempts` attempts) and the
    // run's record of it ("copied", or "skipped" for an adopted copy), in one transaction. An adopted copy that a row
    // of the card recorded already, with the same bytes, under a name the card no longer holds (its camera folder
    // renamed since) is that row's: no second row is written for one copy.
    Status record_copied(const CandidateFile& candidate, const std::filesystem::path& destination_root,
                         const std::filesystem::path& destination_path, std::uint64_t xxh64,
                         std::int64_t primary_attempts = 1);
    // Records several verified copies in one transaction: all of them or, on failure, none.
    Status record_copied_batch(const std::filesystem::path& destination_root, std::span<const CopiedFileRecord> copies,
                               std::int64_t primary_attempts = 1);
    // record_copied_batch in two steps, for a batch recorded on a thread of its own while the run's thread plans the
    // files after it: `write_copied_batch` writes and commits the rows and gives back what the card's copies held
    // in memory must learn; `remember_copied` teaches it them, on the run's thread, before anything else is
    // recorded. While the write runs, the run's thread only plans, through its CardCopyPlanner, which cannot reach
    // the connection; nothing else touches the session.
    struct WrittenCopies {
        std::vector<std::pair<std::string, CatalogCopyRow>> rows;  // by the card file's path
    };
    // For a run with a safety backup, what a batch also does in its transaction: the files whose catalogued copy the
    // run found proven on the primary destination (`recorded`) get their primary state written verified now with no
    // attempts, and once everything is written each copy's row and each recorded file's is looked up as lookup_file
    // finds it (`rows`: the copies' in order, then the recorded files'; nothing for a file without one, whose state
    // is then not written).
    struct PrimaryFiles {
        std::vector<const CandidateFile*> recorded;
        std::vector<std::optional<CatalogEntry>> rows;
    };
    Result<WrittenCopies> write_copied_batch(const std::filesystem::path& destination_root,
                                             std::span<const CopiedFileRecord> copies,
                                             std::int64_t primary_attempts = 1, PrimaryFiles* primary = nullptr);
    void remember_copied(WrittenCopies written);
    // remember_copied for the copy loop, whose files are each planned once, before they are recorded: a row of a
    // path the card's copies did not hold is one no later planning of the run asks for, and is not held (a card of
    // many new files would hold a row for each in memory); the rows of paths they hold are taken in as ever.
    void remember_copied_after_planning(WrittenCopies written);

    // Writes clip metadata onto rows the catalog already has for these candidates; any failure undoes the whole
    // call silently.
    void refresh_clip_metadata_for_existing_files(const std::vector<CandidateFile>& candidates);

    // What the run sets out to do with `candidates`, from one look at each one's catalogued copy (CatalogCopiesAhead).
    Result<CatalogCopiesAhead> copies_ahead(const std::filesystem::path& destination_root,
                                            const std::vector<CandidateFile>& candidates);

    // --- the session's connection, lent to the catalog's own readers and writers ---

    // The marker rows of the card row the run uses.
    CardMarkerRecords card_markers();
    // Whether some project's destination state or file row places its copy at `file` (catalog_records_copy_at).
    Result<bool> records_copy_at(const std::filesystem::path& file);
    // The run's hash lists' reader of the catalog; it must not outlive the session.
    HashListRows hash_list_rows();
    // Whether a transaction is open on the session's connection now.
    bool in_transaction();
};

// Planning a run's files over the card's copies held in memory (CatalogDb::copy_planner): what the copy loop's thread
// plans with while the recording thread writes a batch through the session's connection. It holds the session as
// const only, and no statement runs through a const connection, so planning cannot read the catalog meanwhile: it
// reads the copies read before, and keeps what it learns of its own (the card files read, the folder built).
class CardCopyPlanner {
public:
    // See CatalogDb::plan_candidate.
    Result<CandidatePlanOutcome> plan_candidate(const std::filesystem::path& source_root,
                                                const std::filesystem::path& destination_root,
                                                const CandidateFile& candidate,
                                                const std::filesystem::path& source_file, IngestResult& result,
                                                bool compare = true);

private:
    friend struct CatalogDb;
    CardCopyPlanner(const CatalogDb& session, const CatalogCardCopies& copies, CardFileHashes& card_file_hashes,
                    std::optional<CatalogDb::PlannedFolder>& planned_folder, RecordedNames& recorded_names)
        : session_(session),
          copies_(copies),
          card_file_hashes_(card_file_hashes),
          planned_folder_(planned_folder),
          recorded_names_(recorded_names) {}

    const CatalogDb& session_;
    const CatalogCardCopies& copies_;
    CardFileHashes& card_file_hashes_;
    std::optional<CatalogDb::PlannedFolder>& planned_folder_;
    RecordedNames& recorded_names_;
};

}  // namespace quivane
