// Recording what a run copied and skipped: a batch of copies written in one transaction with their primary states and
// the run's own records, a skipped file noted, and the clip metadata of files already catalogued refreshed. Owns
// those statements; calls the SQL wrapper, the write guard and the run records.
#include "core/catalog/planning.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/backup_records.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/session.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/damaged_copy.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/scan.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "core/catalog/planning_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace planning_detail;

namespace {

// The upsert of a file row, for several rows at once.
const sqlite::MultiRowInsert& file_upsert() {
    static const sqlite::MultiRowInsert kUpsert(
        "INSERT INTO files(\n"
        "  project_id, cam_id, card_id, src_rel_path, file_name, media_type, size,\n"
        "  mtime_unix, xxh64, dest_rel_path, copied_at, run_id, clip_meta_json, mtime_seconds\n"
        ")\n"
        "VALUES",
        14,
        "ON CONFLICT(project_id, card_id, src_rel_path, size, mtime_unix)\n"
        "DO UPDATE SET\n"
        "  cam_id = excluded.cam_id,\n"
        "  media_type = excluded.media_type,\n"
        "  xxh64 = excluded.xxh64,\n"
        "  dest_rel_path = excluded.dest_rel_path,\n"
        "  copied_at = excluded.copied_at,\n"
        "  run_id = excluded.run_id,\n"
        "  clip_meta_json = excluded.clip_meta_json,\n"
        "  mtime_seconds = excluded.mtime_seconds");
    return kUpsert;
}

// The largest row id of files: a row an upsert inserts gets a larger one (AUTOINCREMENT), a row it updates keeps its
// own.
constexpr std::string_view kLargestFileIdSql = "SELECT max(id) FROM files";

// The rows above a row id: read after a write, the rows it inserted.
constexpr std::string_view kFilesAfterIdSql = "SELECT id, src_rel_path FROM files WHERE id > ?1";

// One copy's row of files, and once written, the connection's last inserted row id as it stands after this row
// (sqlite3_last_insert_rowid): the row's own id when the upsert inserted it, else the one before.
struct FileRow {
    std::size_t copy = 0;  // the copy's place in the batch
    CatalogFileKey key;
    std::string file_name;
    std::string_view media_type;
    std::string dest_rel_text;
    std::string hash_text;
    std::int64_t copied_at = 0;
    std::optional<std::string> clip_meta;
    std::int64_t mtime_seconds = 0;
    std::int64_t inserted = 0;
};

// The values of a file row written for one run of one card.
struct FileRowOwner {
    std::string_view project_id;
    std::string_view cam_id;
    std::string_view card_id;
    std::string_view run_id;
};

// Writes `rows` in order, a few statements for all of them, each row as its own upsert would write it; sets each
// row's `inserted`. A statement of several rows reads the largest row id before it, and after it the rows above that
// id, which are the rows it inserted; its rows are on distinct card paths, so each is known by its path and none
// conflicts with another.
sqlite::SqlStatus write_file_rows(sqlite::Connection& db, const FileRowOwner& owner, std::span<FileRow> rows) {
    std::vector<sqlite::Param> params;
    std::vector<std::optional<std::int64_t>> ids;
    for (std::size_t done = 0; done < rows.size();) {
        const auto statement = file_upsert().next(rows.size() - done);
        const std::span<FileRow> chunk = rows.subspan(done, statement.rows);
        params.clear();
        for (const FileRow& row : chunk) {
            params.insert(params.end(),
                          {owner.project_id, owner.cam_id, owner.card_id, row.key.src_rel_path, row.file_name,
                           row.media_type, row.key.size, row.key.mtime_unix, row.hash_text, row.dest_rel_text,
                           row.copied_at, owner.run_id, row.clip_meta, row.mtime_seconds});
        }
        if (chunk.size() == 1) {
            if (auto r = db.execute(statement.sql, params); !r) return r;
            chunk.front().inserted = db.last_insert_rowid();
            done += statement.rows;
            continue;
        }
        const std::int64_t before = db.last_insert_rowid();
        std::optional<std::int64_t> largest;
        auto read = db.query_first_row(kLargestFileIdSql, {},
                                       [&](const sqlite::Statement& s) { largest = s.column_optional_int64(0); });
        if (!read) return std::unexpected(read.error());
        if (auto r = db.execute(statement.sql, params); !r) return r;
        // The rows inserted, each matched to its row by its card path, first at its own place.
        ids.assign(chunk.size(), std::nullopt);
        std::size_t next = 0;
        const sqlite::Param above = largest.value_or(std::numeric_limits<std::int64_t>::min());
        auto inserted = db.query_each(kFilesAfterIdSql, std::span(&above, 1), [&](const sqlite::Statement& s) {
            const std::string path = s.column_text(1);
            std::size_t at = next < chunk.size() && chunk[next].key.src_rel_path == path ? next : chunk.size();
            for (std::size_t i = 0; at == chunk.size() && i < chunk.size(); ++i) {
                if (chunk[i].key.src_rel_path == path) at = i;
            }
            if (at < chunk.size()) {
                ids[at] = s.column_int64(0);
                next = at + 1;
            }
        });
        if (!inserted) return inserted;
        std::int64_t last = before;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (ids[i]) last = *ids[i];
            chunk[i].inserted = last;
        }
        done += statement.rows;
    }
    return {};
}

// The card's rows of a copy already recorded at a destination path with these bytes under other names on the card,
// newest first: an adopted copy found there whose card file moved (a camera folder renamed since) is that row's.
constexpr std::string_view kRecordedCopyOfCardSql =
    "SELECT id, src_rel_path\n"
    "FROM files\n"
    "WHERE project_id = ?1 AND card_id = ?2 AND dest_rel_path = ?3 AND size = ?4\n"
    "AND lower(trim(xxh64)) = ?5 AND src_rel_path <> ?6\n"
    "ORDER BY copied_at DESC, id DESC";

// The newest of the card's rows kRecordedCopyOfCardSql finds whose card file is not among `card_paths` (the card's
// files now).
sqlite::SqlResult<std::optional<std::int64_t>> recorded_copy_of_moved_file(
    sqlite::Connection& db, const SortedTexts& card_paths, std::initializer_list<sqlite::Param> params) {
    auto stmt = db.prepare(kRecordedCopyOfCardSql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(params); !bound) return std::unexpected(bound.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::int64_t>();
        if (!card_paths.contains(stmt->column_text(1))) return std::optional(stmt->column_int64(0));
    }
}

constexpr std::string_view kClipMetadataUpdateSql =
    "UPDATE files\n"
    "SET clip_meta_json = ?1\n"
    "WHERE project_id = ?2\n"
    "AND card_id = ?3\n"
    "AND src_rel_path = ?4\n"
    "AND size = ?5\n"
    "AND ABS(mtime_unix - ?6) <= 2";

}  // namespace

Status CatalogDb::record_copied(const CandidateFile& candidate, const fs::path& destination_root,
                                const fs::path& destination_path, std::uint64_t xxh64, std::int64_t primary_attempts) {
    const CopiedFileRecord one{candidate, destination_path, xxh64};
    return record_copied_batch(destination_root, std::span<const CopiedFileRecord>(&one, 1), primary_attempts);
}

Status CatalogDb::record_copied_batch(const fs::path& destination_root, std::span<const CopiedFileRecord> copies,
                                      std::int64_t primary_attempts) {
    auto written = write_copied_batch(destination_root, copies, primary_attempts);
    if (!written) return std::unexpected(written.error());
    remember_copied(std::move(*written));
    return {};
}

void CatalogDb::remember_copied(WrittenCopies written) {
    if (!card_copies) return;
    for (auto& [src_rel_path, row] : written.rows)
        card_copies->remember(src_rel_path, std::move(row));
}

void CatalogDb::remember_copied_after_planning(WrittenCopies written) {
    if (!card_copies) return;
    for (auto& [src_rel_path, row] : written.rows) {
        if (card_copies->holds_path(src_rel_path)) card_copies->remember(src_rel_path, std::move(row));
    }
}

// Longer than the rest on purpose: one transaction from begin to commit, every copy's file row, then their primary
// states and run records (each in the copies' order), and the rows the card's copies learn once it commits; split,
// the statement order and the transaction's extent would no longer be seen together.
//
// The file rows the card's held rows answer for are held back and written a few statements at a time, just before
// the next step that reads the catalog or returns an error: written in the copies' order before any such step, they
// leave the catalog, the ids and the errors as writing each at its turn would.
Result<CatalogDb::WrittenCopies> CatalogDb::write_copied_batch(const fs::path& destination_root,
                                                               std::span<const CopiedFileRecord> copies,
                                                               std::int64_t primary_attempts, PrimaryFiles* primary) {
    if (copies.empty() && (primary == nullptr || primary->recorded.empty())) {
        if (primary != nullptr) primary->rows.clear();
        return WrittenCopies{};
    }
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = conn.connection();
    const auto context = [&](std::string_view operation, std::string_view statement) {
        return CatalogWriteContext{conn.number(), tx, operation, statement};
    };

    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, context("record_copied.begin_transaction", "BEGIN DEFERRED TRANSACTION"),
            "starting record_copied transaction", transaction.error()));
    }

    // The rows written, for the card's copies once they are committed.
    WrittenCopies recorded;
    // Whether the card's copies held in memory answer the lookup of a row just written as the catalog would: asked
    // once, after the batch's first write. A path written twice in one batch is looked up in the catalog.
    std::optional<bool> held_rows_answer;
    std::unordered_set<std::string> written_paths;
    // Each copy's primary state and the run's action for it, written once every file row is.
    std::vector<DestinationFileStateRecord> states;
    std::vector<RunFileAction> actions;
    states.reserve(copies.size());
    actions.reserve(copies.size());
    const FileRowOwner owner{project_id, cam_id, card_id, run_id};
    const auto write_rows = [&](std::span<FileRow> rows) -> Status {
        if (auto r = write_file_rows(db, owner, rows); !r) {
            std::string probes = catalog_fk_probes_context(db, {{kProjectFkProbe, {project_id}},
                                                                {kCameraFkProbe, {project_id, cam_id}},
                                                                {kCardFkProbe, {project_id, card_id}},
                                                                {kRunFkProbe, {run_id}}});
            return std::unexpected(catalog_write_error_with_context(
                catalog_path, context("record_copied.insert_file", "INSERT INTO files(...) ON CONFLICT"),
                std::move(probes), r.error()));
        }
        return {};
    };
    // The row the held rows give for a row just written, as the lookup would find it.
    const auto held_row = [&](const FileRow& row) {
        CatalogCopyRow written{.entry = CatalogEntry{0, row.dest_rel_text, row.hash_text, row.key.size},
                               .mtime_unix = row.key.mtime_unix,
                               .copied_at = row.copied_at};
        written.entry.id = card_copies->written_id(row.key, row.inserted);
        states[row.copy].file_id = card_copies->lookup_after_write(row.key, written);
        recorded.rows.emplace_back(row.key.src_rel_path, std::move(written));
    };
    // Rows the held rows answer for, not yet written.
    std::vector<FileRow> pending;
    const auto write_pending = [&]() -> Status {
        if (pending.empty()) return {};
        if (auto r = write_rows(pending); !r) return r;
        for (const FileRow& row : pending)
            held_row(row);
        pending.clear();
        return {};
    };

    for (std::size_t index = 0; index < copies.size(); ++index) {
        const CopiedFileRecord& copy = copies[index];
        const CandidateFile& candidate = copy.candidate;
        const fs::path& destination_path = copy.destination_path;
        auto key = catalog_file_key(candidate);
        if (!key) {
            if (auto r = write_pending(); !r) return std::unexpected(r.error());
            return std::unexpected(key.error());
        }

        std::string file_name;
        if (const fs::path name = candidate.relative_path.filename(); is_valid_utf8(name.native())) {
            file_name = name.native();
        }
        const fs::path dest_rel = path_relative_to_root(destination_path, destination_root);
        std::string dest_rel_text = relative_path_catalog_text(dest_rel);

        const std::int64_t copied_at = now_unix_seconds();
        std::optional<std::string> clip_meta;
        if (auto it = clip_metadata.find(candidate.relative_path); it != clip_metadata.end()) clip_meta = it->second;
        std::string hash_text = xxh64_hex(copy.xxh64);

        // The row's id is set below, once it is known.
        states.push_back(DestinationFileStateRecord{
            .verified_at = copied_at,
            .next_retry_at = std::nullopt,
            .project_id = project_id,
            .destination_id = primary_destination_id,
            .dest_path = dest_rel,
            .xxh64 = hash_text,
            .file_id = 0,
            .size = candidate.size,
            .attempts = primary_attempts,
            .last_error = std::nullopt,
            .status = DestinationFileStatus::Verified,
        });
        actions.push_back(copy.adopted ? RunFileAction::Skipped : RunFileAction::Copied);

        // A copy found on the destination that the card's row under a name the card no longer holds records already
        // stays that row's: the card file moved. One under a name the card still holds is another file's (two card
        // files with one content laid out onto one copy) and gets a row of its own.
        if (copy.adopted) {
            if (auto r = write_pending(); !r) return std::unexpected(r.error());
            auto found = recorded_copy_of_moved_file(
                db, card_paths, {project_id, card_id, dest_rel_text, key->size, hash_text, key->src_rel_path});
            if (!found) return std::unexpected(catalog_error(catalog_path, found.error()));
            if (*found) {
                states.back().file_id = **found;
                continue;
            }
        }
        // The row the copy is recorded on: the one found the way lookups find it (the newest copy within the key's
        // tolerance) once this copy's row is written.
        FileRow row{.copy = index,
                    .key = std::move(*key),
                    .file_name = std::move(file_name),
                    .media_type = media_type_catalog_word(media_type_for_path(candidate.relative_path)),
                    .dest_rel_text = std::move(dest_rel_text),
                    .hash_text = std::move(hash_text),
                    .copied_at = copied_at,
                    .clip_meta = std::move(clip_meta),
                    .mtime_seconds = modified_unix_seconds(candidate)};
        if (held_rows_answer && *held_rows_answer && written_paths.insert(row.key.src_rel_path).second) {
            pending.push_back(std::move(row));
            continue;
        }
        // Written at once: the batch's first row, after which the held rows are asked whether they answer, and a
        // row looked up in the catalog, which must find the rows written before it and none after.
        if (auto r = write_pending(); !r) return std::unexpected(r.error());
        if (auto r = write_rows(std::span(&row, 1)); !r) return std::unexpected(r.error());
        if (!held_rows_answer) {
            auto answer = card_copies ? card_copies->answer_lookups(db, catalog_path) : Result<bool>(false);
            if (!answer) return std::unexpected(answer.error());
            held_rows_answer = *answer;
        }
        if (*held_rows_answer && written_paths.insert(row.key.src_rel_path).second) {
            held_row(row);
        } else {
            auto found = lookup_catalog_file(db, catalog_path, project_id, card_id, candidate);
            if (!found) return std::unexpected(found.error());
            if (!*found) return std::unexpected(catalog_error(catalog_path, sqlite::no_rows_error()));
            states.back().file_id = (*found)->id;
            // The row the lookup found stands for the one written, as the rows held cannot tell them apart.
            if (card_copies) {
                recorded.rows.emplace_back(
                    row.key.src_rel_path,
                    CatalogCopyRow{.entry = CatalogEntry{(*found)->id, row.dest_rel_text, row.hash_text, row.key.size},
                                   .mtime_unix = row.key.mtime_unix,
                                   .copied_at = row.copied_at});
            }
        }
    }
    if (auto r = write_pending(); !r) return std::unexpected(r.error());

    // Each copy's primary state and the run's record of it, after every file row, in the copies' order.
    if (auto r = upsert_destination_file_states_locked_with_context(
            db, catalog_path, states,
            context("record_copied.upsert_tier0_file_state", "INSERT INTO destination_file_states(...) ON CONFLICT"));
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = record_run_file_states_locked(
            db, catalog_path, run_id, actions, states,
            context("record_copied.record_run_file_state", "INSERT INTO run_file_states(...) ON CONFLICT"));
        !r) {
        return std::unexpected(r.error());
    }
    // The rows a safety backup takes the batch's files from, looked up once everything is written; then the
    // recorded files' primary states, as they were found proven.
    if (primary != nullptr) {
        primary->rows.clear();
        primary->rows.reserve(copies.size() + primary->recorded.size());
        for (const CopiedFileRecord& copy : copies) {
            auto found = lookup_catalog_file(db, catalog_path, project_id, card_id, copy.candidate);
            if (!found) return std::unexpected(found.error());
            primary->rows.push_back(std::move(*found));
        }
        std::vector<DestinationFileStateRecord> proven;
        proven.reserve(primary->recorded.size());
        const std::int64_t now = now_unix_seconds();
        for (const CandidateFile* candidate : primary->recorded) {
            auto found = lookup_catalog_file(db, catalog_path, project_id, card_id, *candidate);
            if (!found) return std::unexpected(found.error());
            if (*found) {
                proven.push_back(DestinationFileStateRecord{
                    .verified_at = now,
                    .next_retry_at = std::nullopt,
                    .project_id = project_id,
                    .destination_id = primary_destination_id,
                    .dest_path = fs::path((*found)->dest_rel_path),
                    .xxh64 = (*found)->xxh64,
                    .file_id = (*found)->id,
                    .size = candidate->size,
                    .attempts = 0,
                    .last_error = std::nullopt,
                    .status = DestinationFileStatus::Verified,
                });
            }
            primary->rows.push_back(std::move(*found));
        }
        if (auto r = upsert_destination_file_states_locked_with_context(
                db, catalog_path, proven,
                context("record_primary_verified_for_entry.upsert_destination_file_state", kStateUpsertStatement));
            !r) {
            return std::unexpected(r.error());
        }
    }

    if (auto r = transaction->commit(); !r) {
        return std::unexpected(catalog_write_error_with_context(catalog_path, context("record_copied.commit", "COMMIT"),
                                                                "committing record_copied transaction", r.error()));
    }
    return recorded;
}

Status CatalogDb::note_skipped(const CandidateFile& candidate) {
    auto key = catalog_file_key(candidate);
    if (!key) return std::unexpected(key.error());
    skipped_files.push_back(std::move(*key));
    return {};
}

void CatalogDb::refresh_clip_metadata_for_existing_files(const std::vector<CandidateFile>& candidates) {
    if (clip_metadata.empty()) return;
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return;
    sqlite::Connection& db = conn.connection();
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return;

    for (const auto& candidate : candidates) {
        auto it = clip_metadata.find(candidate.relative_path);
        if (it == clip_metadata.end()) continue;
        auto key = catalog_file_key(candidate);
        if (!key) continue;
        // A failed update leaves the transaction to its destructor, which undoes everything of this call.
        if (!db.execute(kClipMetadataUpdateSql,
                        {it->second, project_id, card_id, key->src_rel_path, key->size, key->mtime_unix})) {
            return;
        }
    }
    // A commit that fails is rolled back by the transaction as well; the ingest goes on either way.
    (void)transaction->commit();
}

}  // namespace quivane
