// Per-file planning of a run against the catalog: a card file's catalog key and row, where its copy goes, and the
// plan for it (copy, skip, or a damaged copy set aside first), with what the run still has to copy. The skip decision
// itself is planning_skip.cpp; recording the copies, planning_record.cpp. Calls the SQL wrapper, the layout and the
// copy path's proof of a found copy.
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
#include "core/catalog/recorded_copies.hpp"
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

// The card file whose names planning asks about: its files row, when it has one, and its path on the card.
struct NameAsker {
    std::optional<std::int64_t> file_id;
    std::string card_path;
};

// Whether the file at `name` is another file's verified copy recorded there: its bytes, read from the medium, are
// the bytes that file's row records. Such a copy is never moved out of the way of this file's copy, nor called
// damaged. A file there that cannot be read, where another file's verified copy is recorded, is left alone too.
bool another_files_copy_at(const RecordedNames& names, const fs::path& destination_root, const fs::path& name,
                           const NameAsker& asker) {
    std::vector<std::uint64_t> verified;
    for (const RecordedNames::Claim& claim :
         names.others(name_below_root(name, destination_root), asker.file_id, asker.card_path)) {
        if (claim.verified && claim.xxh64) verified.push_back(*claim.xxh64);
    }
    if (verified.empty()) return false;
    auto st = platform::lstat_beneath(destination_root, name);
    if (!st || !S_ISREG(st->st_mode)) return false;
    auto there = hash_found_copy_from_medium(name, static_cast<std::uint64_t>(st->st_size));
    if (!there || !*there) return true;
    return std::ranges::find(verified, **there) != verified.end();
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

Result<std::optional<CatalogEntry>> CatalogDb::lookup_file(const CandidateFile& candidate) {
    return lookup_catalog_file(conn.connection(), catalog_path, project_id, card_id, candidate);
}

Result<CatalogFileCheck> CatalogDb::check_file(const fs::path& destination_root, const CandidateFile& candidate) {
    if (auto loaded = load_card_copies(); !loaded) return std::unexpected(loaded.error());
    return check_catalog_file(*card_copies, destination_root, candidate);
}

namespace {

DitLayout layout_of(const CatalogDb& db, const fs::path& destination_root) {
    return DitLayout{
        .destination_root = destination_root,
        .date_folder = db.date_folder,
        .cam_folder = db.cam_name,
        .card_folder = db.card_subfolder,
        .include_cam_folder = db.include_cam_folder,
        .include_card_folder = db.include_card_folder,
        .keep_card_layout = db.keep_card_layout,
    };
}

}  // namespace

Result<fs::path> CatalogDb::destination_path_for(const fs::path& destination_root,
                                                 const CandidateFile& candidate) const {
    return layout_of(*this, destination_root).catalog_destination_path(candidate, !layout_directories.empty());
}

namespace {

// The destination path of `candidate` under the folder `db` lays the card's files in, built once for the root and
// kept in `cached`.
Result<fs::path> planned_destination_path(const CatalogDb& db, std::optional<CatalogDb::PlannedFolder>& cached,
                                          const fs::path& destination_root, const CandidateFile& candidate) {
    // Refused in destination_path_for's order: the path below the folder first, then the folder.
    DitLayout below;
    below.keep_card_layout = db.keep_card_layout;
    auto relative = below.catalog_relative_path(candidate, !db.layout_directories.empty());
    if (!relative) return relative;
    const CatalogDb::PlannedFolder* built = cached ? &*cached : nullptr;
    if (built == nullptr || built->destination_root != destination_root.native() ||
        built->date_folder != db.date_folder.native() || built->cam_name != db.cam_name ||
        built->card_subfolder != db.card_subfolder || built->include_cam_folder != db.include_cam_folder ||
        built->include_card_folder != db.include_card_folder) {
        cached = CatalogDb::PlannedFolder{
            .destination_root = destination_root.native(),
            .date_folder = db.date_folder.native(),
            .cam_name = db.cam_name,
            .card_subfolder = db.card_subfolder,
            .include_cam_folder = db.include_cam_folder,
            .include_card_folder = db.include_card_folder,
            .folder = layout_of(db, destination_root).catalog_folder(),
        };
    }
    const Result<fs::path>& folder = cached->folder;
    if (!folder) return std::unexpected(folder.error());
    return checked_join(*folder, *relative);
}

}  // namespace

Result<fs::path> CatalogDb::planned_destination_path(const fs::path& destination_root, const CandidateFile& candidate) {
    return quivane::planned_destination_path(*this, planned_folder, destination_root, candidate);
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

Status CatalogDb::load_card_copies() {
    if (card_copies) return {};
    auto loaded = CatalogCardCopies::load(conn.connection(), catalog_path, project_id, card_id);
    if (!loaded) return std::unexpected(loaded.error());
    card_copies = std::move(*loaded);
    return {};
}

void CatalogDb::release_planning() {
    card_copies.reset();
    recorded_names.reset();
}

Result<CardCopyPlanner> CatalogDb::copy_planner(const fs::path& destination_root) {
    if (auto loaded = load_card_copies(); !loaded) return std::unexpected(loaded.error());
    if (!recorded_names) {
        // Every name planning gives a file lies in the run's folder (or below it), or in a folder the card's copies
        // were recorded in, where a damaged or missing copy is replaced: those are read, with everything below them.
        std::vector<std::string> folders = card_copies->copy_folders();
        if (auto folder = layout_of(*this, destination_root).catalog_folder()) {
            folders.insert(folders.begin(), name_below_root(*folder, destination_root));
        }
        RecordedNames names;
        names.expect(files_planned);
        for (std::string& folder : folders) {
            auto read =
                names.read(conn.connection(), catalog_path, project_id, primary_destination_id, std::move(folder));
            if (!read) return std::unexpected(read.error());
        }
        recorded_names = std::move(names);
    }
    return CardCopyPlanner(*this, *card_copies, card_file_hashes, planned_folder, *recorded_names);
}

Result<CandidatePlanOutcome> CatalogDb::plan_candidate(const fs::path& source_root, const fs::path& destination_root,
                                                       const CandidateFile& candidate, const fs::path& source_file,
                                                       IngestResult& result, bool compare) {
    auto planner = copy_planner(destination_root);
    if (!planner) return std::unexpected(planner.error());
    return planner->plan_candidate(source_root, destination_root, candidate, source_file, result, compare);
}

// Longer than the rest on purpose: each case of the catalogued copy (proven on this drive, to be proven from the
// medium, another card's, damaged, gone) ends in its own return, and the skip or copy decision reads as one list.
Result<CandidatePlanOutcome> CardCopyPlanner::plan_candidate(const fs::path& source_root,
                                                             const fs::path& destination_root,
                                                             const CandidateFile& candidate,
                                                             const fs::path& source_file, IngestResult& result,
                                                             bool compare) {
    auto check = check_catalog_file(copies_, destination_root, candidate);
    if (!check) return std::unexpected(check.error());
    const NameAsker asker{check->entry ? std::optional(check->entry->id) : std::nullopt,
                          relative_path_catalog_text(candidate.relative_path)};
    // The copies of other files recorded at a name, for collision planning.
    const NameClaimsAt claims = [&](const fs::path& name) {
        NameClaims out;
        for (const RecordedNames::Claim& claim :
             recorded_names_.others(name_below_root(name, destination_root), asker.file_id, asker.card_path)) {
            if (claim.xxh64) {
                out.known.push_back(*claim.xxh64);
            } else {
                out.unknown = true;
            }
        }
        return out;
    };
    // Plans the file at `path` (or beside it), and notes the name it is given for the files planned after it.
    const auto plan_at = [&](fs::path path) -> Result<CandidatePlanOutcome> {
        auto plan = plan_destination_path(source_root, source_file, std::move(path), candidate.relative_path, result,
                                          compare, destination_root, claims);
        if (plan && plan->kind != DestinationPlanKind::Occupied) {
            recorded_names_.give(name_below_root(plan->path, destination_root), asker.card_path, plan->xxh64);
        }
        return plan;
    };

    // Whether what lies at the catalogued copy's name is known not to be a copy of any card file: it is moved aside
    // so the card file's copy takes the camera's name.
    bool take_name = false;
    switch (check->kind) {
        case CatalogFileCheck::Kind::Present: {
            // The copy was verified when it was recorded; whether it still is one on the drive at the root is the
            // drive's note, or the copy's own bytes; whether it is a copy of this card's file is the card's proof,
            // or the file's own bytes.
            SkipQuestion question{check->kind, session_.card_proof,
                                  card_file_bytes(card_file_hashes_, candidate, *check->entry),
                                  catalogued_copy_drive(session_.drive_copies_since, check->recorded_at),
                                  card_file_as_recorded(*check, candidate)};
            SkipAnswer answer = catalogued_file_skip(question);
            // Reading waits for the file's turn, as comparing does.
            if ((answer == SkipAnswer::ReadCardFile || answer == SkipAnswer::ReadCopy) && !compare) {
                return CandidatePlanOutcome(DestinationPlan{check->recorded_copy, DestinationPlanKind::Occupied});
            }
            std::optional<std::uint64_t> proven;
            if (answer == SkipAnswer::ReadCardFile) {
                read_card_file(card_file_hashes_, source_root, candidate);
                question.card_bytes = card_file_bytes(card_file_hashes_, candidate, *check->entry);
                answer = catalogued_file_skip(question);
            } else if (answer == SkipAnswer::ReadCopy) {
                // On another drive, or one never identified, the names and sizes prove nothing: the file there is
                // read from the medium and compared with the card's, as a file found at a laid-out path is. A card
                // file this run has read already is not read again: the copy is compared with its hash.
                auto same = session_.prove_catalogued_copy(source_root, source_file, candidate, check->recorded_copy);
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
                const bool known_card = session_.card_proof == CardProof::Strong && question.as_recorded;
                if (!known_card) read_card_file(card_file_hashes_, source_root, candidate);
                take_name =
                    known_card || card_file_bytes(card_file_hashes_, candidate, *check->entry) == CardFileBytes::Equal;
            }
            // Not this card's file, or not its copy: planned like a new one, beside whatever lies at its laid-out
            // path.
            break;
        }
        case CatalogFileCheck::Kind::Unreadable:
            return CandidatePlanOutcome(
                std::unexpected(map_dest_io(check->recorded_copy, IoError::from_errno(check->error))));
        case CatalogFileCheck::Kind::FailedVerification: {
            // Planning ahead moves nothing: the damaged copy is moved aside at the file's turn.
            if (!compare) {
                return CandidatePlanOutcome(DestinationPlan{check->recorded_copy, DestinationPlanKind::Occupied});
            }
            // Only a copy whose bytes are not those recorded at its name is damaged. Another file's verified copy
            // recorded there stays where it is (this file's copy goes beside it); a copy that reads back as this
            // card file is taken again as its copy, recorded once its folder is synced.
            if (another_files_copy_at(recorded_names_, destination_root, check->recorded_copy, asker)) {
                result.warnings.push_back(FileWarning{
                    candidate.relative_path,
                    "catalog destination failed verification, and what is at its name is another file's verified "
                    "copy, left where it is; re-copying beside it " +
                        path_display(check->recorded_copy),
                    FileIssueReason::DestMissingRecopied});
                break;
            }
            auto same = session_.prove_catalogued_copy(source_root, source_file, candidate, check->recorded_copy);
            if (!same) return CandidatePlanOutcome(std::unexpected(same.error()));
            if (*same) {
                return CandidatePlanOutcome(
                    DestinationPlan{check->recorded_copy, DestinationPlanKind::AlreadyIdentical, *same});
            }
            if (set_damaged_copy_aside(destination_root, candidate, check->recorded_copy, session_.date_folder,
                                       result)) {
                return plan_at(check->recorded_copy);
            }
            break;
        }
        case CatalogFileCheck::Kind::Missing:
        case CatalogFileCheck::Kind::SizeChanged:
            // Whatever is at the copy's name now (a link, a file of another size) is no copy of any card file.
            result.warnings.push_back(*check->recopy_warning(candidate));
            take_name = true;
            break;
        case CatalogFileCheck::Kind::NotCatalogued:
            break;
    }

    auto planned = planned_destination_path(session_, planned_folder_, destination_root, candidate);
    if (!planned) return std::unexpected(planned.error());
    // Planning ahead moves nothing: that waits for the file's turn, as comparing does. Another file's verified copy
    // at the name is that file's, and stays.
    if (take_name && compare && *planned == check->recorded_copy) {
        if (!another_files_copy_at(recorded_names_, destination_root, *planned, asker))
            take_copy_name(destination_root, *planned, session_.date_folder, result.warnings.back());
    }

    // A re-copy is planned like a new file: whatever now lies at the laid-out path (the damaged copy, or an
    // unrelated file) is never overwritten. An identical file the catalog does not point at (copied by another
    // tool, or a copy whose record was lost) comes back with its hash, for the run to adopt and record at the
    // file's turn; a re-copy found this way must be recorded too, or the catalog would keep naming the missing or
    // damaged copy.
    return plan_at(std::move(*planned));
}

Result<CatalogCopiesAhead> CatalogDb::copies_ahead(const fs::path& destination_root,
                                                   const std::vector<CandidateFile>& candidates) {
    CatalogCopiesAhead ahead;
    ahead.to_be_proven.assign(candidates.size(), false);
    ahead.to_write.assign(candidates.size(), false);
    ahead.expected.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CandidateFile& candidate = candidates[i];
        auto check = check_file(destination_root, candidate);
        if (!check) return std::unexpected(check.error());
        if (check->kind != CatalogFileCheck::Kind::Present) {
            ahead.expected.push_back(true);
        } else {
            const SkipQuestion question{
                check->kind, card_proof,
                check->entry ? card_file_bytes(card_file_hashes, candidate, *check->entry) : CardFileBytes::NotRead,
                catalogued_copy_drive(drive_copies_since, check->recorded_at)};
            ahead.expected.push_back(catalogued_file_skip(question) == SkipAnswer::Copy);
        }
        if (check->kind == CatalogFileCheck::Kind::Unreadable) continue;
        const SkipQuestion question{
            check->kind, card_proof,
            check->entry ? card_file_bytes(card_file_hashes, candidate, *check->entry) : CardFileBytes::NotRead,
            catalogued_copy_drive(drive_copies_since, check->recorded_at), card_file_as_recorded(*check, candidate)};
        switch (catalogued_file_skip(question)) {
            case SkipAnswer::Copy:
                ahead.bytes = saturating_add(ahead.bytes, candidate.size);
                ahead.to_write[i] = true;
                break;
            case SkipAnswer::ReadCardFile:
            case SkipAnswer::ReadCopy:
                // Proven equal, it writes nothing; only a failed proof needs room, found for it at its turn.
                ahead.to_be_proven[i] = true;
                break;
            case SkipAnswer::Skip:
                break;
        }
    }
    return ahead;
}

}  // namespace quivane
