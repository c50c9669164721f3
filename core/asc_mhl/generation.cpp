#include "core/asc_mhl/generation.hpp"

#include "core/asc_mhl/previous.hpp"

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/catalog/hash_list_rows.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/layout.hpp"
#include "core/hash_list/list_text.hpp"
#include "core/hash_list/listed_names.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <sys/stat.h>

namespace quivane::asc_mhl {

namespace fs = std::filesystem;

namespace {

struct Target {
    std::string id;
    std::string_view role;
};

// The tier-0 destination, then every backup this run worked on (all of it verified there or not: what is verified
// is listed), in byte order of their ids, or the part of them `lists` names; a destination whose drive `drive_gone`
// says left gets none. A result naming the tier-0 destination itself is that destination verified once more: it
// gets a generation of its own under the tier-0 role.
std::vector<Target> generation_targets(const HashListCard& card, const HashListRun& run, const HashListDrivesGone& gone,
                                       HashListPart part) {
    std::vector<Target> targets;
    if (part != HashListPart::Backups && !gone.id_gone(card.primary_destination_id)) {
        targets.push_back({card.primary_destination_id, "tier0"});
    }
    // The destination's own alone: the run's backups are not looked at.
    if (part == HashListPart::Destination) return targets;
    std::set<std::string_view> backups;
    for (const HashListRun::Backup& backup : run.backups)
        backups.insert(backup.destination_id);
    for (const std::string_view id : backups) {
        if (gone.id_gone(id)) continue;
        targets.push_back({std::string(id), id == card.primary_destination_id ? "tier0" : "mirror"});
    }
    return targets;
}

// Whether the latest generation in `folder` already lists every one of `files` with its checksum: the history then
// holds every verified copy and needs no generation. A generation that cannot be read lists nothing.
bool latest_generation_lists_every_file(const fs::path& folder, const std::vector<manifest::ManifestFile>& files) {
    auto latest = writer::latest_generation_file(folder);
    if (!latest || !*latest) return false;
    const fs::path& path = (*latest)->first;
    auto text = writer::read_utf8_text_file(path);
    if (!text) return false;
    auto previous = manifest::parse_previous_hashes(*text, path);
    if (!previous) return false;
    std::map<std::string_view, std::string_view> listed;
    for (const manifest::PreviousHash& hash : *previous)
        listed.emplace(hash.path, hash.xxh64);
    ListedNames names(folder.parent_path());
    return std::all_of(files.begin(), files.end(), [&](const manifest::ManifestFile& file) {
        auto key = manifest::relative_path_text(file.relative_path, names);
        auto xxh64 = manifest::normalize_xxh64(file.xxh64);
        if (!key || !xxh64) return false;
        const auto found = listed.find(*key);
        return found != listed.end() && found->second == *xxh64;
    });
}

Result<fs::path> card_scope_prefix(const HashListCard& catalog) {
    const fs::path& catalog_path = catalog.rows.catalog_path();
    return DitLayout::asc_mhl_card_scope_prefix(catalog_path, catalog.date_folder, catalog.cam_name,
                                                catalog.card_subfolder, catalog.include_cam_folder,
                                                catalog.include_card_folder);
}

std::string unavailable(const QuivaneError& error) { return "<unavailable: " + error.display() + ">"; }

// Takes back a generation its chain refused: the file goes and its folder is made durable without it.
Status remove_unchained_generation(const fs::path& generation) {
    if (auto removed = platform::file_io().unlink(generation); !removed && removed.error() != ENOENT) {
        return std::unexpected(QuivaneError::io_errno(generation, removed.error()));
    }
    if (auto synced = platform::sync_folder(generation.parent_path()); !synced) {
        return std::unexpected(QuivaneError::io_errno(generation.parent_path(), synced.error()));
    }
    return {};
}

// Whether the run placed new copies on the destination `id`: the tier-0 destination when it copied a file, a backup
// when its backup made a copy there (not only found one).
bool run_copied_to(const HashListCard& card, const HashListRun& run, const std::string& id) {
    if (id == card.primary_destination_id && run.copied_to_destination) return true;
    return std::any_of(run.backups.begin(), run.backups.end(),
                       [&](const HashListRun::Backup& backup) { return backup.destination_id == id && backup.copied; });
}

// Whether the card's folder on the destination `id` holds an ASC MHL history (a generation in its ascmhl folder).
// No, when the folder cannot be told or looked at.
bool card_folder_holds_history(const HashListCard& catalog, const std::string& id) {
    auto prefix = card_scope_prefix(catalog);
    if (!prefix) return false;
    auto root = catalog.rows.destination_root_text(catalog.project_id, id);
    if (!root || !*root) return false;
    auto latest = writer::latest_generation_file(fs::path(**root) / *prefix / "ascmhl");
    return latest && *latest;
}

// Adds the generation of one destination and its chain entry; nothing when there is no copy to list, or when the
// run placed no new copy there and the latest generation lists every one already. An entry of the history folder
// set aside on the way (chain::chain_unchained_generations) is told through `set_aside`.
Status write_generation_for_target(const HashListCard& catalog, const Target& target, bool copied_here,
                                   std::vector<chain::SetAsideEntry>& set_aside) {
    auto snapshot = asc_mhl_manifest_snapshot_for_layout(catalog, target.id);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!*snapshot || (*snapshot)->files.empty()) return {};
    const AscMhlManifestSnapshot& scope = **snapshot;

    // The history is looked at, mended, extended and chained under one hold of its folder's lock.
    const fs::path folder = scope.root / "ascmhl";
    auto guard = writer::acquire_ascmhl_folder_guard(folder);
    if (!guard) return std::unexpected(quivane_error_from_generation_write(guard.error()));
    // A generation whose writer was cut off between its manifest and its chain entry (a crash, a pulled drive) gets
    // its entry first, so that the chain holds every generation of the folder before one more is added; a file
    // named like a generation that cannot be read as one is set aside, so that it stops no later generation. A
    // chain that cannot be read leaves the history as it is and gets no generation.
    auto mended = chain::chain_unchained_generations(*guard);
    if (!mended) return std::unexpected(quivane_error_from_chain_write(mended.error()));
    set_aside = std::move(mended->set_aside);
    // A history whose latest generation already lists every verified copy gets none: a run that added nothing adds
    // no generation, and one that completed what an earlier run left (a backup pulled, a cancel) adds the one that
    // lists it.
    if (!copied_here && latest_generation_lists_every_file(folder, scope.files)) return {};

    const auto now = platform::Facility<platform::Clock>::get().system_now();
    manifest::ManifestRenderRequest request;
    request.root = scope.root;
    request.hostname = current_hostname();
    request.tool_name = std::string(kProductName);
    request.tool_version = std::string(kEngineVersion);
    request.creation_time = now;
    request.files = scope.files;
    request.hash_time = now;
    auto prepared = manifest::prepare_manifest(request);
    if (!prepared) return std::unexpected(quivane_error_from_asc_manifest_render(scope.root, prepared.error()));

    auto written = writer::write_generation_locked(
        *guard, writer::GenerationWriteRequest{folder, catalog.card_subfolder, *prepared, now});
    if (!written) return std::unexpected(quivane_error_from_generation_write(written.error()));

    // Every generation belongs to its folder's chain: one the chain refuses is taken back.
    auto chained = chain::update_chain_locked(*guard, *written);
    if (!chained) {
        QuivaneError error = quivane_error_from_chain_write(chained.error());
        if (auto removed = remove_unchained_generation(written->path); !removed) {
            return std::unexpected(QuivaneError::io_message(
                written->path,
                error.display() + "; the generation could not be removed: " + removed.error().display()));
        }
        return std::unexpected(std::move(error));
    }
    return {};
}

}  // namespace

std::optional<std::string> strip_manifest_prefix(std::string_view path, std::string_view prefix) {
    const auto path_parts = plain_catalog_path_components(path);
    if (!path_parts) return std::nullopt;
    std::vector<std::string> prefix_parts;
    if (!prefix.empty()) {
        auto parts = plain_catalog_path_components(prefix);
        if (!parts) return std::nullopt;
        prefix_parts = std::move(*parts);
    }
    if (path_parts->size() <= prefix_parts.size()) return std::nullopt;
    std::string rest;
    for (std::size_t i = 0; i < path_parts->size(); ++i) {
        if (i < prefix_parts.size()) {
            if ((*path_parts)[i] != prefix_parts[i]) return std::nullopt;
            continue;
        }
        if (!rest.empty()) rest += '/';
        rest += (*path_parts)[i];
    }
    return rest;
}

QuivaneError quivane_error_from_asc_manifest_render(const fs::path& path, const manifest::ManifestRenderError& error) {
    if (const auto* io = error.as<manifest::render_error::Io>()) return QuivaneError::io(io->path, io->error);
    return mhl_invalid_data(path, error.display());
}

QuivaneError quivane_error_from_generation_write(const writer::GenerationWriteError& error) {
    return std::visit(
        [](const auto& e) -> QuivaneError {
            using T = std::decay_t<decltype(e)>;
            namespace we = writer::write_error;
            if constexpr (std::is_same_v<T, we::Io>) {
                return QuivaneError::io(e.path, e.error);
            } else if constexpr (std::is_same_v<T, we::SequenceOverflow>) {
                return mhl_invalid_data(e.path, "ASC MHL generation sequence overflow");
            } else if constexpr (std::is_same_v<T, we::PreviousGeneration>) {
                return mhl_invalid_data(e.path, e.message);
            } else {
                return quivane_error_from_asc_manifest_render(e.path, e.error);
            }
        },
        error);
}

QuivaneError quivane_error_from_chain_write(const chain::ChainWriteError& error) {
    if (const auto* io = error.as<chain::chain_error::Io>()) return QuivaneError::io(io->path, io->error);
    if (const auto* invalid = error.as<chain::chain_error::InvalidChain>()) {
        return mhl_invalid_data(invalid->path, error.display());
    }
    return mhl_invalid_data(error.as<chain::chain_error::Inconsistent>()->chain, error.display());
}

Result<std::optional<AscMhlManifestSnapshot>> asc_mhl_manifest_snapshot_for_layout(const HashListCard& catalog,
                                                                                   std::string_view destination_id) {
    const fs::path& catalog_path = catalog.rows.catalog_path();
    auto prefix = card_scope_prefix(catalog);
    if (!prefix) return std::unexpected(prefix.error());

    auto root_text = catalog.rows.destination_root_text(catalog.project_id, destination_id);
    if (!root_text) return std::unexpected(root_text.error());
    if (!*root_text) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(path_from_catalog_text(**root_text), ec);
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    if (ec) return std::unexpected(QuivaneError::io_errno(path_from_catalog_text(**root_text), ec.value()));

    auto scope_text = path_to_catalog_text_result(*prefix);
    if (!scope_text) return std::unexpected(scope_text.error());

    auto rows = catalog.rows.card_verified_rows_under(catalog.project_id, catalog.card_id, destination_id, *scope_text);
    if (!rows) return std::unexpected(rows.error());

    AscMhlManifestSnapshot snapshot{root / *prefix, {}};
    std::map<std::string, bool> root_matches;  // each distinct root text is resolved once
    for (MhlCatalogRow& row : *rows) {
        const auto& row_root = row.root_path;
        if (!row_root) continue;
        auto [match, inserted] = root_matches.try_emplace(*row_root, false);
        if (inserted) {
            const fs::path canonical = fs::canonical(path_from_catalog_text(*row_root), ec);
            match->second = !ec && canonical == root;
        }
        if (!match->second) continue;

        const std::string& dest_rel_path = row.dest_rel_path;
        const std::int64_t size = row.size;
        if (size < 0)
            return std::unexpected(mhl_invalid_data(catalog_path, "ASC MHL catalog row has a negative file size"));
        const auto parts = plain_catalog_path_components(dest_rel_path);
        if (!parts || parts->empty()) continue;
        auto relative = strip_manifest_prefix(dest_rel_path, *scope_text);
        if (!relative) continue;

        auto checksum = normalize_xxh64_hex(row.xxh64);
        if (!checksum) return std::unexpected(mhl_invalid_data(catalog_path, checksum.error()));

        fs::path file = root;
        for (const std::string& part : *parts)
            file /= part;
        auto st = platform::file_io().stat(file);
        if (!st) {
            // A copy deleted since its verification (or whose folder became a file) is simply not listed.
            if (st.error() == ENOENT || st.error() == ENOTDIR) continue;
            return std::unexpected(QuivaneError::io_errno(file, st.error()));
        }
        if (!S_ISREG(st->st_mode) || static_cast<std::int64_t>(st->st_size) != size) continue;

        snapshot.files.push_back(manifest::ManifestFile{std::move(*relative), std::move(file), std::move(*checksum),
                                                        static_cast<std::uint64_t>(size)});
    }
    return snapshot;
}

std::vector<FileWarning> write_asc_mhl_generations(const HashListCard& catalog, const HashListRun& run,
                                                   const std::function<bool()>& stop, const HashListDrivesGone& gone,
                                                   HashListPart part, AscMhlFolders folders) {
    std::vector<FileWarning> warnings;
    // The backups' generations, written apart, all come after the destination's.
    bool first = part != HashListPart::Backups;
    for (const Target& target : generation_targets(catalog, run, gone, part)) {
        if (!first && stop && stop()) break;
        first = false;
        if (folders == AscMhlFolders::WithHistory && !card_folder_holds_history(catalog, target.id)) continue;
        std::string root_text = "<not found>";
        if (auto root = catalog.rows.destination_root_text(catalog.project_id, target.id); !root) {
            root_text = unavailable(root.error());
        } else if (*root) {
            root_text = **root;
        }
        std::string scope_text;
        if (auto prefix = card_scope_prefix(catalog); !prefix) {
            scope_text = unavailable(prefix.error());
        } else if (root_text.starts_with('<')) {
            scope_text = root_text + "/" + path_display(*prefix);
        } else {
            scope_text = path_display(path_from_catalog_text(root_text) / *prefix);
        }
        const fs::path warning_path =
            (scope_text.starts_with('<') ? fs::path(target.id) : fs::path(scope_text)) / "ascmhl";

        std::vector<chain::SetAsideEntry> set_aside;
        auto written = write_generation_for_target(catalog, target, run_copied_to(catalog, run, target.id), set_aside);
        for (const chain::SetAsideEntry& entry : set_aside)
            warnings.push_back(history_entry_set_aside_warning(warning_path, entry.name, entry.new_name, entry.why));
        if (!written) {
            warnings.push_back(FileWarning{warning_path,
                                           "mhl_write_skipped: ASC MHL generation skipped for destination_id=" +
                                               target.id + " role=" + std::string(target.role) + " root=" + root_text +
                                               " scope=" + scope_text + ": " + written.error().display(),
                                           FileIssueReason::MhlWriteSkipped});
        }
    }
    return warnings;
}

HashListOutcome AscMhlWriter::write(const HashListRun& run, HashListPart part, const std::function<bool()>& stop,
                                    const HashListDrivesGone& gone) {
    return HashListOutcome{write_asc_mhl_generations(card_, run, stop, gone, part, folders_), {}};
}

}  // namespace quivane::asc_mhl
