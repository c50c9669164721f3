#include "core/mhl/sidecars.hpp"

#include "core/mhl/listed_names.hpp"
#include "core/mhl/reader.hpp"

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/schema.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/regular_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 100;
constexpr std::string_view kClaimSuffix = ".quivane-mhlpart-claim";
constexpr std::size_t kOmissionsNamed = 5;

// Whether anything (a dangling symbolic link included) occupies `path`; the error number when that is unknown.
std::expected<bool, int> name_is_taken(const fs::path& path) {
    auto st = platform::file_io().lstat(path);
    if (st) return true;
    if (st.error() == ENOENT) return false;
    return std::unexpected(st.error());
}

// The checksum with its eight two-digit pairs in reverse order; `hex` is 16 hex digits.
std::string reverse_hex_pairs(const std::string& hex) {
    std::string out;
    out.reserve(16);
    for (std::size_t i = 16; i >= 2; i -= 2)
        out.append(hex, i - 2, 2);
    return out;
}

std::string join_components(std::span<const std::string_view> parts, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (i > first) out += '/';
        out += parts[i];
    }
    return out;
}

bool is_plain_relative(const fs::path& dir) {
    if (dir.is_absolute() || dir.has_root_path()) return false;
    for (const fs::path& part : dir) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

namespace {

// The components of `text` as views into it, as plain_catalog_path_components gives them; false where that gives
// none. `parts` is cleared first.
bool plain_catalog_path_views(std::string_view text, std::vector<std::string_view>& parts) {
    parts.clear();
    if (text.empty() || text.front() == '/') return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") return false;
        if (part.find('\0') != std::string_view::npos) return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> plain_catalog_path_components(std::string_view text) {
    std::vector<std::string_view> views;
    if (!plain_catalog_path_views(text, views)) return std::nullopt;
    return std::vector<std::string>(views.begin(), views.end());
}

fs::path mhl_storage_dir(const fs::path& folder) { return folder / ".quivane" / "mhl"; }

std::string sanitize_mhl_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) len = 1;  // not UTF-8: each stray byte counts as one character
        const char c = text[i];
        const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                       c == '-' || c == '.' || c == '_');
        out += keep ? c : '_';
        i += len;
    }
    return out;
}

std::string mhl_file_name(const fs::path& folder, std::int64_t unix_seconds) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "a/b/" -> "a/b"
    const std::string last = normal.filename().native();
    std::string name = "Quivane";
    if (!last.empty() && last != "." && last != ".." && is_valid_utf8(last)) {
        std::string sanitized = sanitize_mhl_name(last);
        if (!sanitized.empty()) name = std::move(sanitized);
    }
    return name + "_" + mhl_time_strings(unix_seconds).second + ".mhl";
}

Result<fs::path> write_mhl_sidecar_atomic(const fs::path& path, std::string_view bytes) {
    const fs::path parent = path.parent_path();
    if (parent.empty())
        return std::unexpected(QuivaneError::io_message(path, "MHL sidecar path has no parent directory"));
    // What a writer killed, or cut off by a pulled drive, left of a list goes first: it never takes a name.
    remove_unused_temporaries(parent, [](std::string_view name) { return name.ends_with(kClaimSuffix); });

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        fs::path candidate = path;
        if (attempt > 1) {
            const fs::path stem = path.stem();
            if (stem.empty())
                return std::unexpected(QuivaneError::io_message(path, "MHL sidecar path has no file stem"));
            candidate = parent / (stem.native() + "_" + std::to_string(attempt) + path.extension().native());
        }
        auto taken = name_is_taken(candidate);
        if (!taken) return std::unexpected(QuivaneError::io_errno(candidate, taken.error()));
        if (*taken) continue;

        if (!candidate.has_filename()) {
            return std::unexpected(QuivaneError::io_message(candidate, "MHL sidecar path has no file name"));
        }
        const fs::path claim = parent / (candidate.filename().native() + std::string(kClaimSuffix));
        // Create-new makes the claim the lock: of two writers aiming at one name only one gets it.
        auto writer = [&] {
            auto made = platform::AtomicFileWriter::create(candidate, claim);
            // A claim left since the folder was looked through is taken back unless its writer still holds it.
            if (!made && made.error().error.os_code == EEXIST && remove_unused_temporary(claim)) {
                return platform::AtomicFileWriter::create(candidate, claim);
            }
            return made;
        }();
        if (!writer) {
            if (writer.error().error.os_code == EEXIST) continue;
            return std::unexpected(QuivaneError::io(claim, writer.error().error));
        }

        taken = name_is_taken(candidate);
        if (!taken) return std::unexpected(QuivaneError::io_errno(candidate, taken.error()));
        if (*taken) continue;

        auto written = writer->write(bytes);
        if (written) written = writer->commit(platform::Placement::NoReplace);
        if (!written) {
            const platform::AtomicWriteError& error = written.error();
            using Stage = platform::AtomicWriteError::Stage;
            if (error.stage == Stage::Rename && error.error.os_code == EEXIST) continue;  // taken after our check
            // The list is in place already; a folder that cannot be flushed is still reported.
            if (error.stage == Stage::SyncFolder) {
                return std::unexpected(QuivaneError::io_message(parent, map_dest_io(error.path, error.error).message));
            }
            return std::unexpected(QuivaneError::io(error.path, error.error));
        }
        return candidate;
    }
    return std::unexpected(QuivaneError::io_message(
        path, "unable to claim an MHL sidecar path after " + std::to_string(kMaxNameAttempts) + " attempts"));
}

Status remove_empty_dir_if_present(const fs::path& folder) {
    if (::rmdir(folder.c_str()) == 0) return {};
    const int err = errno;
    if (err == ENOENT || err == ENOTEMPTY || err == EEXIST) return {};
    return std::unexpected(QuivaneError::io_errno(folder, err));
}

Status remove_legacy_mhl_sidecar(const fs::path& manifest_root) {
    const fs::path quivane_dir = manifest_root / ".quivane";
    const fs::path checksums_dir = quivane_dir / "checksums";
    const fs::path legacy = checksums_dir / "Quivane-xxh64.mhl";
    if (::unlink(legacy.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(QuivaneError::io_errno(legacy, errno));
    }
    if (auto removed = remove_empty_dir_if_present(checksums_dir); !removed) return removed;
    return remove_empty_dir_if_present(quivane_dir);
}

Status push_mhl_sidecar_target(const fs::path& root, const fs::path& relative_dir,
                               std::vector<MhlSidecarTarget>& targets, std::set<fs::path>& taken) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return std::unexpected(QuivaneError::io_errno(root, ec.value()));
    // The date folder must stay inside the root: joining an absolute path would replace the root altogether.
    if (!is_plain_relative(relative_dir)) {
        return std::unexpected(QuivaneError::io_message(
            canonical, "MHL date folder is not a plain relative path: " + path_display(relative_dir)));
    }
    fs::path manifest_root = relative_dir.empty() ? canonical : canonical / relative_dir;
    if (manifest_root.empty()) return std::unexpected(QuivaneError::io_message(canonical, "empty MHL manifest root"));
    if (!taken.insert(manifest_root).second) return {};
    targets.push_back(MhlSidecarTarget{canonical, std::move(manifest_root), relative_dir});
    return {};
}

Result<std::vector<MhlSidecarTarget>> mhl_sidecar_targets_for_ingest_result(const fs::path& destination_root,
                                                                            const IngestResult& result,
                                                                            const MhlDriveGone& drive_gone) {
    std::vector<MhlSidecarTarget> targets;
    std::set<fs::path> taken;
    const fs::path relative_dir(result.date_folder);
    const auto gone = [&](const fs::path& root) { return drive_gone && drive_gone(root); };
    if (!gone(destination_root)) {
        if (auto pushed = push_mhl_sidecar_target(destination_root, relative_dir, targets, taken); !pushed) {
            return std::unexpected(pushed.error());
        }
    }
    // Every mirror this run worked on holds what it verified there, whether or not all of it: keyed by the root's
    // bytes so mirrors come in byte order.
    std::map<std::string, fs::path> mirrors;
    for (const DestinationFileResult& r : result.destination_results)
        mirrors.try_emplace(r.root.native(), r.root);
    for (const auto& [text, mirror] : mirrors) {
        if (gone(mirror)) continue;
        if (auto pushed = push_mhl_sidecar_target(mirror, relative_dir, targets, taken); !pushed) {
            return std::unexpected(pushed.error());
        }
    }
    return targets;
}

namespace {

// The whole text of a list file in the list folder, read without following a symbolic link below `manifest_root`.
std::optional<std::string> read_list_text(const fs::path& manifest_root, const fs::path& list) {
    auto fd = platform::open_regular_beneath_for_reading(manifest_root, list);
    if (!fd) return std::nullopt;
    std::string text;
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        auto n = platform::file_io().read(fd->get(), chunk.data(), chunk.size());
        if (!n) return std::nullopt;
        if (*n == 0) return text;
        text.append(chunk.data(), *n);
    }
}

}  // namespace

bool mhl_lists_name_every_entry(const fs::path& manifest_root, const std::vector<MhlEntry>& entries) {
    const fs::path folder = mhl_storage_dir(manifest_root);
    auto names = platform::file_io().list_directory(folder);
    if (!names) return false;
    // The newest lists first: the list of the last run that wrote one is the one most likely to name everything.
    std::vector<std::pair<std::int64_t, fs::path>> lists;
    for (const std::string& name : *names) {
        if (!name.ends_with(".mhl")) continue;
        auto st = platform::file_io().lstat(folder / name);
        if (!st || !S_ISREG(st->st_mode)) continue;
        lists.emplace_back(static_cast<std::int64_t>(st->st_mtim.tv_sec), folder / name);
    }
    std::sort(lists.begin(), lists.end(), std::greater<>());
    for (const auto& [modified, list] : lists) {
        auto text = read_list_text(manifest_root, list);
        if (!text) continue;
        auto listed = read_mhl_sidecar_entries(*text);
        if (!listed) continue;
        std::map<std::string_view, const MhlListedFile*> by_path;
        for (const MhlListedFile& file : *listed)
            by_path.emplace(file.relative_path, &file);
        const bool names_all = std::all_of(entries.begin(), entries.end(), [&](const MhlEntry& entry) {
            const auto found = by_path.find(entry.relative_path);
            if (found == by_path.end() || found->second->size != entry.size) return false;
            auto checksum = normalize_xxh64_hex(found->second->xxh64be);
            return checksum &&
                   (*checksum == entry.catalog_xxh64 || *checksum == reverse_hex_pairs(entry.catalog_xxh64));
        });
        if (names_all) return true;
    }
    return false;
}

namespace {

// A row's entry under `root` for a date folder already split into `dir_parts` (none: the folder was not a plain
// path, and the whole root is listed). `parts` is room for the row's own components, reused from row to row:
// a card's list may be built from tens of thousands of rows.
Result<std::optional<MhlEntry>> entry_of_row(const fs::path& catalog_path, const fs::path& root,
                                             const std::optional<std::vector<std::string_view>>& dir_parts,
                                             std::string_view dest_rel_path, std::int64_t size, std::string_view xxh64,
                                             std::vector<std::string_view>& parts, ListedNames& names) {
    if (size < 0) return std::nullopt;
    if (!plain_catalog_path_views(dest_rel_path, parts) || parts.empty()) return std::nullopt;

    std::size_t first = 0;
    if (dir_parts && !dir_parts->empty()) {
        if (parts.size() <= dir_parts->size()) return std::nullopt;
        for (std::size_t i = 0; i < dir_parts->size(); ++i) {
            if (parts[i] != (*dir_parts)[i]) return std::nullopt;
        }
        first = dir_parts->size();
    }

    auto checksum = normalize_xxh64_hex(xxh64);
    if (!checksum) return std::unexpected(mhl_invalid_data(catalog_path, checksum.error()));

    fs::path destination_path = root / join_components(parts, 0);
    auto found = platform::file_io().stat(destination_path);
    if (!found) {
        // A copy deleted since its run, or whose folder was replaced by a file, is simply not there any more.
        if (found.error() == ENOENT || found.error() == ENOTDIR) return std::nullopt;
        return std::unexpected(QuivaneError::io_errno(destination_path, found.error()));
    }
    const struct stat& st = *found;
    if (!S_ISREG(st.st_mode) || static_cast<std::int64_t>(st.st_size) != size) return std::nullopt;

    MhlEntry entry;
    // Every name is listed as XML can hold it, so other tools find the file by it; only what XML cannot hold takes
    // the escaped form, never another entry's name, and the copy keeps its exact bytes.
    entry.relative_path = names.path_text(join_components(parts, first));
    entry.destination_path = std::move(destination_path);
    entry.catalog_xxh64 = std::move(*checksum);
    entry.size = static_cast<std::uint64_t>(size);
    // The copy's own date in whole seconds, whatever year it names (before 1970 and after 2262 included).
    entry.mtime_unix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return entry;
}

// The date folder's components as entry_of_row takes them; the views are into `relative_dir`.
std::optional<std::vector<std::string_view>> date_folder_views(const fs::path& relative_dir) {
    std::vector<std::string_view> parts;
    if (!plain_catalog_path_views(relative_dir.native(), parts)) return std::nullopt;
    return parts;
}

// The folder a list's entries are relative to: the date folder when it is a plain path, else the whole root.
fs::path listed_folder(const fs::path& root, const fs::path& relative_dir,
                       const std::optional<std::vector<std::string_view>>& dir_parts) {
    return dir_parts && !dir_parts->empty() ? root / relative_dir : root;
}

}  // namespace

Result<std::optional<MhlEntry>> mhl_entry_from_catalog_row(const fs::path& catalog_path, const fs::path& root,
                                                           const fs::path& relative_dir, std::string_view dest_rel_path,
                                                           std::int64_t size, std::string_view xxh64) {
    std::vector<std::string_view> parts;
    const auto dir_parts = date_folder_views(relative_dir);
    ListedNames names(listed_folder(root, relative_dir, dir_parts));
    return entry_of_row(catalog_path, root, dir_parts, dest_rel_path, size, xxh64, parts, names);
}

Result<std::vector<MhlEntry>> mhl_entries_from_catalog_rows(const fs::path& catalog_path,
                                                            const MhlSidecarTarget& target,
                                                            const std::vector<MhlCatalogRow>& rows,
                                                            std::vector<std::string>& omissions,
                                                            const MhlOmissionTest& counts) {
    std::vector<MhlEntry> entries;
    entries.reserve(rows.size());
    const auto dir_parts = date_folder_views(target.relative_dir);
    ListedNames names(listed_folder(target.root, target.relative_dir, dir_parts));
    std::vector<std::string_view> parts;
    // Each distinct root text is resolved once: rows of every destination of the catalog pass through here.
    std::map<std::string, bool> root_matches;
    for (const MhlCatalogRow& row : rows) {
        if (row.root_path) {
            auto [it, inserted] = root_matches.try_emplace(*row.root_path, false);
            if (inserted) {
                std::error_code ec;
                const fs::path canonical = fs::canonical(fs::path(*row.root_path), ec);
                it->second = !ec && canonical == target.root;
            }
            if (!it->second) continue;
        }
        if (row.size == 0) {
            auto counted = counts ? counts(row.file_id) : Result<bool>(true);
            if (!counted) return std::unexpected(counted.error());
            if (*counted) omissions.push_back(row.dest_rel_path);
            continue;
        }
        auto entry =
            entry_of_row(catalog_path, target.root, dir_parts, row.dest_rel_path, row.size, row.xxh64, parts, names);
        if (!entry) return std::unexpected(entry.error());
        if (*entry) entries.push_back(std::move(**entry));
    }
    return entries;
}

Result<bool> detect_catalog_xxh64_byte_order(const std::vector<MhlEntry>& entries, const fs::path& catalog_path) {
    if (entries.empty()) return false;
    const MhlEntry& first = entries.front();
    auto digest = hash_file_xxh64(first.destination_path);
    if (!digest) return std::unexpected(QuivaneError::io(first.destination_path, digest.error()));
    if (first.catalog_xxh64 == xxh64_hex(*digest)) return false;
    if (first.catalog_xxh64 == xxh64_hex(__builtin_bswap64(*digest))) return true;
    return std::unexpected(
        mhl_invalid_data(catalog_path, "catalog xxh64 does not match destination hash for " + first.relative_path));
}

Result<std::optional<MhlSidecarResult>> write_mhl_sidecar_entries(const fs::path& catalog_path,
                                                                  const fs::path& manifest_root,
                                                                  std::vector<MhlEntry> entries, std::int64_t now) {
    if (entries.empty()) return std::nullopt;
    auto reversed = detect_catalog_xxh64_byte_order(entries, catalog_path);
    if (!reversed) return std::unexpected(reversed.error());
    for (MhlEntry& entry : entries) {
        auto checksum = normalize_xxh64_hex(entry.catalog_xxh64);
        if (!checksum) return std::unexpected(mhl_invalid_data(catalog_path, checksum.error()));
        entry.xxh64be = *reversed ? reverse_hex_pairs(*checksum) : std::move(*checksum);
    }

    const std::string hash_date = format_mhl_datetime(now);
    const fs::path dir = mhl_storage_dir(manifest_root);
    // The list's folders made durable in their parents first, as the list is in its folder once written; never
    // through a symbolic link below the folder whose copies it lists.
    const bool root_there = platform::file_io().stat(manifest_root).has_value();
    if (auto made = root_there ? make_durable_folders_beneath(manifest_root, dir) : make_durable_folders(dir); !made) {
        return std::unexpected(QuivaneError::io_errno(made.error().folder, made.error().error));
    }

    const std::string text = render_mhl_sidecar(entries, mhl_creator_info(hash_date), hash_date);
    auto written = write_mhl_sidecar_atomic(dir / mhl_file_name(manifest_root, now), text);
    if (!written) return std::unexpected(written.error());
    if (auto removed = remove_legacy_mhl_sidecar(manifest_root); !removed) return std::unexpected(removed.error());
    return MhlSidecarResult{std::move(*written), entries.size(), *reversed};
}

std::vector<FileWarning> mhl_sidecar_warnings(const fs::path& destination_root,
                                              const Result<std::vector<MhlSidecarResult>>& outcome,
                                              const std::vector<std::string>& omissions) {
    const fs::path path = mhl_storage_dir(destination_root);
    if (!outcome) {
        return {FileWarning{path, "mhl_write_skipped: classic MHL write failed: " + outcome.error().display(),
                            FileIssueReason::MhlWriteSkipped}};
    }
    if (omissions.empty()) return {};
    std::unordered_set<std::string> seen;
    std::size_t distinct = 0;
    std::string list;
    for (const std::string& omitted : omissions) {
        if (!seen.insert(omitted).second) continue;
        ++distinct;
        if (distinct <= kOmissionsNamed) {
            if (distinct > 1) list += ", ";
            list += escaped_name_text(omitted);
        }
    }
    if (distinct > kOmissionsNamed) list += ", \u2026";
    return {FileWarning{path,
                        "classic MHL v1.1 omits zero-byte files (size is xs:positiveInteger): " +
                            std::to_string(distinct) + " file(s) omitted: " + list,
                        FileIssueReason::MhlZeroByteOmitted}};
}

Result<std::optional<MhlSidecarResult>> write_mhl_sidecar_from_catalog_roots(
    sqlite::Connection& connection, const fs::path& catalog_path, const MhlSidecarTarget& target,
    std::vector<std::string>& omissions, const MhlOmissionTest& counts, bool copied_here) {
    std::error_code ec;
    if (!fs::is_directory(target.manifest_root, ec)) return std::nullopt;

    auto canonical_root = canonicalize_with_missing(target.root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    auto root_text = path_to_catalog_text_result(*canonical_root);
    if (!root_text) return std::unexpected(root_text.error());

    std::vector<MhlEntry> entries;
    auto has_states = catalog_table_exists(connection, catalog_path, "destination_file_states");
    if (!has_states) return std::unexpected(has_states.error());
    auto has_destinations = catalog_table_exists(connection, catalog_path, "destinations");
    if (!has_destinations) return std::unexpected(has_destinations.error());
    if (*has_states && *has_destinations) {
        // Only the rows of the destinations on this root are read: the roots are few, the rows of a catalog's other
        // destinations and projects may be millions.
        auto roots = read_enabled_destination_roots(connection, catalog_path);
        if (!roots) return std::unexpected(roots.error());
        std::vector<std::string> own_roots;
        for (std::string& text : *roots) {
            std::error_code canonical_ec;
            const fs::path canonical = fs::canonical(fs::path(text), canonical_ec);
            if (!canonical_ec && canonical == target.root) own_roots.push_back(std::move(text));
        }
        auto rows = read_verified_destination_rows_at_roots(connection, catalog_path, own_roots);
        if (!rows) return std::unexpected(rows.error());
        auto listed = mhl_entries_from_catalog_rows(catalog_path, target, *rows, omissions, counts);
        if (!listed) return std::unexpected(listed.error());
        entries = std::move(*listed);
    }
    if (entries.empty()) {
        auto rows = read_legacy_file_rows(connection, catalog_path, *root_text);
        if (!rows) return std::unexpected(rows.error());
        auto listed = mhl_entries_from_catalog_rows(catalog_path, target, *rows, omissions, counts);
        if (!listed) return std::unexpected(listed.error());
        entries = std::move(*listed);
    }
    // Lists already on the drive that name every verified copy are enough: a run that added nothing adds no list,
    // and one that completed what an earlier run left (a backup pulled, a cancel) writes the list that was missing.
    if (entries.empty() || (!copied_here && mhl_lists_name_every_entry(target.manifest_root, entries))) {
        return std::nullopt;
    }
    return write_mhl_sidecar_entries(catalog_path, target.manifest_root, std::move(entries), now_unix_seconds());
}

namespace {

// The omission test of a run's card: only that card's zero-byte files are named (none given: all of them).
MhlOmissionTest omission_test_of_card(sqlite::Connection& connection, const fs::path& catalog_path,
                                      const std::optional<MhlRunCard>& card) {
    if (!card) return {};
    return [&connection, &catalog_path, card = *card](std::int64_t file_id) {
        return catalog_file_of_card(connection, catalog_path, file_id, card.project_id, card.card_id);
    };
}

// The roots (canonical) the run placed new copies on: the destination root when it copied a file, and every mirror
// root a copy was made to in its backup (not only found there).
std::set<fs::path> roots_copied_to(const fs::path& destination_root, const IngestResult& result) {
    std::set<fs::path> roots;
    const auto add = [&](const fs::path& root) {
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        if (!ec) roots.insert(std::move(canonical));
    };
    if (result.files_copied > 0) add(destination_root);
    std::set<fs::path> seen;
    for (const DestinationFileResult& r : result.destination_results) {
        if (r.status != DestinationFileStatus::Verified || r.source == MirrorCopySource::ExistingMirrorCopy) continue;
        if (seen.insert(r.root).second) add(r.root);
    }
    return roots;
}

}  // namespace

Result<std::vector<MhlSidecarResult>> write_mhl_sidecars_for_ingest_result_with_omissions(
    sqlite::Connection& connection, const fs::path& catalog_path, const fs::path& destination_root,
    const IngestResult& result, std::vector<std::string>& omissions, const std::optional<MhlRunCard>& card) {
    auto targets = mhl_sidecar_targets_for_ingest_result(destination_root, result);
    if (!targets) return std::unexpected(targets.error());
    const MhlOmissionTest of_card = omission_test_of_card(connection, catalog_path, card);
    std::vector<MhlSidecarResult> written;
    for (const MhlSidecarTarget& target : *targets) {
        auto list = write_mhl_sidecar_from_catalog_roots(connection, catalog_path, target, omissions, of_card);
        if (!list) return std::unexpected(list.error());
        if (*list) written.push_back(std::move(**list));
    }
    return written;
}

namespace {

// The targets of the lists `lists` names: the destination's own alone (the run's other results not looked at),
// every target but the destination's, or all of them.
Result<std::vector<MhlSidecarTarget>> run_list_targets(const fs::path& destination_root, const IngestResult& result,
                                                       const MhlDriveGone& drive_gone, MhlRunLists lists) {
    if (lists == MhlRunLists::Destination) {
        std::vector<MhlSidecarTarget> targets;
        std::set<fs::path> taken;
        if (drive_gone && drive_gone(destination_root)) return targets;
        if (auto pushed = push_mhl_sidecar_target(destination_root, fs::path(result.date_folder), targets, taken);
            !pushed) {
            return std::unexpected(pushed.error());
        }
        return targets;
    }
    auto targets = mhl_sidecar_targets_for_ingest_result(destination_root, result, drive_gone);
    // The destination's own comes first whenever its drive is there (a mirror in the same folder shares it).
    if (targets && lists == MhlRunLists::Mirrors && !targets->empty() &&
        !(drive_gone && drive_gone(destination_root))) {
        targets->erase(targets->begin());
    }
    return targets;
}

}  // namespace

std::vector<FileWarning> write_classic_mhl_lists_for_ingest_result(
    sqlite::Connection& connection, const fs::path& catalog_path, const fs::path& destination_root,
    const IngestResult& result, const std::optional<MhlRunCard>& card, const std::function<bool()>& stop,
    const MhlDriveGone& drive_gone, MhlRunLists lists, std::vector<std::string>& omissions) {
    auto targets = run_list_targets(destination_root, result, drive_gone, lists);
    if (!targets) {
        const std::vector<std::string> none;
        return mhl_sidecar_warnings(destination_root, std::unexpected(targets.error()), none);
    }
    const MhlOmissionTest of_card = omission_test_of_card(connection, catalog_path, card);
    const std::set<fs::path> copied_to = roots_copied_to(destination_root, result);
    // Each destination's list is tried on its own: one that cannot be written is a warning naming it, and the
    // others are still written. The mirrors' lists, written apart, all come after the destination's.
    std::vector<FileWarning> warnings;
    for (std::size_t i = 0; i < targets->size(); ++i) {
        const MhlSidecarTarget& target = (*targets)[i];
        if ((i > 0 || lists == MhlRunLists::Mirrors) && stop && stop()) break;
        if (auto list = write_mhl_sidecar_from_catalog_roots(connection, catalog_path, target, omissions, of_card,
                                                             copied_to.contains(target.root));
            !list) {
            warnings.push_back(FileWarning{mhl_storage_dir(target.manifest_root),
                                           "mhl_write_skipped: classic MHL write failed for " +
                                               path_display(target.root) + ": " + list.error().display(),
                                           FileIssueReason::MhlWriteSkipped});
        }
    }
    return warnings;
}

std::vector<FileWarning> write_classic_mhl_sidecar_warnings_for_ingest_result(
    sqlite::Connection& connection, const fs::path& catalog_path, const fs::path& destination_root,
    const IngestResult& result, const std::optional<MhlRunCard>& card, const std::function<bool()>& stop,
    const MhlDriveGone& drive_gone) {
    std::vector<std::string> omissions;
    std::vector<FileWarning> warnings = write_classic_mhl_lists_for_ingest_result(
        connection, catalog_path, destination_root, result, card, stop, drive_gone, MhlRunLists::Every, omissions);
    for (FileWarning& omitted : mhl_sidecar_warnings(destination_root, std::vector<MhlSidecarResult>{}, omissions)) {
        warnings.push_back(std::move(omitted));
    }
    return warnings;
}

}  // namespace quivane
