// Classic MHL lists written beside the copies of a finished ingest.
//
// A list covers one folder, the manifest root: a destination root joined with the run's date folder, or the root
// itself. Lists live in <manifest root>/.quivane/mhl/, are named after the manifest root's last component and the
// generation time, and reach their final name only by renaming a complete, flushed claim file; an existing list is
// never overwritten. The catalog side reads the rows (destination-file rows, or the project's legacy `files` rows
// when those give nothing) and hands them to `mhl_entries_from_catalog_rows` and `write_mhl_sidecar_entries`.
//
// The ingest's step reads the catalog through the ingest's own connection, passed down: taking a second pooled
// connection while the ingest holds one would leave concurrent ingests of one catalog waiting on each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/time.hpp"
#include "core/catalog/hash_list_rows.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/result.hpp"
#include "core/mhl/format.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

// One list to write.
struct MhlSidecarTarget {
    std::filesystem::path root;           // canonical destination or mirror root
    std::filesystem::path manifest_root;  // root / relative_dir, or root when relative_dir is empty
    std::filesystem::path relative_dir;   // the run's date folder, relative, possibly empty
    bool operator==(const MhlSidecarTarget&) const = default;
};

// One written list.
struct MhlSidecarResult {
    std::filesystem::path path;
    std::size_t entry_count = 0;
    bool xxh64_byte_reversed = false;  // the catalog held this root's checksums with their bytes reversed
};

// The components of a catalog's relative path text when every one is a plain name ("." and empty ones dropped);
// none for an empty or absolute path, or one with ".." or a NUL byte.
std::optional<std::vector<std::string>> plain_catalog_path_components(std::string_view text);

// folder/.quivane/mhl
std::filesystem::path mhl_storage_dir(const std::filesystem::path& folder);

// Keeps ASCII letters, digits, "-", "." and "_"; every other Unicode character becomes one "_". `text` is UTF-8.
std::string sanitize_mhl_name(std::string_view text);

// "<name>_<file time>.mhl": name is the sanitised last component of `folder`, or "Quivane" when there is none,
// it is not UTF-8, or it sanitises to nothing.
std::string mhl_file_name(const std::filesystem::path& folder, std::int64_t unix_seconds);

// Writes `bytes` under `path`, or under "<stem>_<n><.ext>" (n = 2..100) when that name is taken or claimed by
// another writer's "<name>.quivane-mhlpart-claim" file. Never overwrites; flushes the file and its folder.
// Returns the final path. A stale claim left by a crash blocks its name for good.
Result<std::filesystem::path> write_mhl_sidecar_atomic(const std::filesystem::path& path, std::string_view bytes);

// Deletes M/.quivane/checksums/Quivane-xxh64.mhl of an earlier layout (absent is fine), then the folders it leaves
// empty.
Status remove_legacy_mhl_sidecar(const std::filesystem::path& manifest_root);

// Removes `folder` when it is empty; a missing or non-empty folder is success.
Status remove_empty_dir_if_present(const std::filesystem::path& folder);

// Appends the target of `root` (canonicalised; it must exist) and `relative_dir` unless its manifest root is
// already in `taken`. `relative_dir` must be relative and free of ".." components.
Status push_mhl_sidecar_target(const std::filesystem::path& root, const std::filesystem::path& relative_dir,
                               std::vector<MhlSidecarTarget>& targets, std::set<std::filesystem::path>& taken);

// Whether the drive of a run's root (the destination root, or a mirror root as its results name it) was seen gone:
// nothing is listed, or written, beneath the mount point a drive left.
using MhlDriveGone = std::function<bool(const std::filesystem::path& root)>;

// The lists a finished ingest gets, whatever its end (a cancelled or failed run's verified copies are listed too):
// the destination root, then every mirror root this run has results for, in byte order of the root texts, all under
// the run's date folder; a root whose drive `drive_gone` says left gets none. Fails before anything is written when
// a root cannot be canonicalised.
Result<std::vector<MhlSidecarTarget>> mhl_sidecar_targets_for_ingest_result(
    const std::filesystem::path& destination_root, const IngestResult& result, const MhlDriveGone& drive_gone = {});

// Whether one list already in `manifest_root`'s list folder names every one of `entries` with its size and its
// checksum (in either byte order): the drive's lists then already hold every verified copy there. A list that
// cannot be read or parsed names nothing; no folder, no list.
bool mhl_lists_name_every_entry(const std::filesystem::path& manifest_root, const std::vector<MhlEntry>& entries);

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

// The entries of `rows` for one target, in row order. Rows whose root is another one (or cannot be resolved, such
// as an unmounted volume) are skipped; zero-byte rows of this root are left out, and appended to `omissions`
// (wherever they are on the root) when `counts` passes them.
Result<std::vector<MhlEntry>> mhl_entries_from_catalog_rows(const std::filesystem::path& catalog_path,
                                                            const MhlSidecarTarget& target,
                                                            const std::vector<MhlCatalogRow>& rows,
                                                            std::vector<std::string>& omissions,
                                                            const MhlOmissionTest& counts = {});

// Hashes the first entry's copy: false when the catalog checksum reads most significant byte first, true when it
// reads least significant byte first; mhl_invalid_data naming the catalog file when it matches neither.
Result<bool> detect_catalog_xxh64_byte_order(const std::vector<MhlEntry>& entries,
                                             const std::filesystem::path& catalog_path);

// Writes the list of `entries` for `manifest_root`, generated at `now` (the caller passes now_unix_seconds()),
// then removes the legacy list. None when there are no entries.
Result<std::optional<MhlSidecarResult>> write_mhl_sidecar_entries(const std::filesystem::path& catalog_path,
                                                                  const std::filesystem::path& manifest_root,
                                                                  std::vector<MhlEntry> entries, std::int64_t now);

// The warnings the list step adds to a run: one "mhl_write_skipped" when `outcome` failed, else one
// "mhl_zero_byte_omitted" naming the first five distinct omitted paths when there are any, else none. Both name
// the folder mhl_storage_dir(destination_root).
std::vector<FileWarning> mhl_sidecar_warnings(const std::filesystem::path& destination_root,
                                              const Result<std::vector<MhlSidecarResult>>& outcome,
                                              const std::vector<std::string>& omissions);

// The card an ingest copied (the catalog's project and card ids): a list covers its whole folder, but the run's
// omission warning names only the zero-byte files of this card, not those of every card on the drive.
struct MhlRunCard {
    std::string project_id;
    std::string card_id;
};

// The list step of a finished ingest, reading the catalog on the ingest's `connection`: the lists of
// `mhl_sidecar_targets_for_ingest_result`, each written as `write_mhl_sidecar_from_catalog_roots` does and tried on
// its own. Warnings: one "mhl_write_skipped" for targets that cannot be worked out, else one per list that cannot
// be written (naming its destination root, at that root's list folder), then the zero-byte omissions of
// `mhl_sidecar_warnings` (with `card`, only of that card's files). A `stop` that answers true (asked before every
// list after the first) leaves the rest unwritten. Never fails.
std::vector<FileWarning> write_classic_mhl_sidecar_warnings_for_ingest_result(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path,
    const std::filesystem::path& destination_root, const IngestResult& result,
    const std::optional<MhlRunCard>& card = std::nullopt, const std::function<bool()>& stop = {},
    const MhlDriveGone& drive_gone = {});

// Which of a run's lists a call writes: all of them; the destination's own alone (written while the run's safety
// backup goes on, from the run as it stood when the backup began); or every other one (once the backup is over).
enum class MhlRunLists { Every, Destination, Mirrors };

// As write_classic_mhl_sidecar_warnings_for_ingest_result for the lists `lists` names, without the warning naming
// zero-byte files: those left out are appended to `omissions`, for one warning once every part is written. With
// Mirrors, `stop` is asked before every list.
std::vector<FileWarning> write_classic_mhl_lists_for_ingest_result(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path,
    const std::filesystem::path& destination_root, const IngestResult& result, const std::optional<MhlRunCard>& card,
    const std::function<bool()>& stop, const MhlDriveGone& drive_gone, MhlRunLists lists,
    std::vector<std::string>& omissions);

// The lists of every target in order; the first failure ends the step (lists of earlier targets stay). Zero-byte
// copies met on the way (with `card`, only those of its files) are appended to `omissions`.
Result<std::vector<MhlSidecarResult>> write_mhl_sidecars_for_ingest_result_with_omissions(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path,
    const std::filesystem::path& destination_root, const IngestResult& result, std::vector<std::string>& omissions,
    const std::optional<MhlRunCard>& card = std::nullopt);

// The list of one target: the verified destination-file rows of every enabled destination that resolve to the
// target's root, or, when they give no entry, the legacy `files` rows of the project whose id is the root's text.
// None when the manifest root is not a folder, nothing is listed, or a list already there names every entry
// (mhl_lists_name_every_entry) and `copied_here` is false. Query failures are Catalog errors naming `catalog_path`.
// With `copied_here` (the run placed new copies on the target's root) the list is written even when an older one
// names every entry: the copies it describes are new ones.
Result<std::optional<MhlSidecarResult>> write_mhl_sidecar_from_catalog_roots(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, const MhlSidecarTarget& target,
    std::vector<std::string>& omissions, const MhlOmissionTest& counts = {}, bool copied_here = false);

}  // namespace quivane
