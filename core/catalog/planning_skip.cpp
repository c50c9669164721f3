// The skip decision: what the catalog holds of a card file's copy (its row and its primary state, looked up one by one
// or read for the whole card at once), whether that copy may be skipped for this card, and the proof of a weakly
// known card by its bytes. Owns those queries; calls the SQL wrapper and the copy path's hashing, and writes nothing.
#include "core/catalog/planning.hpp"

#include <sys/stat.h>

#include <algorithm>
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
#include "core/catalog/planning_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace planning_detail;

namespace {

// The lookup of kFileLookupSql (planning.cpp) with the status of the copy's state on the project's primary destination
// (?6), in one statement: the planning of a returning card asks it for every file.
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

// Every row of a card with its primary state (?3), for CatalogCardCopies, and whether it is one kFileCheckSql can
// match (column 8) and one whose record date orders as an integer (column 9).
constexpr std::string_view kCardCopiesSql =
    "SELECT f.id, f.dest_rel_path, f.xxh64, f.size, dfs.status, f.src_rel_path, f.mtime_unix, f.copied_at,\n"
    "  typeof(f.src_rel_path) = 'text' AND typeof(f.size) = 'integer' AND typeof(f.mtime_unix) = 'integer',\n"
    "  typeof(f.copied_at) = 'integer'\n"
    "FROM files f\n"
    "LEFT JOIN destination_file_states dfs\n"
    "ON dfs.project_id = f.project_id AND dfs.destination_id = ?3 AND dfs.file_id = f.id\n"
    "WHERE f.project_id = ?1\n"
    "AND f.card_id = ?2";

// Moves on whenever another connection commits a change to the catalog; this connection's own commits leave it.
constexpr std::string_view kDataVersionSql = "PRAGMA data_version";

// Whether a card has any catalogued file.
constexpr std::string_view kCardHasFilesSql =
    "SELECT 1\n"
    "FROM files\n"
    "WHERE project_id = ?1 AND card_id = ?2\n"
    "LIMIT 1";

// Whether a row's primary status (column 4, NULL without a state) says a verification proved its copy bad.
bool failed_verification_of(const sqlite::Statement& stmt) {
    return !stmt.column_is_null(4) &&
           stmt.column_text(4) == destination_file_status_name(DestinationFileStatus::Failed);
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

}  // namespace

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
                                           primary_destination_id_for_project(project_id)},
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
    // Read before the rows: a commit of another connection in between makes the two differ later, never agree.
    auto version = connection.query_int64(kDataVersionSql);
    if (!version) return std::unexpected(catalog_error(catalog_path, version.error()));
    auto stmt = connection.prepare(kCardCopiesSql);
    if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
    if (auto bound = stmt->bind({project_id, card_id, primary_destination_id_for_project(project_id)}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    CatalogCardCopies copies;
    bool every_row = true;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
        if (!*row) break;
        if (stmt->column_int64(8) == 0) {
            every_row = false;
            continue;
        }
        if (stmt->column_int64(9) == 0) every_row = false;
        copies.rows_[stmt->column_text(5)].push_back(
            CatalogCopyRow{.entry = catalog_entry_of(*stmt),
                           .mtime_unix = stmt->column_int64(6),
                           .copied_at = stmt->column_int64(7),
                           .failed_verification = failed_verification_of(*stmt)});
    }
    if (every_row) copies.read_at_ = *version;
    return copies;
}

namespace {

// The newest of `rows` that `matches` takes: the latest copied_at, then the highest id.
// Whether `a` comes before `b` in the lookups' order: the latest copied_at, then the highest id.
bool newer(const CatalogCopyRow& a, const CatalogCopyRow& b) {
    return a.copied_at > b.copied_at || (a.copied_at == b.copied_at && a.entry.id > b.entry.id);
}

template <class Matches>
const CatalogCopyRow* newest_row(const std::vector<CatalogCopyRow>& rows, const Matches& matches) {
    const CatalogCopyRow* newest = nullptr;
    for (const CatalogCopyRow& row : rows) {
        if (matches(row) && (newest == nullptr || newer(row, *newest))) newest = &row;
    }
    return newest;
}

// Whether a row is one of the key's: its path (the caller's), its size, and a modification key within 2 of the
// key's, without overflow for any stored value.
bool matches_key(const CatalogCopyRow& row, const CatalogFileKey& key) {
    const __int128 apart = static_cast<__int128>(row.mtime_unix) - key.mtime_unix;
    return row.entry.size == key.size && apart <= 2 && apart >= -2;
}

}  // namespace

const CatalogCopyRow* CatalogCardCopies::find(const CatalogFileKey& key) const {
    const auto found = rows_.find(key.src_rel_path);
    if (found == rows_.end()) return nullptr;
    return newest_row(found->second, [&](const CatalogCopyRow& row) { return matches_key(row, key); });
}

Result<bool> CatalogCardCopies::answer_lookups(sqlite::Connection& connection, const fs::path& catalog_path) {
    if (!read_at_) return false;
    auto version = connection.query_int64(kDataVersionSql);
    if (!version) return std::unexpected(catalog_error(catalog_path, version.error()));
    // Another connection has written since the rows were read: they may miss its rows from now on.
    if (*version != *read_at_) read_at_.reset();
    return read_at_.has_value();
}

std::int64_t CatalogCardCopies::written_id(const CatalogFileKey& key, std::int64_t inserted) const {
    if (const auto found = rows_.find(key.src_rel_path); found != rows_.end()) {
        for (const CatalogCopyRow& row : found->second) {
            if (row.entry.size == key.size && row.mtime_unix == key.mtime_unix) return row.entry.id;
        }
    }
    return inserted;
}

std::int64_t CatalogCardCopies::lookup_after_write(const CatalogFileKey& key, const CatalogCopyRow& written) const {
    const CatalogCopyRow* held = nullptr;
    if (const auto found = rows_.find(key.src_rel_path); found != rows_.end()) {
        held = newest_row(found->second, [&](const CatalogCopyRow& row) {
            return row.entry.id != written.entry.id && matches_key(row, key);
        });
    }
    return held != nullptr && newer(*held, written) ? held->entry.id : written.entry.id;
}

const CatalogCopyRow* CatalogCardCopies::find_at_any_time(const CatalogFileKey& key) const {
    const auto found = rows_.find(key.src_rel_path);
    if (found == rows_.end()) return nullptr;
    return newest_row(found->second, [&](const CatalogCopyRow& row) { return row.entry.size == key.size; });
}

std::vector<std::string> CatalogCardCopies::copy_folders() const {
    std::vector<std::string> folders;
    for (const auto& [path, rows] : rows_) {
        for (const CatalogCopyRow& row : rows) {
            const std::string_view name = row.entry.dest_rel_path;
            const std::size_t slash = name.rfind('/');
            folders.emplace_back(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
        }
    }
    std::ranges::sort(folders);
    folders.erase(std::ranges::unique(folders).begin(), folders.end());
    return folders;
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

namespace {

// Any two empty files are equal: a file with bytes tells more, and a small one is read soonest.
bool reads_before(const CandidateFile& a, const CandidateFile& b) {
    if ((a.size == 0) != (b.size == 0)) return b.size == 0;
    if (a.size != b.size) return a.size < b.size;
    return a.relative_path.native() < b.relative_path.native();
}

// A card file and the catalog's row of it.
struct CataloguedCardFile {
    const CandidateFile* candidate;
    CatalogEntry entry;
};

// Reads `files` smallest first (each at most once into `hashes`) until one tells: Proven when its bytes are the
// catalog's, Different when they are not; Unfinished when `keep_going` stops the reads, NothingToCompare when no
// file could be read.
ContentProof first_telling_file(std::vector<CataloguedCardFile> files, const fs::path& source_root,
                                CardFileHashes& hashes, const std::function<bool()>& keep_going) {
    std::ranges::stable_sort(files, [](const CataloguedCardFile& a, const CataloguedCardFile& b) {
        return reads_before(*a.candidate, *b.candidate);
    });
    for (const CataloguedCardFile& file : files) {
        if (!hashes.contains(file.candidate->relative_path)) {
            if (keep_going && !keep_going()) return ContentProof::Unfinished;
            read_card_file(hashes, source_root, *file.candidate);
        }
        switch (card_file_bytes(hashes, *file.candidate, file.entry)) {
            case CardFileBytes::Equal:
                return ContentProof::Proven;
            case CardFileBytes::Different:
                return ContentProof::Different;
            case CardFileBytes::NotRead:
            case CardFileBytes::Unreadable:
                break;
        }
    }
    return ContentProof::NothingToCompare;
}

}  // namespace

Result<ContentProof> prove_card_by_content(sqlite::Connection& connection, const fs::path& catalog_path,
                                           std::string_view project_id, std::string_view card_id,
                                           const fs::path& destination_root, const fs::path& source_root,
                                           std::span<const CandidateFile> candidates, CardFileHashes& hashes,
                                           const std::function<bool()>& keep_going) {
    // The card's rows in one query: a card of thousands of files is not asked about one read transaction at a time.
    auto copies = CatalogCardCopies::load(connection, catalog_path, project_id, card_id);
    if (!copies) return std::unexpected(copies.error());
    bool compared = false;
    // Catalogued files whose copy is not on the drive at the destination: compared only when no present copy told.
    std::vector<CataloguedCardFile> elsewhere;
    for (const CandidateFile& candidate : candidates) {
        auto check = check_catalog_file(*copies, destination_root, candidate);
        if (!check) return std::unexpected(check.error());
        if (!check->entry) continue;
        if (check->kind != CatalogFileCheck::Kind::Present) {
            elsewhere.push_back({&candidate, *check->entry});
            continue;
        }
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
    if (!elsewhere.empty()) {
        const ContentProof told = first_telling_file(std::move(elsewhere), source_root, hashes, keep_going);
        if (told != ContentProof::NothingToCompare) return told;
    }
    bool recorded = false;
    auto row = connection.query_first_row(kCardHasFilesSql, {project_id, card_id},
                                          [&](const sqlite::Statement&) { recorded = true; });
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    return recorded ? ContentProof::NothingToCompare : ContentProof::NothingRecorded;
}

Result<ContentProof> confirm_named_card_by_content(sqlite::Connection& connection, const fs::path& catalog_path,
                                                   std::string_view project_id, std::string_view card_id,
                                                   const fs::path& destination_root, const fs::path& source_root,
                                                   std::span<const CandidateFile> candidates, CardFileHashes& hashes,
                                                   const std::function<bool()>& keep_going) {
    auto copies = CatalogCardCopies::load(connection, catalog_path, project_id, card_id);
    if (!copies) return std::unexpected(copies.error());
    if (copies->empty()) return ContentProof::NothingRecorded;
    std::vector<CataloguedCardFile> catalogued;
    bool other_file_under_recorded_name = false;
    for (const CandidateFile& candidate : candidates) {
        auto key = catalog_file_key(candidate);
        if (!key) continue;
        const CatalogCopyRow* row = copies->find(*key);
        if (row == nullptr) {
            // Under a recorded name: of the recorded size, the bytes tell (a file whose time alone changed is the
            // same file); of another size, it is another file.
            if (const CatalogCopyRow* touched = copies->find_at_any_time(*key)) {
                catalogued.push_back({&candidate, touched->entry});
            } else if (copies->holds_path(key->src_rel_path)) {
                other_file_under_recorded_name = true;
            }
            continue;
        }
        auto check = check_catalog_file(*copies, destination_root, candidate);
        if (!check) return std::unexpected(check.error());
        // The very file the catalog recorded: nothing to read.
        if (card_file_as_recorded(*check, candidate)) return ContentProof::Proven;
        catalogued.push_back({&candidate, row->entry});
    }
    const ContentProof told = first_telling_file(std::move(catalogued), source_root, hashes, keep_going);
    if (told != ContentProof::NothingToCompare) return told;
    return other_file_under_recorded_name ? ContentProof::Different : ContentProof::NothingToCompare;
}

Result<ContentProof> sample_card_by_content(sqlite::Connection& connection, const fs::path& catalog_path,
                                            std::string_view project_id, std::string_view card_id,
                                            const fs::path& source_root, std::span<const CandidateFile> candidates,
                                            CardFileHashes& hashes) {
    auto copies = CatalogCardCopies::load(connection, catalog_path, project_id, card_id);
    if (!copies) return std::unexpected(copies.error());
    if (copies->empty()) return ContentProof::NothingRecorded;
    const CandidateFile* sample = nullptr;
    const CatalogCopyRow* recorded = nullptr;
    for (const CandidateFile& candidate : candidates) {
        auto key = catalog_file_key(candidate);
        if (!key) continue;
        const CatalogCopyRow* row = copies->find(*key);
        if (row == nullptr) continue;
        if (sample == nullptr || reads_before(candidate, *sample)) {
            sample = &candidate;
            recorded = row;
        }
    }
    if (sample == nullptr) return ContentProof::NothingToCompare;
    read_card_file(hashes, source_root, *sample);
    return card_file_bytes(hashes, *sample, recorded->entry) == CardFileBytes::Different ? ContentProof::Different
                                                                                         : ContentProof::Unfinished;
}

}  // namespace quivane
