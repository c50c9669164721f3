// How a card file is found in the catalog and what its catalogued copy on the destination looks like now: the
// one rule shared by an ingest's per-file planning, its free-space preflight and the plan preview, so the preview
// and the ingest always agree on what is new.
//
// A file's catalog identity is (project, card, relative path, size, modification key); the key is the file's Unix
// seconds with the lowest bit cleared, and a stored key within 2 of it still matches. Among several matches the
// newest copy wins. A catalogued copy whose metadata shows the expected length counts as offloaded without being
// read only for a card proven to be the catalogued card, whose file is exactly the one recorded, and on the drive it
// was recorded on (`catalogued_file_skip`); a card known only by weaker evidence, or a file that is not exactly the
// recorded one, has each such file read and compared with the catalog's XXH64 first, and a copy on another drive is
// read from the medium and compared with the card's file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// One catalogued copy of a file.
struct CatalogEntry {
    std::int64_t id = 0;  // files row id
    std::string dest_rel_path;
    std::string xxh64;
    std::int64_t size = 0;
    bool operator==(const CatalogEntry&) const = default;
};

// A candidate's catalog identity values: relative path as catalog text (relative_path_catalog_text: its exact
// bytes), size and modification key. Io naming the relative path when the size exceeds the signed 64-bit range.
struct CatalogFileKey {
    std::string src_rel_path;
    std::int64_t size = 0;
    std::int64_t mtime_unix = 0;
};
Result<CatalogFileKey> catalog_file_key(const CandidateFile& candidate);

// The newest row of `files` for this project, card and candidate (key within 2 s). Catalog error on a failed
// query; Io for a key that cannot be formed.
Result<std::optional<CatalogEntry>> lookup_catalog_file(sqlite::Connection& connection,
                                                        const std::filesystem::path& catalog_path,
                                                        std::string_view project_id, std::string_view card_id,
                                                        const CandidateFile& candidate);

// What is at a candidate's catalogued copy.
struct CatalogFileCheck {
    enum class Kind : std::uint8_t {
        NotCatalogued,       // no catalog row: a new file
        Present,             // the recorded copy is there with the candidate's size
        Missing,             // nothing at the recorded copy
        SizeChanged,         // something of another size at the recorded copy
        Unreadable,          // the recorded copy's metadata could not be read (`error`)
        FailedVerification,  // the recorded copy is there, but a verification found it damaged or missing
    };
    Kind kind = Kind::NotCatalogued;
    std::optional<CatalogEntry> entry;
    std::filesystem::path recorded_copy;   // destination root joined with the entry's dest_rel_path
    std::uint64_t recorded_copy_size = 0;  // Present and SizeChanged
    int error = 0;                         // errno, for Unreadable
    std::int64_t recorded_at = 0;          // when the copy was recorded (files.copied_at)
    std::int64_t recorded_key = 0;  // the modification key the catalog holds for the card file (files.mtime_unix)
    // The recorded copy's own modification time in nanoseconds (Present and SizeChanged): a copy is given its card
    // file's time when it is written, to the nanosecond where its file system keeps it.
    std::optional<std::int64_t> recorded_copy_mtime_ns;

    // The dest_missing_recopied warning of a Missing, SizeChanged or FailedVerification copy.
    std::optional<FileWarning> recopy_warning(const CandidateFile& candidate) const;
};

// Whether the card's file is exactly the one the catalogued copy was made of: the catalog found it by its exact
// relative path and size, its modification key is the one recorded (not one within the lookup's two seconds), and
// the copy, which was given the card file's time when it was written, has the card file's time to the nanosecond.
// The catalog keeps a card file's time only to two seconds; a file rewritten a second later has the same key, and
// only the copy's own time tells it from the recorded one. A copy on a file system that keeps coarser times than
// the card is never exactly the card file's: such a file is read rather than skipped on a guess.
bool card_file_as_recorded(const CatalogFileCheck& check, const CandidateFile& candidate);

// How the inserted card is known to be the catalogued card whose copies are looked at.
enum class CardProof : std::uint8_t {
    // Its marker on a card row whose volume UUID or serial agrees with the card's, or a volume UUID or serial equal
    // to the stored one: a catalogued copy of a card file exactly as recorded counts without the file being read.
    Strong,
    // Only its fingerprint or its names agree: a catalogued copy counts only once the card's file is read and its
    // XXH64 equals the catalog's.
    Weak,
};

// What the card's own file showed against the catalog's XXH64 of it.
enum class CardFileBytes : std::uint8_t { NotRead, Equal, Different, Unreadable };

// Whether the drive at the destination root is the one a catalogued copy was recorded (and verified) on.
enum class CopyDrive : std::uint8_t {
    Recorded,       // the same drive, noted there since before the copy was recorded: its metadata is enough
    NotRead,        // another drive, or one that could not be identified: the copy is to be read from the medium
    ReadEqual,      // read from the medium: the card file's own bytes
    ReadDifferent,  // read from the medium: other bytes, or not readable as a copy
};

// Everything the skip decision of one catalogued file looks at.
struct SkipQuestion {
    CatalogFileCheck::Kind copy = CatalogFileCheck::Kind::NotCatalogued;  // what is at the recorded copy
    CardProof card = CardProof::Weak;
    CardFileBytes card_bytes = CardFileBytes::NotRead;
    CopyDrive drive = CopyDrive::Recorded;
    bool as_recorded = false;  // card_file_as_recorded: a strongly proven card's file may count unread
};

enum class SkipAnswer : std::uint8_t {
    Skip,          // already offloaded: not copied
    ReadCardFile,  // read the card's file, then ask again with what it showed
    ReadCopy,      // read the copy from the medium and compare it with the card's file, then ask again
    Copy,          // copied: new, its copy gone, changed or proven bad, or the card's file not proven to be it
};

// The one rule for whether a catalogued file may be skipped for the inserted card: only a copy that is present with
// the file's size, on the drive it was recorded on, for a card proven to be the catalogued one, either strongly (and
// the file exactly as recorded) or by this file's own bytes; or a copy on another drive whose bytes, read from the
// medium, are the card file's. Anything else is read first or copied rather than skipped.
SkipAnswer catalogued_file_skip(const SkipQuestion& question);

// The card files read to prove a card by its contents, by relative path: each one's XXH64, or none when it could
// not be read. Every file is read at most once per run.
using CardFileHashes = std::map<std::filesystem::path, std::optional<std::uint64_t>>;

// What the card's file of `candidate` shows against the catalogued `entry`: NotRead when `hashes` does not hold it.
CardFileBytes card_file_bytes(const CardFileHashes& hashes, const CandidateFile& candidate, const CatalogEntry& entry);

// Reads the card's file of `candidate` (below `source_root`) into `hashes` unless it is there already.
void read_card_file(CardFileHashes& hashes, const std::filesystem::path& source_root, const CandidateFile& candidate);

// What the bytes of a card say about its being a catalogued card it was only weakly matched with.
enum class ContentProof : std::uint8_t {
    Proven,            // the card's catalogued files that were compared have the catalog's XXH64
    Different,         // a file has other bytes than the catalog's copy of it: another card
    NothingToCompare,  // no file of the card is catalogued for that card: nothing shows it is that card
    Unfinished,        // stopped before the end (`keep_going` said no); nothing different was found so far
    NothingRecorded,   // the catalogued card has no file at all (an attempt that recorded nothing)
};

// Proves the card at `source_root` to be the catalogued card `card_id` by its bytes: each candidate with a present
// catalogued copy on the destination is read (once, into `hashes`) and compared with the catalog's XXH64, in the
// candidates' order, stopping at the first difference. When none of them could be compared (the drive at the
// destination does not hold the card's copies: another drive with the same name, copies gone), the card's other
// catalogued files are read smallest first until one tells: the catalog's XXH64 of a card file is what proves the
// card, wherever its copies are. `keep_going` is asked before each read. A file that cannot be read proves nothing
// either way; a card with no catalogued file at all is NothingRecorded. Catalog errors and keys that cannot be formed
// are returned.
Result<ContentProof> prove_card_by_content(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                           std::string_view project_id, std::string_view card_id,
                                           const std::filesystem::path& destination_root,
                                           const std::filesystem::path& source_root,
                                           std::span<const CandidateFile> candidates, CardFileHashes& hashes,
                                           const std::function<bool()>& keep_going);

// Whether the card at `source_root` is the catalogued card `card_id` that its marker, volume UUID or serial names:
// evidence a byte copy of a card's image carries too, so the card's own files have the last word. A card file
// exactly as the catalog recorded it (card_file_as_recorded against its copy below `destination_root`) proves it
// without a read. Otherwise the card's catalogued files (and those the catalogued card recorded under the same name
// and size at another time) are read smallest first (a file with bytes before an empty one, each at most once into
// `hashes`, `keep_going` asked before each read), and the first whose bytes are the catalog's proves it (Proven)
// while the first whose bytes differ makes it another card (Different). With nothing read that tells, a card holding
// a file of another size under a name the catalogued card recorded is another card too (Different); a card none of
// whose files the catalogued card recorded is NothingToCompare (new
// files of the card its evidence names), one whose reads were stopped is Unfinished, and a catalogued card with no
// file at all is NothingRecorded. Catalog errors are returned.
Result<ContentProof> confirm_named_card_by_content(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id,
    std::string_view card_id, const std::filesystem::path& destination_root, const std::filesystem::path& source_root,
    std::span<const CandidateFile> candidates, CardFileHashes& hashes, const std::function<bool()>& keep_going = {});

// A quick look at whether the card at `source_root` may be the catalogued card `card_id`, reading at most one card
// file (into `hashes`): the smallest of the card's files the catalog holds for that card (a file with bytes before an
// empty one), against the catalog's XXH64 of it. Different when its bytes differ; NothingRecorded when the
// catalogued card has no file at all; NothingToCompare when none of the card's files is catalogued for it;
// otherwise Unfinished: nothing contradicts it, and every file is still to be proven. Catalog errors are returned.
Result<ContentProof> sample_card_by_content(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                            std::string_view project_id, std::string_view card_id,
                                            const std::filesystem::path& source_root,
                                            std::span<const CandidateFile> candidates, CardFileHashes& hashes);

// One row of `files` of a card, with what its lookup compares and its copy's state on the project's primary
// destination.
struct CatalogCopyRow {
    CatalogEntry entry;
    std::int64_t mtime_unix = 0;
    std::int64_t copied_at = 0;
    bool failed_verification = false;  // the primary state is "failed"
};

// Every catalogued copy of one card of a project, read in one query, so that planning a card's files asks the
// catalog once rather than once per file. `find` gives the row check_catalog_file's query gives; rows recorded
// since the read are added with `remember` as their transaction commits.
class CatalogCardCopies {
public:
    // Rows whose path is not text or whose size or modification key is not an integer are left out: the
    // per-file query could not match them either. The connection's data version is read first.
    static Result<CatalogCardCopies> load(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                          std::string_view project_id, std::string_view card_id);

    // The newest row (latest copied_at, then the highest id) of the key's path and size whose modification key is
    // within 2 of the key's; none without one.
    const CatalogCopyRow* find(const CatalogFileKey& key) const;

    // A row just written under `src_rel_path`: it replaces the row of the same size and modification key.
    void remember(const std::string& src_rel_path, CatalogCopyRow row);

    // Whether the rows held, with those remembered since, are still every row of the card the per-file lookup
    // (lookup_catalog_file) can find: asked on the connection they were read on, inside a write transaction that
    // has written (its write lock keeps other connections' commits out), it holds while no other connection has
    // committed since they were read (SQLite's data version), and no row of the card was left out or dated with
    // other than an integer. Once it does not hold, it never does again. Catalog error on a failed query.
    Result<bool> answer_lookups(sqlite::Connection& connection, const std::filesystem::path& catalog_path);

    // The id of the row an upsert of `key` has just written: the held row of the key's exact size and modification
    // key, which the upsert rewrote in place, else `inserted`, the id of the row it inserted.
    std::int64_t written_id(const CatalogFileKey& key, std::int64_t inserted) const;

    // The id lookup_catalog_file gives for `key` once `written`, the row an upsert of the key has just written
    // (`written_id`), is in the catalog: the newest of it and the rows held within the key's tolerance, the row it
    // rewrote left out. Exact while `answer_lookups` holds, for a key not written twice since the rows were
    // remembered.
    std::int64_t lookup_after_write(const CatalogFileKey& key, const CatalogCopyRow& written) const;

    // Whether the card has no catalogued copy at all.
    bool empty() const { return rows_.empty(); }

    // Whether some row of the card was recorded under this relative path, whatever its size and time.
    bool holds_path(const std::string& src_rel_path) const { return rows_.contains(src_rel_path); }

    // The newest row of the key's path and size, whatever its modification key (a file touched since it was
    // recorded); none without one.
    const CatalogCopyRow* find_at_any_time(const CatalogFileKey& key) const;

    // The folders the card's copies are recorded in (their destination paths' folders), each once.
    std::vector<std::string> copy_folders() const;

private:
    std::unordered_map<std::string, std::vector<CatalogCopyRow>> rows_;  // by src_rel_path
    std::optional<std::int64_t> read_at_;  // the data version the rows were read at; none once they cannot answer
};

// Looks the candidate up and reads its recorded copy's own metadata (through the file I/O seam), the folders from the
// destination root down to it reached without following a symbolic link: a link in the way is Unreadable (ELOOP),
// a link at the copy's name is no copy (Missing). A recorded path that is absolute or climbs out of the destination
// root cannot be a copy on this destination and counts as Missing, without being looked at. A copy of the expected size
// whose state on the project's primary destination is "failed" (a verification found it damaged or missing) is
// FailedVerification.
Result<CatalogFileCheck> check_catalog_file(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                            std::string_view project_id, std::string_view card_id,
                                            const std::filesystem::path& destination_root,
                                            const CandidateFile& candidate);
// The same, with the candidate's row looked up in the card's copies read beforehand.
Result<CatalogFileCheck> check_catalog_file(const CatalogCardCopies& copies,
                                            const std::filesystem::path& destination_root,
                                            const CandidateFile& candidate);

}  // namespace quivane
