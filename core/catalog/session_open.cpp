// A catalog session's opening, in the order it writes: the catalog folder made, the schema brought up to date, the
// card read before anything is written, then in one transaction the project and camera rows, the card row, the
// running run and the primary destination. Owns those statements; calls the SQL wrapper, the migrations, the run id
// and run lock, and the destination drive note.
#include "core/catalog/session.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <limits>
#include <system_error>

#include "core/base/saturating.hpp"
#include "core/base/time.hpp"
#include "core/catalog/camera_attribution.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/run_id.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/card_marker.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/platform/clock.hpp"
#include "core/catalog/session_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace session_detail;

namespace {

constexpr std::string_view kProjectUpsertSql =
    "INSERT INTO projects(id, name, project_path, created_at, settings_json)\n"
    "VALUES(?1, ?2, ?4, ?3, '{}')\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "  name = excluded.name,\n"
    "  project_path = CASE WHEN EXISTS(\n"
    "    SELECT 1 FROM projects o WHERE o.project_path = excluded.project_path AND o.id <> excluded.id)\n"
    "    THEN projects.project_path ELSE excluded.project_path END";

constexpr std::string_view kCameraUpsertSql =
    "INSERT INTO cams(id, project_id, name, created_at)\n"
    "VALUES(?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(project_id, name) DO UPDATE SET name = excluded.name\n"
    "ON CONFLICT(project_id, id) DO UPDATE SET name = excluded.name";

constexpr std::string_view kCardUpsertSql =
    "INSERT INTO cards(\n"
    "  id, project_id, cam_id, card_subfolder, identity_method, marker_uuid,\n"
    "  volume_uuid, volume_serial, fingerprint, volume_name, filesystem,\n"
    "  camera_attribution_cache_key, camera_serial, camera_model, camera_lens,\n"
    "  first_seen, last_seen\n"
    ")\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)\n"
    "ON CONFLICT(project_id, id) DO UPDATE SET\n"
    "  cam_id = excluded.cam_id,\n"
    "  card_subfolder = excluded.card_subfolder,\n"
    "  identity_method = excluded.identity_method,\n"
    "  volume_name = excluded.volume_name,\n"
    "  volume_uuid = excluded.volume_uuid,\n"
    "  volume_serial = excluded.volume_serial,\n"
    "  fingerprint = excluded.fingerprint,\n"
    "  filesystem = excluded.filesystem,\n"
    "  camera_attribution_cache_key = excluded.camera_attribution_cache_key,\n"
    "  camera_serial = excluded.camera_serial,\n"
    "  camera_model = excluded.camera_model,\n"
    "  camera_lens = excluded.camera_lens,\n"
    "  last_seen = excluded.last_seen";

constexpr std::string_view kCardUpdateSql =
    "UPDATE cards\n"
    "SET identity_method = ?1,\n"
    "    volume_name = ?2,\n"
    "    volume_uuid = ?3,\n"
    "    volume_serial = ?4,\n"
    "    fingerprint = ?5,\n"
    "    filesystem = ?6,\n"
    "    camera_attribution_cache_key = ?7,\n"
    "    camera_serial = ?8,\n"
    "    camera_model = ?9,\n"
    "    camera_lens = ?10,\n"
    "    last_seen = ?11\n"
    "WHERE project_id = ?12 AND id = ?13";

constexpr std::string_view kRunInsertSql =
    "INSERT INTO ingest_runs(\n"
    "  id, project_id, cam_id, card_id, cam_display, card_display,\n"
    "  destination_volumes_json, source_volume_json,\n"
    "  started_at, finished_at, status, files_copied, files_skipped,\n"
    "  files_failed, files_filtered, warnings, bytes_copied, log_path\n"
    ")\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, 'running', 0, 0, 0, 0, 0, 0, '')";

// The codec the run read in its clips' sidecars, kept with the run so its report shows what it found.
constexpr std::string_view kRunSidecarCodecSql = "UPDATE ingest_runs SET sidecar_codec = ?1 WHERE id = ?2";

// How many files the run sets out to copy, kept from its start: a run whose process dies says how many it never
// copied from this alone.
constexpr std::string_view kRunPlannedFilesSql = "UPDATE ingest_runs SET files_planned = ?1 WHERE id = ?2";

// The identity a card row is written with: the request's, with what the stored row knows and the request lacks kept
// (a listing that lost the volume UUID never erases the stored one). A card taken for a stored one before its bytes
// were all compared keeps the stored identity: nothing of the inserted card is known to belong to that row.
CardIdentity identity_to_store(const CardIdentity& requested, const CatalogCardChoice& card) {
    if (card.new_card) return requested;
    CardIdentity identity = requested;
    const StoredCardEvidence& stored = card.stored;
    if (card.proof_unfinished) {
        identity.volume_uuid = stored.volume_uuid;
        identity.volume_serial = stored.volume_serial;
        identity.fingerprint = stored.fingerprint.value_or("");
        return identity;
    }
    if (!has_value_text(identity.volume_uuid) && has_value_text(stored.volume_uuid)) {
        identity.volume_uuid = stored.volume_uuid;
    }
    if (!has_value_text(identity.volume_serial) && has_value_text(stored.volume_serial)) {
        identity.volume_serial = stored.volume_serial;
    }
    if (identity.fingerprint.empty() && stored.fingerprint) identity.fingerprint = *stored.fingerprint;
    return identity;
}

// Makes the folder the catalog lives in, when it has one.
Status make_catalog_folder(const fs::path& catalog_path) {
    if (catalog_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(catalog_path.parent_path(), ec);
        if (ec) return std::unexpected(QuivaneError::io_errno(catalog_path.parent_path(), ec.value()));
    }
    return {};
}

// Which stored card this is, asked first without the write guard: a card only weakly matched with a stored one is
// proven by reading its files, which may take long. The choice is made again inside the transaction with the
// verdicts found here, so it follows what the catalog holds then. Gives the verdict on each stored card the card's
// bytes were compared with; the card's files read on the way are kept in `card_file_hashes`.
using CardVerdicts = std::map<std::pair<std::string, CardProof>, ContentProof>;

Result<CardVerdicts> read_card_before_writing(sqlite::Connection& db, const CatalogRunSetup& setup,
                                              const std::string& project_id, const std::optional<std::string>& marker,
                                              CardFileHashes& card_file_hashes) {
    const CatalogConfig& config = setup.config;
    const fs::path& catalog_path = config.catalog_path;
    CardVerdicts verdicts;
    auto cam = find_catalog_camera_id(db, catalog_path, project_id, config.cam_name);
    if (!cam) return std::unexpected(cam.error());
    const CardContentProver read_and_compare = [&](const std::string& card_id,
                                                   CardProof evidence) -> Result<ContentProof> {
        if (const auto known = verdicts.find({card_id, evidence}); known != verdicts.end()) return known->second;
        auto proof =
            evidence == CardProof::Strong
                ? confirm_named_card_by_content(db, catalog_path, project_id, card_id, setup.destination_root,
                                                setup.source_root, setup.candidates, card_file_hashes, setup.keep_going)
                : prove_card_by_content(db, catalog_path, project_id, card_id, setup.destination_root,
                                        setup.source_root, setup.candidates, card_file_hashes, setup.keep_going);
        if (proof) verdicts.emplace(std::pair(card_id, evidence), *proof);
        return proof;
    };
    auto first = choose_catalog_card(db, catalog_path, project_id, cam->value_or(config.cam_id), config, marker,
                                     read_and_compare);
    if (!first) return std::unexpected(first.error());
    return verdicts;
}

// The open's write transaction: where it writes, and the context its failed writes are reported with.
struct OpenWrite {
    sqlite::Connection& db;
    const fs::path& catalog_path;
    std::uint64_t connection_number;
    std::uint64_t tx;

    std::unexpected<QuivaneError> fail(std::string_view operation, std::string_view statement, std::string text,
                                       SqliteError error) const {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, CatalogWriteContext{connection_number, tx, operation, statement}, std::move(text), error));
    }
};

// Upserts the project, noting the folder its destination is found at now (`root_text`: a drive mounted at another
// folder than before moves it there), and the ingest's camera; gives the camera row's id (an existing row of that
// name keeps its id).
Result<std::string> write_project_and_camera(const OpenWrite& w, const CatalogConfig& config,
                                             const std::string& project_id, const std::string& root_text,
                                             std::int64_t now) {
    if (auto r = w.db.execute(kProjectUpsertSql, {project_id, config.project_id, now, root_text}); !r) {
        return w.fail("catalog_open.insert_project", "INSERT INTO projects(...) ON CONFLICT",
                      "upserting project before cam/card/run rows", r.error());
    }
    if (auto r = w.db.execute(kCameraUpsertSql, {config.cam_id, project_id, config.cam_name, now}); !r) {
        std::string probes = catalog_fk_probes_context(w.db, {{kProjectFkProbe, {project_id}}});
        return w.fail("catalog_open.insert_cam", "INSERT INTO cams(...) ON CONFLICT", std::move(probes), r.error());
    }
    auto cam = find_catalog_camera_id(w.db, w.catalog_path, project_id, config.cam_name);
    if (!cam) return std::unexpected(cam.error());
    if (!*cam) return std::unexpected(catalog_error(w.catalog_path, sqlite::no_rows_error()));
    return std::move(**cam);
}

// Writes the chosen card's row: a row that takes the names given with the card is upserted with them, any other
// has only its identity and camera attribution refreshed. Gives the camera attribution written, the stored one
// merged with what the card shows.
Result<CameraAttributionSummary> write_card_row(const OpenWrite& w, const CatalogRunSetup& setup,
                                                const std::string& project_id, const CatalogCardChoice& card,
                                                std::int64_t now) {
    const std::string& card_id = card.card_id;
    auto cache_key = camera_attribution_cache_key(card_id, setup.source_root);
    if (!cache_key) return std::unexpected(cache_key.error());
    auto stored = read_existing_camera_attribution(w.db, w.catalog_path, project_id, card_id, *cache_key);
    if (!stored) return std::unexpected(stored.error());
    CameraAttributionSummary attribution = camera_attribution_for_write(*stored, setup.camera_summary);

    const CardIdentity identity = identity_to_store(setup.config.card_identity, card);
    const std::string_view identity_method = card_identity_method(identity);
    if (!card.keep_names) {
        auto r = w.db.execute(kCardUpsertSql, {card_id, project_id, card.cam_id, card.card_subfolder, identity_method,
                                               identity.volume_uuid, identity.volume_serial, identity.fingerprint,
                                               identity.volume_name, identity.filesystem, *cache_key,
                                               attribution.serial, attribution.model, attribution.lens, now});
        if (!r) {
            std::string probes = catalog_fk_probes_context(
                w.db, {{kProjectFkProbe, {project_id}}, {kCameraFkProbe, {project_id, card.cam_id}}});
            return w.fail("catalog_open.insert_card", "INSERT INTO cards(...) ON CONFLICT", std::move(probes),
                          r.error());
        }
    } else {
        auto r = w.db.execute(kCardUpdateSql,
                              {identity_method, identity.volume_name, identity.volume_uuid, identity.volume_serial,
                               identity.fingerprint, identity.filesystem, *cache_key, attribution.serial,
                               attribution.model, attribution.lens, now, project_id, card_id});
        if (!r) {
            std::string probes = catalog_fk_probes_context(w.db, {{kCardFkProbe, {project_id, card_id}}});
            return w.fail("catalog_open.update_existing_card_identity", "UPDATE cards SET identity_method = ...",
                          std::move(probes), r.error());
        }
    }
    return attribution;
}

// Inserts the run as "running", with the sidecar codec its clips showed.
Status insert_running_run(const OpenWrite& w, const CatalogRunSetup& setup, const std::string& run_id,
                          const std::string& project_id, const CatalogCardChoice& card, std::int64_t now) {
    const CatalogConfig& config = setup.config;
    // A run laid out under other names than it was asked for records those it used, so its history, reports and
    // hash lists name one folder.
    const std::optional<std::string> run_cam_display =
        setup.include_cam_folder && card.cam_name != config.cam_name ? card.cam_name : setup.cam_display;
    const std::optional<std::string> run_card_display =
        setup.include_card_folder && card.card_subfolder != config.card_subfolder ? card.card_subfolder
                                                                                  : setup.card_display;
    if (auto r =
            insert_ingest_run_locked(w.db, run_id, project_id, card.cam_id, card.card_id, run_cam_display,
                                     run_card_display, setup.destination_volumes_json, setup.source_volume_json, now);
        !r) {
        std::string probes = catalog_fk_probes_context(w.db, {{kProjectFkProbe, {project_id}},
                                                              {kCameraFkProbe, {project_id, card.cam_id}},
                                                              {kCardFkProbe, {project_id, card.card_id}}});
        return w.fail("catalog_open.insert_ingest_run", "INSERT INTO ingest_runs(...)", std::move(probes), r.error());
    }
    if (auto r = record_run_sidecar_codec_locked(w.db, run_id, setup.camera_summary.sidecar_codec); !r) {
        return w.fail("catalog_open.record_run_sidecar_codec", "UPDATE ingest_runs SET sidecar_codec = ...",
                      catalog_fk_probes_context(w.db, {{kRunFkProbe, {run_id}}}), r.error());
    }
    if (auto r = w.db.execute(kRunPlannedFilesSql, {clamp_to_i64(setup.candidates.size()), run_id}); !r) {
        return w.fail("catalog_open.record_run_planned_files", "UPDATE ingest_runs SET files_planned = ...",
                      catalog_fk_probes_context(w.db, {{kRunFkProbe, {run_id}}}), r.error());
    }
    // The names too, so the files the run never copies can be named whichever way it ends.
    if (auto r = record_run_card_files_locked(
            w.db, w.catalog_path, run_id, setup.candidates,
            CatalogWriteContext{w.connection_number, w.tx, "catalog_open.record_run_card_files",
                                "INSERT INTO run_card_files(...)"});
        !r) {
        return r;
    }
    return {};
}

// The card chosen in the open's transaction (the names its row holds are the ones its files are laid out and listed
// under) and the camera attribution its row was written with.
struct OpenedCard {
    CatalogCardChoice card;
    CameraAttributionSummary attribution;
};

// The open's one transaction, under the write guard: the project, camera and card rows upserted (the card chosen
// again with the verdicts read before) and the run inserted. A failure rolls it all back.
Result<OpenedCard> write_open_rows(const OpenWrite& w, const CatalogRunSetup& setup, const std::string& project_id,
                                   const std::string& root_text, const std::string& run_id, std::int64_t now,
                                   const std::optional<std::string>& marker, const CardContentProver& known_verdicts) {
    auto transaction = sqlite::Transaction::begin(w.db);
    if (!transaction) {
        return w.fail("catalog_open.begin_transaction", "BEGIN DEFERRED TRANSACTION",
                      "starting catalog open transaction", transaction.error());
    }
    auto cam_id = write_project_and_camera(w, setup.config, project_id, root_text, now);
    if (!cam_id) return std::unexpected(cam_id.error());
    auto card = choose_catalog_card(w.db, w.catalog_path, project_id, *cam_id, setup.config, marker, known_verdicts,
                                    setup.card_folder_taken);
    if (!card) return std::unexpected(card.error());
    auto attribution = write_card_row(w, setup, project_id, *card, now);
    if (!attribution) return std::unexpected(attribution.error());
    if (auto inserted = insert_running_run(w, setup, run_id, project_id, *card, now); !inserted) {
        return std::unexpected(inserted.error());
    }
    if (auto r = transaction->commit(); !r) {
        return w.fail("catalog_open.commit", "COMMIT", "committing catalog open transaction", r.error());
    }
    return OpenedCard{std::move(*card), std::move(*attribution)};
}

// After the open's transaction: upserts the project's primary destination at the destination root and notes the
// drive found there. Gives since when that drive has been the one noted; nothing when the note cannot be kept,
// which trusts no catalogued copy: each is read from the medium instead.
Result<std::optional<std::int64_t>> write_primary_destination(
    sqlite::Connection& db, const fs::path& catalog_path, std::uint64_t connection_number,
    const std::string& project_id, const std::string& primary_id, const fs::path& destination_root,
    const std::optional<DriveIdentity>& drive_id, std::int64_t now) {
    const DestinationRecord primary{
        .last_seen_at = now,
        .id = primary_id,
        .project_id = project_id,
        .display_name = std::string(kPrimaryDestinationPlaceholderName),
        .root = destination_root,
        .created_at = now,
        .tier = 0,
        .priority = 0,
        .is_volume = false,
    };
    auto primary_written = insert_or_update_destination_locked_with_context(
        db, catalog_path, primary,
        CatalogWriteContext{connection_number, std::nullopt, "catalog_open.upsert_tier0_destination",
                            "INSERT INTO destinations(...) ON CONFLICT"});
    if (!primary_written) return std::unexpected(primary_written.error());
    std::optional<std::int64_t> drive_since;
    if (auto noted = note_destination_drive_locked(db, catalog_path, project_id, primary_id, drive_id)) {
        drive_since = *noted;
    }
    return drive_since;
}

}  // namespace

SortedTexts::SortedTexts(std::vector<std::string> texts) {
    // A card listed in order is only checked.
    if (!std::ranges::is_sorted(texts)) std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::size_t bytes = 0;
    for (const std::string& text : texts)
        bytes += text.size();
    bytes_.reserve(bytes);
    starts_.reserve(texts.size());
    for (std::string& text : texts) {
        starts_.push_back(bytes_.size());
        bytes_.append(text);
        std::string().swap(text);
    }
}

bool SortedTexts::contains(std::string_view text) const {
    std::size_t low = 0;
    std::size_t high = starts_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const std::string_view there = at(middle);
        if (there == text) return true;
        if (there < text) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

Result<CatalogDb> CatalogDb::open(CatalogRunSetup setup) {
    const CatalogConfig& config = setup.config;
    const fs::path& catalog_path = config.catalog_path;
    if (auto made = make_catalog_folder(catalog_path); !made) return std::unexpected(made.error());

    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& db = conn->connection();
    // A card offloaded again finds its earlier run ended, should that run's process have died; a failure here
    // leaves those runs for the next look and does not keep this one from running.
    (void)end_interrupted_runs(db, catalog_path);

    auto root_text = catalog_project_id_for_master_path(setup.destination_root);
    if (!root_text) return std::unexpected(root_text.error());
    // Read (or written) before the catalog is locked: it is a file on the destination.
    const std::optional<DriveIdentity> drive_id = destination_drive_identity(setup.destination_root);
    auto project_id = destination_project_id(db, catalog_path, setup.destination_root, drive_id);
    if (!project_id) return std::unexpected(project_id.error());

    const std::int64_t now = now_unix_seconds();
    std::string run_id = next_ingest_run_id();

    const std::optional<std::string> marker = card_marker_of_project(setup.source_root, *project_id);
    CardFileHashes card_file_hashes;
    auto verdicts = read_card_before_writing(db, setup, *project_id, marker, card_file_hashes);
    if (!verdicts) return std::unexpected(verdicts.error());
    const CardContentProver known_verdicts = [&verdicts = *verdicts](const std::string& card_id, CardProof evidence) {
        const auto known = verdicts.find({card_id, evidence});
        return Result<ContentProof>(known == verdicts.end() ? ContentProof::NothingToCompare : known->second);
    };

    // The run is held alive before its row exists, so nobody ever sees it running without its holder.
    auto alive = hold_run_alive(catalog_path, run_id);
    if (!alive) return std::unexpected(alive.error());

    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    const OpenWrite write{db, catalog_path, conn->number(), next_catalog_transaction_number()};
    auto opened = write_open_rows(write, setup, *project_id, *root_text, run_id, now, marker, known_verdicts);
    if (!opened) return std::unexpected(opened.error());
    CatalogCardChoice& card = opened->card;
    const CameraAttributionSummary& attribution = opened->attribution;

    std::string primary_id = primary_destination_id_for_project(*project_id);
    auto drive_since = write_primary_destination(db, catalog_path, conn->number(), *project_id, primary_id,
                                                 setup.destination_root, drive_id, now);
    guard->release();

    CatalogDb session{
        .conn = std::move(*conn),
        .catalog_path = catalog_path,
        .project_id = std::move(*project_id),
        .run_id = std::move(run_id),
        .primary_destination_id = std::move(primary_id),
        .cam_id = std::move(card.cam_id),
        .cam_name = card.cam_name,
        .card_id = std::move(card.card_id),
        .card_subfolder = card.card_subfolder,
        .date_folder = std::move(setup.date_folder),
        .layout_directories = setup.layout_directories,
        .include_cam_folder = setup.include_cam_folder,
        .include_card_folder = setup.include_card_folder,
        .keep_card_layout = setup.keep_card_layout,
        .remember_cards_automatically = config.remember_cards_automatically,
        .camera_serial = attribution.serial,
        .camera_model = attribution.model,
        .camera_lens = attribution.lens,
        .multi_camera_mismatch = attribution.multi_camera_mismatch,
        .clip_metadata = std::move(setup.clip_metadata),
        .card_proof = card.new_card ? CardProof::Weak : card.proof,
        .card_file_hashes = std::move(card_file_hashes),
        .card_copies = std::nullopt,
        .alive = std::move(*alive),
        .drive_copies_since = drive_since.value_or(std::nullopt),
        .files_planned = setup.candidates.size(),
    };
    // Gathered, then sorted once (a card listed in order is only checked): a set built name by name would cost a node
    // and a descent for each of the card's files.
    std::vector<std::string> card_paths;
    card_paths.reserve(setup.candidates.size());
    for (const CandidateFile& candidate : setup.candidates) {
        if (auto key = catalog_file_key(candidate)) card_paths.push_back(std::move(key->src_rel_path));
    }
    session.card_paths = SortedTexts(std::move(card_paths));
    if (!drive_since) {
        // The run row is committed already; without a finish it would show as running forever.
        session.finish_run_after_error(IngestResult{}, drive_since.error());
        return std::unexpected(drive_since.error());
    }
    return session;
}

sqlite::SqlStatus insert_ingest_run_locked(sqlite::Connection& connection, std::string_view run_id,
                                           std::string_view project_id, std::string_view cam_id,
                                           std::string_view card_id, const std::optional<std::string>& cam_display,
                                           const std::optional<std::string>& card_display,
                                           const std::optional<std::string>& destination_volumes_json,
                                           const std::optional<std::string>& source_volume_json,
                                           std::int64_t started_at) {
    return connection.execute(kRunInsertSql, {run_id, project_id, cam_id, card_id, cam_display, card_display,
                                              destination_volumes_json, source_volume_json, started_at});
}

sqlite::SqlStatus record_run_sidecar_codec_locked(sqlite::Connection& connection, std::string_view run_id,
                                                  const std::optional<std::string>& sidecar_codec) {
    if (!sidecar_codec) return {};
    return connection.execute(kRunSidecarCodecSql, {*sidecar_codec, run_id});
}

}  // namespace quivane
