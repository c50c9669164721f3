// Classic MHL lists written beside the copies of a finished ingest.
//
// A list covers one folder, the manifest root: a destination root joined with the run's date folder, or the root
// itself. Lists live in <manifest root>/.quivane/mhl/, are named after the manifest root's last component and the
// generation time, and reach their final name only by renaming a complete, flushed claim file; an existing list is
// never overwritten. The catalog side reads the rows (destination-file rows, or the project's legacy `files` rows
// when those give nothing) and hands them to `mhl_entries_from_catalog_rows` and `write_mhl_list_entries`.
//
// The ingest's step reads the catalog through the rows reader it is handed (the ingest's own connection, or a
// read-only one): taking a second pooled connection while the ingest holds one would leave concurrent ingests of
// one catalog waiting on each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/time.hpp"
#include "core/catalog/hash_list_rows.hpp"
#include "core/hash_list/writer.hpp"
#include "core/ingest/result.hpp"
#include "core/mhl/format.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

// One list to write.
struct MhlListTarget {
    std::filesystem::path root;           // canonical destination or backup root
    std::filesystem::path manifest_root;  // root / relative_dir, or root when relative_dir is empty
    std::filesystem::path relative_dir;   // the run's date folder, relative, possibly empty
    bool operator==(const MhlListTarget&) const = default;
};

// One written list.
struct MhlListResult {
    std::filesystem::path path;
    std::size_t entry_count = 0;
    bool xxh64_byte_reversed = false;  // the catalog held this root's checksums with their bytes reversed
};

// none for an empty or absolute path, or one with ".." or a NUL byte.
std::optional<std::vector<std::string>> plain_catalog_path_components(std::string_view text);

// folder/.quivane/mhl
std::filesystem::path mhl_storage_dir(const std::filesystem::path& folder);

// "<name>_<file time>.mhl": name is the sanitised last component of `folder`, or "Quivane" when there is none,
// it is not UTF-8, or it sanitises to nothing.
std::string mhl_file_name(const std::filesystem::path& folder, std::int64_t unix_seconds);

// Where a list's text goes as it is made: false once it cannot be written (the list's writer says why).
using MhlListSink = std::function<bool(std::string_view bytes)>;
// Makes a list's whole text and hands it to the sink piece by piece. An error of its own, or a sink that answered
// false, ends the list.
using MhlListProducer = std::function<Status(const MhlListSink& sink)>;

// Writes what `produce` makes under `path`, or under "<stem>_<n><.ext>" (n = 2..100) when that name is taken or
// claimed by another writer's "<name>.quivane-mhlpart-claim" file. Never overwrites; flushes the file and its folder.
// Returns the final path. A stale claim left by a crash blocks its name for good. The text is made into the claim
// file, which takes the list's name only once all of it is written and flushed: a producer that fails (or a write
// that fails) leaves no list and no claim, and its error (or the write's) is returned. `produce` is called again,
// from its start, for the next name when another writer took the name while it ran.
Result<std::filesystem::path> write_mhl_list_atomic(const std::filesystem::path& path, const MhlListProducer& produce);
// The same for a text made already.
Result<std::filesystem::path> write_mhl_list_atomic(const std::filesystem::path& path, std::string_view bytes);

// Deletes M/.quivane/checksums/Quivane-xxh64.mhl of an earlier layout (absent is fine), then the folders it leaves
// empty.
Status remove_legacy_mhl_list(const std::filesystem::path& manifest_root);

// Removes `folder` when it is empty; a missing or non-empty folder is success.
Status remove_empty_dir_if_present(const std::filesystem::path& folder);

// Appends the target of `root` (canonicalised; it must exist) and `relative_dir` unless its manifest root is
// already in `taken`. `relative_dir` must be relative and free of ".." components.
Status push_mhl_list_target(const std::filesystem::path& root, const std::filesystem::path& relative_dir,
                            std::vector<MhlListTarget>& targets, std::set<std::filesystem::path>& taken);

// The lists a finished ingest gets, whatever its end (a cancelled or failed run's verified copies are listed too):
// the destination root, then every backup root this run has results for, in byte order of the root texts, all
// under the run's date folder; a root whose drive `gone` says left gets none. Fails before anything is written when
// a root cannot be canonicalised.
Result<std::vector<MhlListTarget>> mhl_list_targets_for_run(const HashListRun& run,
                                                            const HashListDrivesGone& gone = {});

// A list's entries one at a time, in list order, as many times over as asked: a list of a whole card is written
// as its entries are made, never held whole.
class MhlEntrySource {
public:
    virtual ~MhlEntrySource() = default;
    // The next entry, good until the next call (the caller may change it); null once every one was given.
    virtual Result<MhlEntry*> next() = 0;
    // Starts again from the first entry.
    virtual void rewind() = 0;
};

// Whether one list already in `manifest_root`'s list folder names every one of `entries` with its size and its
// checksum (in either byte order): the drive's lists then already hold every verified copy there. A list that
// cannot be read or parsed names nothing; no folder, no list. The entries are walked from their first once for each
// list read; an error met on the way is returned.
Result<bool> mhl_lists_name_every_entry(const std::filesystem::path& manifest_root, MhlEntrySource& entries);

// The entry of one catalog row under `root`, or none when the row is not listed: negative size, an unsafe or
// empty path, a path outside `relative_dir`, or a copy that is gone, not a regular file or of another size.
// An invalid checksum text fails with mhl_invalid_data naming the catalog file; an unreadable copy with Io.
Result<std::optional<MhlEntry>> mhl_entry_from_catalog_row(const std::filesystem::path& catalog_path,
                                                           const std::filesystem::path& root,
                                                           const std::filesystem::path& relative_dir,
                                                           std::string_view dest_rel_path, std::int64_t size,
                                                           std::string_view xxh64);

// Which zero-byte copies a run's omission warning names: those of `counts` (a file id of a row), or all of them
// without a test. The test may fail with a catalog error.
using MhlOmissionTest = std::function<Result<bool>(std::int64_t file_id)>;

// The entries of `rows` for one target, in row order, made as they are asked for (each copy looked at then, a few
// rows ahead on a few threads). Rows whose root is another one (or cannot be resolved, such as an unmounted volume)
// are skipped; zero-byte rows of this root are left out, and appended to `omissions` (wherever they are on the
// root) when `counts` passes them, once each however often the entries are walked. `target`, `rows` and
// `omissions` must outlive it.
class MhlRowEntries final : public MhlEntrySource {
public:
    MhlRowEntries(const std::filesystem::path& catalog_path, const MhlListTarget& target, const MhlCatalogRows& rows,
                  std::vector<std::string>& omissions, const MhlOmissionTest& counts = {});
    ~MhlRowEntries() override;

    Result<MhlEntry*> next() override;
    void rewind() override;

private:
    struct Walk;
    std::unique_ptr<Walk> walk_;
};

// Every entry of `rows` for one target at once, as MhlRowEntries gives them.
Result<std::vector<MhlEntry>> mhl_entries_from_catalog_rows(const std::filesystem::path& catalog_path,
                                                            const MhlListTarget& target, const MhlCatalogRows& rows,
                                                            std::vector<std::string>& omissions,
                                                            const MhlOmissionTest& counts = {});

// Hashes the first entry's copy: false when the catalog checksum reads most significant byte first, true when it
// reads least significant byte first; mhl_invalid_data naming the catalog file when it matches neither.
Result<bool> detect_catalog_xxh64_byte_order(const MhlEntry& first, const std::filesystem::path& catalog_path);

// Writes the list of `entries` for `manifest_root`, generated at `now` (the caller passes now_unix_seconds()),
// then removes the legacy list. None when there are no entries. The entries are walked from their first, and the
// list goes to its file a block at a time as they come: an entry that fails (a checksum that is not one, a copy
// that cannot be looked at) leaves no list.
Result<std::optional<MhlListResult>> write_mhl_list_entries(const std::filesystem::path& catalog_path,
                                                            const std::filesystem::path& manifest_root,
                                                            MhlEntrySource& entries, std::int64_t now);
// The same for entries held already.
Result<std::optional<MhlListResult>> write_mhl_list_entries(const std::filesystem::path& catalog_path,
                                                            const std::filesystem::path& manifest_root,
                                                            std::vector<MhlEntry> entries, std::int64_t now);

// The warnings the list step adds to a run: one "mhl_write_skipped" when `outcome` failed, else one
// "mhl_zero_byte_omitted" naming the first five distinct omitted paths when there are any, else none. Both name
// the folder mhl_storage_dir(destination_root).
std::vector<FileWarning> mhl_list_warnings(const std::filesystem::path& destination_root,
                                           const Result<std::vector<MhlListResult>>& outcome,
                                           const std::vector<std::string>& omissions);

// The card an ingest copied (the catalog's project and card ids): a list covers its whole folder, but the run's
// omission warning names only the zero-byte files of this card, not those of every card on the drive.
struct MhlRunCard {
    std::string project_id;
    std::string card_id;
};

// The classic lists of a run (HashListWriter): the lists of `mhl_list_targets_for_run`, or the part of them a call
// names, each written as `write_mhl_list_from_catalog_roots` does and tried on its own. Warnings: one
// "mhl_write_skipped" for targets that cannot be worked out, else one per list that cannot be written (naming its
// destination root, at that root's list folder). The zero-byte copies left out (with a card, only those of its
// files) come back as omitted, for the one warning `closing_warnings` makes of them.
class MhlListWriter final : public HashListWriter {
public:
    MhlListWriter(HashListRows& rows, std::optional<MhlRunCard> card) : rows_(rows), card_(std::move(card)) {}

    HashListOutcome write(const HashListRun& run, HashListPart part, const std::function<bool()>& stop,
                          const HashListDrivesGone& gone) override;
    // The omission warning of `mhl_list_warnings`, naming the destination's list folder.
    std::vector<FileWarning> closing_warnings(const HashListRun& run,
                                              const std::vector<std::string>& omitted) const override;

private:
    HashListRows& rows_;
    std::optional<MhlRunCard> card_;
};

// Every classic list of a run at once, with the omission warning last (MhlListWriter). Never fails.
std::vector<FileWarning> write_mhl_run_lists(HashListRows& rows, const HashListRun& run,
                                             const std::optional<MhlRunCard>& card = std::nullopt,
                                             const std::function<bool()>& stop = {},
                                             const HashListDrivesGone& gone = {});

// The list of one target: the verified destination-file rows of every enabled destination that resolve to the
// target's root, or, when they give no entry, the legacy `files` rows of the project whose id is the root's text.
// None when the manifest root is not a folder, nothing is listed, or a list already there names every entry
// (mhl_lists_name_every_entry) and `copied_here` is false. Query failures are Catalog errors naming the catalog.
// With `copied_here` (the run placed new copies on the target's root) the list is written even when an older one
// names every entry: the copies it describes are new ones.
Result<std::optional<MhlListResult>> write_mhl_list_from_catalog_roots(HashListRows& rows, const MhlListTarget& target,
                                                                       std::vector<std::string>& omissions,
                                                                       const MhlOmissionTest& counts = {},
                                                                       bool copied_here = false);

}  // namespace quivane
