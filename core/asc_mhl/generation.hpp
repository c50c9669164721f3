// The ASC MHL generations a finished DIT-mode ingest adds: one per destination that holds the card's copies (the
// tier-0 destination, then every mirror the run worked on) and whose history does not list them all yet, each in
// the `ascmhl` folder of the card's scope on that destination, with its chain entry. A generation never stands
// outside its chain: none is written while the folder's chain file cannot take one, and one the chain update then
// fails on is removed again.
//
// Every generation lists all verified copies the catalog knows for the card on that destination under the scope
// (this run's and earlier runs'). Nothing here fails the ingest: a failed destination becomes one warning
// "mhl_write_skipped" and the next destination is still processed. All catalog reads go through the ingest's own
// connection, which is passed down; the step never takes a second pooled connection. Runs on the ingest's thread;
// the generation write and the chain update each hold the ascmhl folder's lock for their own span.
#pragma once

#include "core/asc_mhl/chain.hpp"
#include "core/asc_mhl/manifest.hpp"
#include "core/asc_mhl/writer.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/result.hpp"
#include "core/mhl/sidecars.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {
struct CatalogDb;
}

namespace quivane::asc_mhl {

// What the step reads from the ingest's catalog session.
struct AscMhlIngestCatalog {
    sqlite::Connection& connection;  // the ingest's own connection
    std::filesystem::path catalog_path;
    std::string project_id;
    std::string tier0_destination_id;
    std::string card_id;
    std::string cam_name;        // the cam folder
    std::string card_subfolder;  // the card folder; also the name part of generation file names
    std::filesystem::path date_folder;
    bool include_cam_folder = true;
    bool include_card_folder = true;
};

// The card's verified copies on one destination.
struct AscMhlManifestSnapshot {
    std::filesystem::path root;  // canonical destination root joined with the card scope prefix
    std::vector<manifest::ManifestFile> files;  // in query order
};

// Whether the drive of a destination (by its id) was seen gone: nothing is written beneath the mount point it left.
using DestinationDriveGone = std::function<bool(std::string_view destination_id)>;

// Adds a generation for the tier-0 destination and for every mirror the run worked on, whatever the run's end (a
// cancelled or failed run's verified copies are listed too), unless the run placed no new copy there and the
// history's latest generation already lists every verified copy there; a destination whose drive `drive_gone` says
// left gets none. One warning per destination
// whose generation failed, in target order. In place of a generation that cannot be scoped (no usable card scope)
// the warning says why. A `stop` that answers true (asked before every destination after the first) leaves the rest
// unwritten. `lists` names a part of them (core/mhl/sidecars.hpp): with Mirrors, `stop` is asked before every one.
std::vector<FileWarning> write_asc_mhl_generation_one_sidecar_warnings_for_ingest_result(
    const AscMhlIngestCatalog& catalog, const IngestResult& result, const std::function<bool()>& stop = {},
    const DestinationDriveGone& drive_gone = {}, MhlRunLists lists = MhlRunLists::Every);

// The ingest's catalog session as the generation step reads it: its project, tier-0 destination, card and layout,
// read through `connection` (the session's own, or another on the same catalog file).
AscMhlIngestCatalog asc_mhl_ingest_catalog(const CatalogDb& catalog, sqlite::Connection& connection);

// The same for the ingest's catalog session: its connection, project, tier-0 destination, card and layout.
std::vector<FileWarning> write_asc_mhl_generation_one_sidecar_warnings_for_ingest_result(
    CatalogDb& catalog, const IngestResult& result, const std::function<bool()>& stop = {},
    const DestinationDriveGone& drive_gone = {}, MhlRunLists lists = MhlRunLists::Every);

// The verified copies of the card on `destination_id` under the card scope, checked against the disk (gone or
// resized copies and rows outside the scope are left out). None when the destination is unknown, disabled or not
// mounted. A negative size or an invalid checksum fails naming the catalog file; an uninspectable copy is Io.
Result<std::optional<AscMhlManifestSnapshot>> asc_mhl_manifest_snapshot_for_layout(const AscMhlIngestCatalog& catalog,
                                                                                std::string_view destination_id);

// `path` without the leading components of `prefix` (the whole path for an empty prefix); none when it does not
// start with them or nothing is left. Empty and "." components are ignored on both sides.
std::optional<std::string> strip_manifest_prefix(std::string_view path, std::string_view prefix);

// Io with the error's own path and error for an I/O failure; else invalid data naming `path` with the display text.
QuivaneError quivane_error_from_asc_manifest_render(const std::filesystem::path& path,
                                                    const manifest::ManifestRenderError& error);
QuivaneError quivane_error_from_generation_write(const writer::GenerationWriteError& error);
QuivaneError quivane_error_from_chain_write(const chain::ChainWriteError& error);

}  // namespace quivane::asc_mhl
