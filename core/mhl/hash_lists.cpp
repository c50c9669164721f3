// Classic MHL lists of a run (hash_lists.hpp). Longer than writing a list, as each part decides which copies a list
// names from one set of catalog rows: the list's name claimed without overwriting another's, each copy looked at
// from its folder held open (CopyStat) and ahead of the entries on a few threads, the lists already on a drive read
// to tell whether they name every copy, and the run's targets.
#include "core/mhl/hash_lists.hpp"

#include "core/hash_list/listed_names.hpp"
#include "core/mhl/reader.hpp"

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/look_ahead.hpp"
#include "core/platform/regular_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <system_error>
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

bool is_plain_relative(const fs::path& dir) {
    if (dir.is_absolute() || dir.has_root_path()) return false;
    for (const fs::path& part : dir) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

fs::path mhl_storage_dir(const fs::path& folder) { return folder / ".quivane" / "mhl"; }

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

Result<fs::path> write_mhl_list_atomic(const fs::path& path, const MhlListProducer& produce) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return std::unexpected(QuivaneError::io_message(path, "MHL list path has no parent directory"));
    // What a writer killed, or cut off by a pulled drive, left of a list goes first: it never takes a name.
    remove_unused_temporaries(parent, [](std::string_view name) { return name.ends_with(kClaimSuffix); });

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        fs::path candidate = path;
        if (attempt > 1) {
            const fs::path stem = path.stem();
            if (stem.empty()) return std::unexpected(QuivaneError::io_message(path, "MHL list path has no file stem"));
            candidate = parent / (stem.native() + "_" + std::to_string(attempt) + path.extension().native());
        }
        auto taken = name_is_taken(candidate);
        if (!taken) return std::unexpected(QuivaneError::io_errno(candidate, taken.error()));
        if (*taken) continue;

        if (!candidate.has_filename()) {
            return std::unexpected(QuivaneError::io_message(candidate, "MHL list path has no file name"));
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

        // The text goes into the claim file as it is made; a write that fails ends the list there.
        std::optional<platform::AtomicWriteError> write_failed;
        const MhlListSink sink = [&](std::string_view bytes) {
            if (auto appended = writer->write(bytes); !appended) write_failed = std::move(appended.error());
            return !write_failed;
        };
        auto produced = produce(sink);
        std::expected<void, platform::AtomicWriteError> written;
        if (write_failed) {
            written = std::unexpected(std::move(*write_failed));
        } else if (!produced) {
            // Dropping the writer removes the claim file: no part of a list ever takes a name.
            return std::unexpected(produced.error());
        } else {
            written = writer->commit(platform::Placement::NoReplace);
        }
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
        path, "unable to claim an MHL list path after " + std::to_string(kMaxNameAttempts) + " attempts"));
}

Result<fs::path> write_mhl_list_atomic(const fs::path& path, std::string_view bytes) {
    return write_mhl_list_atomic(path, [bytes](const MhlListSink& sink) -> Status {
        (void)sink(bytes);
        return {};
    });
}

Status remove_empty_dir_if_present(const fs::path& folder) {
    if (::rmdir(folder.c_str()) == 0) return {};
    const int err = errno;
    if (err == ENOENT || err == ENOTEMPTY || err == EEXIST) return {};
    return std::unexpected(QuivaneError::io_errno(folder, err));
}

Status remove_legacy_mhl_list(const fs::path& manifest_root) {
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

Status push_mhl_list_target(const fs::path& root, const fs::path& relative_dir, std::vector<MhlListTarget>& targets,
                            std::set<fs::path>& taken) {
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
    targets.push_back(MhlListTarget{canonical, std::move(manifest_root), relative_dir});
    return {};
}

Result<std::vector<MhlListTarget>> mhl_list_targets_for_run(const HashListRun& run, const HashListDrivesGone& gone) {
    std::vector<MhlListTarget> targets;
    std::set<fs::path> taken;
    const fs::path relative_dir(run.date_folder);
    if (!gone.root_gone(run.destination_root)) {
        if (auto pushed = push_mhl_list_target(run.destination_root, relative_dir, targets, taken); !pushed) {
            return std::unexpected(pushed.error());
        }
    }
    // Every backup root this run worked on holds what it verified there, whether or not all of it: keyed by the
    // root's bytes so backups come in byte order.
    std::map<std::string, fs::path> backups;
    for (const HashListRun::Backup& backup : run.backups)
        backups.try_emplace(backup.root.native(), backup.root);
    for (const auto& [text, backup] : backups) {
        if (gone.root_gone(backup)) continue;
        if (auto pushed = push_mhl_list_target(backup, relative_dir, targets, taken); !pushed) {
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

Result<bool> mhl_lists_name_every_entry(const fs::path& manifest_root, MhlEntrySource& entries) {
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
        auto listed = read_mhl_list_entries(*text);
        if (!listed) continue;
        std::map<std::string_view, const MhlListedFile*> by_path;
        for (const MhlListedFile& file : *listed)
            by_path.emplace(file.relative_path, &file);
        const auto names_entry = [&](const MhlEntry& entry) {
            const auto found = by_path.find(entry.relative_path);
            if (found == by_path.end() || found->second->size != entry.size) return false;
            auto checksum = normalize_xxh64_hex(found->second->xxh64be);
            return checksum &&
                   (*checksum == entry.catalog_xxh64 || *checksum == reverse_hex_pairs(entry.catalog_xxh64));
        };
        entries.rewind();
        for (;;) {
            auto entry = entries.next();
            if (!entry) return std::unexpected(entry.error());
            if (*entry == nullptr) return true;
            if (!names_entry(**entry)) break;
        }
    }
    return false;
}

namespace {

// What stat(2) of a copy's whole path below a root gives, looked up from the copy's folder held open: a list's copies
// lie in a few folders, and a name looked up in its folder is one step of the path walk where the whole path is a
// dozen. The folder is opened following links, as the walk of the whole path does; a name that is a link, and a
// folder that could not be opened for another reason than its absence, are looked at by the whole path instead.
class CopyStat {
public:
    explicit CopyStat(const fs::path& root) : root_(root) {}

    // `parts`: the copy's components below the root (plain, at least one); `whole`: the root joined with them.
    platform::SysResult<struct stat> operator()(std::span<const std::string_view> parts, const std::string& whole);

private:
    struct Folder {
        std::string relative;
        fs::path path;
        platform::UniqueFd fd;
        int error = 0;  // why it could not be opened
    };
    // Rows come in the order of their paths' text, which puts a folder's files on both sides of a folder within it.
    static constexpr std::size_t kHeldFolders = 8;

    const fs::path& root_;
    std::vector<Folder> folders_;  // the most recently opened last
    std::string relative_;         // room for a folder's relative text, reused from row to row
};

platform::SysResult<struct stat> CopyStat::operator()(std::span<const std::string_view> parts,
                                                      const std::string& whole) {
    relative_.clear();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) relative_ += '/';
        relative_ += parts[i];
    }
    auto held =
        std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.relative == relative_; });
    if (held == folders_.end()) {
        if (folders_.size() == kHeldFolders) folders_.erase(folders_.begin());
        Folder folder{relative_, relative_.empty() ? root_ : root_ / relative_, {}, 0};
        if (auto fd = platform::file_io().open(folder.path, O_PATH | O_DIRECTORY)) {
            folder.fd.reset(*fd);
        } else {
            folder.error = fd.error();
        }
        folders_.push_back(std::move(folder));
        held = folders_.end() - 1;
    }
    if (!held->fd) {
        // Where the folder is missing, or is a file, so is the copy: the whole path would say the same.
        if (held->error == ENOENT || held->error == ENOTDIR) return std::unexpected(held->error);
        return platform::file_io().stat(fs::path(whole));
    }
    auto st = platform::file_io().lstat_at(platform::FolderAt{held->fd.get(), held->path}, std::string(parts.back()));
    if (st ? !S_ISLNK(st->st_mode) : st.error() == ENOENT) return st;
    return platform::file_io().stat(fs::path(whole));
}

// The components of a row's copy below `root` in `parts` (room reused from row to row) and its whole path in
// `whole`, for a date folder already split into `dir_parts` (none: the folder was not a plain path, and the whole
// root is listed). Returns the index of the first component below the date folder, or nothing when the row's path
// is not listed: an unsafe or empty path, or one outside the date folder.
std::optional<std::size_t> row_copy_path(const fs::path& root,
                                         const std::optional<std::vector<std::string_view>>& dir_parts,
                                         std::string_view dest_rel_path, std::vector<std::string_view>& parts,
                                         std::string& whole) {
    if (!plain_catalog_path_views(dest_rel_path, parts) || parts.empty()) return std::nullopt;
    std::size_t first = 0;
    if (dir_parts && !dir_parts->empty()) {
        if (parts.size() <= dir_parts->size()) return std::nullopt;
        for (std::size_t i = 0; i < dir_parts->size(); ++i) {
            if (parts[i] != (*dir_parts)[i]) return std::nullopt;
        }
        first = dir_parts->size();
    }
    // The root joined with the components, as `root / relative` gives it, kept as text: a path object splits its
    // text into components when made, and the copy's whole path is used only when a check falls back to it or
    // fails, and to hash a list's first copy.
    whole = root.native();
    if (!whole.empty() && whole.back() != '/') whole += '/';
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) whole += '/';
        whole += parts[i];
    }
    return first;
}

// A row's entry under `root` for a date folder already split into `dir_parts` (as row_copy_path takes it). `parts`
// is room for the row's own components, reused from row to row: a card's list may be built from tens of thousands
// of rows. The copy is looked at by `copy_stat`, unless `looked` already holds what it gave for this row.
Result<std::optional<MhlEntry>> entry_of_row(const fs::path& catalog_path, const fs::path& root,
                                             const std::optional<std::vector<std::string_view>>& dir_parts,
                                             std::string_view dest_rel_path, std::int64_t size, std::string_view xxh64,
                                             std::vector<std::string_view>& parts, ListedNames& names,
                                             CopyStat& copy_stat,
                                             const platform::SysResult<struct stat>* looked = nullptr) {
    if (size < 0) return std::nullopt;
    std::string destination_path;
    const auto first = row_copy_path(root, dir_parts, dest_rel_path, parts, destination_path);
    if (!first) return std::nullopt;

    auto checksum = normalize_xxh64_hex(xxh64);
    if (!checksum) return std::unexpected(mhl_invalid_data(catalog_path, checksum.error()));

    auto found = looked != nullptr ? *looked : copy_stat(parts, destination_path);
    if (!found) {
        // A copy deleted since its run, or whose folder was replaced by a file, is simply not there any more.
        if (found.error() == ENOENT || found.error() == ENOTDIR) return std::nullopt;
        return std::unexpected(QuivaneError::io_errno(fs::path(destination_path), found.error()));
    }
    const struct stat& st = *found;
    if (!S_ISREG(st.st_mode) || static_cast<std::int64_t>(st.st_size) != size) return std::nullopt;

    MhlEntry entry;
    // Every name is listed as XML can hold it, so other tools find the file by it; only what XML cannot hold takes
    // the escaped form, never another entry's name, and the copy keeps its exact bytes.
    entry.relative_path = names.path_text(std::span<const std::string_view>(parts).subspan(*first));
    entry.destination_path = std::move(destination_path);
    entry.catalog_xxh64 = std::move(*checksum);
    entry.size = static_cast<std::uint64_t>(size);
    // The copy's own date in whole seconds, whatever year it names (before 1970 and after 2262 included).
    entry.mtime_unix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return entry;
}

// The copies of a list's rows are looked at on a few threads ahead of the entries that need them: one lookup is a
// system call of a few microseconds, and a card's list has thousands. Neighbouring rows, which share their folders,
// are looked at in blocks, each thread with its own held folders, and the results of no more than 1,024 rows are held
// whatever the number of rows. Each copy is looked at as CopyStat looks at it, once, and the entries are still made
// one after another in row order, so a list, its omissions and the first error are those of a lookup made at each
// entry's turn.
constexpr platform::LookAheadShape kCopyLookAhead{
    .block = 32, .blocks_ahead = 31, .threads = 3, .fewest_for_threads = 256};

// One thread's look at the copies of a list's rows: what CopyStat gave, or nothing when the row is never listed
// (zero bytes) or its path is not one of a copy.
class CopyLooker {
public:
    CopyLooker(const fs::path& root, const std::optional<std::vector<std::string_view>>& dir_parts,
               const MhlCatalogRows& rows)
        : root_(root), dir_parts_(dir_parts), rows_(rows), copy_stat_(root) {}

    std::optional<platform::SysResult<struct stat>> operator()(std::size_t i) {
        const MhlCatalogRowView row = rows_[i];
        if (row.size <= 0 || !row_copy_path(root_, dir_parts_, row.dest_rel_path, parts_, whole_)) return std::nullopt;
        return copy_stat_(parts_, whole_);
    }

private:
    const fs::path& root_;
    const std::optional<std::vector<std::string_view>>& dir_parts_;
    const MhlCatalogRows& rows_;
    CopyStat copy_stat_;
    std::vector<std::string_view> parts_;  // room for a row's components and path, reused from row to row
    std::string whole_;
};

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
    CopyStat copy_stat(root);
    return entry_of_row(catalog_path, root, dir_parts, dest_rel_path, size, xxh64, parts, names, copy_stat);
}

// The walk over a list's rows: where it is, what it has looked at and the copies looked at ahead of it.
struct MhlRowEntries::Walk {
    Walk(const fs::path& catalog_path, const MhlListTarget& target, const MhlCatalogRows& rows,
         std::vector<std::string>& omissions, const MhlOmissionTest& counts)
        : catalog_path(catalog_path),
          target(target),
          rows(rows),
          omissions(omissions),
          counts(counts),
          dir_parts(date_folder_views(target.relative_dir)),
          names(listed_folder(target.root, target.relative_dir, dir_parts)),
          copy_stat(target.root) {}

    const fs::path catalog_path;
    const MhlListTarget& target;
    const MhlCatalogRows& rows;
    std::vector<std::string>& omissions;
    const MhlOmissionTest counts;
    const std::optional<std::vector<std::string_view>> dir_parts;
    ListedNames names;
    std::vector<std::string_view> parts;
    CopyStat copy_stat;
    // Each distinct root of the rows is resolved once (unknown, another root, this one): rows of every destination
    // of the catalog pass through here.
    std::vector<std::int8_t> root_matches;
    std::size_t next = 0;
    std::size_t noted = 0;  // rows before this one have had their omission noted
    MhlEntry entry;
    std::optional<platform::OrderedLookAhead<CopyLooker>> ahead;
};

MhlRowEntries::MhlRowEntries(const fs::path& catalog_path, const MhlListTarget& target, const MhlCatalogRows& rows,
                             std::vector<std::string>& omissions, const MhlOmissionTest& counts)
    : walk_(std::make_unique<Walk>(catalog_path, target, rows, omissions, counts)) {
    rewind();
}

MhlRowEntries::~MhlRowEntries() = default;

void MhlRowEntries::rewind() {
    Walk& w = *walk_;
    w.next = 0;
    // The threads of a walk end before the next one's begin: a walk takes its rows in increasing order only.
    w.ahead.reset();
    w.ahead.emplace(w.rows.size(), kCopyLookAhead, [&w] { return CopyLooker(w.target.root, w.dir_parts, w.rows); });
}

Result<MhlEntry*> MhlRowEntries::next() {
    Walk& w = *walk_;
    while (w.next < w.rows.size()) {
        const std::size_t i = w.next++;
        const MhlCatalogRowView row = w.rows[i];
        const bool first_look = i >= w.noted;
        w.noted = std::max(w.noted, i + 1);
        if (row.root_path) {
            if (w.root_matches.size() <= row.root) w.root_matches.resize(w.rows.roots().size(), -1);
            std::int8_t& match = w.root_matches[row.root];
            if (match < 0) {
                std::error_code ec;
                const fs::path canonical = fs::canonical(path_from_catalog_text(*row.root_path), ec);
                match = !ec && canonical == w.target.root ? 1 : 0;
            }
            if (match == 0) continue;
        }
        if (row.size == 0) {
            if (!first_look) continue;
            auto counted = w.counts ? w.counts(row.file_id) : Result<bool>(true);
            if (!counted) {
                w.noted = i;  // asked again on the next walk
                return std::unexpected(counted.error());
            }
            if (*counted) w.omissions.emplace_back(row.dest_rel_path);
            continue;
        }
        const auto& looked = w.ahead->take(i);
        auto entry = entry_of_row(w.catalog_path, w.target.root, w.dir_parts, row.dest_rel_path, row.size, row.xxh64,
                                  w.parts, w.names, w.copy_stat, looked ? &*looked : nullptr);
        if (!entry) return std::unexpected(entry.error());
        if (*entry) {
            w.entry = std::move(**entry);
            return &w.entry;
        }
    }
    return nullptr;
}

Result<std::vector<MhlEntry>> mhl_entries_from_catalog_rows(const fs::path& catalog_path, const MhlListTarget& target,
                                                            const MhlCatalogRows& rows,
                                                            std::vector<std::string>& omissions,
                                                            const MhlOmissionTest& counts) {
    std::vector<MhlEntry> entries;
    entries.reserve(rows.size());
    MhlRowEntries walk(catalog_path, target, rows, omissions, counts);
    for (;;) {
        auto entry = walk.next();
        if (!entry) return std::unexpected(entry.error());
        if (*entry == nullptr) return entries;
        entries.push_back(std::move(**entry));
    }
}

Result<bool> detect_catalog_xxh64_byte_order(const MhlEntry& first, const fs::path& catalog_path) {
    const fs::path copy(first.destination_path);
    auto digest = hash_file_xxh64(copy);
    if (!digest) return std::unexpected(QuivaneError::io(copy, digest.error()));
    if (first.catalog_xxh64 == xxh64_hex(*digest)) return false;
    if (first.catalog_xxh64 == xxh64_hex(__builtin_bswap64(*digest))) return true;
    return std::unexpected(
        mhl_invalid_data(catalog_path, "catalog xxh64 does not match destination hash for " + first.relative_path));
}

namespace {

// Entries held already, handed out one at a time.
class HeldEntries final : public MhlEntrySource {
public:
    explicit HeldEntries(std::vector<MhlEntry> entries) : entries_(std::move(entries)) {}
    Result<MhlEntry*> next() override { return next_ < entries_.size() ? &entries_[next_++] : nullptr; }
    void rewind() override { next_ = 0; }

private:
    std::vector<MhlEntry> entries_;
    std::size_t next_ = 0;
};

// A list's text gathered into blocks, each handed to the sink when full: a card's list reaches its file in a few
// hundred writes and is never held whole.
class ListBlocks {
public:
    explicit ListBlocks(const MhlListSink& sink) : sink_(sink) { text_.reserve(kBlock + kBlock / 4); }

    std::string& text() { return text_; }
    // Hands the block over once it is full (or, with `last`, whatever it holds); false when it cannot be written.
    bool hand_over(bool last = false) {
        if (text_.size() < kBlock && !(last && !text_.empty())) return true;
        const bool written = sink_(text_);
        text_.clear();
        return written;
    }

private:
    static constexpr std::size_t kBlock = 256 * 1024;
    const MhlListSink& sink_;
    std::string text_;
};

// What stands for a write that failed: the list's writer reports the write's own error instead.
QuivaneError list_not_written(const fs::path& manifest_root) {
    return QuivaneError::io_message(manifest_root, "MHL list not written");
}

}  // namespace

Result<std::optional<MhlListResult>> write_mhl_list_entries(const fs::path& catalog_path, const fs::path& manifest_root,
                                                            MhlEntrySource& entries, std::int64_t now) {
    entries.rewind();
    auto first = entries.next();
    if (!first) return std::unexpected(first.error());
    if (*first == nullptr) return std::nullopt;
    auto reversed = detect_catalog_xxh64_byte_order(**first, catalog_path);
    if (!reversed) return std::unexpected(reversed.error());

    const std::string hash_date = format_mhl_datetime(now);
    const fs::path dir = mhl_storage_dir(manifest_root);
    // The list's folders made durable in their parents first, as the list is in its folder once written; never
    // through a symbolic link below the folder whose copies it lists.
    const bool root_there = platform::file_io().stat(manifest_root).has_value();
    if (auto made = root_there ? make_durable_folders_beneath(manifest_root, dir) : make_durable_folders(dir); !made) {
        return std::unexpected(QuivaneError::io_errno(made.error().folder, made.error().error));
    }

    const MhlCreatorInfo creator = mhl_creator_info(hash_date);
    const MhlListText text(creator, hash_date);
    std::size_t listed = 0;
    const auto produce = [&](const MhlListSink& sink) -> Status {
        entries.rewind();
        listed = 0;
        ListBlocks blocks(sink);
        text.append_head(blocks.text());
        // Only the listed form of a checksum is written: the catalog's own text, most often the normalised one.
        const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
        for (;;) {
            auto entry = entries.next();
            if (!entry) return std::unexpected(entry.error());
            if (*entry == nullptr) break;
            MhlEntry& e = **entry;
            if (e.catalog_xxh64.size() != 16 || !std::ranges::all_of(e.catalog_xxh64, lower_hex)) {
                auto normalized = normalize_xxh64_hex(e.catalog_xxh64);
                if (!normalized) return std::unexpected(mhl_invalid_data(catalog_path, normalized.error()));
                e.catalog_xxh64 = std::move(*normalized);
            }
            e.xxh64be = *reversed ? reverse_hex_pairs(e.catalog_xxh64) : e.catalog_xxh64;
            text.append_entry(blocks.text(), e);
            ++listed;
            if (!blocks.hand_over()) return std::unexpected(list_not_written(manifest_root));
        }
        MhlListText::append_end(blocks.text());
        if (!blocks.hand_over(true)) return std::unexpected(list_not_written(manifest_root));
        return {};
    };
    auto written = write_mhl_list_atomic(dir / mhl_file_name(manifest_root, now), produce);
    if (!written) return std::unexpected(written.error());
    if (auto removed = remove_legacy_mhl_list(manifest_root); !removed) return std::unexpected(removed.error());
    return MhlListResult{std::move(*written), listed, *reversed};
}

Result<std::optional<MhlListResult>> write_mhl_list_entries(const fs::path& catalog_path, const fs::path& manifest_root,
                                                            std::vector<MhlEntry> entries, std::int64_t now) {
    HeldEntries held(std::move(entries));
    return write_mhl_list_entries(catalog_path, manifest_root, held, now);
}

std::vector<FileWarning> mhl_list_warnings(const fs::path& destination_root,
                                           const Result<std::vector<MhlListResult>>& outcome,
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

Result<std::optional<MhlListResult>> write_mhl_list_from_catalog_roots(HashListRows& rows, const MhlListTarget& target,
                                                                       std::vector<std::string>& omissions,
                                                                       const MhlOmissionTest& counts,
                                                                       bool copied_here) {
    const fs::path& catalog_path = rows.catalog_path();
    std::error_code ec;
    if (!fs::is_directory(target.manifest_root, ec)) return std::nullopt;

    auto canonical_root = canonicalize_with_missing(target.root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    auto root_text = path_to_catalog_text_result(*canonical_root);
    if (!root_text) return std::unexpected(root_text.error());

    // The rows of the destinations on this root, else (none of them listed) the legacy ones of its project; the
    // list is written as its entries are made from them.
    MhlCatalogRows listed_rows;
    auto has_destinations = rows.has_destination_tables();
    if (!has_destinations) return std::unexpected(has_destinations.error());
    if (*has_destinations) {
        // Only the rows of the destinations on this root are read: the roots are few, the rows of a catalog's other
        // destinations and projects may be millions.
        auto roots = rows.enabled_destination_roots();
        if (!roots) return std::unexpected(roots.error());
        std::vector<std::string> own_roots;
        for (std::string& text : *roots) {
            std::error_code canonical_ec;
            const fs::path canonical = fs::canonical(path_from_catalog_text(text), canonical_ec);
            if (!canonical_ec && canonical == target.root) own_roots.push_back(std::move(text));
        }
        auto verified = rows.verified_rows_at_roots(own_roots);
        if (!verified) return std::unexpected(verified.error());
        listed_rows = std::move(*verified);
    }
    auto entries = std::make_unique<MhlRowEntries>(catalog_path, target, listed_rows, omissions, counts);
    auto first = entries->next();
    if (!first) return std::unexpected(first.error());
    if (*first == nullptr) {
        auto legacy = rows.legacy_file_rows(*root_text);
        if (!legacy) return std::unexpected(legacy.error());
        entries.reset();
        listed_rows = std::move(*legacy);
        entries = std::make_unique<MhlRowEntries>(catalog_path, target, listed_rows, omissions, counts);
        first = entries->next();
        if (!first) return std::unexpected(first.error());
        if (*first == nullptr) return std::nullopt;
    }
    // Lists already on the drive that name every verified copy are enough: a run that added nothing adds no list,
    // and one that completed what an earlier run left (a backup pulled, a cancel) writes the list that was missing.
    if (!copied_here) {
        auto named = mhl_lists_name_every_entry(target.manifest_root, *entries);
        if (!named) return std::unexpected(named.error());
        if (*named) return std::nullopt;
    }
    return write_mhl_list_entries(catalog_path, target.manifest_root, *entries, now_unix_seconds());
}

namespace {

// The omission test of a run's card: only that card's zero-byte files are named (none given: all of them).
MhlOmissionTest omission_test_of_card(HashListRows& rows, const std::optional<MhlRunCard>& card) {
    if (!card) return {};
    return [&rows, card = *card](std::int64_t file_id) {
        return rows.file_of_card(file_id, card.project_id, card.card_id);
    };
}

// The roots (canonical) the run placed new copies on: the destination root when it copied a file, and every backup
// root a copy was made to (not only found there).
std::set<fs::path> roots_copied_to(const HashListRun& run) {
    std::set<fs::path> roots;
    const auto add = [&](const fs::path& root) {
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        if (!ec) roots.insert(std::move(canonical));
    };
    if (run.copied_to_destination) add(run.destination_root);
    for (const HashListRun::Backup& backup : run.backups) {
        if (backup.copied) add(backup.root);
    }
    return roots;
}

// The targets of the lists `part` names: the destination's own alone (the run's backups not looked at), every
// target but the destination's, or all of them.
Result<std::vector<MhlListTarget>> run_list_targets(const HashListRun& run, const HashListDrivesGone& gone,
                                                    HashListPart part) {
    if (part == HashListPart::Destination) {
        std::vector<MhlListTarget> targets;
        std::set<fs::path> taken;
        if (gone.root_gone(run.destination_root)) return targets;
        if (auto pushed = push_mhl_list_target(run.destination_root, fs::path(run.date_folder), targets, taken);
            !pushed) {
            return std::unexpected(pushed.error());
        }
        return targets;
    }
    auto targets = mhl_list_targets_for_run(run, gone);
    // The destination's own comes first whenever its drive is there (a backup in the same folder shares it).
    if (targets && part == HashListPart::Backups && !targets->empty() && !gone.root_gone(run.destination_root)) {
        targets->erase(targets->begin());
    }
    return targets;
}

}  // namespace

HashListOutcome MhlListWriter::write(const HashListRun& run, HashListPart part, const std::function<bool()>& stop,
                                     const HashListDrivesGone& gone) {
    HashListOutcome outcome;
    auto targets = run_list_targets(run, gone, part);
    if (!targets) {
        outcome.warnings = mhl_list_warnings(run.destination_root, std::unexpected(targets.error()), {});
        return outcome;
    }
    const MhlOmissionTest of_card = omission_test_of_card(rows_, card_);
    const std::set<fs::path> copied_to = roots_copied_to(run);
    // Each destination's list is tried on its own: one that cannot be written is a warning naming it, and the
    // others are still written. The backups' lists, written apart, all come after the destination's.
    for (std::size_t i = 0; i < targets->size(); ++i) {
        const MhlListTarget& target = (*targets)[i];
        if ((i > 0 || part == HashListPart::Backups) && stop && stop()) break;
        if (auto list = write_mhl_list_from_catalog_roots(rows_, target, outcome.omitted, of_card,
                                                          copied_to.contains(target.root));
            !list) {
            outcome.warnings.push_back(FileWarning{mhl_storage_dir(target.manifest_root),
                                                   "mhl_write_skipped: classic MHL write failed for " +
                                                       path_display(target.root) + ": " + list.error().display(),
                                                   FileIssueReason::MhlWriteSkipped});
        }
    }
    return outcome;
}

std::vector<FileWarning> MhlListWriter::closing_warnings(const HashListRun& run,
                                                         const std::vector<std::string>& omitted) const {
    return mhl_list_warnings(run.destination_root, std::vector<MhlListResult>{}, omitted);
}

std::vector<FileWarning> write_mhl_run_lists(HashListRows& rows, const HashListRun& run,
                                             const std::optional<MhlRunCard>& card, const std::function<bool()>& stop,
                                             const HashListDrivesGone& gone) {
    MhlListWriter writer(rows, card);
    HashListOutcome outcome = writer.write(run, HashListPart::Every, stop, gone);
    for (FileWarning& omitted : writer.closing_warnings(run, outcome.omitted))
        outcome.warnings.push_back(std::move(omitted));
    return std::move(outcome.warnings);
}

}  // namespace quivane
