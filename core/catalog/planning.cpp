#include "core/catalog/planning.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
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

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileLookupSql =
    "SELECT id, dest_rel_path, xxh64, size\n"
    "FROM files\n"
    "WHERE project_id = ?1\n"
    "AND card_id = ?2\n"
    "AND src_rel_path = ?3\n"
    "AND size = ?4\n"
    "AND ABS(mtime_unix - ?5) <= 2\n"
    "ORDER BY copied_at DESC, id DESC\n"
    "LIMIT 1";

constexpr std::string_view kFileUpsertSql =
    "INSERT INTO files(\n"
    "  project_id, cam_id, card_id, src_rel_path, file_name, media_type, size,\n"
    "  mtime_unix, xxh64, dest_rel_path, copied_at, run_id, clip_meta_json\n"
    ")\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
    "ON CONFLICT(project_id, card_id, src_rel_path, size, mtime_unix)\n"
    "DO UPDATE SET\n"
    "  cam_id = excluded.cam_id,\n"
    "  media_type = excluded.media_type,\n"
    "  xxh64 = excluded.xxh64,\n"
    "  dest_rel_path = excluded.dest_rel_path,\n"
    "  copied_at = excluded.copied_at,\n"
    "  run_id = excluded.run_id,\n"
    "  clip_meta_json = excluded.clip_meta_json";

// The lookup of kFileLookupSql with the status of the copy's state on the project's tier-0 destination (?6), in one
// statement: the planning of a returning card asks it for every file.
constexpr std::string_view kFileCheckSql =
    "SELECT f.id, f.dest_rel_path, f.xxh64, f.size, dfs.status, f.copied_at, f.mtime_unix\n"
    "FROM files f\n"
    "LEFT JOIN destination_file_states dfs\n"
    "ON dfs.project_id = f.project_id AND dfs.destination_id = ?6 AND dfs.file_id = f.id\n"
    "WHERE f.project_id = ?1\n"
    "AND f.card_id = ?2\n"
    "AND f.src_rel_path = ?3\n"
    "AND f.size = ?4\n"
    "AND ABS(f.mtime_unix - ?5) <= 2\n"
    "ORDER BY f.copied_at DESC, f.id DESC\n"
    "LIMIT 1";

// Every row of a card with its tier-0 state (?3), for CatalogCardCopies: the rows kFileCheckSql can match.
constexpr std::string_view kCardCopiesSql =
    "SELECT f.id, f.dest_rel_path, f.xxh64, f.size, dfs.status, f.src_rel_path, f.mtime_unix, f.copied_at\n"
    "FROM files f\n"
    "LEFT JOIN destination_file_states dfs\n"
    "ON dfs.project_id = f.project_id AND dfs.destination_id = ?3 AND dfs.file_id = f.id\n"
    "WHERE f.project_id = ?1\n"
    "AND f.card_id = ?2\n"
    "AND typeof(f.src_rel_path) = 'text'\n"
    "AND typeof(f.size) = 'integer'\n"
    "AND typeof(f.mtime_unix) = 'integer'";

// Whether a card has any catalogued file.
constexpr std::string_view kCardHasFilesSql =
    "SELECT 1\n"
    "FROM files\n"
    "WHERE project_id = ?1 AND card_id = ?2\n"
    "LIMIT 1";

constexpr std::string_view kClipMetadataUpdateSql =
    "UPDATE files\n"
    "SET clip_meta_json = ?1\n"
    "WHERE project_id = ?2\n"
    "AND card_id = ?3\n"
    "AND src_rel_path = ?4\n"
    "AND size = ?5\n"
    "AND ABS(mtime_unix - ?6) <= 2";

// The entry of a row whose first columns are id, dest_rel_path, xxh64 and size.
CatalogEntry catalog_entry_of(const sqlite::Statement& stmt) {
    return CatalogEntry{stmt.column_int64(0), stmt.column_text(1), stmt.column_text(2), stmt.column_int64(3)};
}

// Whether a row's tier-0 status (column 4, NULL without a state) says a verification proved its copy bad.
bool failed_verification_of(const sqlite::Statement& stmt) {
    return !stmt.column_is_null(4) &&
           stmt.column_text(4) == destination_file_status_name(DestinationFileStatus::Failed);
}

// A copy a verification proved damaged is moved aside, so the good copy takes the camera's name; the run's warning
// and integrity issue name where it went. Where the drive refuses (read-only, a link or a file in the way) it stays,
// the good copy takes a collision name beside it, and the warning says so. True when it was moved.
bool set_damaged_copy_aside(const fs::path& destination_root, const CandidateFile& candidate, const fs::path& copy,
                            const fs::path& run_date_folder, IngestResult& result) {
    auto moved = move_damaged_copy_aside(destination_root, copy, run_date_folder);
    if (!moved) {
        result.warnings.push_back(FileWarning{candidate.relative_path,
                                              "catalog destination failed verification and could not be moved aside (" +
                                                  moved.error().message + "); re-copying beside it " +
                                                  path_display(copy),
                                              FileIssueReason::DestMissingRecopied});
        return false;
    }
    FileWarning moved_aside{candidate.relative_path,
                            "catalog destination failed verification; damaged copy moved to " + path_display(*moved) +
                                "; re-copying " + path_display(copy),
                            FileIssueReason::DestMissingRecopied};
    result.integrity_issues.push_back(FileIntegrityIssue{moved_aside.path, moved_aside.message, moved_aside.reason});
    result.warnings.push_back(std::move(moved_aside));
    return true;
}

// Moves what lies at `name`, the name a card file's copy is catalogued at, out of the way when it is a file or a
// link (another drive's file, a leftover of another size, a link planted there), so the card's copy takes the
// camera's name: an editor relinks by that name, and the card's hash lists name it. `warning`, the re-copy's, says
// where it went, or why it stays and the copy takes a collision name beside it.
void take_copy_name(const fs::path& destination_root, const fs::path& name, const fs::path& run_date_folder,
                    FileWarning& warning) {
    auto st = platform::lstat_beneath(destination_root, name);
    if (!st || !(S_ISREG(st->st_mode) || S_ISLNK(st->st_mode))) return;
    auto moved = move_aside_from_copy_name(destination_root, name, run_date_folder);
    if (moved) {
        warning.message += "; what was at its name was moved to " + path_display(*moved);
    } else {
        warning.message += "; what is at its name could not be moved aside (" + moved.error().message +
                           "), so the copy is written beside it";
    }
}

// Nanoseconds since the epoch of a file time; none when they do not fit.
std::optional<std::int64_t> timespec_ns(const struct timespec& time) {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, static_cast<std::int64_t>(time.tv_nsec), &ns)) {
        return std::nullopt;
    }
    return ns;
}

Result<std::int64_t> catalog_size(const CandidateFile& candidate) {
    if (candidate.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(QuivaneError::io_message(candidate.relative_path,
                                                        "file size does not fit the catalog's signed 64-bit range"));
    }
    return static_cast<std::int64_t>(candidate.size);
}

}  // namespace

Result<CatalogFileKey> catalog_file_key(const CandidateFile& candidate) {
    auto size = catalog_size(candidate);
    if (!size) return std::unexpected(size.error());
    return CatalogFileKey{relative_path_catalog_text(candidate.relative_path), *size, mtime_key(candidate.modified)};
}

Result<std::optional<CatalogEntry>> lookup_catalog_file(sqlite::Connection& connection, const fs::path& catalog_path,
                                                        std::string_view project_id, std::string_view card_id,
                                                        const CandidateFile& candidate) {
    auto key = catalog_file_key(candidate);
    if (!key) return std::unexpected(key.error());

    std::optional<CatalogEntry> entry;
    auto row =
        connection.query_first_row(kFileLookupSql, {project_id, card_id, key->src_rel_path, key->size, key->mtime_unix},
                                   [&](const sqlite::Statement& stmt) { entry = catalog_entry_of(stmt); });
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    return entry;
}

std::optional<FileWarning> CatalogFileCheck::recopy_warning(const CandidateFile& candidate) const {
    switch (kind) {
        case Kind::Missing:
            return FileWarning{candidate.relative_path,
                               "catalog destination missing; re-copying " + path_display(recorded_copy),
                               FileIssueReason::DestMissingRecopied};
        case Kind::SizeChanged:
            return FileWarning{candidate.relative_path,
                               "catalog destination size changed; re-copying " + path_display(recorded_copy),
                               FileIssueReason::DestMissingRecopied};
        case Kind::FailedVerification:
            return FileWarning{candidate.relative_path,
                               "catalog destination failed verification; re-copying " + path_display(recorded_copy),
                               FileIssueReason::DestMissingRecopied};
        default:
            return std::nullopt;
    }
}

namespace {

// What is at the recorded copy of the candidate's catalog row.
CatalogFileCheck check_recorded_copy(const CatalogCopyRow& row, const fs::path& destination_root,
                                     const CandidateFile& candidate) {
    CatalogFileCheck check;
    check.entry = row.entry;
    check.recorded_at = row.copied_at;
    check.recorded_key = row.mtime_unix;
    // A copy a verification proved bad is never taken as offloaded, whatever its size says.
    const bool failed_verification = row.failed_verification;

    // The recorded path comes from the catalog file, which any tool can edit: it is only ever looked at below
    // the destination root.
    auto recorded = checked_join(destination_root, check.entry->dest_rel_path);
    if (!recorded) {
        check.kind = CatalogFileCheck::Kind::Missing;
        check.recorded_copy = destination_root / check.entry->dest_rel_path;
        return check;
    }
    check.recorded_copy = std::move(*recorded);

    auto st = platform::lstat_beneath(destination_root, check.recorded_copy);
    if (!st) {
        check.kind = st.error() == ENOENT ? CatalogFileCheck::Kind::Missing : CatalogFileCheck::Kind::Unreadable;
        check.error = st.error();
        return check;
    }
    if (!S_ISREG(st->st_mode)) {
        // A symbolic link, folder, pipe or device under the recorded name holds no copy, whatever it leads to (the
        // card's own file, another copy) or what size it shows.
        check.kind = CatalogFileCheck::Kind::Missing;
        if (S_ISLNK(st->st_mode)) check.error = ELOOP;
        return check;
    }
    check.recorded_copy_size = static_cast<std::uint64_t>(st->st_size);
    check.recorded_copy_mtime_ns = timespec_ns(st->st_mtim);
    check.kind = check.recorded_copy_size == candidate.size ? CatalogFileCheck::Kind::Present
                                                            : CatalogFileCheck::Kind::SizeChanged;
    if (check.kind == CatalogFileCheck::Kind::Present && failed_verification) {
        check.kind = CatalogFileCheck::Kind::FailedVerification;
    }
    return check;
}

}  // namespace

Result<CatalogFileCheck> check_catalog_file(sqlite::Connection& connection, const fs::path& catalog_path,
                                            std::string_view project_id, std::string_view card_id,
                                            const fs::path& destination_root, const CandidateFile& candidate) {
    auto key = catalog_file_key(candidate);
    if (!key) return std::unexpected(key.error());
    std::optional<CatalogCopyRow> found;
    auto row = connection.query_first_row(kFileCheckSql,
                                          {project_id, card_id, key->src_rel_path, key->size, key->mtime_unix,
                                           tier0_destination_id_for_project(project_id)},
                                          [&](const sqlite::Statement& stmt) {
                                              found =
                                                  CatalogCopyRow{.entry = catalog_entry_of(stmt),
                                                                 .mtime_unix = stmt.column_int64(6),
                                                                 .copied_at = stmt.column_int64(5),
                                                                 .failed_verification = failed_verification_of(stmt)};
                                          });
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    if (!found) return CatalogFileCheck{};
    return check_recorded_copy(*found, destination_root, candidate);
}

Result<CatalogFileCheck> check_catalog_file(const CatalogCardCopies& copies, const fs::path& destination_root,
                                            const CandidateFile& candidate) {
    auto key = catalog_file_key(candidate);
    if (!key) return std::unexpected(key.error());
    const CatalogCopyRow* found = copies.find(*key);
    if (found == nullptr) return CatalogFileCheck{};
    return check_recorded_copy(*found, destination_root, candidate);
}

Result<CatalogCardCopies> CatalogCardCopies::load(sqlite::Connection& connection, const fs::path& catalog_path,
                                                  std::string_view project_id, std::string_view card_id) {
    auto stmt = connection.prepare(kCardCopiesSql);
    if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
    if (auto bound = stmt->bind({project_id, card_id, tier0_destination_id_for_project(project_id)}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    CatalogCardCopies copies;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
        if (!*row) break;
        copies.rows_[stmt->column_text(5)].push_back(
            CatalogCopyRow{.entry = catalog_entry_of(*stmt),
                           .mtime_unix = stmt->column_int64(6),
                           .copied_at = stmt->column_int64(7),
                           .failed_verification = failed_verification_of(*stmt)});
    }
    return copies;
}

const CatalogCopyRow* CatalogCardCopies::find(const CatalogFileKey& key) const {
    const auto found = rows_.find(key.src_rel_path);
    if (found == rows_.end()) return nullptr;
    const CatalogCopyRow* newest = nullptr;
    for (const CatalogCopyRow& row : found->second) {
        // The key's tolerance, without overflow for any stored value.
        const __int128 apart = static_cast<__int128>(row.mtime_unix) - key.mtime_unix;
        if (row.entry.size != key.size || apart > 2 || apart < -2) continue;
        if (newest == nullptr || row.copied_at > newest->copied_at ||
            (row.copied_at == newest->copied_at && row.entry.id > newest->entry.id)) {
            newest = &row;
        }
    }
    return newest;
}

void CatalogCardCopies::remember(const std::string& src_rel_path, CatalogCopyRow row) {
    std::vector<CatalogCopyRow>& rows = rows_[src_rel_path];
    for (CatalogCopyRow& kept : rows) {
        if (kept.entry.size == row.entry.size && kept.mtime_unix == row.mtime_unix) {
            kept = std::move(row);
            return;
        }
    }
    rows.push_back(std::move(row));
}

bool card_file_as_recorded(const CatalogFileCheck& check, const CandidateFile& candidate) {
    if (check.kind != CatalogFileCheck::Kind::Present || !check.recorded_copy_mtime_ns) return false;
    if (check.recorded_key != mtime_key(candidate.modified)) return false;
    const auto card_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(candidate.modified.time_since_epoch());
    return card_ns.count() == *check.recorded_copy_mtime_ns;
}

SkipAnswer catalogued_file_skip(const SkipQuestion& question) {
    if (question.copy != CatalogFileCheck::Kind::Present) return SkipAnswer::Copy;
    switch (question.drive) {
        case CopyDrive::Recorded:
            break;
        case CopyDrive::NotRead:
            return SkipAnswer::ReadCopy;
        case CopyDrive::ReadEqual:
            // The bytes at the recorded copy are the card file's own: offloaded, whichever card it is.
            return SkipAnswer::Skip;
        case CopyDrive::ReadDifferent:
            return SkipAnswer::Copy;
    }
    // A card file that is not exactly the recorded one is proven by its bytes, whatever proves the card.
    if (question.card == CardProof::Strong && question.as_recorded) return SkipAnswer::Skip;
    switch (question.card_bytes) {
        case CardFileBytes::NotRead:
            return SkipAnswer::ReadCardFile;
        case CardFileBytes::Equal:
            return SkipAnswer::Skip;
        case CardFileBytes::Different:
        case CardFileBytes::Unreadable:
            break;
    }
    return SkipAnswer::Copy;
}

CardFileBytes card_file_bytes(const CardFileHashes& hashes, const CandidateFile& candidate, const CatalogEntry& entry) {
    const auto found = hashes.find(candidate.relative_path);
    if (found == hashes.end()) return CardFileBytes::NotRead;
    if (!found->second) return CardFileBytes::Unreadable;
    // Stored checksums are read back trimmed and without regard to letter case.
    return ascii_iequals(trim_unicode_white_space(entry.xxh64), xxh64_hex(*found->second)) ? CardFileBytes::Equal
                                                                                           : CardFileBytes::Different;
}

void read_card_file(CardFileHashes& hashes, const fs::path& source_root, const CandidateFile& candidate) {
    if (hashes.contains(candidate.relative_path)) return;
    std::optional<std::uint64_t> hash;
    if (auto file = checked_join(source_root, candidate.relative_path)) {
        if (auto read = hash_source_file(source_root, *file)) hash = *read;
    }
    hashes.emplace(candidate.relative_path, hash);
}

Result<ContentProof> prove_card_by_content(sqlite::Connection& connection, const fs::path& catalog_path,
                                           std::string_view project_id, std::string_view card_id,
                                           const fs::path& destination_root, const fs::path& source_root,
                                           std::span<const CandidateFile> candidates, CardFileHashes& hashes,
                                           const std::function<bool()>& keep_going) {
    bool compared = false;
    for (const CandidateFile& candidate : candidates) {
        auto check = check_catalog_file(connection, catalog_path, project_id, card_id, destination_root, candidate);
        if (!check) return std::unexpected(check.error());
        if (check->kind != CatalogFileCheck::Kind::Present) continue;
        if (!hashes.contains(candidate.relative_path)) {
            if (keep_going && !keep_going()) return ContentProof::Unfinished;
            read_card_file(hashes, source_root, candidate);
        }
        switch (card_file_bytes(hashes, candidate, *check->entry)) {
            case CardFileBytes::Equal:
                compared = true;
                break;
            case CardFileBytes::Different:
                return ContentProof::Different;
            case CardFileBytes::NotRead:
            case CardFileBytes::Unreadable:
                break;
        }
    }
    if (compared) return ContentProof::Proven;
    bool recorded = false;
    auto row = connection.query_first_row(kCardHasFilesSql, {project_id, card_id},
                                          [&](const sqlite::Statement&) { recorded = true; });
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    return recorded ? ContentProof::NothingToCompare : ContentProof::NothingRecorded;
}

Result<ContentProof> sample_card_by_content(sqlite::Connection& connection, const fs::path& catalog_path,
                                            std::string_view project_id, std::string_view card_id,
                                            const fs::path& source_root, std::span<const CandidateFile> candidates,
                                            CardFileHashes& hashes) {
    auto copies = CatalogCardCopies::load(connection, catalog_path, project_id, card_id);
    if (!copies) return std::unexpected(copies.error());
    if (copies->empty()) return ContentProof::NothingRecorded;
    // Any two empty files are equal: a file with bytes tells more.
    const auto order = [](const CandidateFile& c) { return std::pair(c.size == 0, c.size); };
    const CandidateFile* sample = nullptr;
    const CatalogCopyRow* recorded = nullptr;
    for (const CandidateFile& candidate : candidates) {
        auto key = catalog_file_key(candidate);
        if (!key) continue;
        const CatalogCopyRow* row = copies->find(*key);
        if (row == nullptr) continue;
        if (sample == nullptr || order(candidate) < order(*sample)) {
            sample = &candidate;
            recorded = row;
        }
    }
    if (sample == nullptr) return ContentProof::NothingToCompare;
    read_card_file(hashes, source_root, *sample);
    return card_file_bytes(hashes, *sample, recorded->entry) == CardFileBytes::Different ? ContentProof::Different
                                                                                         : ContentProof::Unfinished;
}

// ---- CatalogDb: per-file planning and recording ----

Result<std::optional<CatalogEntry>> CatalogDb::lookup_file(const CandidateFile& candidate) {
    return lookup_catalog_file(conn.connection(), catalog_path, project_id, card_id, candidate);
}

Result<CatalogFileCheck> CatalogDb::check_file(const fs::path& destination_root, const CandidateFile& candidate) {
    if (!card_copies) {
        auto loaded = CatalogCardCopies::load(conn.connection(), catalog_path, project_id, card_id);
        if (!loaded) return std::unexpected(loaded.error());
        card_copies = std::move(*loaded);
    }
    return check_catalog_file(*card_copies, destination_root, candidate);
}

Result<fs::path> CatalogDb::destination_path_for(const fs::path& destination_root,
                                                 const CandidateFile& candidate) const {
    const DitLayout layout{
        .destination_root = destination_root,
        .date_folder = date_folder,
        .cam_folder = cam_name,
        .card_folder = card_subfolder,
        .include_cam_folder = include_cam_folder,
        .include_card_folder = include_card_folder,
        .dit_mode = dit_mode,
    };
    return layout.catalog_destination_path(candidate, !layout_directories.empty());
}

std::expected<std::optional<std::uint64_t>, CopyError> CatalogDb::prove_catalogued_copy(
    const fs::path& source_root, const fs::path& source_file, const CandidateFile& candidate,
    const fs::path& recorded_copy) const {
    const auto known = card_file_hashes.find(candidate.relative_path);
    if (known == card_file_hashes.end() || !known->second) {
        return prove_identical_copy(source_root, source_file, recorded_copy);
    }
    // The copy's own bytes, read from the medium, against the card file's as this run read them.
    auto copy = hash_found_copy_from_medium(recorded_copy, candidate.size);
    if (!copy) return std::unexpected(copy.error());
    if (!*copy || **copy != *known->second) return std::optional<std::uint64_t>();
    return *known->second;
}

Result<CandidatePlanOutcome> CatalogDb::plan_candidate(const fs::path& source_root, const fs::path& destination_root,
                                                       const CandidateFile& candidate, const fs::path& source_file,
                                                       IngestResult& result, bool compare) {
    auto check = check_file(destination_root, candidate);
    if (!check) return std::unexpected(check.error());

    // Whether what lies at the catalogued copy's name is known not to be a copy of any card file: it is moved aside
    // so the card file's copy takes the camera's name.
    bool take_name = false;
    switch (check->kind) {
        case CatalogFileCheck::Kind::Present: {
            // The copy was verified when it was recorded; whether it still is one on the drive at the root is the
            // drive's note, or the copy's own bytes; whether it is a copy of this card's file is the card's proof,
            // or the file's own bytes.
            SkipQuestion question{check->kind, card_proof, card_file_bytes(card_file_hashes, candidate, *check->entry),
                                  catalogued_copy_drive(drive_copies_since, check->recorded_at),
                                  card_file_as_recorded(*check, candidate)};
            SkipAnswer answer = catalogued_file_skip(question);
            // Reading waits for the file's turn, as comparing does.
            if ((answer == SkipAnswer::ReadCardFile || answer == SkipAnswer::ReadCopy) && !compare) {
                return CandidatePlanOutcome(DestinationPlan{check->recorded_copy, DestinationPlanKind::Occupied});
            }
            std::optional<std::uint64_t> proven;
            if (answer == SkipAnswer::ReadCardFile) {
                read_card_file(card_file_hashes, source_root, candidate);
                question.card_bytes = card_file_bytes(card_file_hashes, candidate, *check->entry);
                answer = catalogued_file_skip(question);
            } else if (answer == SkipAnswer::ReadCopy) {
                // On another drive, or one never identified, the names and sizes prove nothing: the file there is
                // read from the medium and compared with the card's, as a file found at a laid-out path is. A card
                // file this run has read already is not read again: the copy is compared with its hash.
                auto same = prove_catalogued_copy(source_root, source_file, candidate, check->recorded_copy);
                if (!same) return CandidatePlanOutcome(std::unexpected(same.error()));
                proven = *same;
                question.drive = *same ? CopyDrive::ReadEqual : CopyDrive::ReadDifferent;
                answer = catalogued_file_skip(question);
            }
            if (answer == SkipAnswer::Skip) {
                // A copy proven from the medium comes back with its hash, to be recorded on this drive.
                return CandidatePlanOutcome(
                    DestinationPlan{check->recorded_copy, DestinationPlanKind::AlreadyIdentical, proven});
            }
            if (question.drive == CopyDrive::ReadDifferent) {
                result.warnings.push_back(
                    FileWarning{candidate.relative_path,
                                "catalog destination is not the recorded copy on this drive; re-copying " +
                                    path_display(check->recorded_copy),
                                FileIssueReason::DestMissingRecopied});
                // What is there is not the copy of this card's file, once the card is known to be the card the
                // copy was recorded for (else it may be that card's own copy): it gives the name back.
                const bool known_card = card_proof == CardProof::Strong && question.as_recorded;
                if (!known_card) read_card_file(card_file_hashes, source_root, candidate);
                take_name =
                    known_card || card_file_bytes(card_file_hashes, candidate, *check->entry) == CardFileBytes::Equal;
            }
            // Not this card's file, or not its copy: planned like a new one, beside whatever lies at its laid-out
            // path.
            break;
        }
        case CatalogFileCheck::Kind::Unreadable:
            return CandidatePlanOutcome(
                std::unexpected(map_dest_io(check->recorded_copy, IoError::from_errno(check->error))));
        case CatalogFileCheck::Kind::FailedVerification:
            // Planning ahead moves nothing: the damaged copy is moved aside at the file's turn.
            if (!compare) {
                return CandidatePlanOutcome(DestinationPlan{check->recorded_copy, DestinationPlanKind::Occupied});
            }
            if (set_damaged_copy_aside(destination_root, candidate, check->recorded_copy, date_folder, result)) {
                return plan_destination_path(source_root, source_file, check->recorded_copy, candidate.relative_path,
                                             result, compare, destination_root);
            }
            break;
        case CatalogFileCheck::Kind::Missing:
        case CatalogFileCheck::Kind::SizeChanged:
            // Whatever is at the copy's name now (a link, a file of another size) is no copy of any card file.
            result.warnings.push_back(*check->recopy_warning(candidate));
            take_name = true;
            break;
        case CatalogFileCheck::Kind::NotCatalogued:
            break;
    }

    auto planned = destination_path_for(destination_root, candidate);
    if (!planned) return std::unexpected(planned.error());
    // Planning ahead moves nothing: that waits for the file's turn, as comparing does.
    if (take_name && compare && *planned == check->recorded_copy) {
        take_copy_name(destination_root, *planned, date_folder, result.warnings.back());
    }

    // A re-copy is planned like a new file: whatever now lies at the laid-out path (the damaged copy, or an
    // unrelated file) is never overwritten. An identical file the catalog does not point at (copied by another
    // tool, or a copy whose record was lost) comes back with its hash, for the run to adopt and record at the
    // file's turn; a re-copy found this way must be recorded too, or the catalog would keep naming the missing or
    // damaged copy.
    return plan_destination_path(source_root, source_file, *planned, candidate.relative_path, result, compare,
                                 destination_root);
}

Status CatalogDb::record_copied(const CandidateFile& candidate, const fs::path& destination_root,
                                const fs::path& destination_path, std::uint64_t xxh64, std::int64_t tier0_attempts) {
    const CopiedFileRecord one{candidate, destination_path, xxh64};
    return record_copied_batch(destination_root, std::span<const CopiedFileRecord>(&one, 1), tier0_attempts);
}

Status CatalogDb::record_copied_batch(const fs::path& destination_root, std::span<const CopiedFileRecord> copies,
                                      std::int64_t tier0_attempts) {
    if (copies.empty()) return {};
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
    std::vector<std::pair<std::string, CatalogCopyRow>> recorded;
    for (const CopiedFileRecord& copy : copies) {
        const CandidateFile& candidate = copy.candidate;
        const fs::path& destination_path = copy.destination_path;
        auto key = catalog_file_key(candidate);
        if (!key) return std::unexpected(key.error());

        std::string file_name;
        if (const fs::path name = candidate.relative_path.filename(); is_valid_utf8(name.native())) {
            file_name = name.native();
        }
        const fs::path dest_rel = path_relative_to_root(destination_path, destination_root);
        const std::string dest_rel_text = relative_path_catalog_text(dest_rel);

        const std::int64_t copied_at = now_unix_seconds();
        std::optional<std::string> clip_meta;
        if (auto it = clip_metadata.find(candidate.relative_path); it != clip_metadata.end()) clip_meta = it->second;
        const std::string hash_text = xxh64_hex(copy.xxh64);

        if (auto r = db.execute(kFileUpsertSql,
                                {project_id, cam_id, card_id, key->src_rel_path, file_name,
                                 media_type_catalog_word(media_type_for_path(candidate.relative_path)), key->size,
                                 key->mtime_unix, hash_text, dest_rel_text, copied_at, run_id, clip_meta});
            !r) {
            std::string probes = catalog_fk_probes_context(db, {{kProjectFkProbe, {project_id}},
                                                                {kCameraFkProbe, {project_id, cam_id}},
                                                                {kCardFkProbe, {project_id, card_id}},
                                                                {kRunFkProbe, {run_id}}});
            return std::unexpected(catalog_write_error_with_context(
                catalog_path, context("record_copied.insert_file", "INSERT INTO files(...) ON CONFLICT"),
                std::move(probes), r.error()));
        }

        // The row just written, found the way lookups find it (the newest copy within the key's tolerance).
        auto written = lookup_catalog_file(db, catalog_path, project_id, card_id, candidate);
        if (!written) return std::unexpected(written.error());
        if (!*written) return std::unexpected(catalog_error(catalog_path, sqlite::no_rows_error()));
        const std::int64_t file_id = (*written)->id;
        if (card_copies) {
            recorded.emplace_back(key->src_rel_path,
                                  CatalogCopyRow{.entry = CatalogEntry{file_id, dest_rel_text, hash_text, key->size},
                                                 .mtime_unix = key->mtime_unix,
                                                 .copied_at = copied_at});
        }

        const DestinationFileStateRecord state{
            .verified_at = copied_at,
            .next_retry_at = std::nullopt,
            .project_id = project_id,
            .destination_id = tier0_destination_id,
            .dest_path = dest_rel,
            .xxh64 = hash_text,
            .file_id = file_id,
            .size = candidate.size,
            .attempts = tier0_attempts,
            .last_error = std::nullopt,
            .status = DestinationFileStatus::Verified,
        };
        if (auto r = upsert_destination_file_state_locked_with_context(
                db, catalog_path, state,
                context("record_copied.upsert_tier0_file_state",
                        "INSERT INTO destination_file_states(...) ON CONFLICT"));
            !r) {
            return std::unexpected(r.error());
        }
        if (auto r = record_run_file_state_locked(
                db, catalog_path, run_id, copy.adopted ? RunFileAction::Skipped : RunFileAction::Copied, state,
                context("record_copied.record_run_file_state", "INSERT INTO run_file_states(...) ON CONFLICT"));
            !r) {
            return std::unexpected(r.error());
        }
    }

    if (auto r = transaction->commit(); !r) {
        return std::unexpected(catalog_write_error_with_context(catalog_path, context("record_copied.commit", "COMMIT"),
                                                                "committing record_copied transaction", r.error()));
    }
    for (auto& [src_rel_path, row] : recorded)
        card_copies->remember(src_rel_path, std::move(row));
    return {};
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

Result<std::vector<bool>> CatalogDb::expected_copies(const fs::path& destination_root,
                                                     const std::vector<CandidateFile>& candidates) {
    std::vector<bool> expected;
    expected.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        auto check = check_file(destination_root, candidate);
        if (!check) return std::unexpected(check.error());
        if (check->kind != CatalogFileCheck::Kind::Present) {
            expected.push_back(true);
            continue;
        }
        const SkipQuestion question{
            check->kind, card_proof,
            check->entry ? card_file_bytes(card_file_hashes, candidate, *check->entry) : CardFileBytes::NotRead,
            catalogued_copy_drive(drive_copies_since, check->recorded_at)};
        expected.push_back(catalogued_file_skip(question) == SkipAnswer::Copy);
    }
    return expected;
}

Result<std::uint64_t> CatalogDb::bytes_to_copy(const fs::path& destination_root,
                                               const std::vector<CandidateFile>& candidates,
                                               std::vector<bool>* to_be_proven) {
    std::uint64_t bytes = 0;
    if (to_be_proven) to_be_proven->assign(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CandidateFile& candidate = candidates[i];
        auto check = check_file(destination_root, candidate);
        if (!check) return std::unexpected(check.error());
        if (check->kind == CatalogFileCheck::Kind::Unreadable) continue;
        const SkipQuestion question{
            check->kind, card_proof,
            check->entry ? card_file_bytes(card_file_hashes, candidate, *check->entry) : CardFileBytes::NotRead,
            catalogued_copy_drive(drive_copies_since, check->recorded_at), card_file_as_recorded(*check, candidate)};
        switch (catalogued_file_skip(question)) {
            case SkipAnswer::Copy:
                bytes = saturating_add(bytes, candidate.size);
                break;
            case SkipAnswer::ReadCardFile:
            case SkipAnswer::ReadCopy:
                // Proven equal, it writes nothing; only a failed proof needs room, found for it at its turn.
                if (to_be_proven) (*to_be_proven)[i] = true;
                break;
            case SkipAnswer::Skip:
                break;
        }
    }
    return bytes;
}

}  // namespace quivane
