// The report data document of a run: one compact JSON text with the run's own row, the files of the run's own
// record (core/catalog/run_records.hpp: those it copied, found already offloaded, backed up or read back), each with
// what the run did with it and its states on every destination as the run left them, and a summary per destination
// of those states. Later work adds records of its own and never changes or takes files out of this one; what a later
// verification found of the run's own copies comes as notes ("copyNotes", run_copy_notes in verify_runs.hpp).
//
// The application keeps the document's exact bytes, so its text is fixed, not only its content:
//   - one object {"destinations":[...],"files":[...],"run":{...}}, no whitespace, UTF-8;
//   - in every object, including objects inside the embedded stored JSON values, keys sorted by their bytes;
//   - the stored JSON columns of the run (integrity issues, warning details, destination and source volume
//     snapshots) embedded as values, re-read and written again; the clip metadata of a file stays a string;
//   - strings escape only the quotation mark, the backslash and characters below U+0020 (\b \f \n \r \t, else
//     \u00xx in lower case); the slash and non-ASCII characters are written as they are;
//   - an absent value is null; every key is always present, except "copyNotes", which comes first only for a run a
//     later verification found a copy of damaged or missing (each note {"destinationId", "destinationName",
//     "finding", "foundAt", "relPath", "replacedAt", "replacedByRunId", "rootPath", "tier", "verificationRunId"}),
//     "notCopiedFiles", which follows "files" only for an ingest that left files of its card it never copied,
//     found or failed (each {"mtimeUnix", "relPath", "size"}, by name, from the card's listing at the run's start:
//     core/catalog/run_records.hpp), and "sidecarCodec", which follows "run" only for a run that read a codec in
//     its clips' sidecars.
// Beside the columns of its row, "run" carries "cardId" (the catalog's card of the run) and "kind" (null for an
// ingest, "verify" for a verification), and, only for a run that backed up files it did not copy to its primary (a
// start that completes a backup), "filesBackedUp" and "bytesBackedUp" (run_backed_up_only), and each file "action"
// ("copied", "skipped", "verified" or "mirrored"), so that a project report can count cards, files and runs by what
// they are rather than by their names. A state that is not "verified" carries no verification time.
//
// The document reads through its own read-only connection (no pool, no schema step, no lock, no transaction) and
// writes nothing. Every failure is QuivaneError::Catalog naming the catalog path as passed: "Query returned no
// rows" for an unknown run, an out-of-range error for a negative count or size, a conversion error
// ("Conversion error from type Text at index: N, ...") for a stored JSON column that does not parse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// The run row of the document; fields in the run statement's column order.
struct ReportRunRow {
    std::string id;
    std::string project_id;
    std::string card_id;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at;
    std::string status;
    std::optional<std::string> cam_display;
    std::optional<std::string> card_display;
    std::uint64_t files_copied = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t files_failed = 0;
    std::uint64_t files_filtered = 0;
    std::uint64_t bytes_copied = 0;
    std::uint64_t warnings = 0;
    std::string integrity_issues_json;
    std::optional<std::string> warnings_json;
    std::optional<std::string> destination_volumes_json;
    std::optional<std::string> source_volume_json;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_serial;
    std::optional<std::string> kind;
    std::optional<std::string> sidecar_codec;  // the codec the run read in its clips' sidecars
};

struct ReportFileRow {
    std::int64_t id = 0;
    std::string src_rel_path;
    std::uint64_t size = 0;
    std::string xxh64;
    std::optional<std::string> clip_meta_json;
    std::int64_t mtime_unix =
        0;               // the file's own modification date in whole seconds (the comparison key of older rows)
    std::string action;  // what the run did with the file, in a run's record; empty in the card's rows
    bool operator==(const ReportFileRow&) const = default;
};

struct ReportDestinationStateRow {
    std::int64_t file_id = 0;
    std::string destination_id;
    std::optional<std::string> root_path;
    std::string dest_rel_path;
    std::string status;
    std::optional<std::int64_t> verified_at;
    std::string xxh64;
    std::uint64_t size = 0;
    bool operator==(const ReportDestinationStateRow&) const = default;
};

// One entry of the run's stored destination volume snapshot.
struct ReportDestinationVolumeSnapshot {
    std::string root_path;
    std::optional<std::string> role;
    std::optional<std::string> volume_name;
};

// The accumulating summary of one destination.
struct ReportDestinationSummary {
    std::optional<std::string> root_path;
    std::optional<std::string> volume_name;
    std::optional<std::string> role;
    std::uint64_t files_verified = 0;  // saturating
    std::uint64_t bytes_verified = 0;  // saturating
    std::optional<std::int64_t> last_verified_at;
};

// The document of `run_id` (run ids are unique across projects).
Result<std::string> report_data_for_run(const std::filesystem::path& catalog_path, std::string_view run_id);

// Every file row of the card in the project, ordered by relative path, size, modification time, id.
Result<std::vector<ReportFileRow>> report_file_rows(sqlite::Connection& connection,
                                                    const std::filesystem::path& catalog_path,
                                                    std::string_view project_id, std::string_view card_id);

// The file rows of the run's own record, in the same order, each with its action.
Result<std::vector<ReportFileRow>> report_run_file_rows(sqlite::Connection& connection,
                                                        const std::filesystem::path& catalog_path,
                                                        std::string_view run_id);

// Every destination state of the card's files, in file order, then by destination tier, priority, creation time
// and id.
Result<std::vector<ReportDestinationStateRow>> report_destination_state_rows(sqlite::Connection& connection,
                                                                             const std::filesystem::path& catalog_path,
                                                                             std::string_view project_id,
                                                                             std::string_view card_id);

// The states of the run's own record, as the run left them, in the same order.
Result<std::vector<ReportDestinationStateRow>> report_run_destination_state_rows(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view run_id);

// The entries of a stored destination volume snapshot (a JSON array of objects with "rootPath", "role" and
// "volumeName"): elements that are not objects or lack a text root are skipped; anything but an array gives none.
std::vector<ReportDestinationVolumeSnapshot> report_destination_snapshots(const nlohmann::json& volumes);
// The same from the stored text; text that does not parse gives none.
std::vector<ReportDestinationVolumeSnapshot> report_destination_snapshots_of_text(std::string_view stored_json);

// The last folder name of a destination root ("/media/RAID_A/" gives "RAID_A"), as a drive without a recorded name
// is called; none for "/" or an empty root.
std::optional<std::string> report_root_folder_name(std::string_view root);

// (volume name, role) of the snapshot entry that describes `root`: an entry with exactly that root, else the
// matching entry (report_paths_match) with the longest root, the later one among equals; none without a match.
std::pair<std::optional<std::string>, std::optional<std::string>> report_snapshot_match(
    const std::vector<ReportDestinationVolumeSnapshot>& snapshots, const std::optional<std::string>& root);

// True when one path lies within the other by whole components (a trailing separator does not matter), as given
// or else after canonicalising both; false when either cannot be canonicalised. An empty path matches nothing.
bool report_paths_match(std::string_view a, std::string_view b);

// The catalog error for a stored JSON column (index `column`) that does not parse.
QuivaneError report_json_error(const std::filesystem::path& catalog_path, int column, std::string_view message);

}  // namespace quivane
